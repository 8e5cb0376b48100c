# SPDX-License-Identifier: MIT
# Shared part of the MinGW-w64 toolchain files: Debian's posix-threads
# cross compilers (std::thread and std::mutex need them), and wine to run
# what they build, so that CTest runs the tests as on Windows.
# Expects VISACOMM_MINGW_ARCH: i686 or x86_64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VISACOMM_MINGW_ARCH})
set(triplet ${VISACOMM_MINGW_ARCH}-w64-mingw32)
set(CMAKE_C_COMPILER ${triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# A cross-built Qt and a vendor's VISA lie outside the MinGW root, named by
# CMAKE_PREFIX_PATH and by the places FindVISA knows: search both.
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Debian's wine runs 32-bit and 64-bit programs alike.
find_program(VISACOMM_WINE wine)
if(VISACOMM_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VISACOMM_WINE}")
endif()
unset(triplet)
