// SPDX-License-Identifier: MIT
// Where the layer is built without sockets: a TCPIP SOCKET name is
// well-formed, but nothing here can reach it.
#include "socketport.h"

#include "failurereason.h"

namespace visacomm::visa {

ViStatus SocketPort::open(const std::string &host, ViUInt16 port, const Deadline &,
                          std::unique_ptr<SocketPort> &, const std::function<bool()> &)
{
    const std::string subject = host + ':' + std::to_string(port);
    return failurereason::fail(VI_ERROR_RSRC_NFOUND, subject.c_str(), "no sockets on this system");
}

SocketPort::~SocketPort() = default;

bool SocketPort::inherited() const
{
    return false;
}

ViStatus SocketPort::receive(ViByte *, std::size_t, std::size_t &got, const Deadline &)
{
    got = 0;
    return VI_ERROR_INV_OBJECT;
}

ViStatus SocketPort::send(const ViByte *, std::size_t, std::size_t &sent, const Deadline &)
{
    sent = 0;
    return VI_ERROR_INV_OBJECT;
}

ViStatus SocketPort::pending(ViUInt32 &) const
{
    return VI_ERROR_INV_OBJECT;
}

ViStatus SocketPort::discardInput()
{
    return VI_ERROR_INV_OBJECT;
}

ViStatus SocketPort::setNoDelay(bool)
{
    return VI_ERROR_INV_OBJECT;
}

ViStatus SocketPort::setKeepAlive(bool)
{
    return VI_ERROR_INV_OBJECT;
}

void SocketPort::interrupt()
{
}

} // namespace visacomm::visa
