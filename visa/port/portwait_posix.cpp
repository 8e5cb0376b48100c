// SPDX-License-Identifier: MIT
#include "portwait_posix.h"

#include <cstdint>
#include <poll.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif

namespace visacomm::visa {

#ifdef __linux__
// Waits for a port and a wake-up descriptor together, through an epoll set kept between calls on
// Linux, or through poll. The first call to once builds the set, and later calls reuse it,
// altering only the port's events when they differ. The destructor closes the set, not the two
// descriptors. Since both ways share poll's bits, revents means the same from either.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLHUP == POLLHUP && EPOLLERR == POLLERR,
              "epoll reports readiness in poll's bits");

namespace {

// An epoll set holding the wake-up descriptor and the port, for events; -1
// where none can be had, and poll serves instead.
int makeWaitSet(int port, short events, int wake)
{
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    if (set < 0)
        return -1;
    epoll_event wakeEntry{};
    wakeEntry.events = EPOLLIN;
    wakeEntry.data.fd = wake;
    epoll_event portEntry{};
    portEntry.events = static_cast<std::uint32_t>(events);
    portEntry.data.fd = port;
    if (::epoll_ctl(set, EPOLL_CTL_ADD, wake, &wakeEntry) != 0
        || ::epoll_ctl(set, EPOLL_CTL_ADD, port, &portEntry) != 0) {
        ::close(set);
        return -1;
    }
    return set;
}

} // namespace
#endif

PortWait::~PortWait()
{
    if (m_set >= 0)
        ::close(m_set);
}

int PortWait::once(int fd, int wake, short events, int timeoutMs, bool byPoll, short &revents, bool &woken)
{
#ifdef __linux__
    // Tried a single time, so a failure settles on poll for good. The set stays bound to this
    // first call's fd and wake, so later calls must pass the same two.
    if (!m_tried) {
        m_tried = true;
        m_set = makeWaitSet(fd, events, wake);
        m_events = events;
    }
    if (m_set >= 0 && !byPoll) {
        if (events != m_events) {
            epoll_event portEntry{};
            portEntry.events = static_cast<std::uint32_t>(events);
            portEntry.data.fd = fd;
            if (::epoll_ctl(m_set, EPOLL_CTL_MOD, fd, &portEntry) != 0)
                return -1;
            // Recorded only after the change succeeded, so a failed one is tried again next time.
            m_events = events;
        }
        epoll_event ready[2];
        const int count = ::epoll_wait(m_set, ready, 2, timeoutMs);
        // On a time-out or error neither output is written, and here each is written only if its
        // own descriptor is ready, so the caller must clear both beforehand.
        for (int i = 0; i < count; ++i) {
            if (ready[i].data.fd == fd)
                revents = static_cast<short>(ready[i].events);
            else
                woken = true;
        }
        return count;
    }
#else
    (void)byPoll;
#endif
    pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int count = ::poll(p, 2, timeoutMs);
    if (count > 0) {
        woken = p[1].revents != 0;
        revents = p[0].revents;
    }
    return count;
}

} // namespace visacomm::visa
