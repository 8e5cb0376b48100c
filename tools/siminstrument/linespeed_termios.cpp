// SPDX-License-Identifier: MIT
// Where speed_t is the rate itself (the BSDs, macOS), termios says it all.
#include "linespeed.h"

#include <termios.h>

unsigned long terminalBaudRate(int fd)
{
    termios settings;
    if (tcgetattr(fd, &settings) != 0)
        return 0;
    return static_cast<unsigned long>(cfgetospeed(&settings));
}
