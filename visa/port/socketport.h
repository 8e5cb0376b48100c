// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SOCKETPORT_H
#define VISACOMM_VISA_SOCKETPORT_H

#include "bytesource.h"
#include "deadline.h"
#ifdef _WIN32
#include "socketwait_win32.h"
#else
#include "socketwait_posix.h"
#endif

#include <visa.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace visacomm::visa {

// One session's TCP connection to an instrument's raw socket, with the
// serial port's discipline: non-blocking, no call waits past its deadline
// or past interrupt(), and every failure comes back as a VISA status with
// the system's reason recorded (failurereason.h). Each session has a
// connection of its own; nothing in it is shared.
class alignas(64) SocketPort final : public ByteSource
{
public:
    // Looks host up (a name, an IPv4 address, or an IPv6 address without
    // brackets) and connects to port, trying every address in turn, all
    // by the deadline: a lookup that is still running then is left to end
    // on its own, and the library's unload waits for it (on Windows the
    // library stays loaded until it ends). Refused, unreachable and unknown hosts are
    // VI_ERROR_RSRC_NFOUND with the reason; the deadline passing is
    // VI_ERROR_TMO. The connection starts with TCP_NODELAY on. What
    // interrupt() needs is made first: without it nothing is connected.
    // While it waits, the open looks every few milliseconds whether
    // abandoned (where given) says to give up: then VI_ERROR_ABORT.
    static ViStatus open(const std::string &host, ViUInt16 port, const Deadline &deadline,
                         std::unique_ptr<SocketPort> &socket, const std::function<bool()> &abandoned = {});
    ~SocketPort();
    SocketPort(const SocketPort &) = delete;
    SocketPort &operator=(const SocketPort &) = delete;

    // The connection belongs to the process that made it: in a child made
    // by fork every call fails with VI_ERROR_INV_OBJECT.
    bool inherited() const;

    // Waits until the deadline for at least one byte (ByteSource). The far
    // end closing or resetting the connection is VI_ERROR_CONN_LOST, once
    // the bytes it sent before are read, and so is every call after. A
    // call's first wait is made in recv itself, under a time-out set on
    // the socket short of the deadline: one system call where a wait and
    // a read take two.
    ViStatus receive(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline) override;
    // Sends all count bytes by the deadline; sent is how many went out.
    // Into a connection that the far end has closed or reset nothing is
    // sent: VI_ERROR_CONN_LOST, and for every send after. A send after the
    // session was left alone looks first (one zero-time poll); in a run of
    // calls the last call has just seen the connection.
    ViStatus send(const ViByte *bytes, std::size_t count, std::size_t &sent, const Deadline &deadline);
    // Bytes the system holds for reading.
    ViStatus pending(ViUInt32 &count) const;
    // Drops what the system holds for reading; what was sent cannot be
    // called back.
    ViStatus discardInput();

    ViStatus setNoDelay(bool on);
    ViStatus setKeepAlive(bool on);
    bool noDelay() const { return m_noDelay; }
    bool keepAlive() const { return m_keepAlive; }
    // The peer's numeric address, and the host as the name gave it.
    const std::string &address() const { return m_address; }
    const std::string &hostName() const { return m_host; }
    ViUInt16 port() const { return m_port; }

    // Wakes every call waiting on this connection, and fails every later
    // one, with VI_ERROR_ABORT. Safe from any thread.
    void interrupt();

private:
    SocketPort(SocketHandle fd, WakeHandle wake, WakeHandle wakeWriter, std::string host, ViUInt16 port,
               std::string address);
    ViStatus waitFor(short events, const Deadline &deadline, short &revents);
    // The first wait of a call, in recv for at most timeoutMs (-1: no
    // limit): true when it settled the receive (status set), false when
    // the deadline is to be waited for as usual.
    bool receiveWaiting(ViByte *buffer, std::size_t max, std::size_t &got, int timeoutMs, ViStatus &status);
    // One recv: true when it ends the receive (bytes, the connection's
    // end, a failure; status set), false when it found nothing
    // (interrupted, or nothing to read).
    bool receiveOnce(ViByte *buffer, std::size_t max, int flags, std::size_t &got, ViStatus &status);
    ViStatus receiveUntil(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline);
    // SO_RCVTIMEO as timeoutMs (-1: none); false where the system refuses.
    bool setReceiveTimeout(int timeoutMs);
    // A boolean socket option, kept in state once the system took it.
    ViStatus setOption(int level, int option, const char *name, bool on, bool &state);
    ViStatus failure(ViStatus status, const char *call, int error) const;
    ViStatus closedFailure() const;
    ViStatus lostFailure(int error) const;
    // The connection's end as a receive saw it, kept for every later call.
    ViStatus lost(int error);
    ViStatus inheritedFailure() const;

    const SocketHandle m_fd;
    std::atomic<bool> m_interrupted{false};
    const WakeHandle m_wake;
    SocketWait m_wait;
    bool m_readFirst = false;
    int m_receiveTimeoutMs = -1; // the socket's SO_RCVTIMEO; none at first
    // The far end has gone: for every call (m_lost, seen by a receive once
    // nothing was left to read) or for sends (m_sendLost); m_lostError is
    // the system's reason, 0 for a close.
    bool m_lost = false;
    bool m_sendLost = false;
    int m_lostError = 0;
    std::int64_t m_lastCallNs = 0; // when the last send or receive was, on the idle clock
    bool m_noDelay = true;
    bool m_keepAlive = false;
    const unsigned m_forkGeneration;
    const WakeHandle m_wakeWriter;
    const ViUInt16 m_port;
    const std::string m_host;
    const std::string m_subject; // host:port, for failure reasons
    const std::string m_address;
};

} // namespace visacomm::visa

#endif
