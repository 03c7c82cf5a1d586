# The version of a worker's messages, from the build: the hash of the files
# that define them (the protocol header, what it includes of ours, and the
# framing), written into a header at build time and made again whenever one
# of those files changes, without reconfiguring.
#
#   lsmedia_protocol_version(TARGET OUTPUT NAME FILES...)
#
# makes the interface library TARGET: what links it can include OUTPUT's
# file name, which defines NAME, and is built after OUTPUT is made.
# SPDX-License-Identifier: MIT
function(lsmedia_protocol_version target output name)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/protocolhash.cmake)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DNAME=${name} -DOUTPUT=${output} "-DFILES=${ARGN}"
      -P ${script}
    DEPENDS ${ARGN} ${script} VERBATIM)
  add_custom_target(${target}_made DEPENDS ${output})
  add_library(${target} INTERFACE)
  get_filename_component(folder ${output} DIRECTORY)
  target_include_directories(${target} INTERFACE ${folder})
  add_dependencies(${target} ${target}_made)
endfunction()
