// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_SYSTEMMESSAGE_WIN32_H
#define VISACOMM_VISA_SYSTEMMESSAGE_WIN32_H

#include <cstddef>

namespace visacomm::visa {

// The system's text for a Win32 or Winsock error, without its line end,
// into out (always NUL-terminated).
void systemMessage(unsigned long error, char *out, std::size_t size);

} // namespace visacomm::visa

#endif
