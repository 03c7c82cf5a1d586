# Writes OUTPUT, a header that defines NAME as the SHA-256 of FILES (each
# file's hash in turn, hashed again), so that any change to what defines a
# worker's messages gives another version. Run at build time by
# lsmedia_protocol_version() (protocolversion.cmake).
# SPDX-License-Identifier: MIT
set(hashes "")
foreach(file IN LISTS FILES)
  file(SHA256 "${file}" hash)
  string(APPEND hashes "${hash}\n")
endforeach()
string(SHA256 version "${hashes}")
file(WRITE "${OUTPUT}" "// Made by the build from the files that define these messages.\n"
  "#pragma once\n#define ${NAME} \"${version}\"\n")
