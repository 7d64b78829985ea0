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
#
# /usr/include/android also holds headers that the host layers of watchdogcdr
# replace, cutils/properties.h among them (written for Bionic, it needs
# <sys/system_properties.h>). So each target's include directory is a folder
# of links, made in the build tree, to its own headers' folders only, and
# cutils/properties.h is in none: whatever order a program links these
# targets and watchdogcdr's in, it gets watchdogcdr's <cutils/properties.h>.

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

# Makes <dir> a folder of links to the named entries of the Android include
# directory; "cutils" links every cutils header but properties.h.
function(_android_platform_header_view dir)
    file(REMOVE_RECURSE ${dir})
    file(MAKE_DIRECTORY ${dir})
    foreach(_entry ${ARGN})
        if(_entry STREQUAL "cutils")
            file(MAKE_DIRECTORY ${dir}/cutils)
            file(GLOB _headers RELATIVE ${AndroidPlatform_INCLUDE_DIR}/cutils
                 ${AndroidPlatform_INCLUDE_DIR}/cutils/*.h)
            list(REMOVE_ITEM _headers properties.h)
            foreach(_header ${_headers})
                file(CREATE_LINK ${AndroidPlatform_INCLUDE_DIR}/cutils/${_header}
                     ${dir}/cutils/${_header} SYMBOLIC)
            endforeach()
        elseif(EXISTS ${AndroidPlatform_INCLUDE_DIR}/${_entry})
            file(CREATE_LINK ${AndroidPlatform_INCLUDE_DIR}/${_entry} ${dir}/${_entry} SYMBOLIC)
        endif()
    endforeach()
endfunction()

if(AndroidPlatform_FOUND)
    get_filename_component(AndroidPlatform_LIBRARY_DIR "${AndroidPlatform_log_LIBRARY}" DIRECTORY)
    # What each library's headers include, beside those of the libraries it links.
    set(_android_log_headers android log)
    set(_android_utils_headers utils system android-base cutils)
    set(_android_backtrace_headers backtrace)
    foreach(_lib log utils backtrace)
        if(NOT TARGET AndroidPlatform::${_lib})
            set(_view ${CMAKE_BINARY_DIR}/AndroidPlatform/${_lib}-include)
            _android_platform_header_view(${_view} ${_android_${_lib}_headers})
            add_library(AndroidPlatform::${_lib} SHARED IMPORTED)
            set_target_properties(AndroidPlatform::${_lib} PROPERTIES
                IMPORTED_LOCATION "${AndroidPlatform_${_lib}_LIBRARY}"
                INTERFACE_INCLUDE_DIRECTORIES "${_view}")
        endif()
    endforeach()
    set_property(TARGET AndroidPlatform::utils APPEND PROPERTY
                 INTERFACE_LINK_LIBRARIES AndroidPlatform::log)
    set_property(TARGET AndroidPlatform::backtrace APPEND PROPERTY
                 INTERFACE_LINK_LIBRARIES AndroidPlatform::log)
endif()
mark_as_advanced(AndroidPlatform_INCLUDE_DIR AndroidPlatform_log_LIBRARY
                 AndroidPlatform_utils_LIBRARY AndroidPlatform_backtrace_LIBRARY)
