# SPDX-License-Identifier: MIT
# Runs the C host on the port WINEVISACOMM_TEST_PORT (or VISACOMM_TEST_PORT)
# names and checks its reply; without a port, it says so, which CTest
# counts as skipped.
# cmake -DHOST=... [-DEMULATOR=wine] -P runhost.cmake
set(port "$ENV{WINEVISACOMM_TEST_PORT}")
if(port STREQUAL "")
    set(port "$ENV{VISACOMM_TEST_PORT}")
endif()
if(port STREQUAL "")
    message("no port to test on: WINEVISACOMM_TEST_PORT names none")
    return()
endif()
execute_process(COMMAND ${EMULATOR} "${HOST}" "${port}" RESULT_VARIABLE result OUTPUT_VARIABLE reply
    ERROR_VARIABLE said TIMEOUT 120)
if(NOT result EQUAL 0 OR NOT reply MATCHES "^VISACOMM,SIMULATED INSTRUMENT")
    message(FATAL_ERROR "the host on ${port}: exit ${result}, printed '${reply}', said '${said}'")
endif()
message("the host on ${port}: ${reply}")
