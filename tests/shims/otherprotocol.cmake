# Writes OUTPUT, the GStreamer worker's protocol header INPUT with one more
# kind of message, as another build of the module might speak.
# SPDX-License-Identifier: MIT
file(READ "${INPUT}" header)
string(APPEND header "\n// One more kind, as another build of the module might have.\n"
  "const char kGstOtherBuild[] = \"other build\";\n")
file(WRITE "${OUTPUT}" "${header}")
