# Run by the installation (cmake --install, and CPack's into its staging
# folder), before its first file (LSMEDIA_INSTALL_STEP "begin") and after its
# last ("end"). The folders it makes are 0755 whatever the umask of whoever
# installs or packages it: under 077 only root could run the program, under
# 002 the folder of the workers' module would be writable by a group. And
# what it did is recorded (LSMEDIA_INSTALL_RECORD, installrecord.cmake, kept
# from earlier installations until an uninstall), so that uninstall.cmake
# takes away what it made and puts back what was there before: each of its
# files (LSMEDIA_INSTALL_FILES) that was not there, each one that was there
# (another package's, the user's: copied beside the record before it is
# overwritten) and each folder it made. CPack's staging (LSMEDIA_PACKAGING,
# cpack_checks.cmake) is not recorded, and every folder in it is the
# package's, made by CPack or by the installation.
# SPDX-License-Identifier: MIT
cmake_policy(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/installrecord.cmake")

# Where an installation path (absolute, or relative to the prefix) is, DESTDIR
# included; a relative DESTDIR is the installation's own, from its folder.
function(lsmedia_installed_path path out)
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${CMAKE_INSTALL_PREFIX}/${path}")
  endif()
  set(path "$ENV{DESTDIR}${path}")
  get_filename_component(path "${path}" ABSOLUTE)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

set(lsmedia_staging FALSE)
if(DEFINED ENV{LSMEDIA_PACKAGING} AND NOT "$ENV{DESTDIR}" STREQUAL "")
  set(lsmedia_staging TRUE)
endif()

if(LSMEDIA_INSTALL_STEP STREQUAL "begin")
  # Each folder that receives files, and the folders on its way there, that
  # are not there yet: the installation is about to make them. In CPack's
  # staging folder (DESTDIR), every one below it. Held as hexadecimal, which
  # no byte of a path can split.
  get_filename_component(lsmedia_destdir "$ENV{DESTDIR}/" ABSOLUTE)
  set(LSMEDIA_INSTALL_MADE_FOLDERS "")
  foreach(folder IN LISTS LSMEDIA_INSTALL_FOLDERS)
    lsmedia_installed_path("${folder}" folder)
    while((lsmedia_staging AND NOT folder STREQUAL lsmedia_destdir) OR
        (NOT lsmedia_staging AND NOT (EXISTS "${folder}" OR IS_SYMLINK "${folder}")))
      string(HEX "${folder}" hex)
      list(APPEND LSMEDIA_INSTALL_MADE_FOLDERS ${hex})
      get_filename_component(parent "${folder}" DIRECTORY)
      if(parent STREQUAL folder)
        break()
      endif()
      set(folder "${parent}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES LSMEDIA_INSTALL_MADE_FOLDERS)

  if(NOT DEFINED ENV{LSMEDIA_PACKAGING})
    # Recorded before the first file is copied, so that an installation that
    # stops half way can still be undone. An entry of an earlier installation
    # stays what it was: its file was made, or kept, then.
    lsmedia_record_read()
    if(LSMEDIA_RECORD_BAD)
      message(FATAL_ERROR "${LSMEDIA_INSTALL_RECORD} is not a record this installation understands; "
        "uninstall what it lists, or remove it, first")
    endif()
    lsmedia_record_backups(backups)
    foreach(hex IN LISTS LSMEDIA_INSTALL_MADE_FOLDERS)
      if(NOT DEFINED LSMEDIA_RECORD_${hex})
        lsmedia_record_set(${hex} "folder - ${hex}")
      endif()
    endforeach()
    foreach(file IN LISTS LSMEDIA_INSTALL_FILES)
      lsmedia_installed_path("${file}" file)
      string(HEX "${file}" hex)
      # A file of an earlier installation that is no longer as it left it
      # is someone else's now (a package's put there since): kept as one
      # that was there before.
      set(theirs FALSE)
      if(LSMEDIA_RECORD_${hex} MATCHES "^[a-z]+ ([0-9a-f]+) " AND EXISTS "${file}")
        file(SHA256 "${file}" sum)
        if(NOT sum STREQUAL CMAKE_MATCH_1)
          set(theirs TRUE)
        endif()
      endif()
      if(DEFINED LSMEDIA_RECORD_${hex} AND NOT theirs)
        continue()
      endif()
      if(EXISTS "${file}" OR IS_SYMLINK "${file}")
        string(SHA256 backup "${hex}")
        file(MAKE_DIRECTORY "${backups}")
        file(COPY_FILE "${file}" "${backups}/${backup}" RESULT copied)
        if(NOT copied STREQUAL "0")
          message(FATAL_ERROR "${file} is there already and cannot be kept (${copied}): not installed")
        endif()
        lsmedia_record_set(${hex} "replaced - ${hex} ${backup}")
      else()
        lsmedia_record_set(${hex} "file - ${hex}")
      endif()
    endforeach()
    lsmedia_record_write()
  endif()
elseif(LSMEDIA_INSTALL_STEP STREQUAL "end")
  foreach(hex IN LISTS LSMEDIA_INSTALL_MADE_FOLDERS)
    lsmedia_unhex(${hex} folder)
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  if(NOT DEFINED ENV{LSMEDIA_PACKAGING})
    # Each file as installed: the uninstall takes away only what is still
    # the installation's.
    lsmedia_record_read()
    foreach(file IN LISTS LSMEDIA_INSTALL_FILES)
      lsmedia_installed_path("${file}" file)
      string(HEX "${file}" hex)
      if(LSMEDIA_RECORD_${hex} MATCHES "^(file|replaced) [^ ]+ ([0-9a-f]+)(.*)$" AND EXISTS "${file}")
        file(SHA256 "${file}" sum)
        lsmedia_record_set(${hex} "${CMAKE_MATCH_1} ${sum} ${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
      endif()
    endforeach()
    lsmedia_record_write()
  endif()
endif()
