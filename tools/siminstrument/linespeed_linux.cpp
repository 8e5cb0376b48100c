// SPDX-License-Identifier: MIT
// Linux keeps any rate, standard or not, in termios2's c_ospeed. Its header
// clashes with the C library's <termios.h>, hence a file of its own.
#include "linespeed.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

unsigned long terminalBaudRate(int fd)
{
    termios2 settings;
    int result;
    do
        result = ioctl(fd, TCGETS2, &settings);
    while (result < 0 && errno == EINTR);
    return result < 0 ? 0 : settings.c_ospeed;
}
