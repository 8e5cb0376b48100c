/*
 * Serves reads of a given length from a ByteSource, ending early at a termination character where
 * one is enabled, and holds bytes received past that end for the next read. Unread bytes lie in
 * m_storage from m_head up to m_tail; read() drains them through takeBuffered() before it asks the
 * source for more, which keeps them in order. Large requests are received straight into the
 * caller's memory, small ones by way of the buffer.
 */
#include "receivebuffer.h"

#include <algorithm>
#include <cstring>

namespace visalayer {

ReceiveBuffer::ReceiveBuffer(std::size_t capacity)
{
    setCapacity(capacity);
}

void ReceiveBuffer::setCapacity(std::size_t capacity)
{
    // Never drops unread bytes and never goes to zero: asked for 4 with 10 unread, the capacity
    // becomes 10.
    capacity = std::max<std::size_t>({capacity, buffered(), 1});
    // Allocated before any member changes, so a throwing new leaves the buffer as it was.
    std::unique_ptr<ViByte[]> storage(new ViByte[capacity]);
    const std::size_t count = buffered();
    if (count)
        std::memcpy(storage.get(), m_storage.get() + m_head, count);
    m_storage = std::move(storage);
    m_capacity = capacity;
    m_head = 0;
    m_tail = count;
}

bool ReceiveBuffer::takeBuffered(const Termination &termination, ViByte *destination,
                                 std::size_t room, std::size_t &taken)
{
    const ViByte *begin = m_storage.get() + m_head;
    taken = std::min(buffered(), room);
    bool terminated = false;
    if (termination.enabled && taken) {
        if (const void *end = std::memchr(begin, termination.character, taken)) {
            // The termination character is handed over too: found at offset 3, it makes taken 4.
            taken = static_cast<std::size_t>(static_cast<const ViByte *>(end) - begin) + 1;
            terminated = true;
        }
    }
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
    std::memcpy(m_storage.get(), bytes, count);
    m_head = 0;
    m_tail = count;
}

ViStatus ReceiveBuffer::read(ByteSource &source, const Termination &termination,
                             ViByte *destination, ViUInt32 count, ViUInt32 &stored)
{
    std::size_t done = 0;
    // Also the result when count is 0, as the loop then never runs.
    ViStatus status = VI_SUCCESS_MAX_CNT;
    while (done < count) {
        std::size_t taken = 0;
        if (takeBuffered(termination, destination + done, count - done, taken)) {
            status = termination.status;
            done += taken;
            break;
        }
        done += taken;
        if (done == count)
            break;

        // The buffer is empty now. A large remainder is fetched straight
        // into the caller's memory: without termination there is nothing
        // to keep back, and with it a chunk of at most the capacity leaves
        // an overshoot that fits the buffer.
        const std::size_t room = count - done;
        // With capacity 100 and room 250, at most 100 bytes are asked for; a terminator at offset
        // 59 then delivers 60 and keeps up to 40.
        if (!termination.enabled || room >= m_capacity) {
            const std::size_t chunk = termination.enabled ? m_capacity : room;
            ViByte *chunkStart = destination + done;
            std::size_t got = 0;
            status = source.receive(chunkStart, chunk, got);
            if (status < VI_SUCCESS)
                break;
            status = VI_SUCCESS_MAX_CNT;
            if (termination.enabled) {
                if (const void *end = std::memchr(chunkStart, termination.character, got)) {
                    const std::size_t used = static_cast<std::size_t>(static_cast<const ViByte *>(end) - chunkStart) + 1;
                    keep(chunkStart + used, got - used);
                    done += used;
                    status = termination.status;
                    break;
                }
            }
            done += got;
        } else {
            std::size_t got = 0;
            // The next pass hands these bytes over through takeBuffered(); what does not fit stays
            // for a later read.
            status = source.receive(m_storage.get(), m_capacity, got);
            if (status < VI_SUCCESS)
                break;
            status = VI_SUCCESS_MAX_CNT;
            m_head = 0;
            m_tail = got;
        }
    }
    // Set on failure too, so bytes delivered before an error still count.
    stored = static_cast<ViUInt32>(done);
    return status;
}

} // namespace visalayer
