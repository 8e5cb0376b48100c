// SPDX-License-Identifier: MIT
#include "rpcchannel.h"

#include "failurereason.h"
#include "rpcmessage.h"

#include <chrono>

namespace visacomm::visa {

namespace {

// How often a wait of an open looks whether it is still wanted.
constexpr int AbandonCheckMs = 5;

// What one receive asks the socket for.
constexpr std::size_t InputChunk = 64 * 1024;

// Xids start somewhere of their own on every connection, so that a reply
// meant for an earlier connection's call cannot pass for one of this one.
std::uint32_t firstXid(const void *channel)
{
    const auto now = static_cast<std::uint64_t>(Deadline::now().time_since_epoch().count());
    const auto where = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(channel));
    return static_cast<std::uint32_t>(now ^ (now >> 32) ^ where ^ (where >> 32));
}

} // namespace

RpcChannel::RpcChannel(std::unique_ptr<SocketPort> socket, std::uint32_t program, std::uint32_t version,
                       const char *programName, std::size_t maxReplySize)
    : m_socket(std::move(socket))
    , m_program(program)
    , m_version(version)
    , m_programName(programName)
    , m_subject(m_socket->hostName() + ':' + std::to_string(m_socket->port()))
    , m_xid(firstXid(this))
    , m_in(InputChunk)
    , m_reader(maxReplySize)
{
}

std::string &RpcChannel::beginCall(std::uint32_t procedure)
{
    rpc::beginCall(m_out, m_xid + 1, m_program, m_version, procedure);
    return m_out;
}

ViStatus RpcChannel::send(const Deadline &deadline)
{
    if (lost())
        return lostFailure();
    // A new call: whatever the last one still owed is a late reply now.
    ++m_xid;
    if (m_calls < 0x7FFFFFFF)
        ++m_calls;
    m_awaiting = false;
    markRecord(m_out);
    std::size_t sent = 0;
    const ViStatus status =
        m_socket->send(reinterpret_cast<const ViByte *>(m_out.data()), m_out.size(), sent, deadline);
    if (status < VI_SUCCESS) {
        // Part of a record out leaves the server reading the rest of it.
        if (sent != 0 && status != VI_ERROR_ABORT)
            return lose("a call was sent only in part");
        return socketFailure(status);
    }
    m_awaiting = true;
    return VI_SUCCESS;
}

ViStatus RpcChannel::receive(XdrReader &results, const Deadline &deadline)
{
    if (lost())
        return lostFailure();
    for (;;) {
        while (m_inAt < m_inEnd) {
            std::size_t used = 0;
            const RecordReader::Result result = m_reader.feed(m_in.data() + m_inAt, m_inEnd - m_inAt, used);
            m_inAt += used;
            if (result == RecordReader::Result::TooLarge) {
                const std::string reason =
                    "a reply of more than " + std::to_string(m_reader.maxRecordSize()) + " bytes";
                return lose(reason.c_str());
            }
            ViStatus status = VI_SUCCESS;
            if (result == RecordReader::Result::Complete && takeRecord(results, status))
                return status;
        }
        std::size_t got = 0;
        const ViStatus status =
            m_socket->receive(reinterpret_cast<ViByte *>(m_in.data()), m_in.size(), got, deadline);
        if (status < VI_SUCCESS)
            return socketFailure(status);
        m_inAt = 0;
        m_inEnd = got;
    }
}

ViStatus RpcChannel::receive(XdrReader &results, const Deadline &deadline,
                             const std::function<bool()> &abandoned)
{
    if (!abandoned)
        return receive(results, deadline);
    for (;;) {
        if (abandoned())
            return failurereason::fail(VI_ERROR_ABORT, m_subject.c_str(), "the open was given up");
        const int leftMs = deadline.pollTimeoutMs();
        const ViStatus status = receive(
            results, Deadline::after(leftMs < 0 || leftMs > AbandonCheckMs ? AbandonCheckMs : leftMs));
        if (status != VI_ERROR_TMO || deadline.expired())
            return status;
    }
}

bool RpcChannel::takeRecord(XdrReader &results, ViStatus &status)
{
    const std::string &record = m_reader.record();
    XdrReader reader(record.data(), record.size());
    std::uint32_t xid = 0, type = 0;
    if (!reader.getUInt32(xid) || !reader.getUInt32(type) || type != rpc::ReplyMessage) {
        status = lose("a message that is no reply");
        return true;
    }
    if (xid != m_xid || !m_awaiting) {
        const std::uint32_t back = m_xid - xid;
        // A call given up on answers late: passed over.
        if (back != 0 && back < m_calls)
            return false;
        if (back == 0)
            return false; // the reply awaited, taken already
        status = lose("a reply to no call of this link");
        return true;
    }
    m_awaiting = false;
    bool malformed = false;
    status = rpc::checkReply(reader, m_subject.c_str(), m_programName, malformed);
    // The results of a reply with a malformed header cannot be found:
    // nothing after it can be trusted either.
    if (malformed) {
        status = lose("a malformed reply");
        return true;
    }
    results = reader;
    return true;
}

ViStatus RpcChannel::socketFailure(ViStatus status)
{
    if (status == VI_ERROR_TMO)
        return failurereason::fail(VI_ERROR_TMO, m_subject.c_str(), "no reply in time");
    return status; // the socket's own reason stands
}

ViStatus RpcChannel::lose(const char *reason)
{
    if (!lost())
        m_lostReason = reason;
    return lostFailure();
}

ViStatus RpcChannel::lostFailure() const
{
    return failurereason::fail(VI_ERROR_CONN_LOST, m_subject.c_str(), m_lostReason.c_str());
}

} // namespace visacomm::visa
