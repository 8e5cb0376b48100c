// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SHAREDPORT_H
#define VISACOMM_VISA_SHAREDPORT_H

#include "deadline.h"
#include "receivebuffer.h"
#include "serialport.h"
#include "sessionlock.h"

#include <visa.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace visacomm::visa {

// What the sessions of one port in this process share beside the device:
// whose call runs on it, and the locks that decide who may. Every session
// of the port holds it; the last one to let it go lets the port go.
// Sessions are told apart by an owner of their own (their address).
class SharedPort
{
public:
    // A SerialPort for a new session on the device path names: joined to
    // the port when a session of this process has it open by any name,
    // else opened and put at defaults. first says which.
    static ViStatus attach(const std::string &path, const LineSettings &defaults,
                           std::unique_ptr<SerialPort> &port, std::shared_ptr<SharedPort> &shared,
                           bool &first);
    // What the sessions of one socket resource (by its socketIdentity)
    // share: only the locks. Each such session has a connection and a
    // receive queue of its own, so their calls do not take turns.
    static ViStatus attachSocket(const std::string &resourceName, std::shared_ptr<SharedPort> &shared);

    // Waits until no other call runs on the port and, for an operation
    // that locks guard, until the locks admit owner: at most until the
    // deadline (then VI_ERROR_TMO, or VI_ERROR_RSRC_LOCKED while a lock
    // keeps owner out), and not once closing is set (VI_ERROR_ABORT). A
    // call of one session at a time, so a write or read is never torn. No
    // system call when the port is free.
    // The free case is decided here, in line, on every call.
    ViStatus beginCall(PortLocks::Owner owner, bool guarded, const std::atomic<bool> &closing,
                       const Deadline &deadline)
    {
        return freeOfLocks() ? VI_SUCCESS : takeTurn(owner, guarded, closing, deadline);
    }
    // The same, for a call that waits for nothing else: its deadline,
    // timeoutMs from now, is only reckoned when the port is not free.
    ViStatus beginCall(PortLocks::Owner owner, bool guarded, const std::atomic<bool> &closing,
                       ViUInt32 timeoutMs)
    {
        return freeOfLocks() ? VI_SUCCESS : takeTurn(owner, guarded, closing, timeoutMs);
    }
    // Only where calls take turns (a serial port's sessions): a socket
    // session's call holds nothing to let go.
    void endCall();
    bool takesTurns() const { return m_socketResource.empty(); }
    // Waits up to timeoutMs for another session's lock to be let go,
    // requests granted in the order they came; then VI_ERROR_TMO, or
    // VI_ERROR_RSRC_LOCKED for VI_TMO_IMMEDIATE. A lock owner already holds
    // nests at once (PortLocks::grant), and a request of a session that
    // holds a lock is granted as soon as no other lock stands in its way,
    // before any request that waits. Throws std::bad_alloc with nothing
    // changed.
    ViStatus lock(PortLocks::Owner owner, const std::atomic<bool> &closing, ViAccessMode type,
                  ViUInt32 timeoutMs, const char *requestedKey, char *accessKey);
    ViStatus unlock(PortLocks::Owner owner);
    // Every lock of a session that closes, waking those who wait for it.
    void releaseLocks(PortLocks::Owner owner);
    ViAccessMode lockState();
    // Wakes every wait, so a session being closed sees closing at once.
    void wakeWaiters();

    // The break the line holds, as set by any session; set under a call,
    // read at any time.
    std::atomic<bool> breakOn{false};
    // The port's one receive queue: bytes that came after one session's
    // read ended are the next read's, whichever session makes it. Under a
    // call.
    ReceiveBuffer received;
    // How many bytes received held as the last call on the port ended: for
    // reading at any time, beside another session's read.
    std::size_t receivedAfterLastCall() const { return m_receivedCount.load(std::memory_order_acquire); }

    // The line's settings as the port last took them, read without the
    // port's turn: a read that waits on the line does not hold them up.
    LineSettings line() const;
    // Under a call, after every change of the line.
    void publishLine(const LineSettings &settings);

    SharedPort(const PortIdentity &identity, std::shared_ptr<SerialPort::Device> device,
               const LineSettings &line);
    explicit SharedPort(std::string socketResource);
    ~SharedPort();
    SharedPort(const SharedPort &) = delete;
    SharedPort &operator=(const SharedPort &) = delete;

private:
    // A socket session's call with no lock held anywhere: nothing to take.
    // A lock granted meanwhile holds from the next call on, as if granted
    // just after this one began.
    bool freeOfLocks() const { return !takesTurns() && !m_anyLock.load(std::memory_order_acquire); }
    // beginCall where the port's mutex has to be taken.
    ViStatus takeTurn(PortLocks::Owner owner, bool guarded, const std::atomic<bool> &closing,
                      const Deadline &deadline);
    ViStatus takeTurn(PortLocks::Owner owner, bool guarded, const std::atomic<bool> &closing,
                      ViUInt32 timeoutMs);
    // Under m_mutex: takes the port for owner's call if it is free now.
    bool takeIfFree(PortLocks::Owner owner, bool guarded);

    const PortIdentity m_identity;
    const std::string m_socketResource; // empty for a serial port
    // For sessions that join; the device itself stays with the SerialPorts.
    std::weak_ptr<SerialPort::Device> m_device;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_busy = false;
    PortLocks m_locks;
    // Lock requests waiting, first come first; few, and a vector takes no
    // memory until one waits (a deque would at every open).
    std::vector<std::uint64_t> m_lockQueue;
    std::uint64_t m_nextTicket = 0;
    // Whether any session holds a lock; under m_mutex when written.
    std::atomic<bool> m_anyLock{false};
    std::atomic<std::size_t> m_receivedCount{0};
    // Apart from m_mutex, which a blocked read's turn keeps busy for long.
    mutable std::mutex m_lineMutex;
    LineSettings m_line;
    void noteLocks();
};

} // namespace visacomm::visa

#endif
