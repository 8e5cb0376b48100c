// SPDX-License-Identifier: MIT
#include "systemmessage_win32.h"

#include <windows.h>

#include <cstdio>

namespace visacomm::visa {

// Asks Windows for the error's text, cuts the trailing line ends and spaces in place, and falls
// back on the bare number.
void systemMessage(unsigned long error, char *out, std::size_t size)
{
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), out, static_cast<DWORD>(size), nullptr);
    std::size_t end = length;
    while (end > 0 && (out[end - 1] == '\r' || out[end - 1] == '\n' || out[end - 1] == ' '))
        --end;
    // Zero means a failed call, whose length is 0, or a text that was all line ends.
    if (end == 0)
        std::snprintf(out, size, "system error %lu", error);
    else
        out[end] = '\0';
}

} // namespace visacomm::visa
