// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_VXI11ERRORS_H
#define VISACOMM_VISA_VXI11ERRORS_H

#include <visa.h>

#include <cstdint>

namespace visacomm::visa {

// A VXI-11 Device_ErrorCode as the VISA status it stands for, and its
// meaning, for the failure's reason. 0 is VI_SUCCESS; a code the protocol
// does not define is VI_ERROR_IO.
struct Vxi11Error
{
    ViStatus status;
    const char *meaning;
};
Vxi11Error vxi11Error(std::int32_t code);

} // namespace visacomm::visa

#endif
