# Installs the library, its headers, the host platform layers, a CMake package
# (find_package(watchdogcdr CONFIG)) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS watchdogcdr watchdogcdr_hostproperties watchdogcdr_tarnlog watchdogcdr_brindle
        EXPORT watchdogcdrTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/watchdogcdr)
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/watchdogcdr
        FILES_MATCHING PATTERN "*.h")
foreach(_layer properties tarnlog brindle)
    install(DIRECTORY platform/${_layer}/include/
            DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/watchdogcdr/platform)
endforeach()
install(FILES cmake/FindAndroidPlatform.cmake DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/watchdogcdr)

set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/watchdogcdr)
install(EXPORT watchdogcdrTargets NAMESPACE watchdogcdr:: DESTINATION ${_cmake_dir})
configure_package_config_file(cmake/watchdogcdrConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/watchdogcdrConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/watchdogcdrConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/watchdogcdrConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/watchdogcdrConfigVersion.cmake
        DESTINATION ${_cmake_dir})

# The way up from the pkg-config file's directory to the prefix.
file(RELATIVE_PATH WATCHDOGCDR_PC_UP /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/watchdogcdr.pc.in ${CMAKE_CURRENT_BINARY_DIR}/watchdogcdr.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/watchdogcdr.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
