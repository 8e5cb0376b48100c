// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SOCKETLINK_H
#define VISACOMM_VISA_SOCKETLINK_H

#include "resourcename.h"
#include "sharedport.h"
#include "socketport.h"
#include "streamlink.h"

#include <functional>
#include <memory>

namespace visacomm::visa {

// A session's way to a TCPIP SOCKET resource: a connection and a receive
// queue of its own. A socket has no END indicator: nothing marks the last
// byte written, and a read ends at the count, the character or the
// time-out. The TCPIP_* attributes.
class SocketLink final : public StreamLink
{
public:
    // Connects to the resource's host and port by the deadline; gives up
    // with VI_ERROR_ABORT once abandoned (where given) says so. shared is
    // what the sessions of the resource lock on.
    static ViStatus open(const SocketResource &resource, const Deadline &connectBy,
                         std::unique_ptr<Link> &link, std::shared_ptr<SharedPort> &shared,
                         const std::function<bool()> &abandoned = {});

    SocketLink(std::unique_ptr<SocketPort> socket, LinkResource resource);

    ViStatus write(const ViByte *bytes, ViUInt32 count, const EndSettings &ends, ViUInt32 &sent,
                   const Deadline &deadline) override;
    ViStatus read(ViByte *buffer, ViUInt32 count, const EndSettings &ends, ViUInt32 &stored,
                  const Deadline &deadline) override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    void interrupt() override { m_socket->interrupt(); }
    bool inherited() const override { return m_socket->inherited(); }

private:
    ViStatus transmit(const ViByte *bytes, std::size_t count, std::size_t &sent,
                      const Deadline &deadline) override;
    ViStatus discardQueues(bool input, bool output) override;

    std::unique_ptr<SocketPort> m_socket;
    ReceiveBuffer m_ownReceived;
};

} // namespace visacomm::visa

#endif
