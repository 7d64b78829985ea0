# Installs the library, its headers, the host platform layers, a CMake package
# (find_package(watchdogcdr CONFIG)), pkg-config files, the tool's manual page
# and the notes each Debian package carries. Three components, one Debian
# package each (cmake/Package.cmake):
#   runtime  the shared libraries, by their versioned names
#   tool     the watchdogcdr program and its manual page
#   dev      headers, the libraries' link names, the CMake and pkg-config files
include(CMakePackageConfigHelpers)

install(TARGETS watchdogcdr watchdogcdr_hostproperties watchdogcdr_tarnlog watchdogcdr_brindle
        EXPORT watchdogcdrTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/watchdogcdr)
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/watchdogcdr COMPONENT dev
        FILES_MATCHING PATTERN "*.h")
foreach(_layer properties tarnlog brindle)
    install(DIRECTORY platform/${_layer}/include/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/watchdogcdr/platform COMPONENT dev)
endforeach()

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/watchdogcdr)
install(FILES cmake/FindAndroidPlatform.cmake DESTINATION ${_cmake_dir} COMPONENT dev)
install(EXPORT watchdogcdrTargets NAMESPACE watchdogcdr:: DESTINATION ${_cmake_dir}
        COMPONENT dev)
configure_package_config_file(cmake/watchdogcdrConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/watchdogcdrConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/watchdogcdrConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/watchdogcdrConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/watchdogcdrConfigVersion.cmake
        DESTINATION ${_cmake_dir} COMPONENT dev)

# The way up from the pkg-config files' directory to the prefix. Two modules:
# watchdogcdr (the C++ interface) and watchdogcdr-brindle (the watchdog
# service's C interface, <brindle.h>, and its library).
file(RELATIVE_PATH WATCHDOGCDR_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
foreach(_module watchdogcdr watchdogcdr-brindle)
    configure_file(cmake/${_module}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${_module}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_module}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endforeach()

# The tool lies in bin/ and finds the libraries from there.
if(TARGET watchdogcdr_tool)
    file(RELATIVE_PATH _bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(watchdogcdr_tool PROPERTIES
        INSTALL_RPATH "$ORIGIN/${_bin_to_lib};${AndroidPlatform_LIBRARY_DIR}")
    set(_man ${CMAKE_CURRENT_BINARY_DIR}/packaging/watchdogcdr.1)
    configure_file(packaging/watchdogcdr.1.in ${_man} @ONLY)
    add_custom_command(OUTPUT ${_man}.gz COMMAND gzip -9n -f -k ${_man} DEPENDS ${_man} VERBATIM)
    add_custom_target(watchdogcdr_manual ALL DEPENDS ${_man}.gz)
    install(FILES ${_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)
endif()
