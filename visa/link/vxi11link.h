// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_VXI11LINK_H
#define VISACOMM_VISA_VXI11LINK_H

#include "instrumentlink.h"
#include "resourcename.h"
#include "sharedport.h"
#include "vxi11client.h"

#include <functional>
#include <memory>

namespace visacomm::visa {

// A session's way to a TCPIP INSTR resource over VXI-11: a link of its own
// on the instrument (Vxi11Client). END is the protocol's flag on the last
// piece written and in the reason a read ends; the instrument clears,
// triggers, reads the status byte and goes remote or local itself; an
// exclusive lock of the session also takes the instrument's own lock, so
// that the sessions of other programs and machines are held off too. The
// TCPIP_* attributes of an INSTR resource (no TCPIP_PORT).
class Vxi11Link final : public Link
{
public:
    // Makes the link by the deadline (portmapper, create_link, abort
    // channel); gives up with VI_ERROR_ABORT once abandoned (where given)
    // says so. shared is what the sessions of the resource lock on.
    // portmapperPort is for tests only: the layer's viOpen uses 111.
    static ViStatus open(const LanInstrumentResource &resource, const Deadline &openBy,
                         std::unique_ptr<Link> &link, std::shared_ptr<SharedPort> &shared,
                         const std::function<bool()> &abandoned = {},
                         ViUInt16 portmapperPort = PortmapperPort);

    Vxi11Link(std::unique_ptr<Vxi11Client> client, LinkResource resource);

    ViStatus write(const ViByte *bytes, ViUInt32 count, const EndSettings &ends, ViUInt32 &sent,
                   const Deadline &deadline) override;
    ViStatus read(ViByte *buffer, ViUInt32 count, const EndSettings &ends, ViUInt32 &stored,
                  const Deadline &deadline) override;
    ViStatus readStatusByte(ViUInt16 ioProtocol, ViUInt16 &statusByte, const Deadline &deadline) override;
    ViStatus clear(ViUInt16 ioProtocol, const Deadline &deadline) override;
    ViStatus assertTrigger(ViUInt16 protocol, ViUInt16 ioProtocol, const Deadline &deadline) override;
    ViStatus remoteLocal(ViUInt16 mode, const Deadline &deadline) override;
    ViStatus flush(bool input, Output output, const Deadline &deadline) override;
    ViStatus setBuffer(bool input, bool output, ViUInt32 size, const Deadline &deadline) override;
    ViStatus lockAcquired(const Deadline &deadline) override;
    void lockReleased() override;
    ViStatus getAttribute(ViAttr attribute, void *value) override;
    ViStatus setAttribute(ViAttr attribute, ViAttrState value) override;
    void interrupt() override { m_client->interrupt(); }
    bool inherited() const override { return m_client->inherited(); }

    // How long a lock's release waits for the instrument's answer.
    static constexpr ViUInt32 UnlockWaitMs = 1000;

private:
    std::unique_ptr<Vxi11Client> m_client;
    bool m_deviceLocked = false;
};

} // namespace visacomm::visa

#endif
