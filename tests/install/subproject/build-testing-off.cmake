# SPDX-License-Identifier: MIT
# Configures visacomm as the top-level project with BUILD_TESTING off and
# fails if it still adds its tests.
#   cmake -DSOURCE_DIR=... -DBINARY_DIR=... -DQT_MAJOR=... [-DTOOLCHAIN=...] -P build-testing-off.cmake
file(REMOVE_RECURSE "${BINARY_DIR}")
set(toolchain "")
if(TOOLCHAIN)
    set(toolchain "-DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}")
endif()
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${BINARY_DIR}" -DBUILD_TESTING=OFF
        "-DVISACOMM_QT_MAJOR=${QT_MAJOR}" ${toolchain}
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring with BUILD_TESTING=OFF failed")
endif()
if(EXISTS "${BINARY_DIR}/tests/CTestTestfile.cmake" OR EXISTS "${BINARY_DIR}/tests/auto")
    message(FATAL_ERROR "BUILD_TESTING=OFF, and still the tests were added")
endif()
file(REMOVE_RECURSE "${BINARY_DIR}")
message(STATUS "BUILD_TESTING=OFF: no tests")
