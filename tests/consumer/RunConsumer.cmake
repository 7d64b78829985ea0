# cmake -P script: puts an installed tree of the build under WORK_DIR, then
# builds against it and runs: the example consumer through the CMake package
# and through the pkg-config file, a consumer that links the Android platform
# targets before the package's (linkorder/), a C program of the watchdog
# service's pkg-config module (BrindleConsumer.c), and the installed tool.
#   MODE=INSTALL  cmake --install into one prefix, then the tree is moved away
#   MODE=DEB      cpack -G DEB, then dpkg-deb -x of the packages, whose
#                 dependencies are checked and which lintian must accept
#                 (LINTIAN names it; empty: not run)
function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "failed (${rc}): ${ARGN}")
    endif()
endfunction()

# Runs a program of the build's kind, through the build's emulator prefix if any.
string(REPLACE "|" ";" run_prefix "${RUN_PREFIX}")
function(run_built)
    run(${run_prefix} ${ARGN})
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
if(MODE STREQUAL "INSTALL")
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
    file(RENAME ${WORK_DIR}/installed ${WORK_DIR}/moved)
    set(prefix ${WORK_DIR}/moved)
elseif(MODE STREQUAL "DEB")
    run(${CPACK} -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack)
    foreach(package libwatchdogcdr0 watchdogcdr libwatchdogcdr-dev)
        file(GLOB deb ${WORK_DIR}/cpack/${package}_${VERSION}_*.deb)
        list(LENGTH deb count)
        if(NOT count EQUAL 1)
            message(FATAL_ERROR "expected one ${package} package in ${WORK_DIR}/cpack, found: ${deb}")
        endif()
        execute_process(COMMAND dpkg-deb -f ${deb} Depends OUTPUT_VARIABLE depends
                        OUTPUT_STRIP_TRAILING_WHITESPACE)
        # What runs needs no development package; the tool needs elfutils' libraries.
        if(NOT package MATCHES "-dev$" AND depends MATCHES "-dev([ ,(]|$)")
            message(FATAL_ERROR "${package} depends on a development package: ${depends}")
        endif()
        if(package STREQUAL "watchdogcdr" AND NOT depends MATCHES "libdw1.*libelf1")
            message(FATAL_ERROR "watchdogcdr lacks libdw1 or libelf1: ${depends}")
        endif()
        run(dpkg-deb -x ${deb} ${WORK_DIR}/root)
        list(APPEND debs ${deb})
    endforeach()
    if(LINTIAN)
        run(${LINTIAN} --fail-on error --tag-display-limit 0 ${debs})
    endif()
    set(prefix ${WORK_DIR}/root/usr)
else()
    message(FATAL_ERROR "MODE must be INSTALL or DEB, not '${MODE}'")
endif()

# The tool lies beside the library and finds it from there.
run_built(${prefix}/bin/watchdogcdr --version)

set(cxx_flags "${CXX_FLAGS}")
set(link_flags "${LINK_FLAGS}")
if(SANITIZE)
    string(APPEND cxx_flags " -fsanitize=${SANITIZE}")
    string(APPEND link_flags " -fsanitize=${SANITIZE}")
endif()

# CMake: nothing but find_package(watchdogcdr CONFIG).
set(cmake_args -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX}
    "-DCMAKE_CXX_FLAGS=${cxx_flags}" "-DCMAKE_EXE_LINKER_FLAGS=${link_flags}")
if(TOOLCHAIN)
    list(APPEND cmake_args --toolchain ${TOOLCHAIN} -DWATCHDOGCDR_I386_7Z_DIR=${I386_7Z_DIR})
endif()
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake-build ${cmake_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run_built(${WORK_DIR}/cmake-build/consumer)
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR}/linkorder -B ${WORK_DIR}/linkorder-build
    ${cmake_args})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/linkorder-build)
run_built(${WORK_DIR}/linkorder-build/linkorder_consumer)

# pkg-config: the flags it gives, and liblog's, which has no pkg-config file.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_LIBDIR} ${prefix}/${LIBDIR}/pkgconfig)
unset(ENV{PKG_CONFIG_PATH})
execute_process(COMMAND ${PKG_CONFIG} --print-errors --cflags --libs watchdogcdr
                OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config knows no watchdogcdr under ${prefix}")
endif()
string(FIND "${pc_flags}" "-L${prefix}/${LIBDIR}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "pkg-config's flags do not name the tree at ${prefix}: ${pc_flags}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(cxx_flags UNIX_COMMAND "${cxx_flags}")
separate_arguments(link_flags UNIX_COMMAND "${link_flags}")
run(${CXX} ${cxx_flags} -std=c++17 ${SOURCE_DIR}/main.cpp -o ${WORK_DIR}/pkg-config-consumer
    ${pc_flags} -I${ANDROID_INCLUDE_DIR} -L${ANDROID_LIBRARY_DIR} -Wl,-rpath,${ANDROID_LIBRARY_DIR}
    -llog ${link_flags})
run_built(${WORK_DIR}/pkg-config-consumer)

# The C interface of the watchdog service, from its own module and nothing else.
# Compiled as C; linked by the C++ driver, as CMake links a C program that
# uses a C++ library, which a sanitizer build's C++ runtime parts need.
foreach(part cflags libs)
    execute_process(COMMAND ${PKG_CONFIG} --print-errors --${part} watchdogcdr-brindle
                    OUTPUT_VARIABLE brindle_${part} OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "pkg-config knows no watchdogcdr-brindle under ${prefix}")
    endif()
    separate_arguments(brindle_${part} UNIX_COMMAND "${brindle_${part}}")
endforeach()
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
if(SANITIZE)
    list(APPEND c_flags -fsanitize=${SANITIZE})
endif()
run(${CC} ${c_flags} -std=c11 -Wall -Wextra -Werror ${brindle_cflags}
    -c ${CMAKE_CURRENT_LIST_DIR}/BrindleConsumer.c -o ${WORK_DIR}/brindle-consumer.o)
run(${CXX} ${cxx_flags} ${WORK_DIR}/brindle-consumer.o -o ${WORK_DIR}/brindle-consumer
    ${brindle_libs} ${link_flags})
run_built(${WORK_DIR}/brindle-consumer)
