// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_VXI11CLIENT_H
#define VISACOMM_VISA_VXI11CLIENT_H

#include "deadline.h"
#include "portmapper.h"
#include "rpcchannel.h"

#include <visa.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace visacomm::visa {

// One link to a VXI-11 instrument (TCPIP INSTR): the core channel for the
// calls, the abort channel beside it. Every call takes a deadline, the
// session's time-out: it travels to the instrument as io_timeout (or
// lock_timeout) in ms, and the client waits for the reply ReplyGraceMs
// longer, since the instrument's own time-out comes first and its answer
// (error 15) needs the way back. A call still running then is ended with
// device_abort on the abort channel, and its reply (error 23) is awaited,
// for at most AbortWaitMs, so that the link stays in step; without it the
// link is lost. A lost link is VI_ERROR_CONN_LOST for this and every later
// call. Calls come one at a time; only interrupt() may come from another
// thread. No RPC library is involved: the RPC layer is the layer's own,
// on the socket port's non-blocking, wakeable I/O.
class Vxi11Client
{
public:
    static constexpr ViUInt32 ReplyGraceMs = 1000;
    static constexpr ViUInt32 AbortWaitMs = 1000;
    // How the instrument ended a read.
    enum class ReadEnd { End, TermChar, Count };

    // Asks the portmapper on host's port portmapperPort (111 but in tests)
    // for the core program's port, makes the link to device ("inst0",
    // "gpib0,5", ...), then connects the abort channel, all by the
    // deadline. A host that refuses, does not answer, has no VXI-11 core
    // program registered, or does not know the device is a failure with
    // the reason. While it waits, the open looks every few milliseconds
    // whether abandoned (where given) says to give up: then VI_ERROR_ABORT.
    static ViStatus open(const std::string &host, const std::string &device, const Deadline &deadline,
                         std::unique_ptr<Vxi11Client> &client, ViUInt16 portmapperPort = PortmapperPort,
                         const std::function<bool()> &abandoned = {});
    // destroy_link, best effort and bounded (DestroyWaitMs), unless the
    // link is already lost or was interrupted: an instrument lets a link
    // go with its connection anyway.
    ~Vxi11Client();
    Vxi11Client(const Vxi11Client &) = delete;
    Vxi11Client &operator=(const Vxi11Client &) = delete;

    // Sends count bytes in device_write calls of at most maxRecvSize()
    // bytes; with end, the last one carries END. sent counts what the
    // instrument took.
    ViStatus write(const ViByte *bytes, std::size_t count, bool end, std::size_t &sent,
                   const Deadline &deadline);
    // Repeats device_read until END, the termination character (termChar
    // 0..255; -1 for none) or count bytes; stored counts what was stored,
    // how says what ended the read.
    ViStatus read(ViByte *buffer, std::size_t count, int termChar, std::size_t &stored, ReadEnd &how,
                  const Deadline &deadline);
    ViStatus readStatusByte(ViUInt8 &statusByte, const Deadline &deadline);
    ViStatus trigger(const Deadline &deadline);
    ViStatus clear(const Deadline &deadline);
    ViStatus remote(const Deadline &deadline);
    ViStatus local(const Deadline &deadline);
    // device_lock, waiting for the instrument's lock until the deadline
    // (lock_timeout); device_unlock, its answer awaited until the deadline
    // and no longer: unanswered, the link is lost, as the instrument may
    // hold its lock still.
    ViStatus lock(const Deadline &deadline);
    ViStatus unlock(const Deadline &deadline);

    // Wakes a call waiting on the core channel at once and fails every
    // later one with VI_ERROR_ABORT; a call the instrument is still
    // running is then sent device_abort, without waiting for its end.
    // Safe from any thread.
    void interrupt();
    // A copy in a child made by fork, where every call fails.
    bool inherited() const { return m_core->socket().inherited(); }

    std::int32_t linkId() const { return m_link; }
    std::uint32_t maxRecvSize() const { return m_maxRecvSize; }
    const std::string &hostName() const { return m_host; }
    const std::string &deviceName() const { return m_device; }
    // The instrument's numeric address.
    const std::string &address() const { return m_core->socket().address(); }
    // The core channel's connection, for its socket options.
    SocketPort &coreSocket() { return m_core->socket(); }

private:
    static constexpr ViUInt32 DestroyWaitMs = 1000;

    Vxi11Client(std::string host, std::string device, std::unique_ptr<RpcChannel> core);

    // Fails the call before it starts where the link cannot be used.
    ViStatus usable() const;
    // The call begun on the core channel, sent, and its reply awaited
    // until waitMs (the time-out the call carries) and the grace passed,
    // else aborted; error is the reply's Device_ErrorCode, results at what
    // follows it.
    ViStatus call(const char *procedure, ViUInt32 waitMs, XdrReader &results);
    // The reply to the call awaited, after device_abort.
    ViStatus abortRunning(const char *procedure, XdrReader &results);
    // A Device_ErrorCode other than 0 as the call's failure.
    ViStatus deviceFailure(const char *procedure, std::int32_t code);
    ViStatus lose(const char *procedure, const char *reason);
    // One of the calls that take Device_GenericParms.
    ViStatus generic(std::uint32_t procedure, const char *name, const Deadline &deadline, XdrReader &results);
    ViStatus errorOnly(const char *procedure, XdrReader &results, ViStatus status);
    // A call that carries no time-out of its own, its reply awaited until
    // the deadline and no longer: unanswered, the link is lost, since the
    // instrument may still hold what the call was to let go.
    ViStatus callWithin(const char *procedure, const Deadline &deadline, XdrReader &results);
    // destroy_link by the deadline, best effort: its failures are not the
    // caller's. Nothing for a link already lost or interrupted.
    void destroyLink(const Deadline &deadline);

    const std::string m_host;
    const std::string m_device;
    const std::string m_subject; // for failure reasons
    std::unique_ptr<RpcChannel> m_core;
    std::unique_ptr<RpcChannel> m_abort;
    std::int32_t m_link = 0;
    std::uint32_t m_maxRecvSize = 0;
    bool m_linked = false;
    bool m_lost = false;
    std::atomic<bool> m_interrupted{false};
};

} // namespace visacomm::visa

#endif
