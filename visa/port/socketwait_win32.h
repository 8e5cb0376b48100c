// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SOCKETWAIT_WIN32_H
#define VISACOMM_VISA_SOCKETWAIT_WIN32_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace visacomm::visa {

// A SOCKET, and the events its waits wait on (WSAEVENT, a HANDLE): the
// socket's own, which WSAEventSelect signals, and the port's wake-up.
using SocketHandle = std::uintptr_t;
using WakeHandle = void *;

// What the socket's event has told. Winsock reports the far end's close
// once only (FD_CLOSE), to whichever call asked first, so it is kept here
// for every call after; and it reports none while bytes sent before it
// wait unread, so a write that looks for it takes those bytes in first
// (ahead), where the next reads find them.
struct SocketWait
{
    bool closed = false;
    int closeError = 0; // 0 for a close, the system's reason for a reset
    std::vector<unsigned char> ahead;
    std::size_t aheadRead = 0; // how much of ahead the reads have taken
};

} // namespace visacomm::visa

#endif
