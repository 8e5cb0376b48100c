// SPDX-License-Identifier: MIT
#include "streamlink.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace visacomm::visa {

namespace {

// The receive buffer viSetBuf grants: never less than a terminal hands
// out in one read, so a long read costs no more system calls than a plain
// read loop.
constexpr ViUInt32 MinReceiveBuffer = 4096;

} // namespace

ViStatus StreamLink::setBuffer(bool input, bool output, ViUInt32 size, const Deadline &deadline)
{
    // A buffer is flushed as it is sized. Transmit goes straight to the
    // system, so the transmit buffer has no size, only a queue to send. A
    // receive buffer untouched since its input was discarded (as right
    // after open) holds nothing read, and what arrived since answers
    // nothing the session asked: it stays, and sizing a new session's
    // buffer costs no system call.
    const bool dropInput = input && !m_inputUntouched;
    const ViStatus status = flushBuffers(dropInput, output ? Output::Send : Output::Keep, deadline);
    if (status < VI_SUCCESS || !input)
        return status;
    try {
        m_received.setCapacity(std::max(size, MinReceiveBuffer));
    } catch (const std::bad_alloc &) {
        return VI_WARN_NSUP_BUF;
    }
    return VI_SUCCESS;
}

ViStatus StreamLink::flush(bool input, Output output, const Deadline &deadline)
{
    return flushBuffers(input, output, deadline);
}

ViStatus StreamLink::flushBuffers(bool input, Output output, const Deadline &deadline)
{
    ViStatus status = VI_SUCCESS;
    // Only what this session wrote can wait in the transmit queue.
    if (output == Output::Send && m_outputQueued) {
        status = drain(deadline);
        if (status >= VI_SUCCESS)
            m_outputQueued = false;
    }
    const bool dropOutput = output == Output::Discard;
    if (status >= VI_SUCCESS && (input || dropOutput)) {
        status = discardQueues(input, dropOutput);
        if (status >= VI_SUCCESS && dropOutput)
            m_outputQueued = false;
    }
    if (input) {
        m_received.discard();
        m_inputUntouched = status >= VI_SUCCESS;
    }
    return status;
}

ViStatus StreamLink::clear(ViUInt16 ioProtocol, const Deadline &deadline)
{
    m_received.discard();
    ViStatus status = discardQueues(true, true);
    if (status >= VI_SUCCESS) {
        m_outputQueued = false;
        m_inputUntouched = true;
    }
    if (status < VI_SUCCESS || ioProtocol != VI_PROT_4882_STRS)
        return status;
    static const ViByte command[] = {'*', 'C', 'L', 'S', '\n'};
    std::size_t sent = 0;
    return transmit(command, sizeof command, sent, deadline);
}

ViStatus StreamLink::query488(const char *command, std::string &reply, const Deadline &deadline)
{
    std::size_t sent = 0;
    ViStatus status =
        transmit(reinterpret_cast<const ViByte *>(command), std::strlen(command), sent, deadline);
    if (status < VI_SUCCESS)
        return status;
    Termination lineEnd;
    lineEnd.enabled = true;
    lineEnd.character = '\n';
    lineEnd.status = VI_SUCCESS;
    ViByte answer[64];
    ViUInt32 stored = 0;
    status = m_received.read(m_source, deadline, lineEnd, answer, sizeof answer - 1, stored);
    reply.assign(reinterpret_cast<const char *>(answer), stored);
    return status;
}

ViStatus StreamLink::readStatusByte(ViUInt16 ioProtocol, ViUInt16 &statusByte, const Deadline &deadline)
{
    if (ioProtocol != VI_PROT_4882_STRS)
        return VI_ERROR_NSUP_OPER;
    std::string reply;
    const ViStatus status = query488("*STB?\n", reply, deadline);
    if (status < VI_SUCCESS)
        return status;
    char *end = nullptr;
    const long value = std::strtol(reply.c_str(), &end, 10);
    if (end == reply.c_str() || value < 0 || value > 0xFFFF)
        return VI_ERROR_IO; // no status byte in the reply
    statusByte = static_cast<ViUInt16>(value);
    return VI_SUCCESS;
}

ViStatus StreamLink::assertTrigger(ViUInt16 protocol, ViUInt16 ioProtocol, const Deadline &deadline)
{
    if (protocol != VI_TRIG_PROT_DEFAULT)
        return VI_ERROR_INV_PROT;
    if (ioProtocol != VI_PROT_4882_STRS)
        return VI_ERROR_NSUP_OPER;
    static const ViByte command[] = {'*', 'T', 'R', 'G', '\n'};
    std::size_t sent = 0;
    return transmit(command, sizeof command, sent, deadline);
}

} // namespace visacomm::visa
