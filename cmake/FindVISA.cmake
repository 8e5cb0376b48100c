# SPDX-License-Identifier: MIT
# Finds a vendor's VISA: the folder holding visa.h (VISA_INCLUDE_DIR) and
# the library (VISA_LIBRARY), in the places the vendors install to. Either
# can be set on the command line. Defines the imported target VISA::VISA.

set(_visa_roots
    "$ENV{VXIPNPPATH}"
    "$ENV{ProgramFiles}/IVI Foundation/VISA"
    "/usr/local/vxipnp/linux"
    "/opt/keysight/iolibs"
    "/usr/include/ni-visa"
    "/Library/Frameworks/VISA.framework")

find_path(VISA_INCLUDE_DIR visa.h
    HINTS ${_visa_roots}
    PATH_SUFFIXES include Include Win64/Include WinNT/Include Headers ni-visa)
find_library(VISA_LIBRARY NAMES visa visa64 visa32 VISA
    HINTS ${_visa_roots}
    PATH_SUFFIXES lib lib64 Win64/Lib_x64/msc WinNT/lib/msc Win64/lib64/msc)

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
