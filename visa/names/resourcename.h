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

} // namespace visacomm::visa

#endif
