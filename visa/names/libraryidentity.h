// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_LIBRARYIDENTITY_H
#define VISACOMM_VISA_LIBRARYIDENTITY_H

#include <visa.h>

namespace visacomm::visa {

// The attributes that say which VISA this is, the same on every session
// and on the resource manager: manufacturer name and id, implementation
// and the version of VISA it implements. VI_ERROR_NSUP_ATTR for any other.
ViStatus getLibraryAttribute(ViAttr attribute, void *value);

} // namespace visacomm::visa

#endif
