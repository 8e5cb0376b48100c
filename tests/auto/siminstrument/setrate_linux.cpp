// SPDX-License-Identifier: MIT
// The test's own termios2 call, apart from the code under test, in a file
// of its own: <asm/termbits.h> clashes with <termios.h>.
#include "setrate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool setRateThroughTermios2(int fd, unsigned long baud)
{
    termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = static_cast<speed_t>(baud);
    settings.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &settings) == 0;
}
