// SPDX-License-Identifier: MIT
#include "portmapper.h"

#include "failurereason.h"
#include "rpcchannel.h"
#include "socketport.h"

#include <cstdio>
#include <memory>

namespace visacomm::visa {

namespace {

// Asks the portmapper on a host which TCP port an RPC program listens on. One call is made over a
// connection of its own: open, send and receive share a single deadline, and the reply is one
// number, checked before it becomes the port. The port stays 0 on every failure.
constexpr std::uint32_t PortmapperProgram = 100000;
constexpr std::uint32_t PortmapperVersion = 2;
constexpr std::uint32_t GetPort = 3;
constexpr std::uint32_t ProtocolTcp = 6;
// Its replies are a few dozen bytes.
constexpr std::size_t MaxReply = 1024;

} // namespace

ViStatus portmapperLookup(const std::string &host, ViUInt16 portmapperPort, std::uint32_t program,
                          std::uint32_t version, const char *programName, const Deadline &deadline,
                          ViUInt16 &port, std::string &address, const std::function<bool()> &abandoned)
{
    port = 0;
    std::unique_ptr<SocketPort> socket;
    ViStatus status = SocketPort::open(host, portmapperPort, deadline, socket, abandoned);
    if (status < VI_SUCCESS)
        return status;
    // Read before the move below empties socket; the caller keeps this address even if the lookup
    // then fails.
    address = socket->address();
    RpcChannel channel(std::move(socket), PortmapperProgram, PortmapperVersion, "the portmapper", MaxReply);
    XdrWriter arguments(channel.beginCall(GetPort));
    arguments.putUInt32(program);
    arguments.putUInt32(version);
    arguments.putUInt32(ProtocolTcp);
    // The call takes a whole mapping, whose last field is the port: unknown here, so zero.
    arguments.putUInt32(0);
    status = channel.send(deadline);
    XdrReader results(nullptr, 0);
    if (status >= VI_SUCCESS)
        status = channel.receive(results, deadline, abandoned);
    // Covers send and receive alike; a time-out while connecting has already returned with its own
    // reason.
    if (status == VI_ERROR_TMO)
        return failurereason::fail(VI_ERROR_TMO, channel.subject(), "the portmapper did not answer in time");
    if (status < VI_SUCCESS)
        return status;
    std::uint32_t found = 0;
    // 65536 would become port 0 in the 16-bit cast below, so it is refused here.
    if (!results.getUInt32(found) || found > 0xFFFF)
        return failurereason::fail(VI_ERROR_IO, channel.subject(), "a malformed reply from the portmapper");
    if (found == 0) {
        char text[120];
        std::snprintf(text, sizeof text, "%s (program %u version %u) is not registered with the portmapper",
                      programName, static_cast<unsigned>(program), static_cast<unsigned>(version));
        return failurereason::fail(VI_ERROR_RSRC_NFOUND, channel.subject(), text);
    }
    port = static_cast<ViUInt16>(found);
    return VI_SUCCESS;
}

} // namespace visacomm::visa
