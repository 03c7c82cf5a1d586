# Run by the installation (cmake --install, and CPack's into its staging
# folder), before its first file (LSMEDIA_INSTALL_STEP "begin") and after its
# last ("end"). The folders it makes are 0755 whatever the umask of whoever
# installs or packages it: under 077 only root could run the program, under
# 002 the folder of the workers' module would be writable by a group. And
# what it made, files and folders, is recorded (LSMEDIA_INSTALL_RECORD, a
# path a line, kept from earlier installations until an uninstall), so that
# uninstall.cmake removes all of it and nothing else. CPack's staging
# (LSMEDIA_PACKAGING, cpack_checks.cmake) is not recorded, and every folder
# in it is the package's, made by CPack or by the installation.
# SPDX-License-Identifier: MIT
if(LSMEDIA_INSTALL_STEP STREQUAL "begin")
  # Each folder that receives files, and the folders on its way there, that
  # are not there yet: the installation is about to make them. In CPack's
  # staging folder (DESTDIR), every one below it.
  set(staging FALSE)
  if(DEFINED ENV{LSMEDIA_PACKAGING} AND NOT "$ENV{DESTDIR}" STREQUAL "")
    set(staging TRUE)
  endif()
  set(LSMEDIA_INSTALL_MADE_FOLDERS "")
  foreach(folder IN LISTS LSMEDIA_INSTALL_FOLDERS)
    if(NOT IS_ABSOLUTE "${folder}")
      set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
    endif()
    set(folder "$ENV{DESTDIR}${folder}")
    while((staging AND NOT folder STREQUAL "$ENV{DESTDIR}") OR
        (NOT staging AND NOT (EXISTS "${folder}" OR IS_SYMLINK "${folder}")))
      list(APPEND LSMEDIA_INSTALL_MADE_FOLDERS "${folder}")
      get_filename_component(parent "${folder}" DIRECTORY)
      if(parent STREQUAL folder)
        break()
      endif()
      set(folder "${parent}")
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES LSMEDIA_INSTALL_MADE_FOLDERS)
elseif(LSMEDIA_INSTALL_STEP STREQUAL "end")
  foreach(folder IN LISTS LSMEDIA_INSTALL_MADE_FOLDERS)
    file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
      GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
  if(NOT DEFINED ENV{LSMEDIA_PACKAGING})
    set(made "")
    if(EXISTS "${LSMEDIA_INSTALL_RECORD}")
      file(STRINGS "${LSMEDIA_INSTALL_RECORD}" made)
    endif()
    # The manifest's paths leave DESTDIR out; the record holds where the
    # files are.
    foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
      list(APPEND made "$ENV{DESTDIR}${file}")
    endforeach()
    list(APPEND made ${LSMEDIA_INSTALL_MADE_FOLDERS})
    list(REMOVE_DUPLICATES made)
    list(JOIN made "\n" text)
    file(WRITE "${LSMEDIA_INSTALL_RECORD}" "${text}\n")
  endif()
endif()
