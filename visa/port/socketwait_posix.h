// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SOCKETWAIT_POSIX_H
#define VISACOMM_VISA_SOCKETWAIT_POSIX_H

#include "portwait_posix.h"

namespace visacomm::visa {

// A socket's descriptor, and the eventfd (or pipe) that wakes its waits.
using SocketHandle = int;
using WakeHandle = int;
// A socket waits as the serial port does.
using SocketWait = PortWait;

} // namespace visacomm::visa

#endif
