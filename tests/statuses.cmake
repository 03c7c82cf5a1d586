# Writes OUTPUT: every status named in the stand-in's sources (SOURCES, a
# list), one STATUS(name) line each, for the test that each has a text. The
# formatter's statuses are left out: they go back to its caller, never to a
# box.
# SPDX-License-Identifier: MIT
set(names)
foreach(source IN LISTS SOURCES)
  get_filename_component(base "${source}" NAME)
  if(base MATCHES "^strsafe\\.")
    continue()
  endif()
  file(READ "${source}" text)
  string(REGEX MATCHALL "[A-Z0-9_]*E_[A-Z0-9_]+|S_FALSE|HRESULT_[A-Z_]+" found "${text}")
  foreach(name IN LISTS found)
    if(name MATCHES "^E_|_E_|^S_FALSE$|^HRESULT_" AND NOT name MATCHES "^HRESULT_FROM")
      list(APPEND names "${name}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(lines "// Made by statuses.cmake from the stand-in's sources.\n")
foreach(name IN LISTS names)
  string(APPEND lines "STATUS(${name})\n")
endforeach()
file(WRITE "${OUTPUT}.new" "${lines}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
