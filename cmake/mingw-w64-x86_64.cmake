# SPDX-License-Identifier: MIT
# Cross-builds for 64-bit Windows (x64), beside a vendor's VISA64.dll, with MinGW-w64.
set(VISACOMM_MINGW_ARCH x86_64)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
