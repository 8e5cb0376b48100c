// SPDX-License-Identifier: MIT
#include "sessiontable.h"

#include <new>

namespace visacomm::visa {

SessionTable::Entry *SessionTable::Shard::find(ViSession handle)
{
    if (handle == lastHandle && handle != VI_NULL)
        return lastEntry;
    const auto entry = entries.find(handle);
    if (entry == entries.end())
        return nullptr;
    // Entries are nodes of their own: a pointer to one holds until it is erased.
    lastHandle = handle;
    lastEntry = &entry->second;
    return lastEntry;
}

void SessionTable::Shard::erase(ViSession handle)
{
    if (handle == lastHandle) {
        lastHandle = VI_NULL;
        lastEntry = nullptr;
    }
    entries.erase(handle);
}

ViStatus SessionTable::newHandle(ViSession &handle)
{
    ViSession last = m_lastHandle.load(std::memory_order_relaxed);
    do {
        // Past the last number there is none left that was never handed out.
        if (last == static_cast<ViSession>(-1))
            return VI_ERROR_ALLOC;
    } while (!m_lastHandle.compare_exchange_weak(last, last + 1, std::memory_order_relaxed));
    handle = last + 1;
    return VI_SUCCESS;
}

ViStatus SessionTable::openResourceManager(ViSession &handle)
{
    ViSession opened = VI_NULL;
    const ViStatus status = newHandle(opened);
    if (status < VI_SUCCESS)
        return status;
    Shard &shard = shardOf(opened);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.entries.emplace(opened, Entry{});
    handle = opened;
    return VI_SUCCESS;
}

ViStatus SessionTable::addInstrument(ViSession resourceManager, std::shared_ptr<InstrumentSession> session,
                                     ViSession &handle)
{
    ViSession added = VI_NULL;
    const ViStatus status = newHandle(added);
    if (status < VI_SUCCESS)
        return status;
    // Filed first and listed with its manager second, one lock at a time:
    // a manager closing in between either finds it listed or is found gone.
    {
        Shard &shard = shardOf(added);
        std::lock_guard<std::mutex> lock(shard.mutex);
        shard.entries.emplace(added, Entry{resourceManager, std::move(session), {}});
    }
    ViStatus listed = VI_ERROR_INV_SESSION;
    {
        Shard &shard = shardOf(resourceManager);
        std::lock_guard<std::mutex> lock(shard.mutex);
        Entry *const manager = shard.find(resourceManager);
        if (manager && !manager->session) {
            // A session filed but listed nowhere would stay open for good.
            try {
                manager->members.insert(added);
                listed = VI_SUCCESS;
            } catch (const std::bad_alloc &) {
                listed = VI_ERROR_ALLOC;
            }
        }
    }
    if (listed < VI_SUCCESS) {
        if (const std::shared_ptr<InstrumentSession> unlisted = takeInstrument(added))
            unlisted->close(); // outside every lock
        return listed;
    }
    handle = added;
    return VI_SUCCESS;
}

bool SessionTable::isResourceManager(ViSession handle)
{
    Shard &shard = shardOf(handle);
    std::lock_guard<std::mutex> lock(shard.mutex);
    const Entry *const entry = shard.find(handle);
    return entry && !entry->session;
}

bool SessionTable::waitWhileManagerOpen(ViSession resourceManager, std::chrono::milliseconds duration)
{
    // The check and the wait under one lock, which close takes to tell:
    // a close between the two cannot be missed.
    std::unique_lock<std::mutex> lock(m_managerClosingMutex);
    return !m_managerClosed.wait_for(lock, duration, [&] { return !isResourceManager(resourceManager); });
}

std::shared_ptr<InstrumentSession> SessionTable::instrument(ViSession handle)
{
    Shard &shard = shardOf(handle);
    std::lock_guard<std::mutex> lock(shard.mutex);
    const Entry *const entry = shard.find(handle);
    return entry ? entry->session : nullptr;
}

SessionTable::Held SessionTable::hold(ViSession handle)
{
    Shard &shard = shardOf(handle);
    std::unique_lock<std::mutex> shardLock(shard.mutex);
    const Entry *const entry = shard.find(handle);
    Held held;
    if (!entry || !entry->session)
        return held;
    held.session = entry->session.get();
    // A session free for the call is locked while still in the table, so
    // the call needs no reference: a close takes the session out of the
    // table and then waits for its lock before the session may go.
    held.hold = held.session->tryHold();
    if (held.hold.owns_lock())
        return held;
    // Another call has it: wait without holding up the shard.
    held.kept = entry->session;
    shardLock.unlock();
    held.hold = held.session->hold();
    return held;
}

std::shared_ptr<InstrumentSession> SessionTable::takeInstrument(ViSession handle)
{
    Shard &shard = shardOf(handle);
    std::lock_guard<std::mutex> lock(shard.mutex);
    Entry *const entry = shard.find(handle);
    if (!entry || !entry->session)
        return nullptr;
    std::shared_ptr<InstrumentSession> session = std::move(entry->session);
    shard.erase(handle);
    return session;
}

ViStatus SessionTable::close(ViSession handle)
{
    if (handle == VI_NULL)
        return VI_WARN_NULL_OBJECT;
    // Sessions are closed outside the locks: a port's close waits for the
    // call it wakes, and must not hold up any other session.
    std::shared_ptr<InstrumentSession> closing;
    ViSession manager = VI_NULL;
    std::unordered_set<ViSession> members;
    {
        Shard &shard = shardOf(handle);
        std::lock_guard<std::mutex> lock(shard.mutex);
        Entry *const entry = shard.find(handle);
        if (!entry)
            return VI_ERROR_INV_OBJECT;
        closing = std::move(entry->session);
        manager = entry->resourceManager;
        members = std::move(entry->members);
        shard.erase(handle);
    }
    if (closing) {
        {
            Shard &shard = shardOf(manager);
            std::lock_guard<std::mutex> lock(shard.mutex);
            if (Entry *const entry = shard.find(manager))
                entry->members.erase(handle);
        }
        closing->close();
        return VI_SUCCESS;
    }
    {
        std::lock_guard<std::mutex> lock(m_managerClosingMutex);
    }
    m_managerClosed.notify_all();
    for (const ViSession member : members) {
        if (const std::shared_ptr<InstrumentSession> session = takeInstrument(member))
            session->close();
    }
    return VI_SUCCESS;
}

ViStatus SessionTable::reserveHandle(ViSession &handle)
{
    return newHandle(handle);
}

} // namespace visacomm::visa
