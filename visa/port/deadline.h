// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_DEADLINE_H
#define VISACOMM_VISA_DEADLINE_H

#include <visa.h>

#include <chrono>

namespace visacomm::visa {

// The one point in time by which a whole read or write must be done.
class Deadline
{
public:
    using Clock = std::chrono::steady_clock;

    static Deadline after(ViUInt32 timeoutMs)
    {
        Deadline deadline;
        deadline.m_infinite = timeoutMs == VI_TMO_INFINITE;
        if (!deadline.m_infinite)
            deadline.m_at = Clock::now() + std::chrono::milliseconds(timeoutMs);
        return deadline;
    }

    static Deadline never() { return after(VI_TMO_INFINITE); }

    bool infinite() const { return m_infinite; }
    Clock::time_point at() const { return m_at; }

    bool expired() const { return !m_infinite && Clock::now() >= m_at; }

    // For poll(): -1 waits forever; otherwise the time left, rounded up so
    // that a wait never ends before the deadline.
    int pollTimeoutMs() const
    {
        if (m_infinite)
            return -1;
        const auto left = m_at - Clock::now();
        if (left <= Clock::duration::zero())
            return 0;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(ms);
    }

private:
    bool m_infinite = true;
    Clock::time_point m_at;
};

} // namespace visacomm::visa

#endif
