// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_READREFERENCE_H
#define VISACOMM_TESTS_READREFERENCE_H

#include "receivebuffer.h"

#include <string>

// What successive reads of a known stream must give, worked out a byte at
// a time: each read takes bytes until its count, a byte with the END bit,
// the termination character or the end of the stream (a time-out).
class ReadReference
{
public:
    struct Result
    {
        ViStatus status;
        std::string bytes;
    };

    ReadReference(std::string stream, const visacomm::visa::Termination &termination)
        : m_stream(std::move(stream))
        , m_termination(termination)
    {
    }

    Result read(ViUInt32 count)
    {
        Result result{VI_SUCCESS_MAX_CNT, std::string()};
        while (result.bytes.size() < count) {
            if (m_position == m_stream.size()) {
                result.status = VI_ERROR_TMO;
                break;
            }
            const char byte = m_stream[m_position++];
            result.bytes += byte;
            if (static_cast<ViByte>(byte) & m_termination.lastBitMask) {
                result.status = VI_SUCCESS;
                break;
            }
            if (m_termination.enabled && static_cast<ViByte>(byte) == m_termination.character) {
                result.status = m_termination.status;
                break;
            }
        }
        return result;
    }

private:
    std::string m_stream;
    visacomm::visa::Termination m_termination;
    std::size_t m_position = 0;
};

// Reads count bytes from buffer and source into a string.
inline ReadReference::Result readInto(visacomm::visa::ReceiveBuffer &buffer,
                                      visacomm::visa::ByteSource &source,
                                      const visacomm::visa::Termination &termination, ViUInt32 count)
{
    std::string destination(count, '\0');
    ViUInt32 stored = 0;
    const ViStatus status = buffer.read(source, visacomm::visa::Deadline::never(), termination,
                                        reinterpret_cast<ViByte *>(&destination[0]), count, stored);
    destination.resize(stored);
    return {status, destination};
}

#endif
