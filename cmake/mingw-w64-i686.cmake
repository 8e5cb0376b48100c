# SPDX-License-Identifier: MIT
# Cross-builds for 32-bit Windows (x86), the platform of VISA32.dll, with MinGW-w64.
set(VISACOMM_MINGW_ARCH i686)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
