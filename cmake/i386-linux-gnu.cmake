# A 32-bit x86 build on a 64-bit Debian machine, with the host's multilib
# compilers (gcc-multilib, g++-multilib) and the :i386 packages of the
# libraries (dpkg --add-architecture i386):
#   cmake -S . -B build/i386 --toolchain cmake/i386-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

if(NOT CMAKE_C_COMPILER)
    set(CMAKE_C_COMPILER gcc)
endif()
if(NOT CMAKE_CXX_COMPILER)
    set(CMAKE_CXX_COMPILER g++)
endif()
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# Debian's 32-bit libbacktrace needs a 32-bit 7z.so, and p7zip-full:i386
# cannot be installed beside the 64-bit p7zip-full. WATCHDOGCDR_I386_7Z_DIR
# names a directory that holds one (scripts/build.sh unpacks the package into
# the build's own folder): the linker finds it there, and every program that
# a test runs finds it on LD_LIBRARY_PATH.
if(WATCHDOGCDR_I386_7Z_DIR)
    foreach(_kind EXE SHARED MODULE)
        string(APPEND CMAKE_${_kind}_LINKER_FLAGS_INIT " -Wl,-rpath-link,${WATCHDOGCDR_I386_7Z_DIR}")
    endforeach()
    set(CMAKE_CROSSCOMPILING_EMULATOR env "LD_LIBRARY_PATH=${WATCHDOGCDR_I386_7Z_DIR}")
endif()

# Only the 32-bit packages' pkg-config files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/pkgconfig:/usr/share/pkgconfig")
