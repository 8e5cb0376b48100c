// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_RECEIVEBUFFER_H
#define VISACOMM_VISA_RECEIVEBUFFER_H

#include "bytesource.h"
#include "deadline.h"

#include <visa.h>

#include <cstddef>
#include <memory>

namespace visacomm::visa {

// When a read ends early. With `enabled`, a read ends just after `character`
// and reports `status`. With a `lastBitMask`, a read also ends just after a
// byte that has any of its bits set (an END marked by the last data bit),
// and reports VI_SUCCESS.
struct Termination
{
    bool enabled = false;
    ViByte character = 0x0A;
    ViStatus status = VI_SUCCESS;
    ViByte lastBitMask = 0;

    bool endsEarly() const { return enabled || lastBitMask; }
};

// The session's receive buffer: bytes that arrived after a read ended wait
// here for the next read. It never drops or reorders a byte, and it
// fetches from the source in chunks of up to its capacity.
class ReceiveBuffer
{
public:
    static constexpr std::size_t DefaultCapacity = 4096;

    explicit ReceiveBuffer(std::size_t capacity = DefaultCapacity);

    std::size_t capacity() const { return m_capacity; }
    std::size_t buffered() const { return m_tail - m_head; }
    // Drops every buffered byte (viFlush, viClear).
    void discard() { m_head = m_tail = 0; }

    // Keeps every byte already buffered, so the capacity never drops below
    // that count. Throws std::bad_alloc if the memory cannot be had, with
    // the buffer unchanged; so does a read that first needs the memory,
    // before it fetches a byte.
    void setCapacity(std::size_t capacity);

    // Stores up to count bytes in destination, ending early on termination,
    // and waits for the source no later than the deadline.
    // Returns VI_SUCCESS_MAX_CNT when count bytes were stored,
    // termination.status when the termination character ended the read, or
    // the source's error; stored is the number of bytes stored in every case.
    ViStatus read(ByteSource &source, const Deadline &deadline, const Termination &termination,
                  ViByte *destination, ViUInt32 count, ViUInt32 &stored);

private:
    // Moves buffered bytes out, up to and including the byte that ends the
    // message; true, with that end's status, when it was among them.
    bool takeBuffered(const Termination &termination, ViByte *destination, std::size_t room,
                      std::size_t &taken, ViStatus &endStatus);
    void keep(const ViByte *bytes, std::size_t count);

    // Made by the first read that may keep bytes back.
    std::unique_ptr<ViByte[]> m_storage;
    std::size_t m_capacity = 0;
    std::size_t m_head = 0;
    std::size_t m_tail = 0;
};

} // namespace visacomm::visa

#endif
