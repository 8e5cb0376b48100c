# SPDX-License-Identifier: MIT
# Runs a program under wine with the port WINEVISACOMM_TEST_PORT names as
# its first argument, and checks what it prints; without a port it says
# so, which CTest counts as a skip. PORT_VARIABLE names another variable
# to take the resource from (WINEVISACOMM_TEST_SOCKET), and HOST a host
# name to put in place of the address 127.0.0.1 in it.
# cmake -DPROGRAM=... -DEMULATOR=wine "-DARGUMENTS=a;b" -DEXPECT=regex [-DPORT_VARIABLE=...] [-DHOST=...]
#     -P runonport.cmake
if(NOT PORT_VARIABLE)
    set(PORT_VARIABLE WINEVISACOMM_TEST_PORT)
endif()
set(port "$ENV{${PORT_VARIABLE}}")
if(port STREQUAL "")
    message("no port to test on: ${PORT_VARIABLE} names none")
    return()
endif()
if(HOST)
    string(REPLACE "::127.0.0.1::" "::${HOST}::" port "${port}")
endif()
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" "${port}" ${ARGUMENTS}
    RESULT_VARIABLE result OUTPUT_VARIABLE printed ERROR_VARIABLE said TIMEOUT 120)
if(NOT result EQUAL 0 OR NOT printed MATCHES "${EXPECT}")
    message(FATAL_ERROR "${PROGRAM} on ${port}: exit ${result}, printed '${printed}', said '${said}'")
endif()
message("${PROGRAM} on ${port}: ${printed}")
