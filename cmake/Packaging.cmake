# The Debian package (cpack -G DEB): everything `cmake --install` puts in place, under the
# install prefix (/usr in the package preset), stripped, with the copyright file, a changelog
# and compressed manual pages, and its dependencies found by dpkg-shlibdeps.
set(DTCVIEW_PACKAGE_MAINTAINER "The dtcview developers <dtcview@users.noreply.example.org>"
    CACHE STRING "Maintainer field of the Debian package")

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dtcview)
set(CPACK_PACKAGE_VENDOR "The dtcview developers")
set(CPACK_PACKAGE_CONTACT "${DTCVIEW_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stored trouble codes of the U-vans' ABS controller over ALDL")
set(CPACK_PACKAGE_DESCRIPTION "Tools for the anti-lock brake controller (EBCM) of the 1992-95 U-vans, over
the 8192-baud ALDL diagnostic line and a USB-serial cable: dtcview reads the
stored trouble codes, live or from a recorded log, and can clear them;
datrak records the controller's replies during a drive (also as a systemd
service started by the cable's udev rule); dtcdump reads a recorded log at
once; dtcweb serves the latest report and every recorded drive to a phone's
browser (also as a systemd service beside the recorder); dtcmqtt publishes the
codes and the link's health to an MQTT broker such as Home Assistant's (also
as a systemd service beside the recorder); aldlprobe checks the cable; ebcmsim
simulates the controller.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# The package holds what was built for this prefix, so the unit's ExecStart= path is right.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
if(CMAKE_CROSSCOMPILING)
  # dpkg names the architecture differently from the compiler.
  set(deb_arch_of_aarch64 arm64)
  set(deb_arch_of_x86_64 amd64)
  set(deb_arch_of_armv7l armhf)
  if(NOT DEFINED deb_arch_of_${CMAKE_SYSTEM_PROCESSOR})
    message(FATAL_ERROR "no Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch_of_${CMAKE_SYSTEM_PROCESSOR}})
endif()

set(DTCVIEW_DEB_VERSION ${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
# SOURCE_DATE_EPOCH, when set, fixes the date for reproducible packages.
string(TIMESTAMP DTCVIEW_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CPACK_DTCVIEW_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
set(CPACK_DTCVIEW_LINTIAN_OVERRIDES ${PROJECT_SOURCE_DIR}/packaging/lintian-overrides)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${CPACK_DTCVIEW_CHANGELOG} @ONLY)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/finish_deb.cmake)

include(CPack)
