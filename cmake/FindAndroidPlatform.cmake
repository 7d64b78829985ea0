# Finds the Android platform libraries that Debian packages for Linux
# (android-liblog-dev, android-libutils-dev, android-libbacktrace-dev).
# They ship neither pkg-config nor CMake files, so this module makes imported
# targets of them:
#
#   AndroidPlatform::log        <android/log.h>, liblog
#   AndroidPlatform::utils      <utils/Timers.h>, <utils/ProcessCallStack.h>, libutils
#   AndroidPlatform::backtrace  <backtrace/Backtrace.h>, libbacktrace
#
# The libraries live in a private directory (/usr/lib/<multiarch>/android), so
# AndroidPlatform_LIBRARY_DIR is also exported for the run path of programs.

include(FindPackageHandleStandardArgs)

find_path(AndroidPlatform_INCLUDE_DIR android/log.h PATH_SUFFIXES android)
set(_android_hints)
if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND _android_hints /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/android)
endif()
find_library(AndroidPlatform_log_LIBRARY NAMES log HINTS ${_android_hints} NO_DEFAULT_PATH)
find_library(AndroidPlatform_utils_LIBRARY NAMES utils HINTS ${_android_hints} NO_DEFAULT_PATH)
find_library(AndroidPlatform_backtrace_LIBRARY NAMES backtrace HINTS ${_android_hints}
             NO_DEFAULT_PATH)

find_package_handle_standard_args(AndroidPlatform
    REQUIRED_VARS AndroidPlatform_INCLUDE_DIR AndroidPlatform_log_LIBRARY
                  AndroidPlatform_utils_LIBRARY AndroidPlatform_backtrace_LIBRARY)

if(AndroidPlatform_FOUND)
    get_filename_component(AndroidPlatform_LIBRARY_DIR "${AndroidPlatform_log_LIBRARY}" DIRECTORY)
    foreach(_lib log utils backtrace)
        if(NOT TARGET AndroidPlatform::${_lib})
            add_library(AndroidPlatform::${_lib} SHARED IMPORTED)
            set_target_properties(AndroidPlatform::${_lib} PROPERTIES
                IMPORTED_LOCATION "${AndroidPlatform_${_lib}_LIBRARY}"
                INTERFACE_INCLUDE_DIRECTORIES "${AndroidPlatform_INCLUDE_DIR}")
        endif()
    endforeach()
    set_property(TARGET AndroidPlatform::utils APPEND PROPERTY
                 INTERFACE_LINK_LIBRARIES AndroidPlatform::log)
    set_property(TARGET AndroidPlatform::backtrace APPEND PROPERTY
                 INTERFACE_LINK_LIBRARIES AndroidPlatform::log)
endif()
mark_as_advanced(AndroidPlatform_INCLUDE_DIR AndroidPlatform_log_LIBRARY
                 AndroidPlatform_utils_LIBRARY AndroidPlatform_backtrace_LIBRARY)
