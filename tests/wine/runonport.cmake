# SPDX-License-Identifier: MIT
# Runs a program under wine with the port WINEVISACOMM_TEST_PORT names as
# its first argument, and checks what it prints; without a port it says
# so, which CTest counts as a skip.
# cmake -DPROGRAM=... -DEMULATOR=wine "-DARGUMENTS=a;b" -DEXPECT=regex -P runonport.cmake
set(port "$ENV{WINEVISACOMM_TEST_PORT}")
if(port STREQUAL "")
    message("no port to test on: WINEVISACOMM_TEST_PORT names none")
    return()
endif()
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" "${port}" ${ARGUMENTS}
    RESULT_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE said TIMEOUT 120)
if(NOT result EQUAL 0 OR NOT printed MATCHES "${EXPECT}")
    message(FATAL_ERROR "${PROGRAM} on ${port}: exit ${result}, printed '${printed}', said '${said}'")
endif()
message("${PROGRAM} on ${port}: ${printed}")
