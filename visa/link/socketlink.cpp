// SPDX-License-Identifier: MIT
#include "socketlink.h"

#include "attributevalue.h"
#include "socketidentity.h"

#include <cstring>
#include <iterator>

namespace visacomm::visa {

namespace {

// What only a socket session has.
constexpr LinkAttribute Attributes[] = {
    {VI_ATTR_TCPIP_ADDR, false},    {VI_ATTR_TCPIP_HOSTNAME, false},  {VI_ATTR_TCPIP_PORT, false},
    {VI_ATTR_TCPIP_NODELAY, false}, {VI_ATTR_TCPIP_KEEPALIVE, false}, {VI_ATTR_TCPIP_IS_HISLIP, false},
};

} // namespace

// The base class is built before m_socket, so it takes *socket while the parameter still owns the
// port. Moving the pointer afterwards leaves the port itself where it is, and the reference the
// base keeps as m_source stays valid as long as m_socket holds it. socket must not be null.
SocketLink::SocketLink(std::unique_ptr<SocketPort> socket, LinkResource resource)
    : StreamLink(std::move(resource), Attributes, std::size(Attributes), *socket, m_ownReceived)
    , m_socket(std::move(socket))
{
}

// Connecting comes first and can fail; then link and shared are left as the caller passed them.
ViStatus SocketLink::open(const SocketResource &resource, const Deadline &connectBy,
                          std::unique_ptr<Link> &link, std::shared_ptr<SharedPort> &shared,
                          const std::function<bool()> &abandoned)
{
    std::unique_ptr<SocketPort> socket;
    const ViStatus status = SocketPort::open(resource.host, resource.port, connectBy, socket, abandoned);
    if (status < VI_SUCCESS)
        return status;
    SharedPort::attachSocket(socketIdentity(resource), shared);
    LinkResource named;
    named.interfaceType = VI_INTF_TCPIP;
    named.interfaceNumber = resource.board;
    named.name = resource.canonicalName.substr(0, TextAttributeSize - 1);
    named.className = "SOCKET";
    // Read before socket is moved into the link below, after which the pointer is null.
    named.interfaceName = socket->hostName().substr(0, TextAttributeSize - 1);
    named.endSuppressed = true;
    link = std::make_unique<SocketLink>(std::move(socket), std::move(named));
    return VI_SUCCESS;
}

ViStatus SocketLink::read(ViByte *buffer, ViUInt32 count, const EndSettings &ends, ViUInt32 &stored,
                          const Deadline &deadline)
{
    // Noted before the outcome is known: even a read that times out ends the untouched state, so a
    // later setBuffer() on the input drops what is queued.
    noteRead();
    // Only the character ends a read early.
    Termination termination;
    termination.character = ends.termChar;
    if (ends.termCharEnabled) {
        termination.enabled = true;
        termination.status = VI_SUCCESS_TERM_CHAR;
    }
    return m_received.read(*m_socket, deadline, termination, buffer, count, stored);
}

// The end settings go unused, as a socket has no way to mark a last byte. sent is filled in on
// failure too, so the caller learns how much went out before the error. It was taken from a 32-bit
// count, so narrowing it back loses nothing.
ViStatus SocketLink::write(const ViByte *bytes, ViUInt32 count, const EndSettings &, ViUInt32 &sent,
                           const Deadline &deadline)
{
    std::size_t done = 0;
    const ViStatus status = transmit(bytes, count, done, deadline);
    sent = static_cast<ViUInt32>(done);
    return status;
}

ViStatus SocketLink::transmit(const ViByte *bytes, std::size_t count, std::size_t &sent,
                              const Deadline &deadline)
{
    // Comes before the send, so one that fails part way still counts as sent: a reply to it may
    // arrive, and sizing the receive buffer must then discard input. The base's clear(),
    // query488() and assertTrigger() also send through here.
    noteSent();
    return m_socket->send(bytes, count, sent, deadline);
}

// A request to drop output alone succeeds without doing anything, which lets flushBuffers() carry
// on and mark the transmit queue as empty.
ViStatus SocketLink::discardQueues(bool input, bool)
{
    // What a socket has sent is on its way: only input can be dropped.
    return input ? m_socket->discardInput() : VI_SUCCESS;
}

ViStatus SocketLink::getAttribute(ViAttr attribute, void *value)
{
    const auto put16 = [value](ViUInt16 v) { return putValue(value, v); };
    // Copies the closing NUL along with the text, hence size() + 1. Callers cut the text to
    // TextAttributeSize - 1 first, so value needs room for at most TextAttributeSize bytes.
    const auto putText = [value](const std::string &text) {
        std::memcpy(value, text.c_str(), text.size() + 1);
        return VI_SUCCESS;
    };
    const auto putBoolean = [&put16](bool v) { return put16(v ? VI_TRUE : VI_FALSE); };
    switch (attribute) {
    case VI_ATTR_TCPIP_ADDR: return putText(m_socket->address().substr(0, TextAttributeSize - 1));
    case VI_ATTR_TCPIP_HOSTNAME: return putText(m_socket->hostName().substr(0, TextAttributeSize - 1));
    case VI_ATTR_TCPIP_PORT: return put16(m_socket->port());
    case VI_ATTR_TCPIP_NODELAY: return putBoolean(m_socket->noDelay());
    case VI_ATTR_TCPIP_KEEPALIVE: return putBoolean(m_socket->keepAlive());
    case VI_ATTR_TCPIP_IS_HISLIP: return putBoolean(false);
    default: return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus SocketLink::setAttribute(ViAttr attribute, ViAttrState value)
{
    // Checked ahead of the switch because the setters get value == VI_TRUE, which would quietly
    // turn a 2 into "off". The test covers just the two writable attributes: a 2 for
    // VI_ATTR_TCPIP_PORT is still answered with VI_ERROR_ATTR_READONLY.
    if (value != VI_TRUE && value != VI_FALSE
        && (attribute == VI_ATTR_TCPIP_NODELAY || attribute == VI_ATTR_TCPIP_KEEPALIVE))
        return VI_ERROR_NSUP_ATTR_STATE;
    switch (attribute) {
    case VI_ATTR_TCPIP_NODELAY: return m_socket->setNoDelay(value == VI_TRUE);
    case VI_ATTR_TCPIP_KEEPALIVE: return m_socket->setKeepAlive(value == VI_TRUE);
    default: return VI_ERROR_ATTR_READONLY; // the address, the host name, the port
    }
}

} // namespace visacomm::visa
