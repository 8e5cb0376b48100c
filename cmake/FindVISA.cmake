# SPDX-License-Identifier: MIT
# Finds a vendor's VISA: the folder holding visa.h (VISA_INCLUDE_DIR) and
# the library (VISA_LIBRARY), in the places the vendors install to. Either
# can be set on the command line. Defines the imported target VISA::VISA.
#
# On Windows the VISA is where the IVI shared components put it: under
# VXIPNPPATH or "<program files>/IVI Foundation/VISA", WinNT for 32-bit
# programs and Win64 for 64-bit ones, with the import library visa32 or
# visa64 (the DLL itself lies in the system folder).

if(WIN32)
    set(_visa_roots "$ENV{VXIPNPPATH}")
    set(_visa_x86 "ProgramFiles(x86)") # parentheses cannot stand in $ENV{}
    foreach(_visa_program_files "$ENV{ProgramW6432}" "$ENV{ProgramFiles}" "$ENV{${_visa_x86}}"
                                "C:/Program Files" "C:/Program Files (x86)")
        if(_visa_program_files)
            list(APPEND _visa_roots "${_visa_program_files}/IVI Foundation/VISA")
        endif()
    endforeach()
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
        set(_visa_include_suffixes Win64/Include Win64/include)
        set(_visa_library_suffixes Win64/Lib_x64/msc Win64/lib64/msc)
        set(_visa_names visa64)
    else()
        # A 32-bit program on 64-bit Windows: the WinNT folder, or Win64's
        # 32-bit import library beside the 64-bit one.
        set(_visa_include_suffixes WinNT/Include WinNT/include Win64/Include Win64/include)
        set(_visa_library_suffixes WinNT/lib/msc WinNT/Lib/msc Win64/Lib/msc Win64/lib/msc)
        set(_visa_names visa32)
    endif()
else()
    set(_visa_roots
        "$ENV{VXIPNPPATH}"
        "/usr/local/vxipnp/linux"
        "/opt/keysight/iolibs"
        "/usr/include/ni-visa"
        "/Library/Frameworks/VISA.framework")
    set(_visa_include_suffixes include Include Headers ni-visa)
    set(_visa_library_suffixes lib lib64)
    set(_visa_names visa VISA)
endif()

find_path(VISA_INCLUDE_DIR visa.h HINTS ${_visa_roots} PATH_SUFFIXES ${_visa_include_suffixes})
find_library(VISA_LIBRARY NAMES ${_visa_names} HINTS ${_visa_roots} PATH_SUFFIXES ${_visa_library_suffixes})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(VISA REQUIRED_VARS VISA_LIBRARY VISA_INCLUDE_DIR)
mark_as_advanced(VISA_INCLUDE_DIR VISA_LIBRARY)

if(VISA_FOUND AND NOT TARGET VISA::VISA)
    add_library(VISA::VISA UNKNOWN IMPORTED)
    set_target_properties(VISA::VISA PROPERTIES
        IMPORTED_LOCATION "${VISA_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${VISA_INCLUDE_DIR}")
endif()
unset(_visa_roots)
unset(_visa_program_files)
unset(_visa_x86)
unset(_visa_include_suffixes)
unset(_visa_library_suffixes)
unset(_visa_names)
