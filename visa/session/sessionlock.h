// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SESSIONLOCK_H
#define VISACOMM_VISA_SESSIONLOCK_H

#include <visa.h>

#include <mutex>
#include <string>

namespace visacomm::visa {

// The locks one session holds on its resource: exclusive and shared, each
// nested, the shared one under an access key. A serial resource has one
// session at a time (a second open is busy), so a lock is always granted
// at once and the lock time-out never runs out.
class SessionLock
{
public:
    // accessKey (256 characters, may be null for an exclusive lock)
    // receives the shared lock's key: requestedKey, or a new one.
    ViStatus lock(ViAccessMode type, const char *requestedKey, char *accessKey);
    // Releases the exclusive lock first, then the shared one.
    ViStatus unlock();
    // VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK or VI_NO_LOCK.
    ViAccessMode state();

private:
    std::mutex m_mutex;
    unsigned m_exclusive = 0;
    unsigned m_shared = 0;
    std::string m_key;
};

} // namespace visacomm::visa

#endif
