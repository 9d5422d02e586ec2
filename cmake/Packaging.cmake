# Debian packages of the two programs, made with `cpack -G DEB` in the build folder:
#   velmor-desktop_<version>_<arch>.deb  the program, its desktop entry and icon
#   velmor-server_<version>_<arch>.deb   the server and its systemd unit
# Packaging takes the programs as the build left them and never builds (the install step does not
# depend on `all`), so build velmor-desktop and velmor-server first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The program compares its own version with the published ones; a package whose program reports
# another version than the package's would be offered to itself again after installing.
file(STRINGS ${PROJECT_SOURCE_DIR}/app/app/build_info.h _velmor_version_line REGEX "kVersion = ")
if(NOT _velmor_version_line MATCHES "\"${PROJECT_VERSION}\"")
  message(FATAL_ERROR "app/app/build_info.h (${_velmor_version_line}) must state the project's version ${PROJECT_VERSION}")
endif()

install(TARGETS velmor-desktop RUNTIME DESTINATION bin COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmor-desktop.desktop DESTINATION share/applications
        COMPONENT desktop)
install(FILES ${PROJECT_SOURCE_DIR}/frontend/public/favicon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME velmor-desktop.svg COMPONENT desktop)
if(TARGET velmor-server)
  install(TARGETS velmor-server RUNTIME DESTINATION bin COMPONENT server)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/velmor-server.service DESTINATION lib/systemd/system
          COMPONENT server)
  set(CPACK_COMPONENTS_ALL desktop server)
else()
  set(CPACK_COMPONENTS_ALL desktop)
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE VELMOR_DEB_ARCH
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT VELMOR_DEB_ARCH)
  set(VELMOR_DEB_ARCH amd64)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor)
set(CPACK_PACKAGE_VENDOR "VelmorAI")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
# The build keeps debug information; the packages do not.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELMOR_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "VelmorAI Remote Desktop team <releases@velmor.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Library dependencies are read from the binaries by dpkg-shlibdeps, so they name exactly the
# Debian packages this build linked; what is loaded at run time instead is listed by hand below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME velmor-desktop)
set(CPACK_DEBIAN_DESKTOP_FILE_NAME velmor-desktop_${PROJECT_VERSION}_${VELMOR_DEB_ARCH}.deb)
set(CPACK_COMPONENT_DESKTOP_DESCRIPTION
    "VelmorAI Remote Desktop\nShares this screen with, or controls, another device by its nine-digit ID;\ndevices connect directly over WebRTC.")
# GStreamer's WebRTC and codec elements are plugins loaded at run time, so dpkg-shlibdeps
# cannot see them.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS
    "gstreamer1.0-nice, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, gstreamer1.0-plugins-ugly")
# Installing updates asks for administrator rights through pkexec; the keyring keeps credentials.
set(CPACK_DEBIAN_DESKTOP_PACKAGE_RECOMMENDS "pkexec, gnome-keyring")
set(CPACK_DEBIAN_DESKTOP_PACKAGE_SUGGESTS "coturn")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME velmor-server)
set(CPACK_DEBIAN_SERVER_FILE_NAME velmor-server_${PROJECT_VERSION}_${VELMOR_DEB_ARCH}.deb)
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "VelmorAI Remote Desktop server\nDevice registration, signalling between devices, TURN credentials, presence\nand the release check, as a systemd service.")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "coturn, postgresql")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/server-scripts/postinst ${PROJECT_SOURCE_DIR}/packaging/server-scripts/prerm
    ${PROJECT_SOURCE_DIR}/packaging/server-scripts/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
