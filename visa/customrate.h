#ifndef VISACOMM_LAYER_CUSTOMRATE_H
#define VISACOMM_LAYER_CUSTOMRATE_H

#include <visa.h>

namespace visalayer {

// Rates outside the termios table, where the system has an interface for
// them (Linux); elsewhere both report failure. Neither touches any other
// setting of the terminal. Both directions get the same rate.
bool setCustomBaudRate(int fd, ViUInt32 baud);
// The rates the driver made, in baud, for each direction.
bool readBaudRates(int fd, ViUInt32 &input, ViUInt32 &output);

} // namespace visalayer

#endif
