// SPDX-License-Identifier: MIT
#include "instrumentsession.h"

#include "attributevalue.h"
#include "libraryidentity.h"

#include <cassert>
#include <cstring>

namespace visacomm::visa {

namespace {

// The receive buffer viSetBuf grants: never more than this ceiling.
constexpr ViUInt32 MaxReceiveBuffer = 16u << 20;

// The 64-bit user data exists where it is the one of the pointer's width;
// a 32-bit client asks for 32 bits.
constexpr bool hasUserData64 = VI_ATTR_USER_DATA == VI_ATTR_USER_DATA_64;

} // namespace

InstrumentSession::InstrumentSession(Made, std::unique_ptr<Link> link, std::shared_ptr<SharedPort> shared)
    : m_link(std::move(link))
    , m_shared(std::move(shared))
{
    m_ends.suppressEnd = m_link->resource().endSuppressed;
}

void InstrumentSession::open(std::unique_ptr<Link> link, std::shared_ptr<SharedPort> shared,
                             std::shared_ptr<InstrumentSession> &session)
{
    session = std::allocate_shared<InstrumentSession>(CacheAlignedAllocator<InstrumentSession>(), Made(),
                                                      std::move(link), std::move(shared));
}

void InstrumentSession::close()
{
    // Only the one thread that took the session out of the table gets
    // here, so nothing resets m_link beside this reading of it.
    Hold held = tryHold();
    if (!held.owns_lock() && m_link) {
        // In a child made by fork the lock may be held for good by a thread
        // of the parent that is not there: the child's copy of the port is
        // left to its exit, which lets its descriptors go.
        if (m_link->inherited()) {
            static_cast<void>(m_link.release());
            static_cast<void>(new std::shared_ptr<SharedPort>(std::move(m_shared)));
            return;
        }
        m_closing.store(true);
        m_link->interrupt();
        m_shared->wakeWaiters();
        held.lock();
    }
    if (m_link)
        m_link->close();
    m_link.reset();
    if (m_shared)
        m_shared->releaseLocks(this);
    m_shared.reset();
}

ViStatus InstrumentSession::setAttribute(ViAttr attribute, ViAttrState value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_link)
        return VI_ERROR_INV_OBJECT;
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
        if (!fitsUInt32(value))
            return VI_ERROR_NSUP_ATTR_STATE;
        m_timeout = static_cast<ViUInt32>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR:
        if (value > 0xFF)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_ends.termChar = static_cast<ViUInt8>(value);
        return VI_SUCCESS;
    case VI_ATTR_TERMCHAR_EN: return setBoolean(value, m_ends.termCharEnabled);
    case VI_ATTR_SEND_END_EN: return setBoolean(value, m_ends.sendEnd);
    case VI_ATTR_SUPPRESS_END_EN: return setBoolean(value, m_ends.suppressEnd);
    case VI_ATTR_IO_PROT:
        if (value != VI_PROT_NORMAL && value != VI_PROT_4882_STRS)
            return VI_ERROR_NSUP_ATTR_STATE;
        m_ioProtocol = static_cast<ViUInt16>(value);
        return VI_SUCCESS;
    case VI_ATTR_DMA_ALLOW_EN: return setBoolean(value, m_dmaAllowed); // kept; no link has DMA to use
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
        // Software is a session's only trigger.
        return asInt16(value) == VI_TRIG_SW ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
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
    default: break;
    }
    const LinkAttribute *own = m_link->attribute(attribute);
    if (!own)
        return VI_ERROR_NSUP_ATTR;
    PortCall call;
    if (own->takesTurn) {
        const ViStatus status = call.begin(*this, m_timeout);
        if (status < VI_SUCCESS)
            return status;
    }
    return m_link->setAttribute(attribute, value);
}

ViStatus InstrumentSession::getAttribute(ViAttr attribute, void *value)
{
    if (!value)
        return VI_ERROR_USER_BUF;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_link)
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
    const LinkResource &resource = m_link->resource();
    switch (attribute) {
    case VI_ATTR_TMO_VALUE: return put32(m_timeout);
    case VI_ATTR_TERMCHAR: return put8(m_ends.termChar);
    case VI_ATTR_TERMCHAR_EN: return putBoolean(m_ends.termCharEnabled);
    case VI_ATTR_SEND_END_EN: return putBoolean(m_ends.sendEnd);
    case VI_ATTR_SUPPRESS_END_EN: return putBoolean(m_ends.suppressEnd);
    case VI_ATTR_IO_PROT: return put16(m_ioProtocol);
    case VI_ATTR_DMA_ALLOW_EN: return putBoolean(m_dmaAllowed);
    case VI_ATTR_MAX_QUEUE_LENGTH: return put32(m_maxQueueLength);
    case VI_ATTR_USER_DATA_32: return put32(static_cast<ViUInt32>(m_userData));
    case VI_ATTR_USER_DATA_64: return hasUserData64 ? putValue(value, m_userData) : VI_ERROR_NSUP_ATTR;
    case VI_ATTR_TRIG_ID: return putInt16(VI_TRIG_SW);
    case VI_ATTR_INTF_TYPE: return put16(resource.interfaceType);
    case VI_ATTR_INTF_NUM: return put16(resource.interfaceNumber);
    case VI_ATTR_INTF_INST_NAME: return putText(resource.interfaceName);
    case VI_ATTR_RSRC_CLASS: return putText(resource.className);
    case VI_ATTR_RSRC_NAME: return putText(resource.name);
    case VI_ATTR_RSRC_LOCK_STATE: return put32(m_shared->lockState());
    default: break;
    }
    if (m_link->attribute(attribute))
        return m_link->getAttribute(attribute, value);
    return getLibraryAttribute(attribute, value);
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
    if (!m_link)
        return VI_ERROR_INV_OBJECT;
    // Guarded: another session's lock keeps it out, so that its flush
    // never takes a reply the holder waits for.
    PortCall call;
    if (const ViStatus status = call.begin(*this, m_timeout); status < VI_SUCCESS)
        return status;
    return m_link->setBuffer(input, mask & VI_IO_OUT_BUF, size, Deadline::after(m_timeout));
}

ViStatus InstrumentSession::beginIo(const Hold &held, const void *bytes, ViUInt32 count, PortCall &call,
                                    const Deadline &deadline)
{
    assert(held.mutex() == &m_mutex && held.owns_lock());
    (void)held;
    if (!bytes && count)
        return VI_ERROR_USER_BUF;
    if (!m_link)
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
    return m_link->read(buffer, count, m_ends, stored, deadline);
}

ViStatus InstrumentSession::write(const Hold &held, const ViByte *bytes, ViUInt32 count, ViUInt32 &sent)
{
    sent = 0;
    const Deadline deadline = Deadline::after(m_timeout);
    PortCall call;
    if (const ViStatus status = beginIo(held, bytes, count, call, deadline); status < VI_SUCCESS)
        return status;
    return m_link->write(bytes, count, m_ends, sent, deadline);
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
    if (!m_link)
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
    return m_link->flush(input, output, Deadline::after(m_timeout));
}

ViStatus InstrumentSession::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_link)
        return VI_ERROR_INV_OBJECT;
    PortCall call;
    if (const ViStatus status = call.begin(*this, Deadline::after(m_timeout)); status < VI_SUCCESS)
        return status;
    return m_link->clear(m_ioProtocol, Deadline::after(m_timeout));
}

ViStatus InstrumentSession::readStatusByte(ViUInt16 &statusByte)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_link)
        return VI_ERROR_INV_OBJECT;
    PortCall call;
    if (const ViStatus status = call.begin(*this, Deadline::after(m_timeout)); status < VI_SUCCESS)
        return status;
    return m_link->readStatusByte(m_ioProtocol, statusByte, Deadline::after(m_timeout));
}

ViStatus InstrumentSession::assertTrigger(ViUInt16 protocol)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_link)
        return VI_ERROR_INV_OBJECT;
    PortCall call;
    if (const ViStatus status = call.begin(*this, Deadline::after(m_timeout)); status < VI_SUCCESS)
        return status;
    return m_link->assertTrigger(protocol, m_ioProtocol, Deadline::after(m_timeout));
}

ViStatus InstrumentSession::remoteLocal(ViUInt16 mode)
{
    if (mode > VI_GPIB_REN_ADDRESS_GTL)
        return VI_ERROR_INV_MODE;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_link)
        return VI_ERROR_INV_OBJECT;
    PortCall call;
    if (const ViStatus status = call.begin(*this, Deadline::after(m_timeout)); status < VI_SUCCESS)
        return status;
    return m_link->remoteLocal(mode, Deadline::after(m_timeout));
}

ViStatus InstrumentSession::lock(ViAccessMode type, ViUInt32 timeoutMs, const char *requestedKey,
                                 char *accessKey)
{
    // Held while waiting, so that close wakes the wait as it wakes a read.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_link)
        return VI_ERROR_INV_OBJECT;
    // Reckoned from the request, so that the link has what the wait for
    // the layer's lock left of the time-out.
    const Deadline deadline = Deadline::after(timeoutMs);
    static_cast<void>(deadline.at());
    const ViStatus status = m_shared->lock(this, m_closing, type, timeoutMs, requestedKey, accessKey);
    if (status < VI_SUCCESS || type != VI_EXCLUSIVE_LOCK)
        return status;
    if (m_exclusiveLocks == 0) {
        const ViStatus linked = m_link->lockAcquired(deadline);
        if (linked < VI_SUCCESS) {
            m_shared->unlock(this);
            return linked;
        }
    }
    ++m_exclusiveLocks;
    return status;
}

ViStatus InstrumentSession::unlock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_link)
        return VI_ERROR_INV_OBJECT;
    // The exclusive lock goes first. The link lets its own go before the
    // layer's: no other session reaches the instrument while it still
    // holds it.
    if (m_exclusiveLocks == 1)
        m_link->lockReleased();
    const ViStatus status = m_shared->unlock(this);
    if (status >= VI_SUCCESS && m_exclusiveLocks > 0)
        --m_exclusiveLocks;
    return status;
}

} // namespace visacomm::visa
