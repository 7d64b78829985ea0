# A Debian package of the installed tree (library, headers, host platform
# layers, CMake and pkg-config files, the watchdogcdr tool), made in the build
# directory with `cpack -G DEB`. It installs under /usr and depends on
# Debian's packages of the libraries that the CMake package needs to be found,
# and of libarchive, which the tool reads compressed logs and bug reports with.
set(CPACK_PACKAGE_NAME watchdogcdr)
set(CPACK_PACKAGE_VENDOR watchdogcdr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Stage timing monitor and named one-shot watchdog for camera services")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY watchdogcdr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "watchdogcdr developers <watchdogcdr@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "android-liblog-dev, android-libutils-dev, android-libbacktrace-dev, libtinyxml2-9, libarchive13")
# A 32-bit x86 build on a 64-bit machine makes an i386 package, not one of the machine's.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()
include(CPack)
