// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_BYTESOURCE_H
#define VISACOMM_VISA_BYTESOURCE_H

#include "deadline.h"

#include <visa.h>

#include <cstddef>

namespace visacomm::visa {

// Where received bytes come from. receive() waits until the deadline for
// at least one byte, and stores up to max bytes; on failure it returns the
// error status and got is 0.
class ByteSource
{
public:
    virtual ViStatus receive(ViByte *buffer, std::size_t max, std::size_t &got, const Deadline &deadline) = 0;

protected:
    ~ByteSource() = default;
};

} // namespace visacomm::visa

#endif
