// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_PORTMAPPER_H
#define VISACOMM_VISA_PORTMAPPER_H

#include "deadline.h"

#include <visa.h>

#include <cstdint>
#include <functional>
#include <string>

namespace visacomm::visa {

// The portmapper's well-known port.
constexpr ViUInt16 PortmapperPort = 111;

// Asks the portmapper on host:portmapperPort, over TCP, on which TCP port
// program (of version) is served, all by the deadline. address is the
// host's numeric address that answered, for the connections that follow.
// A program that is not registered (port 0) is VI_ERROR_RSRC_NFOUND with
// the reason; so are a host that refuses or cannot be reached. While it
// waits it looks every few milliseconds whether abandoned (where given)
// says to give up: then VI_ERROR_ABORT.
ViStatus portmapperLookup(const std::string &host, ViUInt16 portmapperPort, std::uint32_t program,
                          std::uint32_t version, const char *programName, const Deadline &deadline,
                          ViUInt16 &port, std::string &address, const std::function<bool()> &abandoned = {});

} // namespace visacomm::visa

#endif
