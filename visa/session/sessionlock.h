// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SESSIONLOCK_H
#define VISACOMM_VISA_SESSIONLOCK_H

#include <visa.h>

#include <string>
#include <unordered_map>

namespace visacomm::visa {

// The locks the sessions of one port hold: an exclusive one (one session,
// nested) and a shared one (every session that took it with its access
// key, each nested). It only keeps the books; its owner (SharedPort)
// guards it and does the waiting.
class PortLocks
{
public:
    using Owner = const void *;

    // Whether owner's guarded operations may run now.
    bool admits(Owner owner) const { return m_holdings.empty() || admitsHolder(owner); }
    // A request's own faults, before any wait: VI_ERROR_INV_LOCK_TYPE,
    // VI_ERROR_INV_PARAMETER (no room for the shared lock's key) or
    // VI_ERROR_INV_ACCESS_KEY; VI_SUCCESS for a request that may be made.
    ViStatus check(Owner owner, ViAccessMode type, const char *requestedKey, const char *accessKey) const;
    // Whether owner already holds the kind of lock asked for: another
    // level is then granted at once.
    bool nests(Owner owner, ViAccessMode type) const;
    // Whether owner holds any lock at all.
    bool holds(Owner owner) const;
    // Whether no other session's lock stands in the way.
    bool grantable(Owner owner, ViAccessMode type, const char *requestedKey) const;
    // accessKey (256 characters, may be null for an exclusive lock)
    // receives the shared lock's key: requestedKey, or a new one. Throws
    // std::bad_alloc with nothing changed.
    ViStatus grant(Owner owner, ViAccessMode type, const char *requestedKey, char *accessKey);
    // Releases owner's exclusive lock first, then its shared one.
    ViStatus release(Owner owner);
    // Every lock owner holds, as its session closes.
    void releaseAll(Owner owner);
    // The resource's state: VI_EXCLUSIVE_LOCK, VI_SHARED_LOCK or VI_NO_LOCK.
    ViAccessMode state() const;

private:
    struct Holding
    {
        unsigned exclusive = 0;
        unsigned shared = 0;
    };
    bool admitsHolder(Owner owner) const;
    const Holding *holdingOf(Owner owner) const;

    std::unordered_map<Owner, Holding> m_holdings; // only sessions that hold a lock
    Owner m_exclusiveOwner = nullptr;
    unsigned m_sharedHolders = 0;
    std::string m_key; // while m_sharedHolders > 0
};

} // namespace visacomm::visa

#endif
