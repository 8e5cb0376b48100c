/*
 * Turns down every low-latency request, so restoring has no work.
 */
#include "lowlatency.h"

namespace visalayer {

bool requestLowLatency(int)
{
    return false;
}

void restoreLatency(int)
{
}

} // namespace visalayer
