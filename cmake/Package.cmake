# Debian packages of the installed tree, made in the build directory with
# `cpack -G DEB`, one per install component (cmake/Install.cmake), under /usr:
#   libwatchdogcdr0     the shared libraries
#   watchdogcdr         the tool, with its manual page
#   libwatchdogcdr-dev  headers, link names, CMake and pkg-config files
# The runtime dependencies are read from the binaries by dpkg-shlibdeps; only
# the development package names Debian's -dev packages, which the CMake
# package needs to find the Android libraries.
# Each package's description is its component's: first line the synopsis.
set(CPACK_PACKAGE_NAME watchdogcdr)
set(CPACK_PACKAGE_VENDOR watchdogcdr)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_INSTALL_DIRECTORY watchdogcdr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
# Programs and libraries are stripped, as Debian ships them. (CPack's -dbgsym
# packages, CPACK_DEBIAN_DEBUGINFO_PACKAGE, list their files by the build
# machine's absolute paths in md5sums, so none is made: the build tree's
# unstripped files serve `watchdogcdr decode --symbols`.)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
if(TARGET watchdogcdr_tool)
    list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "watchdogcdr developers <watchdogcdr@example.org>")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# Where dpkg-shlibdeps finds the packages' own libraries, which no installed
# package holds (it has no dependency to read for them: the tool names
# libwatchdogcdr0 below).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
    ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/platform/properties
    ${PROJECT_BINARY_DIR}/platform/tarnlog ${PROJECT_BINARY_DIR}/platform/brindle)

set(_version_dep "(= ${PROJECT_VERSION})")
set(_long_description
"The library times the named stages of a camera service against per-stage
thresholds and, when a stage is too slow, writes a jank report or arms a
timer of the system watchdog service, which dumps the stacks of every
thread of the process. It reads optional per-stage thresholds from an XML
file. On a Linux host, small libraries stand in for the device's properties,
jank log and watchdog service.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libwatchdogcdr0)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The ldconfig trigger, which Debian asks of a package of shared libraries.
# (CPack also writes postinst and postrm scripts that call ldconfig, and has
# no switch to leave them out: lintian's maintscript-calls-ldconfig warning.)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "stage timing monitor and named one-shot watchdog for camera services\n${_long_description}")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME watchdogcdr)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "libwatchdogcdr0 ${_version_dep}")
set(CPACK_COMPONENT_TOOL_DESCRIPTION
"plays stage-timing scenarios and decodes the stage monitor's logs
The watchdogcdr tool follows the lines that the stage monitor and the
watchdog service write to the Android log and tells which stage was slow or
hung, on which thread, and where that thread was stuck: in a built-in demo,
in scenario files, or in a log captured from a device (with source lines
through elfutils' libdw).")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libwatchdogcdr-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE_INDEPENDENT OFF)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
    "libwatchdogcdr0 ${_version_dep}, android-liblog-dev, android-libutils-dev, android-libbacktrace-dev")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "stage timing monitor for camera services - development files\n${_long_description}

This package holds the headers, the CMake package and the pkg-config files.")

# A 32-bit x86 build on a 64-bit machine makes i386 packages, not the machine's.
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(i.86|x86)")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
endif()

# Every package carries the copyright file and the changelog; the changelog's
# newest entry must name this version. The packages that hold programs and
# libraries also carry lintian overrides (packaging/lintian-overrides says why).
file(STRINGS packaging/changelog _newest LIMIT_COUNT 1)
if(NOT _newest MATCHES "^watchdogcdr \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog has no entry for ${PROJECT_VERSION} at its top: ${_newest}")
endif()
set(_changelog_gz ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${_changelog_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${_changelog_gz}
    DEPENDS packaging/changelog VERBATIM)
add_custom_target(watchdogcdr_changelog ALL DEPENDS ${_changelog_gz})
foreach(_component ${CPACK_COMPONENTS_ALL})
    string(TOUPPER ${_component} _upper)
    install(FILES packaging/copyright ${_changelog_gz}
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME}
            COMPONENT ${_component})
endforeach()
foreach(_component ${CPACK_COMPONENTS_ALL})
    if(NOT _component STREQUAL dev)
        string(TOUPPER ${_component} _upper)
        install(FILES packaging/lintian-overrides
                DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
                RENAME ${CPACK_DEBIAN_${_upper}_PACKAGE_NAME} COMPONENT ${_component})
    endif()
endforeach()
include(CPack)
