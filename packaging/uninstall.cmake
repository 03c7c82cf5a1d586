# Removes what the installations recorded in LSMEDIA_INSTALL_RECORD made
# (installfolders.cmake): their files, then each folder they made, deepest
# first, once it is empty. A folder that holds something else is kept, and
# so is every folder that was there before. Run through the build folder's
# uninstall.cmake (cmake -P), as whoever installed.
# SPDX-License-Identifier: MIT
if(NOT EXISTS "${LSMEDIA_INSTALL_RECORD}")
  message(STATUS "Nothing installed from this build folder")
  return()
endif()
file(STRINGS "${LSMEDIA_INSTALL_RECORD}" made)
set(folders "")
foreach(path IN LISTS made)
  if(IS_DIRECTORY "${path}" AND NOT IS_SYMLINK "${path}")
    list(APPEND folders "${path}")
  elseif(EXISTS "${path}" OR IS_SYMLINK "${path}")
    message(STATUS "Removing ${path}")
    file(REMOVE "${path}")
  endif()
endforeach()
# Deepest first: a folder's path is longer than its parent's.
list(SORT folders ORDER DESCENDING)
foreach(folder IN LISTS folders)
  file(GLOB entries LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
  if(entries)
    message(STATUS "Keeping ${folder}, which holds more")
  else()
    message(STATUS "Removing ${folder}")
    file(REMOVE_RECURSE "${folder}")
  endif()
endforeach()
file(REMOVE "${LSMEDIA_INSTALL_RECORD}")
