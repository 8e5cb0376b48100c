// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_RPCCHANNEL_H
#define VISACOMM_VISA_RPCCHANNEL_H

#include "deadline.h"
#include "recordmarking.h"
#include "socketport.h"
#include "xdr.h"

#include <visa.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace visacomm::visa {

// One TCP connection to one RPC program: calls go out one at a time, each
// with an xid of its own, and a reply is taken only for the call awaited.
// A late reply to an earlier call (one given up on) is passed over. All I/O
// is the socket's: by the deadline, woken by interrupt().
//
// A reply that cannot be taken apart, one larger than the bound, or one to
// no call leaves the stream out of step: the channel is lost, and every
// later call is VI_ERROR_CONN_LOST, as is everything after the socket
// found the connection gone.
class RpcChannel
{
public:
    // program names the program in failure reasons.
    RpcChannel(std::unique_ptr<SocketPort> socket, std::uint32_t program, std::uint32_t version,
               const char *programName, std::size_t maxReplySize);

    // The arguments of a call to procedure go after what this returns;
    // send() then sends it.
    std::string &beginCall(std::uint32_t procedure);
    ViStatus send(const Deadline &deadline);
    // Waits by the deadline for the reply to the call sent last; on success
    // results holds its results, valid until the next call. A time-out
    // leaves the call awaited: receive may be called again.
    ViStatus receive(XdrReader &results, const Deadline &deadline);
    // The same, looking every few milliseconds whether abandoned (where
    // given) says to give up: then VI_ERROR_ABORT, as an open's socket does.
    ViStatus receive(XdrReader &results, const Deadline &deadline, const std::function<bool()> &abandoned);
    // Whether a call went out whose reply has not come.
    bool awaiting() const { return m_awaiting; }

    // Marks the channel lost with reason, for its owner's own protocol
    // errors; returns VI_ERROR_CONN_LOST.
    ViStatus lose(const char *reason);
    bool lost() const { return !m_lostReason.empty(); }
    ViStatus lostFailure() const;

    void interrupt() { m_socket->interrupt(); }
    SocketPort &socket() { return *m_socket; }
    const char *subject() const { return m_subject.c_str(); }

private:
    // A record complete: the reply awaited (true, status set), or one passed over.
    bool takeRecord(XdrReader &results, ViStatus &status);
    ViStatus socketFailure(ViStatus status);

    std::unique_ptr<SocketPort> m_socket;
    const std::uint32_t m_program;
    const std::uint32_t m_version;
    const char *const m_programName;
    const std::string m_subject;
    std::uint32_t m_xid;
    std::uint32_t m_calls = 0; // sent so far, for telling a late reply
    bool m_awaiting = false;
    std::string m_out;
    std::vector<char> m_in;
    std::size_t m_inAt = 0;
    std::size_t m_inEnd = 0;
    RecordReader m_reader;
    std::string m_lostReason;
};

} // namespace visacomm::visa

#endif
