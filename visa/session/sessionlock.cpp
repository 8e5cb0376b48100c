// SPDX-License-Identifier: MIT
#include "sessionlock.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace visacomm::visa {

namespace {

// Counts, for each owner, the levels of exclusive and shared lock it holds on one port. A request
// passes check, then nests or grantable, and only then grant, which refuses nothing itself;
// release undoes one level per call. An owner has an entry in m_holdings only while one of its
// counts is above zero, and m_exclusiveOwner, m_sharedHolders and m_key must change in step with
// those entries.
constexpr std::size_t KeySize = 256;

// The process id keeps keys of different processes apart, the counter those within one: process
// 4321 makes visacomm-4321-1, then visacomm-4321-2.
std::string newKey()
{
    static std::atomic<unsigned long> counter{0};
    return "visacomm-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

} // namespace

const PortLocks::Holding *PortLocks::holdingOf(Owner owner) const
{
    const auto entry = m_holdings.find(owner);
    return entry == m_holdings.end() ? nullptr : &entry->second;
}

// Reached from admits only when some session holds a lock.
bool PortLocks::admitsHolder(Owner owner) const
{
    if (m_exclusiveOwner)
        return m_exclusiveOwner == owner;
    // Only the shared lock is held: its holders are admitted.
    const Holding *holding = holdingOf(owner);
    return holding && holding->shared > 0;
}

ViStatus PortLocks::check(Owner owner, ViAccessMode type, const char *requestedKey,
                          const char *accessKey) const
{
    if (type == VI_EXCLUSIVE_LOCK)
        return VI_SUCCESS;
    if (type != VI_SHARED_LOCK)
        return VI_ERROR_INV_LOCK_TYPE;
    if (!accessKey)
        return VI_ERROR_INV_PARAMETER;
    // 255 characters pass and 256 fail, as the terminating null needs the last place.
    if (requestedKey && (!*requestedKey || std::strlen(requestedKey) >= KeySize))
        return VI_ERROR_INV_ACCESS_KEY;
    // A session nests its shared lock under the key it holds it with.
    const Holding *holding = holdingOf(owner);
    if (holding && holding->shared > 0 && requestedKey && m_key != requestedKey)
        return VI_ERROR_INV_ACCESS_KEY;
    return VI_SUCCESS;
}

bool PortLocks::nests(Owner owner, ViAccessMode type) const
{
    const Holding *holding = holdingOf(owner);
    return holding && (type == VI_EXCLUSIVE_LOCK ? holding->exclusive : holding->shared) > 0;
}

bool PortLocks::grantable(Owner owner, ViAccessMode type, const char *requestedKey) const
{
    if (m_exclusiveOwner && m_exclusiveOwner != owner)
        return false;
    const Holding *holding = holdingOf(owner);
    const bool ownShared = holding && holding->shared > 0;
    // A sole shared holder may add an exclusive lock; with two holders, 2 == 1 fails until the
    // other lets go.
    if (type == VI_EXCLUSIVE_LOCK)
        return m_sharedHolders == (ownShared ? 1u : 0u);
    // A newcomer without a key cannot join a shared lock and waits until its last holder is gone.
    return m_sharedHolders == 0 || ownShared || (requestedKey && m_key == requestedKey);
}

bool PortLocks::holds(Owner owner) const
{
    return holdingOf(owner) != nullptr;
}

ViStatus PortLocks::grant(Owner owner, ViAccessMode type, const char *requestedKey, char *accessKey)
{
    // What may throw comes first, so that a request refused for want of
    // memory leaves the books as they were.
    std::string key;
    const bool newShared = type != VI_EXCLUSIVE_LOCK && m_sharedHolders == 0;
    if (newShared)
        key = requestedKey ? std::string(requestedKey) : newKey();
    // The last step that may throw: the swap and the copy below cannot.
    Holding &holding = m_holdings[owner];
    if (type == VI_EXCLUSIVE_LOCK) {
        m_exclusiveOwner = owner;
        ++holding.exclusive;
        return holding.exclusive > 1 ? VI_SUCCESS_NESTED_EXCLUSIVE : VI_SUCCESS;
    }
    if (holding.shared == 0) {
        if (newShared)
            m_key.swap(key);
        ++m_sharedHolders;
    }
    ++holding.shared;
    std::memcpy(accessKey, m_key.c_str(), m_key.size() + 1);
    return holding.shared > 1 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
}

ViStatus PortLocks::release(Owner owner)
{
    const auto entry = m_holdings.find(owner);
    if (entry == m_holdings.end())
        return VI_ERROR_SESN_NLOCKED;
    Holding &holding = entry->second;
    if (holding.exclusive > 0) {
        if (--holding.exclusive == 0)
            m_exclusiveOwner = nullptr;
    } else if (--holding.shared == 0 && --m_sharedHolders == 0) {
        m_key.clear();
    }
    // Read before the erase, which leaves holding dangling. From exclusive 2 and shared 1, three
    // releases return VI_SUCCESS_NESTED_EXCLUSIVE, VI_SUCCESS_NESTED_SHARED and VI_SUCCESS.
    const ViStatus status = holding.exclusive > 0 ? VI_SUCCESS_NESTED_EXCLUSIVE
        : holding.shared > 0                      ? VI_SUCCESS_NESTED_SHARED
                                                  : VI_SUCCESS;
    if (holding.exclusive == 0 && holding.shared == 0)
        m_holdings.erase(entry);
    return status;
}

void PortLocks::releaseAll(Owner owner)
{
    // Ends because each release lowers one count and the last erases the entry.
    while (release(owner) != VI_ERROR_SESN_NLOCKED) { }
}

ViAccessMode PortLocks::state() const
{
    // A session holding both kinds shows as exclusive.
    return m_exclusiveOwner ? VI_EXCLUSIVE_LOCK : m_sharedHolders > 0 ? VI_SHARED_LOCK : VI_NO_LOCK;
}

} // namespace visacomm::visa
