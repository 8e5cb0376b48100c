// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SESSIONTABLE_H
#define VISACOMM_VISA_SESSIONTABLE_H

#include "cachealigned.h"
#include "instrumentsession.h"

#include <visa.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace visacomm::visa {

// Every open session of the process. Handles count up and are never
// handed out twice, so a stale handle can only ever fail.
//
// The table is split into shards by handle, each with its own lock, so
// calls on different sessions from different threads do not queue behind
// one another; each resource manager lists its own instruments, so closing
// one costs nothing for the sessions of others.
class SessionTable
{
public:
    // Made on first use, never destroyed: nothing runs when the library
    // loads or unloads, and a late call during exit still finds the table.
    static SessionTable &instance()
    {
        static SessionTable *const table = new SessionTable;
        return *table;
    }

    ViStatus openResourceManager(ViSession &handle);
    // Files an instrument session under its resource manager; fails with
    // VI_ERROR_INV_SESSION when that manager is not (or no longer) open.
    ViStatus addInstrument(ViSession resourceManager, std::shared_ptr<InstrumentSession> session,
                           ViSession &handle);
    bool isResourceManager(ViSession handle);
    // Waits up to duration, ending early when resourceManager is closed;
    // false once it is no (longer an) open manager.
    bool waitWhileManagerOpen(ViSession resourceManager, std::chrono::milliseconds duration);
    // Null for a handle that is not an open instrument session.
    std::shared_ptr<InstrumentSession> instrument(ViSession handle);

    // An instrument session held for one call.
    struct Held
    {
        InstrumentSession *session = nullptr;
        std::shared_ptr<InstrumentSession> kept; // only while waiting for another call
        InstrumentSession::Hold hold;            // let go before kept

        explicit operator bool() const { return session != nullptr; }
        InstrumentSession *operator->() const { return session; }
    };
    // The instrument session under handle with its lock held, or an empty
    // Held for a handle that is not an open instrument session.
    Held hold(ViSession handle);
    // Closing a resource manager closes every session opened through it.
    ViStatus close(ViSession handle);

    // A handle no session will ever have, for an object kept elsewhere
    // (a find list).
    ViStatus reserveHandle(ViSession &handle);

private:
    // Each on cache lines of its own, so that a lookup never reads a line
    // that a call on some other session keeps writing to.
    struct alignas(64) Entry
    {
        ViSession resourceManager = VI_NULL; // VI_NULL for a manager itself
        std::shared_ptr<InstrumentSession> session;
        std::unordered_set<ViSession> members; // a manager's sessions
    };

    // Padded to a cache line, so that locking one shard never slows a
    // thread working in the next. Calls come in runs on one session, so
    // the entry found last is kept beside the lock: the next call on it
    // reads that one line and no bucket of the map.
    struct alignas(64) Shard
    {
        // The entry under handle, or null; the shard's lock is held.
        Entry *find(ViSession handle);
        // Removes the entry under handle, which is there; the lock is held.
        void erase(ViSession handle);

        std::mutex mutex;
        ViSession lastHandle = VI_NULL;
        Entry *lastEntry = nullptr;
        std::unordered_map<ViSession, Entry, std::hash<ViSession>, std::equal_to<ViSession>,
                           CacheAlignedAllocator<std::pair<const ViSession, Entry>>>
            entries;
    };

    // Handles are consecutive, so consecutive sessions land in different shards.
    static constexpr std::size_t ShardCount = 64;

    Shard &shardOf(ViSession handle) { return m_shards[handle % ShardCount]; }
    ViStatus newHandle(ViSession &handle);
    // Removes an instrument's entry if it is still there; returns its session.
    std::shared_ptr<InstrumentSession> takeInstrument(ViSession handle);

    std::atomic<ViSession> m_lastHandle{VI_NULL};
    std::array<Shard, ShardCount> m_shards;
    // Told of every manager that closes, for the opens that wait on one.
    std::mutex m_managerClosingMutex;
    std::condition_variable m_managerClosed;
};

} // namespace visacomm::visa

#endif
