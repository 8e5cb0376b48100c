// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SOCKETIDENTITY_H
#define VISACOMM_VISA_SOCKETIDENTITY_H

#include "resourcename.h"

#include <string>

namespace visacomm::visa {

// The name under which the sessions of one socket resource share their
// locks: its canonical name with the host as the system sees it. A host
// name is compared without case, an address by its value ([::1] and
// [0:0::1] are one), and an IPv6 address keeps its zone as given.
std::string socketIdentity(const SocketResource &resource);
// The same for a LAN instrument; its device name is compared without case.
std::string lanInstrumentIdentity(const LanInstrumentResource &resource);

} // namespace visacomm::visa

#endif
