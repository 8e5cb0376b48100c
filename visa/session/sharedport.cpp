// SPDX-License-Identifier: MIT
#include "sharedport.h"

#include "failurereason.h"

#include <algorithm>
#include <map>

namespace visacomm::visa {

namespace {

// The ports this process has open, by device.
struct Registry
{
    std::mutex mutex;
    std::map<decltype(PortIdentity::device), std::weak_ptr<SharedPort>> ports;
    std::map<std::string, std::weak_ptr<SharedPort>> sockets;
};

Registry &registry()
{
    // Never destroyed, like the session table: a late close during exit
    // still finds it.
    static Registry *ports = new Registry;
    return *ports;
}

} // namespace

SharedPort::SharedPort(const PortIdentity &identity, std::shared_ptr<SerialPort::Device> device,
                       const LineSettings &line)
    : m_identity(identity)
    , m_device(std::move(device))
    , m_line(line)
{
}

SharedPort::SharedPort(std::string socketResource)
    : received(0) // each session reads into its own
    , m_socketResource(std::move(socketResource))
{
}

SharedPort::~SharedPort()
{
    Registry &ports = registry();
    std::lock_guard<std::mutex> lock(ports.mutex);
    if (!m_socketResource.empty()) {
        const auto entry = ports.sockets.find(m_socketResource);
        if (entry != ports.sockets.end() && entry->second.expired())
            ports.sockets.erase(entry);
        return;
    }
    // A port opened again meanwhile is filed anew: that entry stays.
    const auto entry = ports.ports.find(m_identity.device);
    if (entry != ports.ports.end() && entry->second.expired())
        ports.ports.erase(entry);
}

ViStatus SharedPort::attach(const std::string &path, const LineSettings &defaults,
                            std::unique_ptr<SerialPort> &port, std::shared_ptr<SharedPort> &shared,
                            bool &first)
{
    PortIdentity identity;
    ViStatus status = SerialPort::identify(path, identity);
    if (status < VI_SUCCESS)
        return status;
    Registry &ports = registry();
    // A port found closing may be let go here: after the lock, which its
    // destructor takes.
    std::shared_ptr<SharedPort> open;
    // Held through a first open, so that a session joining meanwhile finds
    // the port at its defaults, and two first opens never race.
    std::lock_guard<std::mutex> lock(ports.mutex);
    const auto entry = ports.ports.find(identity.device);
    if (entry != ports.ports.end()) {
        if ((open = entry->second.lock())) {
            if (std::shared_ptr<SerialPort::Device> device = open->m_device.lock()) {
                status = SerialPort::join(device, port);
                // A port a parent process opened is opened afresh, which
                // finds it held.
                if (status != VI_ERROR_INV_OBJECT) {
                    if (status >= VI_SUCCESS) {
                        shared = std::move(open);
                        first = false;
                    }
                    return status;
                }
            }
        }
    }
    std::unique_ptr<SerialPort> opened;
    status = SerialPort::open(path, identity, opened);
    if (status < VI_SUCCESS)
        return status;
    status = opened->apply(defaults);
    if (status < VI_SUCCESS)
        return status;
    auto made = std::make_shared<SharedPort>(identity, opened->device(), opened->settings());
    ports.ports[identity.device] = made;
    port = std::move(opened);
    shared = std::move(made);
    first = true;
    return VI_SUCCESS;
}

ViStatus SharedPort::attachSocket(const std::string &resourceName, std::shared_ptr<SharedPort> &shared)
{
    Registry &ports = registry();
    std::shared_ptr<SharedPort> open; // may be let go only after the lock
    std::lock_guard<std::mutex> lock(ports.mutex);
    std::weak_ptr<SharedPort> &entry = ports.sockets[resourceName];
    if ((open = entry.lock())) {
        shared = open;
        return VI_SUCCESS;
    }
    auto made = std::make_shared<SharedPort>(resourceName);
    entry = made;
    shared = std::move(made);
    return VI_SUCCESS;
}

namespace {

// Waits on changed until ready, at most until the deadline.
template<typename Ready>
bool waitUntil(std::condition_variable &changed, std::unique_lock<std::mutex> &lock, const Deadline &deadline,
               Ready ready)
{
    if (deadline.infinite()) {
        changed.wait(lock, ready);
        return true;
    }
    return changed.wait_until(lock, deadline.at(), ready);
}

} // namespace

void SharedPort::noteLocks()
{
    m_anyLock.store(m_locks.state() != VI_NO_LOCK, std::memory_order_release);
}

ViStatus SharedPort::takeTurn(PortLocks::Owner owner, bool guarded, const std::atomic<bool> &closing,
                              const Deadline &deadline)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (takeIfFree(owner, guarded))
        return VI_SUCCESS;
    const auto admitted = [&] { return !guarded || m_locks.admits(owner); };
    waitUntil(m_changed, lock, deadline, [&] { return (!m_busy && admitted()) || closing.load(); });
    if (closing.load())
        return failurereason::fail(VI_ERROR_ABORT, nullptr, "the session was closed");
    if (!admitted())
        return failurereason::fail(VI_ERROR_RSRC_LOCKED, nullptr, "locked by another session");
    if (m_busy)
        return failurereason::fail(VI_ERROR_TMO, nullptr, "another session's call held the port");
    m_busy = takesTurns();
    return VI_SUCCESS;
}

ViStatus SharedPort::takeTurn(PortLocks::Owner owner, bool guarded, const std::atomic<bool> &closing,
                              ViUInt32 timeoutMs)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (takeIfFree(owner, guarded))
            return VI_SUCCESS;
    }
    return takeTurn(owner, guarded, closing, Deadline::after(timeoutMs));
}

bool SharedPort::takeIfFree(PortLocks::Owner owner, bool guarded)
{
    if (m_busy || (guarded && !m_locks.admits(owner)))
        return false;
    // The sessions of a socket resource each have their own connection.
    m_busy = takesTurns();
    return true;
}

LineSettings SharedPort::line() const
{
    std::lock_guard<std::mutex> lock(m_lineMutex);
    return m_line;
}

void SharedPort::publishLine(const LineSettings &settings)
{
    std::lock_guard<std::mutex> lock(m_lineMutex);
    m_line = settings;
}

void SharedPort::endCall()
{
    m_receivedCount.store(received.buffered(), std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_busy = false;
    }
    // Waiters wait for different things (the port, a lock), so all look.
    m_changed.notify_all();
}

namespace {

// Takes a lock request's ticket out of the queue however the request ends.
class QueuedTicket
{
public:
    QueuedTicket(std::vector<std::uint64_t> &queue, std::uint64_t ticket)
        : m_queue(queue)
        , m_ticket(ticket)
    {
        m_queue.push_back(ticket); // throws with nothing queued
    }
    ~QueuedTicket() { m_queue.erase(std::find(m_queue.begin(), m_queue.end(), m_ticket)); }
    std::uint64_t ticket() const { return m_ticket; }
    QueuedTicket(const QueuedTicket &) = delete;
    QueuedTicket &operator=(const QueuedTicket &) = delete;

private:
    std::vector<std::uint64_t> &m_queue;
    const std::uint64_t m_ticket;
};

// Wakes every waiter as a lock request ends, thrown out or not, once the
// port's mutex is let go: the next request may go, or a call the new lock
// admits.
class WakeOnExit
{
public:
    explicit WakeOnExit(std::condition_variable &changed)
        : m_changed(changed)
    {
    }
    ~WakeOnExit() { m_changed.notify_all(); }
    WakeOnExit(const WakeOnExit &) = delete;
    WakeOnExit &operator=(const WakeOnExit &) = delete;

private:
    std::condition_variable &m_changed;
};

} // namespace

ViStatus SharedPort::lock(PortLocks::Owner owner, const std::atomic<bool> &closing, ViAccessMode type,
                          ViUInt32 timeoutMs, const char *requestedKey, char *accessKey)
{
    const Deadline deadline = Deadline::after(timeoutMs);
    const WakeOnExit wake(m_changed); // after the mutex is let go
    std::unique_lock<std::mutex> lock(m_mutex);
    ViStatus status = m_locks.check(owner, type, requestedKey, accessKey);
    if (status < VI_SUCCESS)
        return status;
    // A holder's request never queues behind another's: those who wait may
    // be waiting for this very holder. It waits only for the other locks
    // to go. The others are granted in the order they came.
    const bool holder = m_locks.holds(owner);
    if (m_locks.nests(owner, type)
        || ((holder || m_lockQueue.empty()) && m_locks.grantable(owner, type, requestedKey))) {
        status = m_locks.grant(owner, type, requestedKey, accessKey);
        noteLocks();
        return status;
    }
    // Nothing is waited for with VI_TMO_IMMEDIATE: the lock is simply taken.
    if (timeoutMs == VI_TMO_IMMEDIATE)
        return failurereason::fail(VI_ERROR_RSRC_LOCKED, nullptr, "locked by another session");
    {
        // Queued, so that those who come later do not pass it.
        const QueuedTicket queued(m_lockQueue, m_nextTicket++);
        const std::uint64_t ticket = queued.ticket();
        const auto ready = [&] {
            return (holder || m_lockQueue.front() == ticket) && m_locks.grantable(owner, type, requestedKey);
        };
        waitUntil(m_changed, lock, deadline, [&] { return ready() || closing.load(); });
        if (closing.load())
            status = failurereason::fail(VI_ERROR_ABORT, nullptr, "the session was closed");
        else if (!ready())
            status = failurereason::fail(VI_ERROR_TMO, nullptr,
                                         "locked by another session for the whole time-out");
        else
            status = m_locks.grant(owner, type, requestedKey, accessKey);
        noteLocks();
    }
    return status;
}

ViStatus SharedPort::unlock(PortLocks::Owner owner)
{
    ViStatus status;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        status = m_locks.release(owner);
        noteLocks();
    }
    if (status >= VI_SUCCESS)
        m_changed.notify_all();
    return status;
}

void SharedPort::releaseLocks(PortLocks::Owner owner)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_locks.releaseAll(owner);
        noteLocks();
    }
    m_changed.notify_all();
}

ViAccessMode SharedPort::lockState()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_locks.state();
}

void SharedPort::wakeWaiters()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
    }
    m_changed.notify_all();
}

} // namespace visacomm::visa
