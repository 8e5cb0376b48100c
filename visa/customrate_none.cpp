/*
 * Reports failure for both rate functions and leaves the outputs unwritten.
 */
#include "customrate.h"

namespace visalayer {

bool setCustomBaudRate(int, ViUInt32)
{
    return false;
}

bool readBaudRates(int, ViUInt32 &, ViUInt32 &)
{
    return false;
}

} // namespace visalayer
