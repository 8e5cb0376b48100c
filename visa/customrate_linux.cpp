// Kept apart from the rest of the layer: the kernel's termios2 header
// clashes with the C library's <termios.h>.
#include "customrate.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>
#include <time.h>

namespace visalayer {

namespace {

// Again while interrupted, and for a short while when it would block:
// neither call did anything.
int retryIoctl(int fd, unsigned long request, termios2 *settings)
{
    constexpr int BusyTries = 100;
    for (int busy = 0;; ++busy) {
        const int result = ioctl(fd, request, settings);
        if (result != -1 || (errno != EINTR && (errno != EAGAIN || busy >= BusyTries)))
            return result;
        if (errno == EAGAIN) {
            const timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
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
