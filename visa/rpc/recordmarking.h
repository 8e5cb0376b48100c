// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_RECORDMARKING_H
#define VISACOMM_VISA_RECORDMARKING_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace visacomm::visa {

// Record marking, the framing of ONC RPC over TCP: each fragment is a
// four-byte header (the top bit marks the record's last fragment, the rest
// is the fragment's length) and that many bytes.

// Room for the header in front of a message being written: the message
// goes after it, and markRecord fills it in.
constexpr std::size_t RecordHeaderSize = 4;
// Makes message[RecordHeaderSize...] one record of one fragment.
void markRecord(std::string &message);

// Joins the fragments of received records as bytes arrive, in pieces cut
// anywhere. A record larger than the bound is refused as soon as its
// headers say so, before any of it is kept: a hostile length cannot make
// the reader allocate more than the bound.
class RecordReader
{
public:
    enum class Result { NeedMore, Complete, TooLarge };

    explicit RecordReader(std::size_t maxRecordSize)
        : m_max(maxRecordSize)
    {
    }

    // Takes bytes until a record is complete or they run out; used says
    // how many it took, the rest belongs to the next record. After
    // Complete, record() holds it until the next feed; after TooLarge the
    // stream is out of step and the reader takes nothing more.
    Result feed(const char *bytes, std::size_t count, std::size_t &used);
    const std::string &record() const { return m_record; }
    // The bound, for the failure's reason.
    std::size_t maxRecordSize() const { return m_max; }

private:
    const std::size_t m_max;
    std::string m_record;
    bool m_complete = false;
    bool m_refused = false;
    bool m_last = false;
    std::uint32_t m_header = 0;
    std::size_t m_headerBytes = 0; // of the fragment header being read
    std::size_t m_fragmentLeft = 0;
};

} // namespace visacomm::visa

#endif
