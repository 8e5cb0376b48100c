// SPDX-License-Identifier: MIT
#include "deviceclass.h"

namespace visacomm::visa {

bool knownNotTerminal(dev_t, std::string &)
{
    return false;
}

} // namespace visacomm::visa
