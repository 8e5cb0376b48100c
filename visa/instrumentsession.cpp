/*
 * Carries out the calls made on one open serial session: attribute changes, buffer sizing, reads,
 * writes and closing. Work on the session is done under m_mutex and starts by testing m_port,
 * which is null once the session is closed. A line setting goes to the port at once through
 * setLine(), while the timeout and termination settings are only stored until a transfer turns
 * them into a deadline and a Termination. Reads pass through m_received, and writes go directly to
 * the port.
 */
#include "instrumentsession.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace visalayer {

namespace {

// VISA's text attributes fill a caller's buffer of 256 characters.
constexpr std::size_t TextAttributeSize = 256;
// The receive buffer viSetBuf grants: never less than a terminal hands
// out in one read, so a long read costs no more system calls than a plain
// read loop; never more than this ceiling.
constexpr ViUInt32 MinReceiveBuffer = 4096;
// 16 MiB. setBuffer() turns down a larger request rather than trimming it to this.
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

// The line settings that are 16-bit attributes; null for any other.
ViUInt16 LineSettings::*lineField(ViAttr attribute)
{
    // setAttribute() and getAttribute() both look here first, so a setting added to this list
    // becomes writable and readable together. The baud rate needs 32 bits and is handled apart in
    // each of them.
    switch (attribute) {
    case VI_ATTR_ASRL_DATA_BITS: return &LineSettings::dataBits;
    case VI_ATTR_ASRL_PARITY: return &LineSettings::parity;
    case VI_ATTR_ASRL_STOP_BITS: return &LineSettings::stopBits;
    case VI_ATTR_ASRL_FLOW_CNTRL: return &LineSettings::flowControl;
    default: return nullptr;
    }
}

} // namespace

// The name is cut to 255 characters, so with its NUL it never exceeds the 256 that getAttribute()
// may write.
InstrumentSession::InstrumentSession(Made, std::unique_ptr<SerialPort> port, const std::string &resourceName)
    : m_port(std::move(port))
    , m_resourceName(resourceName.substr(0, TextAttributeSize - 1))
{
}

ViStatus InstrumentSession::open(const std::string &resourceName, const std::string &devicePath,
                                 std::shared_ptr<InstrumentSession> &session)
{
    // The caller's session is assigned only after the port has accepted the defaults. On an
    // earlier return the local owners release whatever was opened, and session keeps its old
    // value.
    std::unique_ptr<SerialPort> port;
    ViStatus status = SerialPort::open(devicePath, port);
    if (status < VI_SUCCESS)
        return status;
    auto opened = std::make_shared<InstrumentSession>(Made(), std::move(port), resourceName);
    status = opened->m_port->apply(opened->m_line);
    if (status < VI_SUCCESS)
        return status;
    session = std::move(opened);
    return VI_SUCCESS;
}

// The caller must hold m_mutex and have found m_port set. m_line changes only once the port has
// accepted the settings, so getAttribute() doesn't report a refused value.
ViStatus InstrumentSession::setLine(const LineSettings &settings)
{
    const ViStatus status = m_port->apply(settings);
    if (status >= VI_SUCCESS)
        m_line = settings;
    else
        m_port->apply(m_line); // the port exactly as it was
    return status;
}

Termination InstrumentSession::termination() const
{
    Termination termination;
    termination.character = m_termChar;
    // VI_ATTR_ASRL_END_IN wins over VI_ATTR_TERMCHAR_EN. With the initial values a read therefore
    // ends at 0x0A with VI_SUCCESS, although m_termCharEnabled is false; VI_SUCCESS_TERM_CHAR
    // needs END_IN at none and the character enabled.
    if (m_endIn == VI_ASRL_END_TERMCHAR) {
        termination.enabled = true;
        termination.status = VI_SUCCESS;
    } else if (m_termCharEnabled) {
        termination.enabled = true;
        termination.status = VI_SUCCESS_TERM_CHAR;
    }
    return termination;
}

void InstrumentSession::close()
{
    // Only the one thread that took the session out of the table gets
    // here, so nothing resets m_port beside this reading of it.
    if (m_port)
        m_port->interrupt();
    // The interrupt has to come before this lock: a read or write holds m_mutex while it waits on
    // the port, so locking first would wait for that call to end by itself. Once the lock is held,
    // no such call is still using the port that reset() destroys.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_port.reset();
}

ViStatus InstrumentSession::setAttribute(ViAttr attribute, ViAttrState value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_port)
        return VI_ERROR_INV_OBJECT;
    // Changes are made to a copy, which setLine() stores only if the port takes it.
    LineSettings line = m_line;
    if (ViUInt16 LineSettings::*field = lineField(attribute)) {
        // The range is tested before the cast, which would otherwise cut 0x10008 down to 8 and
        // accept it as a valid setting.
        if (!fitsUInt16(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        line.*field = static_cast<ViUInt16>(value);
        return setLine(line);
    }
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
        if (!fitsUInt32(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        // Read at the start of each transfer, so a new timeout applies from the next read or
        // write.
        m_timeout = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (value > 0xFF)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_termChar = static_cast<ViUInt8>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN:
        if (value != VI_TRUE && value != VI_FALSE)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_termCharEnabled = value == VI_TRUE;
        return VI_SUCCESS;
    case VI_ATTR_ASRL_END_IN:
        if (value != VI_ASRL_END_NONE && value != VI_ASRL_END_TERMCHAR)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_endIn = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_END_OUT:
        // There is nothing to store, as the one accepted value is the constant getAttribute()
        // returns.
        return value == VI_ASRL_END_NONE ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    case VI_ATTR_ASRL_BAUD:
        if (!fitsUInt32(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        line.baud = static_cast<ViUInt32>(value);
        return setLine(line);
    // These can be read through getAttribute(), so writing them gets a different error from an
    // unknown attribute.
    case VI_ATTR_ASRL_AVAIL_NUM:
    case VI_ATTR_INTF_TYPE:
    case VI_ATTR_RSRC_NAME:
        return VI_ERROR_ATTR_READONLY;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus InstrumentSession::getAttribute(ViAttr attribute, void *value)
{
    if (!value)
        return VI_ERROR_USER_BUF;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_port)
        return VI_ERROR_INV_OBJECT;
    // The caller's pointer must have room for the attribute's own type: these write exactly 2 or 4
    // bytes. memcpy makes no demand on the pointer's alignment.
    const auto put16 = [value](ViUInt16 v) { std::memcpy(value, &v, sizeof v); return VI_SUCCESS; };
    const auto put32 = [value](ViUInt32 v) { std::memcpy(value, &v, sizeof v); return VI_SUCCESS; };
    if (ViUInt16 LineSettings::*field = lineField(attribute))
        return put16(m_line.*field);
    switch (attribute) {
    case VI_ATTR_TMO_VALUE: return put32(m_timeout);
    case VI_ATTR_ASRL_BAUD: return put32(m_line.baud);
    case VI_ATTR_TERMCHAR_EN: return put16(m_termCharEnabled ? VI_TRUE : VI_FALSE);
    case VI_ATTR_ASRL_END_IN: return put16(m_endIn);
    case VI_ATTR_ASRL_END_OUT: return put16(VI_ASRL_END_NONE);
    case VI_ATTR_INTF_TYPE: return put16(VI_INTF_ASRL);
    case VI_ATTR_TERMCHAR:
        std::memcpy(value, &m_termChar, sizeof m_termChar);
        return VI_SUCCESS;
    case VI_ATTR_ASRL_AVAIL_NUM: {
        ViUInt32 waiting = 0;
        const ViStatus status = m_port->pending(waiting);
        if (status < VI_SUCCESS)
            return status;
        // Bytes already taken into m_received count as available too. The sum is made in 64 bits
        // and capped, as in 32 bits 0xFFFFFFFF waiting plus 10 buffered would wrap to 9.
        return put32(static_cast<ViUInt32>(std::min<unsigned long long>(
            0xFFFFFFFFULL, static_cast<unsigned long long>(waiting) + m_received.buffered())));
    }
    case VI_ATTR_RSRC_NAME:
        std::memcpy(value, m_resourceName.c_str(), m_resourceName.size() + 1);
        return VI_SUCCESS;
    default:
        return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus InstrumentSession::setBuffer(ViUInt16 mask, ViUInt32 size)
{
    constexpr ViUInt16 Known = VI_READ_BUF | VI_WRITE_BUF | VI_IO_IN_BUF | VI_IO_OUT_BUF;
    // A single unknown bit refuses the whole mask, even beside known ones.
    if (mask == 0 || (mask & ~Known))
        return VI_ERROR_INV_MASK;
    // Transmit goes straight to the system, and there is no formatted I/O,
    // so only the receive buffer has a size to set.
    if (!(mask & VI_IO_IN_BUF))
        return VI_SUCCESS;
    // A size over the ceiling leaves the buffer as it is and returns a warning, not an error.
    if (size > MaxReceiveBuffer)
        return VI_WARN_NSUP_BUF;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_port)
        return VI_ERROR_INV_OBJECT;
    try {
        // A small size is raised without notice: 100 gives 4096 and still VI_SUCCESS. Failed
        // allocation ends in the same warning as an oversized request, so the exception doesn't
        // reach the caller.
        m_received.setCapacity(std::max(size, MinReceiveBuffer));
    } catch (const std::bad_alloc &) {
        return VI_WARN_NSUP_BUF;
    }
    return VI_SUCCESS;
}

ViStatus InstrumentSession::read(ViByte *buffer, ViUInt32 count, ViUInt32 &stored)
{
    stored = 0;
    if (!buffer && count)
        return VI_ERROR_USER_BUF;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_port)
        return VI_ERROR_INV_OBJECT;
    // The deadline is taken with the lock already held, so time spent waiting for another call
    // doesn't use up this one's timeout.
    return m_received.read(*m_port, Deadline::after(m_timeout), termination(), buffer, count, stored);
}

ViStatus InstrumentSession::write(const ViByte *bytes, ViUInt32 count, ViUInt32 &sent)
{
    sent = 0;
    if (!bytes && count)
        return VI_ERROR_USER_BUF;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_port)
        return VI_ERROR_INV_OBJECT;
    std::size_t done = 0;
    const ViStatus status = m_port->send(bytes, count, done, Deadline::after(m_timeout));
    // Set whatever the status, so a send that fails part way still reports the count it left in
    // done.
    sent = static_cast<ViUInt32>(done);
    return status;
}

} // namespace visalayer
