# SPDX-License-Identifier: MIT
# Turns the .def that ld wrote for a DLL linked with --kill-at, whose lines
# read "viOpen = viOpen@20", into the .def of the decorated names that
# dlltool -k makes an import library from: callers refer to viOpen@20, the
# DLL is asked for viOpen. cmake -DIN=... -DOUT=... -P decorateddef.cmake
file(STRINGS "${IN}" lines)
set(text "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([ \t]+)[^ \t]+ = ([^ \t]+)" "\\1\\2" line "${line}")
    string(APPEND text "${line}\n")
endforeach()
file(WRITE "${OUT}" "${text}")
