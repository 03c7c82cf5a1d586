# The record of what the installations from one build folder made, shared by
# installfolders.cmake (which writes it) and uninstall.cmake (which undoes
# it). A line an entry, every path in hexadecimal, so that any byte a path
# may hold (a newline, a ";", a letter that is not ASCII) comes back as it
# was, and every path absolute (a relative DESTDIR taken from the folder of
# the installation):
#   file SHA256 PATH              a file the installation made;
#   replaced SHA256 PATH BACKUP   a file that was there before, kept in the
#                                 folder beside the record as BACKUP;
#   folder - PATH                 a folder the installation made.
# SHA256 is the file's as installed, "-" until the installation has ended.
# The entries are the list LSMEDIA_RECORD_PATHS (the paths' hexadecimal)
# and, for each, the variable LSMEDIA_RECORD_<hex> (its line).
# SPDX-License-Identifier: MIT

# The bytes that HEX spells.
function(lsmedia_unhex hex out)
  string(LENGTH "${hex}" length)
  set(bytes "")
  set(i 0)
  while(i LESS length)
    string(SUBSTRING "${hex}" ${i} 2 pair)
    math(EXPR code "0x${pair}")
    string(ASCII ${code} byte)
    string(APPEND bytes "${byte}")
    math(EXPR i "${i} + 2")
  endwhile()
  set(${out} "${bytes}" PARENT_SCOPE)
endfunction()

# The folder of the record's copies of the files that were there before.
function(lsmedia_record_backups out)
  get_filename_component(folder "${LSMEDIA_INSTALL_RECORD}" DIRECTORY)
  set(${out} "${folder}/install_backup" PARENT_SCOPE)
endfunction()

# Reads the record into LSMEDIA_RECORD_PATHS and LSMEDIA_RECORD_<hex>;
# LSMEDIA_RECORD_BAD lists the lines it does not understand. The record is
# ASCII: read whole, it is split at its line ends only.
macro(lsmedia_record_read)
  foreach(_lsmedia_hex IN LISTS LSMEDIA_RECORD_PATHS)
    unset(LSMEDIA_RECORD_${_lsmedia_hex})
  endforeach()
  set(LSMEDIA_RECORD_PATHS "")
  set(LSMEDIA_RECORD_BAD "")
  if(EXISTS "${LSMEDIA_INSTALL_RECORD}")
    file(READ "${LSMEDIA_INSTALL_RECORD}" _lsmedia_text)
    string(REPLACE "\n" ";" _lsmedia_lines "${_lsmedia_text}")
    foreach(_lsmedia_line IN LISTS _lsmedia_lines)
      if(_lsmedia_line MATCHES "^(file|replaced|folder) (-|[0-9a-f]+) ([0-9a-f]+)( [0-9a-f]+)?$")
        if(NOT DEFINED LSMEDIA_RECORD_${CMAKE_MATCH_3})
          list(APPEND LSMEDIA_RECORD_PATHS ${CMAKE_MATCH_3})
        endif()
        set(LSMEDIA_RECORD_${CMAKE_MATCH_3} "${_lsmedia_line}")
      elseif(_lsmedia_line MATCHES "^/")
        # A record of earlier versions: a path a line, of a file or a folder
        # the installation made.
        string(HEX "${_lsmedia_line}" _lsmedia_hex)
        if(IS_DIRECTORY "${_lsmedia_line}" AND NOT IS_SYMLINK "${_lsmedia_line}")
          lsmedia_record_set(${_lsmedia_hex} "folder - ${_lsmedia_hex}")
        else()
          lsmedia_record_set(${_lsmedia_hex} "file - ${_lsmedia_hex}")
        endif()
      elseif(NOT _lsmedia_line STREQUAL "")
        list(APPEND LSMEDIA_RECORD_BAD "${_lsmedia_line}")
      endif()
    endforeach()
  endif()
endmacro()

# Adds or replaces the entry of the path HEX.
macro(lsmedia_record_set hex line)
  if(NOT DEFINED LSMEDIA_RECORD_${hex})
    list(APPEND LSMEDIA_RECORD_PATHS ${hex})
  endif()
  set(LSMEDIA_RECORD_${hex} "${line}")
endmacro()

# Writes the record whole, to a new file that then takes the old one's
# place: an installation that stops half way leaves the one or the other.
function(lsmedia_record_write)
  set(text "")
  foreach(hex IN LISTS LSMEDIA_RECORD_PATHS)
    string(APPEND text "${LSMEDIA_RECORD_${hex}}\n")
  endforeach()
  file(WRITE "${LSMEDIA_INSTALL_RECORD}.new" "${text}")
  file(RENAME "${LSMEDIA_INSTALL_RECORD}.new" "${LSMEDIA_INSTALL_RECORD}")
endfunction()
