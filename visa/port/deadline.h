// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_DEADLINE_H
#define VISACOMM_VISA_DEADLINE_H

#include <visa.h>

#include <chrono>
#include <time.h>

namespace visacomm::visa {

// The steady clock, read straight from the system where it is known to be
// CLOCK_MONOTONIC, one call fewer on every call that waits.
inline std::chrono::steady_clock::time_point steadyNow()
{
#ifdef __linux__
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(t.tv_sec)
                                                 + std::chrono::nanoseconds(t.tv_nsec));
#else
    return std::chrono::steady_clock::now();
#endif
}

// The one point in time by which a whole read or write must be done. It
// is fixed when it is first consulted, which a call does just before it
// would first wait: a call that never has to wait (a send the system
// takes at once, a read the buffer answers) never reads the clock, and
// the first wait is given the whole time-out without a second reading.
// Consulting it is meant for the one thread that makes the call.
class Deadline
{
public:
    using Clock = std::chrono::steady_clock;

    static Clock::time_point now() { return steadyNow(); }

    static Deadline after(ViUInt32 timeoutMs)
    {
        Deadline deadline;
        deadline.m_timeoutMs = timeoutMs;
        return deadline;
    }

    static Deadline never() { return after(VI_TMO_INFINITE); }
    // As long as this one, reckoned anew: for a wait that the same
    // time-out bounds once more.
    Deadline afresh() const { return after(m_timeoutMs); }

    bool infinite() const { return m_timeoutMs == VI_TMO_INFINITE; }
    // Whether it was consulted before: the call has waited, or is waiting.
    bool fixed() const { return m_fixed; }
    Clock::time_point at() const
    {
        fix();
        return m_at;
    }

    bool expired() const
    {
        if (infinite())
            return false;
        if (!m_fixed) {
            fix();
            return m_timeoutMs == 0;
        }
        return now() >= m_at;
    }

    // For poll(): -1 waits forever; otherwise the time left, rounded up so
    // that a wait never ends before the deadline.
    int pollTimeoutMs() const
    {
        if (infinite())
            return -1;
        if (!m_fixed) {
            fix();
            return m_timeoutMs > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(m_timeoutMs);
        }
        const auto left = m_at - now();
        if (left <= Clock::duration::zero())
            return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
    }

private:
    void fix() const
    {
        if (m_fixed || infinite())
            return;
        m_at = now() + std::chrono::milliseconds(m_timeoutMs);
        m_fixed = true;
    }

    ViUInt32 m_timeoutMs = VI_TMO_INFINITE;
    mutable bool m_fixed = false;
    mutable Clock::time_point m_at;
};

} // namespace visacomm::visa

#endif
