// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_PORTWAIT_POSIX_H
#define VISACOMM_VISA_PORTWAIT_POSIX_H

namespace visacomm::visa {

// How a port waits for its descriptor or its wake-up. Where the system has
// epoll, both sit in one set made at the first wait, the port watched
// level-triggered for the events asked, so a wait is one call that sees
// the port as it stands whatever the last call left on it (only a change
// of direction costs another); elsewhere, and where no set can be had,
// poll serves.
class PortWait
{
public:
    PortWait() = default;
    ~PortWait();
    PortWait(const PortWait &) = delete;
    PortWait &operator=(const PortWait &) = delete;

    // One wait of at most timeoutMs (-1: no limit): the count of ready
    // descriptors as poll gives it, or -1 with errno, with the port's
    // events and whether the wake-up was among them. byPoll waits with
    // poll even where there is a set.
    int once(int fd, int wake, short events, int timeoutMs, bool byPoll, short &revents, bool &woken);
    // Whether the waits go through an epoll set; known after the first.
    bool inSet() const { return m_set >= 0; }

private:
    int m_set = -1;
    short m_events = 0;
    bool m_tried = false;
};

} // namespace visacomm::visa

#endif
