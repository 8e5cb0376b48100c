// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_REASONTEXT_H
#define VISACOMM_TESTS_REASONTEXT_H

#include "failurereason.h"

#include <QString>

// The reason the calling thread's last failure below the VISA calls
// recorded, as a session-less call would file it.
inline QString reasonOf(ViStatus status)
{
    visacomm::visa::failurereason::endFailedCall(VI_NULL, status);
    char text[256];
    visacomm::visa::failurereason::reasonFor(VI_NULL, status, text, sizeof text);
    return QString::fromUtf8(text);
}

#endif
