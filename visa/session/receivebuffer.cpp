// SPDX-License-Identifier: MIT
#include "receivebuffer.h"

#include <algorithm>
#include <cstring>

namespace visacomm::visa {

namespace {

// How much of bytes belongs to the message that starts there: up to and
// including the byte that ends it, or all of them.
std::size_t messageLength(const ViByte *bytes, std::size_t count, const Termination &termination,
                          bool &terminated, ViStatus &endStatus)
{
    terminated = false;
    if (!termination.lastBitMask) {
        const void *end =
            termination.enabled && count ? std::memchr(bytes, termination.character, count) : nullptr;
        terminated = end != nullptr;
        endStatus = termination.status;
        return end ? static_cast<std::size_t>(static_cast<const ViByte *>(end) - bytes) + 1 : count;
    }
    // Every byte must be looked at; the END bit wins over the character.
    for (std::size_t i = 0; i < count; ++i) {
        if (bytes[i] & termination.lastBitMask) {
            terminated = true;
            endStatus = VI_SUCCESS;
            return i + 1;
        }
        if (termination.enabled && bytes[i] == termination.character) {
            terminated = true;
            endStatus = termination.status;
            return i + 1;
        }
    }
    return count;
}

} // namespace

ReceiveBuffer::ReceiveBuffer(std::size_t capacity)
    : m_capacity(std::max<std::size_t>(capacity, 1))
{
}

void ReceiveBuffer::setCapacity(std::size_t capacity)
{
    capacity = std::max<std::size_t>({capacity, buffered(), 1});
    // Memory is taken when a read first needs it, so sizing a buffer
    // nothing was kept in yet costs nothing.
    if (!m_storage || (!buffered() && capacity == m_capacity)) {
        m_capacity = capacity;
        m_head = m_tail = 0;
        return;
    }
    std::unique_ptr<ViByte[]> storage(new ViByte[capacity]);
    const std::size_t count = buffered();
    if (count)
        std::memcpy(storage.get(), m_storage.get() + m_head, count);
    m_storage = std::move(storage);
    m_capacity = capacity;
    m_head = 0;
    m_tail = count;
}

bool ReceiveBuffer::takeBuffered(const Termination &termination, ViByte *destination, std::size_t room,
                                 std::size_t &taken, ViStatus &endStatus)
{
    const ViByte *begin = m_storage.get() + m_head;
    bool terminated = false;
    taken = messageLength(begin, std::min(buffered(), room), termination, terminated, endStatus);
    if (taken)
        std::memcpy(destination, begin, taken);
    m_head += taken;
    if (m_head == m_tail)
        m_head = m_tail = 0;
    return terminated;
}

void ReceiveBuffer::keep(const ViByte *bytes, std::size_t count)
{
    // Only called on an empty buffer with count below the capacity.
    if (count)
        std::memcpy(m_storage.get(), bytes, count);
    m_head = 0;
    m_tail = count;
}

ViStatus ReceiveBuffer::read(ByteSource &source, const Deadline &deadline, const Termination &termination,
                             ViByte *destination, ViUInt32 count, ViUInt32 &stored)
{
    std::size_t done = 0;
    for (;;) {
        ViStatus endStatus = VI_SUCCESS;
        if (m_head != m_tail) {
            std::size_t taken = 0;
            const bool terminated =
                takeBuffered(termination, destination + done, count - done, taken, endStatus);
            done += taken;
            if (terminated) {
                stored = static_cast<ViUInt32>(done);
                return endStatus;
            }
        }
        stored = static_cast<ViUInt32>(done);
        if (done == count)
            return VI_SUCCESS_MAX_CNT;

        // The buffer is empty now. A large remainder is fetched straight
        // into the caller's memory: without termination there is nothing
        // to keep back, and with it a chunk of at most the capacity leaves
        // an overshoot that fits the buffer.
        const std::size_t room = count - done;
        const bool direct = !termination.endsEarly() || room >= m_capacity;
        // Taken before a byte is fetched: what a read fetches is never
        // lost for want of room to keep it.
        if (termination.endsEarly() && !m_storage)
            m_storage.reset(new ViByte[m_capacity]);
        ViByte *target = direct ? destination + done : m_storage.get();
        std::size_t got = 0;
        const ViStatus status =
            source.receive(target, direct && !termination.endsEarly() ? room : m_capacity, got, deadline);
        if (status < VI_SUCCESS)
            return status;
        if (!direct) {
            m_head = 0;
            m_tail = got;
            continue;
        }
        bool ended = false;
        const std::size_t used = messageLength(target, got, termination, ended, endStatus);
        keep(target + used, got - used);
        done += used;
        if (ended) {
            stored = static_cast<ViUInt32>(done);
            return endStatus;
        }
    }
}

} // namespace visacomm::visa
