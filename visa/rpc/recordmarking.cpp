// SPDX-License-Identifier: MIT
#include "recordmarking.h"

#include <algorithm>

namespace visacomm::visa {

namespace {

// Builds and takes apart record-marked messages. Writing patches four reserved bytes in place;
// reading is a state machine whose members carry a half-read header or fragment from one feed to
// the next. A refusal is permanent, while a completed record is cleared by the feed after it.
constexpr std::uint32_t LastFragment = 0x80000000u;

} // namespace

void markRecord(std::string &message)
{
    // The message must already hold its four reserved bytes, or the subtraction wraps. A 44-byte
    // message gets the header 0x80000028: 40 bytes, last fragment.
    const std::uint32_t header = static_cast<std::uint32_t>(message.size() - RecordHeaderSize) | LastFragment;
    message[0] = static_cast<char>(header >> 24);
    message[1] = static_cast<char>(header >> 16);
    message[2] = static_cast<char>(header >> 8);
    message[3] = static_cast<char>(header);
}

RecordReader::Result RecordReader::feed(const char *bytes, std::size_t count, std::size_t &used)
{
    used = 0;
    if (m_refused)
        return Result::TooLarge;
    if (m_complete) {
        m_record.clear();
        m_complete = false;
        m_last = false;
    }
    for (;;) {
        // A record ends with its last fragment's bytes, which may be none.
        if (m_headerBytes == RecordHeaderSize && m_fragmentLeft == 0 && m_last) {
            m_headerBytes = 0;
            m_complete = true;
            return Result::Complete;
        }
        if (m_headerBytes == RecordHeaderSize && m_fragmentLeft == 0)
            m_headerBytes = 0; // the next fragment's header
        if (used == count)
            return Result::NeedMore;
        if (m_headerBytes < RecordHeaderSize) {
            m_header = m_header << 8 | static_cast<unsigned char>(bytes[used++]);
            if (++m_headerBytes < RecordHeaderSize)
                continue;
            m_last = (m_header & LastFragment) != 0;
            m_fragmentLeft = m_header & ~LastFragment;
            m_header = 0;
            // The record never outgrows m_max, so the subtraction cannot wrap. With a bound of 100
            // and 60 bytes held, a fragment of 50 is refused, since 50 > 40.
            if (m_fragmentLeft > m_max - m_record.size()) {
                m_refused = true;
                return Result::TooLarge;
            }
            continue;
        }
        const std::size_t take = std::min(m_fragmentLeft, count - used);
        m_record.append(bytes + used, take);
        used += take;
        m_fragmentLeft -= take;
    }
}

} // namespace visacomm::visa
