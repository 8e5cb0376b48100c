// SPDX-License-Identifier: MIT
#include "customrate.h"

namespace visacomm::visa {

// Answers for systems without such requests: every function returns false and leaves its output
// arguments as the caller set them.
bool setCustomBaudRate(int, ViUInt32)
{
    return false;
}

bool readBaudRates(int, ViUInt32 &, ViUInt32 &)
{
    return false;
}

bool kernelLineRequests()
{
    return false;
}

bool readKernelLine(int, KernelLine &)
{
    return false;
}

bool writeKernelLine(int, const KernelLine &, bool)
{
    return false;
}

} // namespace visacomm::visa
