#include "customrate.h"

namespace visalayer {

bool setCustomBaudRate(int, ViUInt32)
{
    return false;
}

bool readBaudRate(int, ViUInt32 &)
{
    return false;
}

} // namespace visalayer
