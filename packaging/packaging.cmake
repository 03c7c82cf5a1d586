# Installing and packaging: a .deb on Linux, a zip on Windows, from the
# project's one version.
# SPDX-License-Identifier: MIT
include(GNUInstallDirs)

set(LSMEDIA_MAINTAINER "lsmedia developers <lsmedia@example.org>"
  CACHE STRING "Who maintains the packages, as \"Name <address>\"")

set(CPACK_PACKAGE_NAME lsmedia)
set(CPACK_PACKAGE_VENDOR "lsmedia developers")
set(CPACK_PACKAGE_CONTACT "${LSMEDIA_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list the multimedia devices and filters of the machine")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The source package is the sources: no build folder, no repository, no
# editor's leftovers.
# (Dots in brackets: a backslash would be read again, as an escape, when
# CPack reads its configuration.)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/[.]git/" "/[.]cache/" "~$" "[.]swp$")

# The release's date, for the man page and the changelog: SOURCE_DATE_EPOCH
# when the build is given one, else the last commit's, else the date of the
# project's CMakeLists.txt. Set for the rest of the configuration, and for
# CPack (cpack_checks.cmake), so that every timestamp is the same one.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LSMEDIA_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS ${PROJECT_SOURCE_DIR}/.git)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE LSMEDIA_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT LSMEDIA_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt LSMEDIA_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${LSMEDIA_SOURCE_DATE_EPOCH})
endif()
set(CPACK_LSMEDIA_SOURCE_DATE_EPOCH ${LSMEDIA_SOURCE_DATE_EPOCH})
string(TIMESTAMP LSMEDIA_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP LSMEDIA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

if(WIN32)
  # Windows' readers want CRLF line ends.
  foreach(file README LICENSE)
    if(file STREQUAL README)
      file(READ ${PROJECT_SOURCE_DIR}/windows/README.txt.in text)
      string(CONFIGURE "${text}" text @ONLY)
    else()
      file(READ ${PROJECT_SOURCE_DIR}/LICENSE text)
    endif()
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    file(WRITE ${PROJECT_BINARY_DIR}/${file}.txt "${text}")
  endforeach()
  # The linker stamps the image with the release's date (ld takes it from
  # SOURCE_DATE_EPOCH), not the time of the link, so that one commit makes
  # one lsmedia.exe, its checksum included.
  set_property(TARGET lsmedia PROPERTY CXX_LINKER_LAUNCHER
    ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LSMEDIA_SOURCE_DATE_EPOCH})
  install(TARGETS lsmedia RUNTIME DESTINATION .)
  install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME lsmedia-${PROJECT_VERSION}-win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  # The man page and the changelog compressed as Debian wants them: the
  # most, and without a timestamp.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  # The man page says where the module is installed: beside the program's
  # folder, or, outside the prefix, where it is.
  if(IS_ABSOLUTE "${LSMEDIA_MODULE_INSTALL_DIR}")
    set(LSMEDIA_MODULE_PLACE ".RI \"in \" \\%${LSMEDIA_MODULE_INSTALL_DIR}")
  else()
    set(LSMEDIA_MODULE_PLACE ".RI \"in \" \\%${LSMEDIA_MODULE_INSTALL_DIR}\nbeside\n.I \\%${LSMEDIA_PROGRAM_INSTALL_DIR}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/doc/lsmedia.1.in ${PROJECT_BINARY_DIR}/lsmedia.1 @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
  foreach(source ${PROJECT_BINARY_DIR}/lsmedia.1 ${PROJECT_BINARY_DIR}/changelog)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${name}.gz
      COMMAND gzip -9n -c ${source} > ${PROJECT_BINARY_DIR}/${name}.gz
      DEPENDS ${source} VERBATIM)
    list(APPEND LSMEDIA_COMPRESSED ${PROJECT_BINARY_DIR}/${name}.gz)
  endforeach()
  add_custom_target(lsmedia_docs ALL DEPENDS ${LSMEDIA_COMPRESSED})

  # The folders it makes are 0755 whatever the umask, and what it made, or
  # found there before, is recorded for uninstall.cmake
  # (installfolders.cmake): the folders that receive files, and every file
  # installed below.
  set(folders ${LSMEDIA_PROGRAM_INSTALL_DIR} ${LSMEDIA_MODULE_INSTALL_DIR} ${CMAKE_INSTALL_MANDIR}/man1
    ${CMAKE_INSTALL_DOCDIR})
  set(files ${LSMEDIA_PROGRAM_INSTALL_DIR}/$<TARGET_FILE_NAME:lsmedia>
    ${LSMEDIA_MODULE_INSTALL_DIR}/$<TARGET_FILE_NAME:lsmedia_gstreamer>
    ${CMAKE_INSTALL_MANDIR}/man1/lsmedia.1.gz ${CMAKE_INSTALL_DOCDIR}/copyright
    ${CMAKE_INSTALL_DOCDIR}/changelog.gz)
  set(record ${PROJECT_BINARY_DIR}/install_record.txt)
  install(CODE "set(LSMEDIA_INSTALL_FOLDERS \"${folders}\")
    set(LSMEDIA_INSTALL_FILES \"${files}\")
    set(LSMEDIA_INSTALL_RECORD \"${record}\")
    set(LSMEDIA_INSTALL_STEP begin)
    include(\"${PROJECT_SOURCE_DIR}/packaging/installfolders.cmake\")")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/uninstall.cmake CONTENT
    "set(LSMEDIA_INSTALL_RECORD \"${record}\")\ninclude(\"${PROJECT_SOURCE_DIR}/packaging/uninstall.cmake\")\n")

  install(TARGETS lsmedia RUNTIME DESTINATION ${LSMEDIA_PROGRAM_INSTALL_DIR})
  install(TARGETS lsmedia_gstreamer LIBRARY DESTINATION ${LSMEDIA_MODULE_INSTALL_DIR})
  install(FILES ${PROJECT_BINARY_DIR}/lsmedia.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(CODE "set(LSMEDIA_INSTALL_STEP end)
    include(\"${PROJECT_SOURCE_DIR}/packaging/installfolders.cmake\")")

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LSMEDIA_MAINTAINER}")
  # Depends from the libraries the binary really links (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # Its archive's members 0644 whatever the umask (packaging/deb_members.cmake).
  set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb_members.cmake)
  # Recommends is what nearly every installation has and wants; apt installs
  # it by default, and none of it brings a service. PipeWire's plugin depends
  # on the PipeWire daemon (and so on WirePlumber and pipewire-pulse, whose
  # socket takes PulseAudio's place); the good plugins (V4L2's cameras, and
  # PulseAudio's plugin with them) bring D-Bus and systemd through
  # libsoup's dconf; GTK brings a hundred packages to a server. A listing
  # tool must not change the sound server or dress a server as a desktop, so
  # these are suggested: a desktop has them already.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-base, gstreamer1.0-alsa, libasound2")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS
    "gstreamer1.0-plugins-good, gstreamer1.0-pulseaudio, gstreamer1.0-pipewire, libgtk-3-0")
  # A .deb whose Depends are not found would install and then fail to start:
  # packaging stops instead (packaging/cpack_checks.cmake).
  # The extended description; CPack puts the synopsis before it and indents
  # its lines.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lsmedia lists, by friendly name, the audio and video devices, encoders,\nfilters and MIDI ports of the machine under ten fixed categories, and\nshows every failed step in a modal error box.")
endif()
# The packages' entries get the release's date, and the .deb its checks.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_checks.cmake)
include(CPack)
