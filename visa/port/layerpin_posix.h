// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_LAYERPIN_POSIX_H
#define VISACOMM_VISA_LAYERPIN_POSIX_H

namespace visacomm::visa {

// Keeps the object that holds the layer's code mapped until the process
// ends, whatever unloads it: a thread left running in that code may then
// outlive an unload. Once done, it is not done again. True when the code
// can no longer be unmapped: pinned, or part of the program itself.
bool pinLayer();

// Whether pinLayer has kept the code.
bool layerPinned();

} // namespace visacomm::visa

#endif
