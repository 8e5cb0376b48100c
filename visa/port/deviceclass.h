// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_DEVICECLASS_H
#define VISACOMM_VISA_DEVICECLASS_H

#include <sys/types.h>

#include <string>

namespace visacomm::visa {

// What the system says a character device is, before anyone opens it:
// opening some devices acts by itself (a watchdog arms, a tape rewinds).
// True, with the class's name, when the device is known to be something
// other than a terminal; false when it is a terminal or the system does
// not say (pseudo-terminals, systems without sysfs), so that only the check
// after opening can tell.
bool knownNotTerminal(dev_t device, std::string &className);

} // namespace visacomm::visa

#endif
