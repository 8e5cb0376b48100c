// SPDX-License-Identifier: MIT
#include "vxi11link.h"

#include "attributevalue.h"
#include "failurereason.h"
#include "socketidentity.h"

#include <cstring>
#include <iterator>

namespace visacomm::visa {

namespace {

// What only a VXI-11 session has; an INSTR resource has no TCPIP_PORT.
constexpr LinkAttribute Attributes[] = {
    {VI_ATTR_TCPIP_ADDR, false},    {VI_ATTR_TCPIP_HOSTNAME, false},  {VI_ATTR_TCPIP_DEVICE_NAME, false},
    {VI_ATTR_TCPIP_NODELAY, false}, {VI_ATTR_TCPIP_KEEPALIVE, false}, {VI_ATTR_TCPIP_IS_HISLIP, false},
};

} // namespace

Vxi11Link::Vxi11Link(std::unique_ptr<Vxi11Client> client, LinkResource resource)
    : Link(std::move(resource), Attributes, std::size(Attributes))
    , m_client(std::move(client))
{
}

// The connection is made before the shared lock state is attached. If attaching fails, the local
// client is destroyed on return and link stays as it was; it is set only once both steps have
// worked.
ViStatus Vxi11Link::open(const LanInstrumentResource &resource, const Deadline &openBy,
                         std::unique_ptr<Link> &link, std::shared_ptr<SharedPort> &shared,
                         const std::function<bool()> &abandoned, ViUInt16 portmapperPort)
{
    std::unique_ptr<Vxi11Client> client;
    ViStatus status =
        Vxi11Client::open(resource.host, resource.deviceName, openBy, client, portmapperPort, abandoned);
    if (status < VI_SUCCESS)
        return status;
    status = SharedPort::attachSocket(lanInstrumentIdentity(resource), shared);
    if (status < VI_SUCCESS)
        return status;
    LinkResource named;
    named.interfaceType = VI_INTF_TCPIP;
    named.interfaceNumber = resource.board;
    named.name = resource.canonicalName.substr(0, TextAttributeSize - 1);
    named.className = "INSTR";
    // Taken while client still owns the connection; the next statement moves it into the link.
    named.interfaceName = client->hostName().substr(0, TextAttributeSize - 1);
    link = std::make_unique<Vxi11Link>(std::move(client), std::move(named));
    return VI_SUCCESS;
}

ViStatus Vxi11Link::write(const ViByte *bytes, ViUInt32 count, const EndSettings &ends, ViUInt32 &sent,
                          const Deadline &deadline)
{
    std::size_t done = 0;
    // Unlike a raw socket, this protocol can mark the last byte, so sendEnd is handed on to the
    // client.
    const ViStatus status = m_client->write(bytes, count, ends.sendEnd, done, deadline);
    sent = static_cast<ViUInt32>(done);
    return status;
}

// Repeats client reads until one ends in a way the session accepts. With END suppressed, a count
// of 100 and a first reply of 40 bytes closed by END, the second pass asks for 60 bytes at buffer
// + 40.
ViStatus Vxi11Link::read(ViByte *buffer, ViUInt32 count, const EndSettings &ends, ViUInt32 &stored,
                         const Deadline &deadline)
{
    stored = 0;
    // -1 means no termination character. It lies outside the byte values, so a character of 0 can
    // still be enabled.
    const int termChar = ends.termCharEnabled ? ends.termChar : -1;
    for (;;) {
        std::size_t got = 0;
        Vxi11Client::ReadEnd how = Vxi11Client::ReadEnd::Count;
        const ViStatus status = m_client->read(buffer + stored, count - stored, termChar, got, how, deadline);
        // Added before the status is looked at, so bytes that came ahead of a failure or time-out
        // are still reported to the caller.
        stored += static_cast<ViUInt32>(got);
        if (status < VI_SUCCESS)
            return status;
        switch (how) {
        case Vxi11Client::ReadEnd::TermChar: return VI_SUCCESS_TERM_CHAR;
        case Vxi11Client::ReadEnd::Count: return VI_SUCCESS_MAX_CNT;
        case Vxi11Client::ReadEnd::End:
            // With END suppressed the read goes on to the count, the
            // character or the time-out.
            if (!ends.suppressEnd)
                return VI_SUCCESS;
            // END fell exactly on the last byte asked for. Going round again would ask the client
            // for 0 bytes, so the read finishes as one that reached its count.
            if (stored == count)
                return VI_SUCCESS_MAX_CNT;
            // Ends the loop between replies too, so an instrument that keeps sending short ones
            // cannot hold the read beyond its deadline. stored keeps what has arrived.
            if (deadline.expired())
                return failurereason::fail(VI_ERROR_TMO, m_client->hostName().c_str(),
                                           "no more came by the deadline");
            // Leaves the switch only; the for loop then reads on behind the bytes already stored.
            break;
        }
    }
}

// The protocol argument is ignored because the client has a status byte operation of its own,
// where a StreamLink has to send *STB? and needs VI_PROT_4882_STRS. statusByte is written on
// failure as well, so it means something only when the returned status is a success.
ViStatus Vxi11Link::readStatusByte(ViUInt16, ViUInt16 &statusByte, const Deadline &deadline)
{
    ViUInt8 stb = 0;
    const ViStatus status = m_client->readStatusByte(stb, deadline);
    statusByte = stb;
    return status;
}

ViStatus Vxi11Link::clear(ViUInt16, const Deadline &deadline)
{
    return m_client->clear(deadline);
}

ViStatus Vxi11Link::assertTrigger(ViUInt16 protocol, ViUInt16, const Deadline &deadline)
{
    // Only the default trigger protocol is accepted. The I/O protocol does not matter here, as the
    // client triggers by its own operation and not by a *TRG string.
    if (protocol != VI_TRIG_PROT_DEFAULT)
        return VI_ERROR_INV_PROT;
    return m_client->trigger(deadline);
}

ViStatus Vxi11Link::remoteLocal(ViUInt16 mode, const Deadline &deadline)
{
    // The instrument, not a bus, is what goes remote or local: the modes
    // that assert REN make it remote, the others local.
    switch (mode) {
    case VI_GPIB_REN_ASSERT:
    case VI_GPIB_REN_ASSERT_ADDRESS:
    case VI_GPIB_REN_ASSERT_LLO:
    // The addressing and lockout variants get no treatment of their own: all four modes come down
    // to the same remote call.
    case VI_GPIB_REN_ASSERT_ADDRESS_LLO: return m_client->remote(deadline);
    case VI_GPIB_REN_DEASSERT:
    case VI_GPIB_REN_DEASSERT_GTL:
    case VI_GPIB_REN_ADDRESS_GTL: return m_client->local(deadline);
    default: return VI_ERROR_INV_MODE;
    }
}

ViStatus Vxi11Link::flush(bool, Output, const Deadline &)
{
    // Nothing is kept here: every reply is read whole into the caller's buffer.
    return VI_SUCCESS;
}

ViStatus Vxi11Link::setBuffer(bool, bool, ViUInt32, const Deadline &)
{
    // A warning and not an error: it passes the status < VI_SUCCESS tests, so a caller that asks
    // for a buffer size is told it had no effect but can go on.
    return VI_WARN_NSUP_BUF;
}

ViStatus Vxi11Link::lockAcquired(const Deadline &deadline)
{
    // As for the layer's own locks, a lock not had in the time given is a
    // time-out; with no time given it is the instrument's refusal.
    const bool mayWait = deadline.infinite() || deadline.pollTimeoutMs() > 0;
    // mayWait is settled before this call, since a deadline that ran out during it would look like
    // one that gave no time at all.
    ViStatus status = m_client->lock(deadline);
    // With a 2000 ms time-out, a lock held elsewhere is reported as VI_ERROR_TMO; with a time-out
    // of 0, VI_ERROR_RSRC_LOCKED goes back unchanged. Other failures pass through either way.
    if (status == VI_ERROR_RSRC_LOCKED && mayWait)
        status =
            failurereason::fail(VI_ERROR_TMO, m_client->hostName().c_str(),
                                "device_lock: another link held the instrument's lock past the time-out");
    // Remembers whether the instrument's lock is really held, which lockReleased() relies on to
    // decide if there is anything to give back.
    m_deviceLocked = status >= VI_SUCCESS;
    return status;
}

void Vxi11Link::lockReleased()
{
    // After a failed lockAcquired(), or on a second release, there is no lock of this link's to
    // undo and nothing is sent.
    if (!m_deviceLocked)
        return;
    m_deviceLocked = false;
    // The caller passes no deadline, so the wait is bounded by UnlockWaitMs. The method returns
    // nothing, so the status is dropped; the flag is already down, and a failed unlock is not
    // tried again.
    static_cast<void>(m_client->unlock(Deadline::after(UnlockWaitMs)));
}

ViStatus Vxi11Link::getAttribute(ViAttr attribute, void *value)
{
    // Cuts the text itself, so the cases below can pass names of any length. value must have room
    // for TextAttributeSize bytes, closing NUL included.
    const auto putText = [value](const std::string &text) {
        const std::string kept = text.substr(0, TextAttributeSize - 1);
        std::memcpy(value, kept.c_str(), kept.size() + 1);
        return VI_SUCCESS;
    };
    // The cast fixes the width at 16 bits, the size of a ViBoolean.
    const auto putBoolean = [value](bool v) { return putValue(value, ViUInt16(v ? VI_TRUE : VI_FALSE)); };
    switch (attribute) {
    case VI_ATTR_TCPIP_ADDR: return putText(m_client->address());
    case VI_ATTR_TCPIP_HOSTNAME: return putText(m_client->hostName());
    case VI_ATTR_TCPIP_DEVICE_NAME: return putText(m_client->deviceName());
    case VI_ATTR_TCPIP_NODELAY: return putBoolean(m_client->coreSocket().noDelay());
    case VI_ATTR_TCPIP_KEEPALIVE: return putBoolean(m_client->coreSocket().keepAlive());
    case VI_ATTR_TCPIP_IS_HISLIP: return putBoolean(false);
    default: return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus Vxi11Link::setAttribute(ViAttr attribute, ViAttrState value)
{
    // Anything but the two boolean values is refused here, since the comparisons below would take
    // it for false. Other attributes fall through to the read-only answer whatever the value.
    if (value != VI_TRUE && value != VI_FALSE
        && (attribute == VI_ATTR_TCPIP_NODELAY || attribute == VI_ATTR_TCPIP_KEEPALIVE))
        return VI_ERROR_NSUP_ATTR_STATE;
    switch (attribute) {
    // The option is applied to the client's core socket, the same one getAttribute() reads it back
    // from.
    case VI_ATTR_TCPIP_NODELAY: return m_client->coreSocket().setNoDelay(value == VI_TRUE);
    case VI_ATTR_TCPIP_KEEPALIVE: return m_client->coreSocket().setKeepAlive(value == VI_TRUE);
    default: return VI_ERROR_ATTR_READONLY;
    }
}

} // namespace visacomm::visa
