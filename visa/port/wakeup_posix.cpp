// SPDX-License-Identifier: MIT
#include "wakeup_posix.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace visacomm::visa {

int makeWakeDescriptor(int &writer)
{
#ifdef __linux__
    writer = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return writer;
#else
    // pipe() puts the read end in ends[0] and the write end in ends[1].
    int ends[2];
    if (::pipe(ends) != 0)
        return -1;
    for (int end : ends)
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    writer = ends[1];
    return ends[0];
#endif
}

void closeWakeDescriptor(int wake, int writer)
{
    ::close(wake);
    // With an eventfd both arguments name one descriptor; a second close could hit a number
    // another thread has just reused.
    if (writer != wake)
        ::close(writer);
}

} // namespace visacomm::visa
