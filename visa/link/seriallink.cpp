// SPDX-License-Identifier: MIT
#include "seriallink.h"

#include "attributevalue.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace visacomm::visa {

namespace {

// The line settings that are 16-bit attributes; null for any other.
ViUInt16 LineSettings::*lineField(ViAttr attribute)
{
    switch (attribute) {
    case VI_ATTR_ASRL_DATA_BITS: return &LineSettings::dataBits;
    case VI_ATTR_ASRL_PARITY: return &LineSettings::parity;
    case VI_ATTR_ASRL_STOP_BITS: return &LineSettings::stopBits;
    case VI_ATTR_ASRL_FLOW_CNTRL: return &LineSettings::flowControl;
    default: return nullptr;
    }
}

// What only a serial session has. The attributes of the port that
// sessions share take its turn: only one session's call at a time may
// change them. Reading them takes no turn.
constexpr LinkAttribute Attributes[] = {
    {VI_ATTR_ASRL_BAUD, true},       {VI_ATTR_ASRL_DATA_BITS, true},     {VI_ATTR_ASRL_PARITY, true},
    {VI_ATTR_ASRL_STOP_BITS, true},  {VI_ATTR_ASRL_FLOW_CNTRL, true},    {VI_ATTR_ASRL_XON_CHAR, true},
    {VI_ATTR_ASRL_XOFF_CHAR, true},  {VI_ATTR_ASRL_DTR_STATE, true},     {VI_ATTR_ASRL_RTS_STATE, true},
    {VI_ATTR_ASRL_CTS_STATE, true},  {VI_ATTR_ASRL_DSR_STATE, true},     {VI_ATTR_ASRL_DCD_STATE, true},
    {VI_ATTR_ASRL_RI_STATE, true},   {VI_ATTR_ASRL_BREAK_STATE, true},   {VI_ATTR_ASRL_ALLOW_TRANSMIT, true},
    {VI_ATTR_ASRL_AVAIL_NUM, true},  {VI_ATTR_ASRL_END_IN, false},       {VI_ATTR_ASRL_END_OUT, false},
    {VI_ATTR_ASRL_BREAK_LEN, false}, {VI_ATTR_ASRL_DISCARD_NULL, false}, {VI_ATTR_ASRL_REPLACE_CHAR, false},
};

} // namespace

SerialLink::SerialLink(std::unique_ptr<SerialPort> port, std::shared_ptr<SharedPort> shared,
                       LinkResource resource)
    : StreamLink(std::move(resource), Attributes, std::size(Attributes), *port, shared->received)
    , m_port(std::move(port))
    , m_shared(std::move(shared))
{
}

ViStatus SerialLink::open(const std::string &resourceName, const SerialResource &resource,
                          std::unique_ptr<Link> &link, std::shared_ptr<SharedPort> &shared)
{
    std::unique_ptr<SerialPort> port;
    bool first = false;
    const ViStatus status = SharedPort::attach(resource.devicePath, LineSettings(), port, shared, first);
    if (status < VI_SUCCESS)
        return status;
    LinkResource named;
    named.interfaceType = VI_INTF_ASRL;
    named.interfaceNumber = resource.board;
    named.name = resourceName.substr(0, TextAttributeSize - 1);
    named.className = "INSTR";
    named.interfaceName = resource.devicePath.substr(0, TextAttributeSize - 1);
    link = std::make_unique<SerialLink>(std::move(port), shared, std::move(named));
    return VI_SUCCESS;
}

ViStatus SerialLink::setLine(const LineSettings &settings)
{
    const LineSettings before = line();
    const ViStatus status = m_port->apply(settings);
    if (status < VI_SUCCESS)
        m_port->apply(before); // the port exactly as it was
    m_shared->publishLine(line());
    return status;
}

Termination SerialLink::termination(const EndSettings &ends) const
{
    Termination termination;
    termination.character = ends.termChar;
    // SUPPRESS_END_EN takes the END meaning away from the character; the
    // character itself may still end the read through TERMCHAR_EN.
    if (m_endIn == VI_ASRL_END_TERMCHAR && !ends.suppressEnd) {
        termination.enabled = true;
        termination.status = VI_SUCCESS;
    } else if (ends.termCharEnabled) {
        termination.enabled = true;
        termination.status = VI_SUCCESS_TERM_CHAR;
    }
    if (m_endIn == VI_ASRL_END_LAST_BIT && !ends.suppressEnd)
        termination.lastBitMask = static_cast<ViByte>(1u << (line().dataBits - 1));
    return termination;
}

void SerialLink::close()
{
    // A line left suspended would hold the next session's writes.
    if (!m_transmitAllowed)
        m_port->allowTransmit(true);
}

ViStatus SerialLink::read(ViByte *buffer, ViUInt32 count, const EndSettings &ends, ViUInt32 &stored,
                          const Deadline &deadline)
{
    noteRead();
    if (!m_discardNull)
        return m_received.read(*m_port, deadline, termination(ends), buffer, count, stored);
    // NUL bytes are dropped as they arrive; a read cut short by the count
    // goes on (under the same deadline) until count bytes that are not NUL
    // are in.
    const Termination until = termination(ends);
    for (;;) {
        ViUInt32 got = 0;
        const ViStatus status =
            m_received.read(*m_port, deadline, until, buffer + stored, count - stored, got);
        ViByte *const first = buffer + stored;
        stored += static_cast<ViUInt32>(std::remove(first, first + got, ViByte(0)) - first);
        if (status != VI_SUCCESS_MAX_CNT || stored == count)
            return status;
    }
}

ViStatus SerialLink::transmit(const ViByte *bytes, std::size_t count, std::size_t &sent,
                              const Deadline &deadline)
{
    noteSent();
    return m_port->send(bytes, count, sent, deadline);
}

ViStatus SerialLink::write(const ViByte *bytes, ViUInt32 count, const EndSettings &ends, ViUInt32 &sent,
                           const Deadline &deadline)
{
    std::size_t done = 0;
    ViStatus status;
    if (ends.sendEnd && m_endOut == VI_ASRL_END_LAST_BIT && count > 0) {
        // The highest data bit marks the last byte and is clear on all others.
        const ViByte mark = static_cast<ViByte>(1u << (line().dataBits - 1));
        std::unique_ptr<ViByte[]> marked(new ViByte[count]);
        for (ViUInt32 i = 0; i < count; ++i)
            marked[i] = static_cast<ViByte>(bytes[i] & ~mark);
        marked[count - 1] = static_cast<ViByte>(marked[count - 1] | mark);
        status = transmit(marked.get(), count, done, deadline);
    } else {
        status = transmit(bytes, count, done, deadline);
    }
    sent = static_cast<ViUInt32>(done);
    if (status < VI_SUCCESS || !ends.sendEnd)
        return status;
    if (m_endOut == VI_ASRL_END_TERMCHAR) {
        std::size_t one = 0;
        return transmit(&ends.termChar, 1, one, deadline);
    }
    if (m_endOut == VI_ASRL_END_BREAK)
        return sendEnd(deadline);
    return status;
}

ViStatus SerialLink::sendEnd(const Deadline &deadline)
{
    // The break follows the last byte on the wire, not in the queue, which
    // the whole time-out may take once more.
    ViStatus status = m_port->drain(deadline.afresh());
    if (status < VI_SUCCESS)
        return status;
    status = m_port->setBreak(true);
    if (status < VI_SUCCESS)
        return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_breakLength));
    return m_port->setBreak(m_shared->breakOn);
}

ViStatus SerialLink::setAttribute(ViAttr attribute, ViAttrState value)
{
    // The port's settings are copied only in its turn, which the session
    // took for them.
    LineSettings line;
    if (const LinkAttribute *entry = this->attribute(attribute); entry && entry->takesTurn)
        line = this->line();
    if (ViUInt16 LineSettings::*field = lineField(attribute)) {
        if (!fitsUInt16(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        line.*field = static_cast<ViUInt16>(value);
        return setLine(line);
    }
    switch (attribute) {
    case VI_ATTR_ASRL_END_IN:
        // BREAK marks an END on output only.
        if (value != VI_ASRL_END_NONE && value != VI_ASRL_END_LAST_BIT && value != VI_ASRL_END_TERMCHAR)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_endIn = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_END_OUT:
        if (value != VI_ASRL_END_NONE && value != VI_ASRL_END_LAST_BIT && value != VI_ASRL_END_TERMCHAR
            && value != VI_ASRL_END_BREAK)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_endOut = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_BAUD:
        if (!fitsUInt32(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        line.baud = static_cast<ViUInt32>(value);
        return setLine(line);
    case VI_ATTR_ASRL_XON_CHAR:
    case VI_ATTR_ASRL_XOFF_CHAR:
        if (value > 0xFF)
            return VI_ERROR_NSUP_ATTR_STATE;
        (attribute == VI_ATTR_ASRL_XON_CHAR ? line.xonChar : line.xoffChar) = static_cast<ViUInt8>(value);
        return setLine(line);
    case VI_ATTR_ASRL_DTR_STATE: return setModemAttribute(ModemLine::Dtr, value);
    case VI_ATTR_ASRL_RTS_STATE: return setModemAttribute(ModemLine::Rts, value);
    case VI_ATTR_ASRL_BREAK_STATE: {
        if (value != VI_STATE_ASSERTED && value != VI_STATE_UNASSERTED)
            return VI_ERROR_NSUP_ATTR_STATE;
        const ViStatus status = m_port->setBreak(value == VI_STATE_ASSERTED);
        if (status >= VI_SUCCESS)
            m_shared->breakOn = value == VI_STATE_ASSERTED;
        return status;
    }
    case VI_ATTR_ASRL_BREAK_LEN:
        if (value < 1 || value > 500)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_breakLength = static_cast<ViInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_DISCARD_NULL: return setBoolean(value, m_discardNull);
    case VI_ATTR_ASRL_ALLOW_TRANSMIT: {
        if (value != VI_TRUE && value != VI_FALSE)
            return VI_ERROR_NSUP_ATTR_STATE;
        // Asked each time: allowing resumes a line that an XOFF stopped, too.
        const ViStatus status = m_port->allowTransmit(value == VI_TRUE);
        if (status >= VI_SUCCESS)
            m_transmitAllowed = value == VI_TRUE;
        return status;
    }
    case VI_ATTR_ASRL_REPLACE_CHAR:
        if (value > 0xFF)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_replaceChar = static_cast<ViUInt8>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_AVAIL_NUM:
    case VI_ATTR_ASRL_CTS_STATE:
    case VI_ATTR_ASRL_DSR_STATE:
    case VI_ATTR_ASRL_DCD_STATE:
    case VI_ATTR_ASRL_RI_STATE: return VI_ERROR_ATTR_READONLY;
    default: return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus SerialLink::setModemAttribute(ModemLine line, ViAttrState value)
{
    if (value != VI_STATE_ASSERTED && value != VI_STATE_UNASSERTED)
        return VI_ERROR_NSUP_ATTR_STATE;
    const ViStatus status = m_port->setModemLine(line, value == VI_STATE_ASSERTED);
    // A device without modem lines has no state to set.
    return status == VI_ERROR_NSUP_OPER ? VI_ERROR_NSUP_ATTR_STATE : status;
}

ViInt16 SerialLink::modemState(ModemLine line) const
{
    bool asserted = false;
    if (m_port->modemLine(line, asserted) < VI_SUCCESS)
        return VI_STATE_UNKNOWN;
    return asserted ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED;
}

ViStatus SerialLink::getAttribute(ViAttr attribute, void *value)
{
    // Each attribute in its own type, whatever the argument was.
    const auto put8 = [value](ViUInt8 v) { return putValue(value, v); };
    const auto put16 = [value](ViUInt16 v) { return putValue(value, v); };
    const auto putInt16 = [value](ViInt16 v) { return putValue(value, v); };
    const auto put32 = [value](ViUInt32 v) { return putValue(value, v); };
    const auto putBoolean = [&put16](bool v) { return put16(v ? VI_TRUE : VI_FALSE); };
    // Nothing here takes the port's turn, so another session's read never
    // holds a reading up: the line's settings are the layer's own copy, and
    // what the system holds (bytes waiting, modem lines) is asked of it
    // beside that read.
    if (ViUInt16 LineSettings::*field = lineField(attribute))
        return put16(m_shared->line().*field);
    switch (attribute) {
    case VI_ATTR_ASRL_BAUD: return put32(m_shared->line().baud);
    case VI_ATTR_ASRL_END_IN: return put16(m_endIn);
    case VI_ATTR_ASRL_END_OUT: return put16(m_endOut);
    case VI_ATTR_ASRL_XON_CHAR: return put8(m_shared->line().xonChar);
    case VI_ATTR_ASRL_XOFF_CHAR: return put8(m_shared->line().xoffChar);
    case VI_ATTR_ASRL_DTR_STATE: return putInt16(modemState(ModemLine::Dtr));
    case VI_ATTR_ASRL_RTS_STATE: return putInt16(modemState(ModemLine::Rts));
    case VI_ATTR_ASRL_CTS_STATE: return putInt16(modemState(ModemLine::Cts));
    case VI_ATTR_ASRL_DSR_STATE: return putInt16(modemState(ModemLine::Dsr));
    case VI_ATTR_ASRL_DCD_STATE: return putInt16(modemState(ModemLine::Dcd));
    case VI_ATTR_ASRL_RI_STATE: return putInt16(modemState(ModemLine::Ri));
    case VI_ATTR_ASRL_BREAK_STATE:
        return putInt16(m_shared->breakOn ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED);
    case VI_ATTR_ASRL_BREAK_LEN: return putInt16(m_breakLength);
    case VI_ATTR_ASRL_DISCARD_NULL: return putBoolean(m_discardNull);
    case VI_ATTR_ASRL_REPLACE_CHAR: return put8(m_replaceChar);
    case VI_ATTR_ASRL_ALLOW_TRANSMIT: return putBoolean(m_transmitAllowed);
    case VI_ATTR_ASRL_AVAIL_NUM: {
        ViUInt32 waiting = 0;
        const ViStatus status = m_port->pending(waiting);
        if (status < VI_SUCCESS)
            return status;
        return put32(static_cast<ViUInt32>(std::min<unsigned long long>(
            0xFFFFFFFFULL, static_cast<unsigned long long>(waiting) + m_shared->receivedAfterLastCall())));
    }
    default: return VI_ERROR_NSUP_ATTR;
    }
}

} // namespace visacomm::visa
