// SPDX-License-Identifier: MIT
// Kept apart from the rest of the layer: the kernel's termios2 header
// clashes with the C library's <termios.h>.
#include "customrate.h"
#include "retried.h"

#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <sys/ioctl.h>

namespace visacomm::visa {

namespace {

// Reads and sets a terminal's line through TCGETS2 and TCSETS2, whose termios2 carries each
// direction's rate as a plain number. Changing only the rate is a read, an edit and a write, while
// writeKernelLine sends a whole KernelLine without reading first. TCSETS2 acts at once and does
// not wait for pending output to drain.
int retryIoctl(int fd, unsigned long request, termios2 *settings)
{
    return retried([&] { return ioctl(fd, request, settings); });
}

} // namespace

bool setCustomBaudRate(int fd, ViUInt32 baud)
{
    termios2 settings;
    if (retryIoctl(fd, TCGETS2, &settings) < 0)
        return false;
    // The old codes must go first, as BOTHER shares their bits: with the generic values, B115200
    // (octal 10002) with BOTHER (10000) merely added would still read as B115200. The input code
    // sits IBSHIFT bits higher.
    settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    settings.c_ispeed = baud;
    settings.c_ospeed = baud;
    return retryIoctl(fd, TCSETS2, &settings) == 0;
}

bool kernelLineRequests()
{
    return true;
}

bool readKernelLine(int fd, KernelLine &line)
{
    termios2 settings;
    if (retryIoctl(fd, TCGETS2, &settings) < 0)
        return false;
    line.iflag = settings.c_iflag;
    line.oflag = settings.c_oflag;
    line.cflag = settings.c_cflag;
    line.lflag = settings.c_lflag;
    line.discipline = settings.c_line;
    // This also covers the copy back in writeKernelLine, which reads the same number of bytes from
    // line.cc.
    static_assert(sizeof settings.c_cc <= sizeof line.cc, "the kernel has more control characters");
    std::memcpy(line.cc, settings.c_cc, sizeof settings.c_cc);
    line.inputBaud = settings.c_ispeed;
    line.outputBaud = settings.c_ospeed;
    return true;
}

bool writeKernelLine(int fd, const KernelLine &line, bool customRate)
{
    // Zeroed because without customRate the two speed fields are not filled in, and the code in
    // cflag decides the rate.
    termios2 settings{};
    settings.c_iflag = line.iflag;
    settings.c_oflag = line.oflag;
    settings.c_cflag = line.cflag;
    settings.c_lflag = line.lflag;
    settings.c_line = line.discipline;
    std::memcpy(settings.c_cc, line.cc, sizeof settings.c_cc);
    if (customRate) {
        settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
        settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
        settings.c_ispeed = line.outputBaud;
        settings.c_ospeed = line.outputBaud;
    }
    return retryIoctl(fd, TCSETS2, &settings) == 0;
}

bool readBaudRates(int fd, ViUInt32 &input, ViUInt32 &output)
{
    termios2 settings;
    if (retryIoctl(fd, TCGETS2, &settings) < 0)
        return false;
    input = settings.c_ispeed;
    output = settings.c_ospeed;
    return true;
}

} // namespace visacomm::visa
