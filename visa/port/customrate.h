// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_CUSTOMRATE_H
#define VISACOMM_VISA_CUSTOMRATE_H

#include <visa.h>

namespace visacomm::visa {

// Rates outside the termios table, where the system has an interface for
// them (Linux); elsewhere both report failure. Neither touches any other
// setting of the terminal. Both directions get the same rate.
bool setCustomBaudRate(int fd, ViUInt32 baud);
// The rates the driver made, in baud, for each direction.
bool readBaudRates(int fd, ViUInt32 &input, ViUInt32 &output);

// The whole line as the kernel's own request sets and reads it, one
// request each way, where the system has one (Linux; kernelLineRequests()).
// Flags and control-character indices are the C library's, which on Linux
// are the kernel's; rates are in baud.
struct KernelLine
{
    unsigned int iflag = 0;
    unsigned int oflag = 0;
    unsigned int cflag = 0;
    unsigned int lflag = 0;
    unsigned char discipline = 0;
    unsigned char cc[32] = {};
    ViUInt32 inputBaud = 0;
    ViUInt32 outputBaud = 0;
};
bool kernelLineRequests();
bool readKernelLine(int fd, KernelLine &line);
// A standard rate goes by its code in cflag; with customRate, both
// directions are set to line.outputBaud itself.
bool writeKernelLine(int fd, const KernelLine &line, bool customRate);

} // namespace visacomm::visa

#endif
