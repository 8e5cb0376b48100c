#ifndef VISACOMM_LAYER_CUSTOMRATE_H
#define VISACOMM_LAYER_CUSTOMRATE_H

#include <visa.h>

namespace visalayer {

// Rates outside the termios table, where the system has an interface for
// them (Linux); elsewhere both report failure. Neither touches any other
// setting of the terminal.
bool setCustomBaudRate(int fd, ViUInt32 baud);
bool readBaudRate(int fd, ViUInt32 &baud);

} // namespace visalayer

#endif
