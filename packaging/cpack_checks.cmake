# Read by cpack for each package it makes. The .deb's Depends come from
# dpkg-shlibdeps (dpkg-dev): without it CPack would only warn, and make a
# package that installs and cannot start.
# SPDX-License-Identifier: MIT
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(LSMEDIA_DPKG_SHLIBDEPS dpkg-shlibdeps NO_CACHE NO_DEFAULT_PATH PATHS ENV PATH)
  if(NOT LSMEDIA_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps (from dpkg-dev) is needed to find the .deb's Depends")
  endif()
endif()
