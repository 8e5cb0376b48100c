/*
 * Answers false for each device and leaves the string unwritten.
 */
#include "deviceclass.h"

namespace visalayer {

bool knownNotTerminal(dev_t, std::string &)
{
    return false;
}

} // namespace visalayer
