// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_PORTSCAN_H
#define VISACOMM_VISA_PORTSCAN_H

#include <string>
#include <vector>

namespace visacomm::visa {

// The resource names of the machine's serial ports, found in sysfs under
// root ("/" on a live system; a test passes a tree of its own). A port is
// a tty with a device behind it; a UART slot that reports no UART (type 0,
// as serial8250 does for every ttyS it merely reserves) is none. Nothing
// is opened. ttyS<n> is ASRL<n+1>::INSTR; any other port is named by its
// stable link under /dev/serial/by-id where one exists, else by its device
// path. The names are in a stable order: ttyS by number, then the others.
// On Windows they are the COM ports of the SERIALCOMM device map in the
// registry, COM<n> as ASRL<n>::INSTR, by number; a root other than "/"
// names a key under HKEY_CURRENT_USER that holds a map of a test's own.
std::vector<std::string> findSerialResources(const std::string &root = "/");

// The root viFindRsrc scans: "/" unless a test of the layer points it at a
// tree of its own. Not reachable from outside the library.
const std::string &serialScanRoot();
void setSerialScanRoot(const std::string &root);

} // namespace visacomm::visa

#endif
