// SPDX-License-Identifier: MIT
// Apart from the test itself: the kernel's termios2 clashes with <termios.h>.
#include "linespeeds.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool lineSpeeds(int fd, unsigned &input, unsigned &output)
{
    termios2 settings;
    if (ioctl(fd, TCGETS2, &settings) != 0)
        return false;
    input = settings.c_ispeed;
    output = settings.c_ospeed;
    return true;
}
