// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_RESOURCENAME_H
#define VISACOMM_VISA_RESOURCENAME_H

#include <visa.h>

#include <string>

namespace visacomm::visa {

// A serial resource name taken apart.
struct SerialResource
{
    std::string devicePath;   // the device it names
    ViUInt16 board = 0;       // n of ASRL<n>; 0 for a path
    std::string expandedName; // ASRL<board>::INSTR, the board as given
};

// Maps a serial resource name to the device it names:
//   ASRL<n>[::INSTR]          /dev/ttyS<n-1>, n from 1; on Windows COM<n>,
//                             as \\.\COM<n>
//   ASRL<absolute path>[::INSTR]  that path, as given; a path that holds
//                                 :: needs the ::INSTR
// ASRL and INSTR match without regard to case. A malformed name gives
// VI_ERROR_INV_RSRC_NAME; a well-formed name of an interface this layer
// does not serve gives VI_ERROR_RSRC_NFOUND.
// viOpen and viParseRsrc both use this one parser.
ViStatus parseSerialResource(const char *name, SerialResource &resource);
ViStatus parseSerialResourceName(const char *name, std::string &devicePath);

// A TCPIP SOCKET resource name taken apart.
struct SocketResource
{
    std::string host; // a name, an IPv4 address, or an IPv6 address without its brackets
    ViUInt16 port = 0;
    ViUInt16 board = 0;        // n of TCPIP<n>; 0 when not given
    std::string canonicalName; // TCPIP<board>::<host>::<port>::SOCKET, an IPv6 host in brackets
};

// Whether name is meant as a socket resource: TCPIP, a board number or
// none, and SOCKET as its last part (without regard to case).
bool namesSocketResource(const char *name);
// TCPIP[board]::host::port::SOCKET; VI_ERROR_INV_RSRC_NAME when malformed.
ViStatus parseSocketResource(const char *name, SocketResource &resource);

// A TCPIP INSTR resource name taken apart: an instrument on the network,
// reached over VXI-11, or over HiSLIP where the device name says so.
struct LanInstrumentResource
{
    std::string host; // as in SocketResource
    ViUInt16 board = 0;
    std::string deviceName;    // the LAN device name, inst0 when not given
    bool hislip = false;       // the device name is hislip<n>[,port]
    std::string canonicalName; // TCPIP<board>::<host>::<device>::INSTR
};

// Whether name is meant as a TCPIP INSTR resource: TCPIP, a board number
// or none, then :: and anything but a socket resource's parts.
bool namesLanInstrument(const char *name);
// TCPIP[board]::host[::LAN device name][::INSTR]; VI_ERROR_INV_RSRC_NAME
// when malformed.
ViStatus parseLanInstrument(const char *name, LanInstrumentResource &resource);

} // namespace visacomm::visa

#endif
