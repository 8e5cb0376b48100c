// SPDX-License-Identifier: MIT
#include "instrumentsession.h"

#include "libraryidentity.h"
#include "socketidentity.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace visacomm::visa {

namespace {

// VISA's text attributes fill a caller's buffer of 256 characters.
constexpr std::size_t TextAttributeSize = 256;
// The receive buffer viSetBuf grants: never less than a terminal hands
// out in one read, so a long read costs no more system calls than a plain
// read loop; never more than this ceiling.
constexpr ViUInt32 MinReceiveBuffer = 4096;
constexpr ViUInt32 MaxReceiveBuffer = 16u << 20;

bool fitsUInt16(ViAttrState value)
{
    return value <= 0xFFFF;
}

// Templated so that where ViAttrState is itself 32 bits the test vanishes
// without a warning about a comparison that is always true.
template<typename State>
bool fitsUInt32(State value)
{
    if constexpr (sizeof(State) > sizeof(ViUInt32))
        return value <= 0xFFFFFFFFu;
    else
        return true;
}

// A 16-bit signed attribute's value, whether the caller widened it with
// its sign to ViAttrState, to 32 bits only (pyvisa 1.11 declares
// ViAttrState 32 bits wide), or not at all; 0 (never a valid value where
// this is used) for any other.
ViInt16 asInt16(ViAttrState value)
{
    constexpr ViAttrState AllOnes = ~ViAttrState(0);
    const auto low16 = static_cast<ViInt16>(static_cast<ViUInt16>(value & 0xFFFF));
    if (value <= 0xFFFF || value >= AllOnes - 0x7FFF || (value >= 0xFFFF8000u && fitsUInt32(value)))
        return low16;
    return 0;
}

// The 64-bit user data exists where it is the one of the pointer's width;
// a 32-bit client asks for 32 bits.
constexpr bool hasUserData64 = VI_ATTR_USER_DATA == VI_ATTR_USER_DATA_64;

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

// The attributes of the port that sessions share: only one session's call
// at a time may change them. Reading them takes no turn.
bool touchesPort(ViAttr attribute)
{
    if (lineField(attribute))
        return true;
    switch (attribute) {
    case VI_ATTR_ASRL_BAUD:
    case VI_ATTR_ASRL_XON_CHAR:
    case VI_ATTR_ASRL_XOFF_CHAR:
    case VI_ATTR_ASRL_DTR_STATE:
    case VI_ATTR_ASRL_RTS_STATE:
    case VI_ATTR_ASRL_CTS_STATE:
    case VI_ATTR_ASRL_DSR_STATE:
    case VI_ATTR_ASRL_DCD_STATE:
    case VI_ATTR_ASRL_RI_STATE:
    case VI_ATTR_ASRL_BREAK_STATE:
    case VI_ATTR_ASRL_ALLOW_TRANSMIT:
    case VI_ATTR_ASRL_AVAIL_NUM: return true;
    default: return false;
    }
}

// What only a serial session has.
bool serialOnly(ViAttr attribute)
{
    if (touchesPort(attribute))
        return true;
    switch (attribute) {
    case VI_ATTR_ASRL_END_IN:
    case VI_ATTR_ASRL_END_OUT:
    case VI_ATTR_ASRL_BREAK_LEN:
    case VI_ATTR_ASRL_DISCARD_NULL:
    case VI_ATTR_ASRL_REPLACE_CHAR:
    case VI_ATTR_ASRL_CONNECTED: return true;
    default: return false;
    }
}

// What only a socket session has.
bool socketOnly(ViAttr attribute)
{
    switch (attribute) {
    case VI_ATTR_TCPIP_ADDR:
    case VI_ATTR_TCPIP_HOSTNAME:
    case VI_ATTR_TCPIP_PORT:
    case VI_ATTR_TCPIP_NODELAY:
    case VI_ATTR_TCPIP_KEEPALIVE:
    case VI_ATTR_TCPIP_IS_HISLIP: return true;
    default: return false;
    }
}

// Stores an attribute's value where the caller asked for it.
template<typename Value>
ViStatus putValue(void *out, Value value)
{
    std::memcpy(out, &value, sizeof value);
    return VI_SUCCESS;
}

} // namespace

InstrumentSession::InstrumentSession(Made, std::unique_ptr<SerialPort> port,
                                     std::shared_ptr<SharedPort> shared, const std::string &resourceName,
                                     const SerialResource &resource)
    : m_port(std::move(port))
    , m_source(m_port.get())
    , m_shared(std::move(shared))
    , m_received(&m_shared->received)
    , m_resourceName(resourceName.substr(0, TextAttributeSize - 1))
    , m_interfaceNumber(resource.board)
    , m_devicePath(resource.devicePath.substr(0, TextAttributeSize - 1))
{
}

ViStatus InstrumentSession::open(const std::string &resourceName, const SerialResource &resource,
                                 std::shared_ptr<InstrumentSession> &session)
{
    std::unique_ptr<SerialPort> port;
    std::shared_ptr<SharedPort> shared;
    bool first = false;
    const ViStatus status = SharedPort::attach(resource.devicePath, LineSettings(), port, shared, first);
    if (status < VI_SUCCESS)
        return status;
    session =
        std::allocate_shared<InstrumentSession>(CacheAlignedAllocator<InstrumentSession>(), Made(),
                                                std::move(port), std::move(shared), resourceName, resource);
    return VI_SUCCESS;
}

InstrumentSession::InstrumentSession(Made, std::unique_ptr<SocketPort> socket,
                                     std::shared_ptr<SharedPort> shared, const SocketResource &resource)
    : m_socket(std::move(socket))
    , m_source(m_socket.get())
    , m_shared(std::move(shared))
    , m_endIn(VI_ASRL_END_NONE) // a socket has no END indicator of its own
    , m_suppressEnd(true)       // so a read ends at the count, the character or the time-out
    , m_resourceName(resource.canonicalName.substr(0, TextAttributeSize - 1))
    , m_interfaceNumber(resource.board)
    , m_devicePath(m_socket->hostName().substr(0, TextAttributeSize - 1))
    , m_ownReceived(std::make_unique<ReceiveBuffer>())
{
    m_received = m_ownReceived.get();
}

ViStatus InstrumentSession::openSocket(const SocketResource &resource, const Deadline &connectBy,
                                       std::shared_ptr<InstrumentSession> &session,
                                       const std::function<bool()> &abandoned)
{
    std::unique_ptr<SocketPort> socket;
    const ViStatus status = SocketPort::open(resource.host, resource.port, connectBy, socket, abandoned);
    if (status < VI_SUCCESS)
        return status;
    std::shared_ptr<SharedPort> shared;
    SharedPort::attachSocket(socketIdentity(resource), shared);
    session = std::allocate_shared<InstrumentSession>(CacheAlignedAllocator<InstrumentSession>(), Made(),
                                                      std::move(socket), std::move(shared), resource);
    return VI_SUCCESS;
}

ViStatus InstrumentSession::setLine(const LineSettings &settings)
{
    const LineSettings before = line();
    const ViStatus status = m_port->apply(settings);
    if (status < VI_SUCCESS)
        m_port->apply(before); // the port exactly as it was
    m_shared->publishLine(line());
    return status;
}

Termination InstrumentSession::termination() const
{
    Termination termination;
    termination.character = m_termChar;
    // SUPPRESS_END_EN takes the END meaning away from the character; the
    // character itself may still end the read through TERMCHAR_EN.
    if (m_endIn == VI_ASRL_END_TERMCHAR && !m_suppressEnd) {
        termination.enabled = true;
        termination.status = VI_SUCCESS;
    } else if (m_termCharEnabled) {
        termination.enabled = true;
        termination.status = VI_SUCCESS_TERM_CHAR;
    }
    if (m_endIn == VI_ASRL_END_LAST_BIT && !m_suppressEnd)
        termination.lastBitMask = static_cast<ViByte>(1u << (line().dataBits - 1));
    return termination;
}

void InstrumentSession::close()
{
    // Only the one thread that took the session out of the table gets
    // here, so nothing resets m_port beside this reading of it.
    Hold held = tryHold();
    if (!held.owns_lock() && m_source) {
        // In a child made by fork the lock may be held for good by a thread
        // of the parent that is not there: the child's copy of the port is
        // left to its exit, which lets its descriptors go.
        if (inherited()) {
            static_cast<void>(m_port.release());
            static_cast<void>(m_socket.release());
            static_cast<void>(new std::shared_ptr<SharedPort>(std::move(m_shared)));
            return;
        }
        m_closing.store(true);
        if (m_port)
            m_port->interrupt();
        else
            m_socket->interrupt();
        m_shared->wakeWaiters();
        held.lock();
    }
    // A line left suspended would hold the next session's writes.
    if (m_port && !m_transmitAllowed)
        m_port->allowTransmit(true);
    m_source = nullptr;
    m_port.reset();
    m_socket.reset();
    if (m_shared)
        m_shared->releaseLocks(this);
    m_shared.reset();
}

ViStatus InstrumentSession::setAttribute(ViAttr attribute, ViAttrState value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    if (m_socket) {
        if (serialOnly(attribute))
            return VI_ERROR_NSUP_ATTR;
        if (socketOnly(attribute))
            return setSocketAttribute(attribute, value);
    }
    PortCall call;
    // The port's settings are copied only in its turn.
    LineSettings line;
    if (touchesPort(attribute)) {
        const ViStatus status = call.begin(*this, m_timeout);
        if (status < VI_SUCCESS)
            return status;
        line = this->line();
    }
    if (ViUInt16 LineSettings::*field = lineField(attribute)) {
        if (!fitsUInt16(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        line.*field = static_cast<ViUInt16>(value);
        return setLine(line);
    }
    const auto setBoolean = [value](bool &target) {
        if (value != VI_TRUE && value != VI_FALSE)
            return VI_ERROR_NSUP_ATTR_STATE;
        target = value == VI_TRUE;
        return VI_SUCCESS;
    };
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
        if (!fitsUInt32(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        m_timeout = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (value > 0xFF)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_termChar = static_cast<ViUInt8>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: return setBoolean(m_termCharEnabled);
    case VI_ATTR_SEND_END_EN: return setBoolean(m_sendEnd);
    case VI_ATTR_SUPPRESS_END_EN: return setBoolean(m_suppressEnd);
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
    case VI_ATTR_IO_PROT:
        if (value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_ioProtocol = static_cast<ViUInt16>(value);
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
    case VI_ATTR_ASRL_DISCARD_NULL: return setBoolean(m_discardNull);
    case VI_ATTR_ASRL_ALLOW_TRANSMIT: {
        if (value != VI_TRUE && value != VI_FALSE)
            return VI_ERROR_NSUP_ATTR_STATE;
        // Asked each time: allowing resumes a line that an XOFF stopped, too.
        const ViStatus status = m_port->allowTransmit(value == VI_TRUE);
        if (status >= VI_SUCCESS)
            m_transmitAllowed = value == VI_TRUE;
        return status;
    }
    case VI_ATTR_DMA_ALLOW_EN: return setBoolean(m_dmaAllowed); // kept; a serial port has no DMA to use
    case VI_ATTR_MAX_QUEUE_LENGTH:
        if (value < 1 || !fitsUInt32(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        m_maxQueueLength = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA_32:
        if (!fitsUInt32(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        m_userData = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_USER_DATA_64:
        if (!hasUserData64)
            return VI_ERROR_NSUP_ATTR;
        m_userData = value;
        return VI_SUCCESS;
    case VI_ATTR_TRIG_ID:
        // Software is a serial session's only trigger.
        return asInt16(value) == VI_TRIG_SW ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case VI_ATTR_ASRL_REPLACE_CHAR:
        if (value > 0xFF)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_replaceChar = static_cast<ViUInt8>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_AVAIL_NUM:
    case VI_ATTR_ASRL_CTS_STATE:
    case VI_ATTR_ASRL_DSR_STATE:
    case VI_ATTR_ASRL_DCD_STATE:
    case VI_ATTR_ASRL_RI_STATE:
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_INTF_NUM:
    case VI_ATTR_INTF_INST_NAME:
    case VI_ATTR_RSRC_NAME:
    case VI_ATTR_RSRC_CLASS:
    case VI_ATTR_RSRC_LOCK_STATE:
    case VI_ATTR_RSRC_MANF_NAME:
    case VI_ATTR_RSRC_MANF_ID:
    case VI_ATTR_RSRC_IMPL_VERSION:
    case VI_ATTR_RSRC_SPEC_VERSION: return VI_ERROR_ATTR_READONLY;
    default: return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus InstrumentSession::setModemAttribute(ModemLine line, ViAttrState value)
{
    if (value != VI_STATE_ASSERTED && value != VI_STATE_UNASSERTED)
        return VI_ERROR_NSUP_ATTR_STATE;
    const ViStatus status = m_port->setModemLine(line, value == VI_STATE_ASSERTED);
    // A device without modem lines has no state to set.
    return status == VI_ERROR_NSUP_OPER ? VI_ERROR_NSUP_ATTR_STATE : status;
}

ViInt16 InstrumentSession::modemState(ModemLine line) const
{
    bool asserted = false;
    if (m_port->modemLine(line, asserted) < VI_SUCCESS)
        return VI_STATE_UNKNOWN;
    return asserted ? VI_STATE_ASSERTED : VI_STATE_UNASSERTED;
}

ViStatus InstrumentSession::getAttribute(ViAttr attribute, void *value)
{
    if (!value)
        return VI_ERROR_USER_BUF;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    // Each attribute in its own type, whatever the argument was.
    const auto put8 = [value](ViUInt8 v) { return putValue(value, v); };
    const auto put16 = [value](ViUInt16 v) { return putValue(value, v); };
    const auto putInt16 = [value](ViInt16 v) { return putValue(value, v); };
    const auto put32 = [value](ViUInt32 v) { return putValue(value, v); };
    const auto putText = [value](const std::string &text) {
        std::memcpy(value, text.c_str(), text.size() + 1);
        return VI_SUCCESS;
    };
    const auto putBoolean = [&put16](bool v) { return put16(v ? VI_TRUE : VI_FALSE); };
    if (m_socket) {
        if (serialOnly(attribute))
            return VI_ERROR_NSUP_ATTR;
        switch (attribute) {
        case VI_ATTR_TCPIP_ADDR: return putText(m_socket->address().substr(0, TextAttributeSize - 1));
        case VI_ATTR_TCPIP_HOSTNAME: return putText(m_socket->hostName().substr(0, TextAttributeSize - 1));
        case VI_ATTR_TCPIP_PORT: return put16(m_socket->port());
        case VI_ATTR_TCPIP_NODELAY: return putBoolean(m_socket->noDelay());
        case VI_ATTR_TCPIP_KEEPALIVE: return putBoolean(m_socket->keepAlive());
        case VI_ATTR_TCPIP_IS_HISLIP: return putBoolean(false);
        case VI_ATTR_INTF_TYPE: return put16(VI_INTF_TCPIP);
        case VI_ATTR_RSRC_CLASS: return putText("SOCKET");
        default: break; // as on a serial session
        }
    }
    // Nothing here takes the port's turn, so another session's read never
    // holds a reading up: the line's settings are the layer's own copy, and
    // what the system holds (bytes waiting, modem lines) is asked of it
    // beside that read.
    if (ViUInt16 LineSettings::*field = lineField(attribute))
        return put16(m_shared->line().*field);
    switch (attribute) {
    case VI_ATTR_TMO_VALUE: return put32(m_timeout);
    case VI_ATTR_ASRL_BAUD: return put32(m_shared->line().baud);
    case VI_ATTR_TERMCHAR: return put8(m_termChar);
    case VI_ATTR_TERMCHAR_EN: return putBoolean(m_termCharEnabled);
    case VI_ATTR_SEND_END_EN: return putBoolean(m_sendEnd);
    case VI_ATTR_SUPPRESS_END_EN: return putBoolean(m_suppressEnd);
    case VI_ATTR_ASRL_END_IN: return put16(m_endIn);
    case VI_ATTR_ASRL_END_OUT: return put16(m_endOut);
    case VI_ATTR_IO_PROT: return put16(m_ioProtocol);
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
    case VI_ATTR_DMA_ALLOW_EN: return putBoolean(m_dmaAllowed);
    case VI_ATTR_MAX_QUEUE_LENGTH: return put32(m_maxQueueLength);
    case VI_ATTR_USER_DATA_32: return put32(static_cast<ViUInt32>(m_userData));
    case VI_ATTR_USER_DATA_64: return hasUserData64 ? putValue(value, m_userData) : VI_ERROR_NSUP_ATTR;
    case VI_ATTR_TRIG_ID: return putInt16(VI_TRIG_SW);
    case VI_ATTR_INTF_TYPE: return put16(VI_INTF_ASRL);
    case VI_ATTR_INTF_NUM: return put16(m_interfaceNumber);
    case VI_ATTR_INTF_INST_NAME: return putText(m_devicePath);
    case VI_ATTR_RSRC_CLASS: return putText("INSTR");
    case VI_ATTR_RSRC_NAME: return putText(m_resourceName);
    case VI_ATTR_RSRC_LOCK_STATE: return put32(m_shared->lockState());
    case VI_ATTR_ASRL_AVAIL_NUM: {
        ViUInt32 waiting = 0;
        const ViStatus status = m_port->pending(waiting);
        if (status < VI_SUCCESS)
            return status;
        return put32(static_cast<ViUInt32>(std::min<unsigned long long>(
            0xFFFFFFFFULL, static_cast<unsigned long long>(waiting) + m_shared->receivedAfterLastCall())));
    }
    default: return getLibraryAttribute(attribute, value);
    }
}

ViStatus InstrumentSession::setSocketAttribute(ViAttr attribute, ViAttrState value)
{
    if (value != VI_TRUE && value != VI_FALSE
        && (attribute == VI_ATTR_TCPIP_NODELAY || attribute == VI_ATTR_TCPIP_KEEPALIVE))
        return VI_ERROR_NSUP_ATTR_STATE;
    switch (attribute) {
    case VI_ATTR_TCPIP_NODELAY: return m_socket->setNoDelay(value == VI_TRUE);
    case VI_ATTR_TCPIP_KEEPALIVE: return m_socket->setKeepAlive(value == VI_TRUE);
    default: return VI_ERROR_ATTR_READONLY; // the address, the host name, the port
    }
}

ViStatus InstrumentSession::setBuffer(ViUInt16 mask, ViUInt32 size)
{
    constexpr ViUInt16 Known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    if (mask == 0 || (mask & ~Known))
        return VI_ERROR_INV_MASK;
    const bool input = mask & VI_IO_IN_BUF;
    if (input && size > MaxReceiveBuffer)
        return VI_WARN_NSUP_BUF;
    // The formatted-I/O buffers are always empty (there is no formatted
    // I/O): sizing them flushes nothing.
    if (!(mask & (VI_IO_IN_BUF | VI_IO_OUT_BUF)))
        return VI_SUCCESS;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    // Guarded: another session's lock keeps it out, so that its flush
    // never takes a reply the holder waits for.
    PortCall call;
    if (const ViStatus status = call.begin(*this, m_timeout); status < VI_SUCCESS)
        return status;
    // A buffer is flushed as it is sized. Transmit goes straight to the
    // system, so the transmit buffer has no size, only a queue to send. A
    // receive buffer untouched since its input was discarded (as right
    // after open) holds nothing read, and what arrived since answers
    // nothing the session asked: it stays, and sizing a new session's
    // buffer costs no system call.
    const bool dropInput = input && !m_inputUntouched;
    const ViStatus status = flushBuffers(dropInput, (mask & VI_IO_OUT_BUF) ? Output::Send : Output::Keep);
    if (status < VI_SUCCESS || !input)
        return status;
    try {
        m_received->setCapacity(std::max(size, MinReceiveBuffer));
    } catch (const std::bad_alloc &) {
        return VI_WARN_NSUP_BUF;
    }
    return VI_SUCCESS;
}

ViStatus InstrumentSession::beginIo(const Hold &held, const void *bytes, ViUInt32 count, PortCall &call,
                                    const Deadline &deadline)
{
    assert(held.mutex() == &m_mutex && held.owns_lock());
    (void)held;
    if (!bytes && count)
        return VI_ERROR_USER_BUF;
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    return call.begin(*this, deadline);
}

ViStatus InstrumentSession::read(const Hold &held, ViByte *buffer, ViUInt32 count, ViUInt32 &stored)
{
    stored = 0;
    const Deadline deadline = Deadline::after(m_timeout);
    PortCall call;
    if (const ViStatus status = beginIo(held, buffer, count, call, deadline); status < VI_SUCCESS)
        return status;
    m_inputUntouched = false;
    if (!m_discardNull)
        return m_received->read(*m_source, deadline, termination(), buffer, count, stored);
    // NUL bytes are dropped as they arrive; a read cut short by the count
    // goes on (under the same deadline) until count bytes that are not NUL
    // are in.
    const Termination ends = termination();
    for (;;) {
        ViUInt32 got = 0;
        const ViStatus status =
            m_received->read(*m_source, deadline, ends, buffer + stored, count - stored, got);
        ViByte *const first = buffer + stored;
        stored += static_cast<ViUInt32>(std::remove(first, first + got, ViByte(0)) - first);
        if (status != VI_SUCCESS_MAX_CNT || stored == count)
            return status;
    }
}

ViStatus InstrumentSession::write(const Hold &held, const ViByte *bytes, ViUInt32 count, ViUInt32 &sent)
{
    sent = 0;
    const Deadline deadline = Deadline::after(m_timeout);
    PortCall call;
    if (const ViStatus status = beginIo(held, bytes, count, call, deadline); status < VI_SUCCESS)
        return status;
    return sendLocked(bytes, count, sent, deadline);
}

ViStatus InstrumentSession::transmit(const ViByte *bytes, std::size_t count, std::size_t &sent,
                                     const Deadline &deadline)
{
    m_outputQueued = true;
    m_inputUntouched = false; // a reply may come
    if (m_socket)
        return m_socket->send(bytes, count, sent, deadline);
    return m_port->send(bytes, count, sent, deadline);
}

ViStatus InstrumentSession::sendLocked(const ViByte *bytes, ViUInt32 count, ViUInt32 &sent,
                                       const Deadline &deadline)
{
    std::size_t done = 0;
    ViStatus status;
    if (m_sendEnd && m_endOut == VI_ASRL_END_LAST_BIT && count > 0) {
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
    if (status < VI_SUCCESS || !m_sendEnd)
        return status;
    if (m_endOut == VI_ASRL_END_TERMCHAR) {
        std::size_t one = 0;
        return transmit(&m_termChar, 1, one, deadline);
    }
    if (m_endOut == VI_ASRL_END_BREAK)
        return sendEnd();
    return status;
}

ViStatus InstrumentSession::sendEnd()
{
    // The break follows the last byte on the wire, not in the queue.
    ViStatus status = m_port->drain(Deadline::after(m_timeout));
    if (status < VI_SUCCESS)
        return status;
    status = m_port->setBreak(true);
    if (status < VI_SUCCESS)
        return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(m_breakLength));
    return m_port->setBreak(m_shared->breakOn);
}

ViStatus InstrumentSession::flush(ViUInt16 mask)
{
    constexpr ViUInt16 Known = VI_READ_BUF | VI_WRITE_BUF | VI_READ_BUF_DISCARD | VI_WRITE_BUF_DISCARD
        | VI_IO_IN_BUF | VI_IO_OUT_BUF | VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD;
    // Two flags for the same buffer in one call contradict each other.
    const auto both = [mask](ViUInt16 flush, ViUInt16 discard) { return (mask & flush) && (mask & discard); };
    if (mask == 0 || (mask & ~Known) || both(VI_READ_BUF, VI_READ_BUF_DISCARD)
        || both(VI_WRITE_BUF, VI_WRITE_BUF_DISCARD) || both(VI_IO_IN_BUF, VI_IO_IN_BUF_DISCARD)
        || both(VI_IO_OUT_BUF, VI_IO_OUT_BUF_DISCARD))
        return VI_ERROR_INV_MASK;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    PortCall call;
    if (const ViStatus status = call.begin(*this, Deadline::after(m_timeout)); status < VI_SUCCESS)
        return status;
    // The formatted-I/O buffers hold nothing here, but on a serial session
    // flushing one flushes the serial buffer behind it, so READ_BUF drops a
    // stale reply as IO_IN_BUF does. A flag for the serial buffer itself
    // decides over one for the formatted buffer in front of it.
    const bool input = mask & (VI_READ_BUF | VI_READ_BUF_DISCARD | VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD);
    Output output = Output::Keep;
    if (mask & VI_IO_OUT_BUF)
        output = Output::Send;
    else if (mask & VI_IO_OUT_BUF_DISCARD)
        output = Output::Discard;
    else if (mask & VI_WRITE_BUF)
        output = Output::Send;
    else if (mask & VI_WRITE_BUF_DISCARD)
        output = Output::Discard;
    return flushBuffers(input, output);
}

ViStatus InstrumentSession::flushBuffers(bool input, Output output)
{
    ViStatus status = VI_SUCCESS;
    // Only what this session wrote can wait in the transmit queue.
    // A socket's transmit queue is the system's to send; nothing waits for it.
    if (output == Output::Send && m_outputQueued && m_port) {
        status = m_port->drain(Deadline::after(m_timeout));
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
        m_received->discard();
        m_inputUntouched = status >= VI_SUCCESS;
    }
    return status;
}

ViStatus InstrumentSession::discardQueues(bool input, bool output)
{
    if (m_port)
        return m_port->discard(input, output);
    // What a socket has sent is on its way: only input can be dropped.
    return input ? m_socket->discardInput() : VI_SUCCESS;
}

ViStatus InstrumentSession::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    PortCall call;
    if (const ViStatus status = call.begin(*this, Deadline::after(m_timeout)); status < VI_SUCCESS)
        return status;
    m_received->discard();
    ViStatus status = discardQueues(true, true);
    if (status >= VI_SUCCESS) {
        m_outputQueued = false;
        m_inputUntouched = true;
    }
    if (status < VI_SUCCESS || m_ioProtocol != VI_PROT_4882_STRS)
        return status;
    static const ViByte command[] = {'*', 'C', 'L', 'S', '\n'};
    std::size_t sent = 0;
    return transmit(command, sizeof command, sent, Deadline::after(m_timeout));
}

ViStatus InstrumentSession::query488(const char *command, std::string &reply)
{
    const Deadline deadline = Deadline::after(m_timeout);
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
    status = m_received->read(*m_source, deadline, lineEnd, answer, sizeof answer - 1, stored);
    reply.assign(reinterpret_cast<const char *>(answer), stored);
    return status;
}

ViStatus InstrumentSession::readStatusByte(ViUInt16 &statusByte)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    PortCall call;
    if (const ViStatus status = call.begin(*this, Deadline::after(m_timeout)); status < VI_SUCCESS)
        return status;
    if (m_ioProtocol != VI_PROT_4882_STRS)
        return VI_ERROR_NSUP_OPER;
    std::string reply;
    const ViStatus status = query488("*STB?\n", reply);
    if (status < VI_SUCCESS)
        return status;
    char *end = nullptr;
    const long value = std::strtol(reply.c_str(), &end, 10);
    if (end == reply.c_str() || value < 0 || value > 0xFFFF)
        return VI_ERROR_IO; // no status byte in the reply
    statusByte = static_cast<ViUInt16>(value);
    return VI_SUCCESS;
}

ViStatus InstrumentSession::assertTrigger(ViUInt16 protocol)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    PortCall call;
    if (const ViStatus status = call.begin(*this, Deadline::after(m_timeout)); status < VI_SUCCESS)
        return status;
    if (protocol != VI_TRIG_PROT_DEFAULT)
        return VI_ERROR_INV_PROT;
    if (m_ioProtocol != VI_PROT_4882_STRS)
        return VI_ERROR_NSUP_OPER;
    static const ViByte command[] = {'*', 'T', 'R', 'G', '\n'};
    std::size_t sent = 0;
    return transmit(command, sizeof command, sent, Deadline::after(m_timeout));
}

ViStatus InstrumentSession::lock(ViAccessMode type, ViUInt32 timeoutMs, const char *requestedKey,
                                 char *accessKey)
{
    // Held while waiting, so that close wakes the wait as it wakes a read.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    return m_shared->lock(this, m_closing, type, timeoutMs, requestedKey, accessKey);
}

ViStatus InstrumentSession::unlock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_source)
        return VI_ERROR_INV_OBJECT;
    return m_shared->unlock(this);
}

} // namespace visacomm::visa
