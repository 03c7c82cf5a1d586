# Read by cpack for each package it makes. Its files get the release's
# timestamp (packaging.cmake), unless the build is given one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH} AND CPACK_LSMEDIA_SOURCE_DATE_EPOCH)
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_LSMEDIA_SOURCE_DATE_EPOCH})
endif()
# A zip's entries carry DOS times, which are local: they are written in UTC,
# so that the zip is the same bytes in every time zone.
set(ENV{TZ} UTC0)
# Its installation into the staging folder is not one to record for an
# uninstall (installfolders.cmake).
set(ENV{LSMEDIA_PACKAGING} 1)

# The .deb's Depends come from
# dpkg-shlibdeps (dpkg-dev): without it CPack would only warn, and make a
# package that installs and cannot start.
# SPDX-License-Identifier: MIT
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(LSMEDIA_DPKG_SHLIBDEPS dpkg-shlibdeps NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
  if(NOT LSMEDIA_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (from dpkg-dev) is needed to find the .deb's Depends")
  endif()
endif()
