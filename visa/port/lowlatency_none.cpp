// SPDX-License-Identifier: MIT
#include "lowlatency.h"

namespace visacomm::visa {

bool requestLowLatency(int)
{
    return false;
}

void restoreLatency(int)
{
}

} // namespace visacomm::visa
