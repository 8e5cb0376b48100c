// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_STATUSDESCRIPTION_H
#define VISACOMM_VISA_STATUSDESCRIPTION_H

#include <visa.h>

namespace visacomm::visa {

struct StatusDescription
{
    ViStatus status;
    const char *name; // the standard's name, e.g. "VI_ERROR_TMO"
    const char *text; // one line, no final full stop
};

// The standard's name and a one-line text for status; null for a status
// the standard does not define.
const StatusDescription *describeStatus(ViStatus status);

} // namespace visacomm::visa

#endif
