// Kept apart from the rest of the layer: the kernel's termios2 header
// clashes with the C library's <termios.h>.
#include "customrate.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace visalayer {

namespace {

int retryIoctl(int fd, unsigned long request, termios2 *settings)
{
    int result;
    do
        result = ioctl(fd, request, settings);
    while (result < 0 && errno == EINTR);
    return result;
}

} // namespace

bool setCustomBaudRate(int fd, ViUInt32 baud)
{
    termios2 settings;
    if (retryIoctl(fd, TCGETS2, &settings) < 0)
        return false;
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return retryIoctl(fd, TCSETS2, &settings) == 0;
}

bool readBaudRates(int fd, ViUInt32 &input, ViUInt32 &output)
{
    termios2 settings;
    if (retryIoctl(fd, TCGETS2, &settings) < 0)
        return false;
    input = settings.c_ispeed;
    output = settings.c_ospeed;
    return true;
}

} // namespace visalayer
