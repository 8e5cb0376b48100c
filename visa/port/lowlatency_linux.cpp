// SPDX-License-Identifier: MIT
#include "lowlatency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace visacomm::visa {

// Both functions read the driver's settings, change one flag and write the rest back as read. A
// flag found already set gives false, so the caller won't clear it at close.
bool requestLowLatency(int fd)
{
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY))
        return false;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void restoreLatency(int fd)
{
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}

} // namespace visacomm::visa
