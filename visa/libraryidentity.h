#ifndef VISACOMM_LAYER_LIBRARYIDENTITY_H
#define VISACOMM_LAYER_LIBRARYIDENTITY_H

#include <visa.h>

namespace visalayer {

// The attributes that say which VISA this is, the same on every session
// and on the resource manager: manufacturer name and id, implementation
// and specification versions. VI_ERROR_NSUP_ATTR for any other.
ViStatus getLibraryAttribute(ViAttr attribute, void *value);

} // namespace visalayer

#endif
