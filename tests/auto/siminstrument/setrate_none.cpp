// SPDX-License-Identifier: MIT
#include "setrate.h"

// Always refuses, so callers skip rates outside the termios table.
bool setRateThroughTermios2(int, unsigned long)
{
    return false;
}
