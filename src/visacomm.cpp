// SPDX-License-Identifier: MIT
#include "visacomm.h"

#include "keptbytes.h"
#include "visafailurelog.h"

#include <visa.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

static_assert(std::is_same<VISAComm::ViSession, ::ViSession>::value,
              "VISAComm::ViSession must be the ViSession of the VISA library it is built against");

namespace {

using ArraySize = decltype(QByteArray().size());

// Requests up to this size are read into the stack, so a query's reply
// costs a single heap allocation: its own bytes.
constexpr ViUInt32 StackReadSize = 1024;

#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
// A Qt 5 array and its header share an int-sized allocation limit.
constexpr unsigned long long MaxArraySize =
    std::numeric_limits<int>::max() - sizeof(QArrayData) - alignof(std::max_align_t) - 1;
#else
constexpr unsigned long long MaxArraySize = std::numeric_limits<ArraySize>::max();
#endif

// The most one read may ask for: what one VISA count carries, one
// QByteArray holds, and the int result can report.
constexpr unsigned long long MaxReadCount =
    std::min({static_cast<unsigned long long>(std::numeric_limits<ViUInt32>::max()), MaxArraySize,
              static_cast<unsigned long long>(std::numeric_limits<int>::max())});

// The most one VISA write can carry.
constexpr unsigned long long MaxWriteCount = std::numeric_limits<ViUInt32>::max();

// The array for a read of count bytes, or, where that much memory cannot
// be had, for the largest count it can, halving count down to the stack
// buffer's size. A reply larger than the memory at hand could not be
// returned anyway. Null when the stack buffer is to be used: count is then
// at most StackReadSize.
QByteArray largestReadBlock(ViUInt32 &count)
{
    while (count > StackReadSize) {
        try {
            return QByteArray(static_cast<ArraySize>(count), Qt::Uninitialized);
        } catch (const std::bad_alloc &) {
            count = std::max(count / 2, StackReadSize);
        }
    }
    return QByteArray();
}

// The first size bytes of block in an array of their own size; where not
// even that can be had, block itself, shortened in place (which never
// allocates), so that the bytes read are kept.
QByteArray rightSized(QByteArray block, ArraySize size)
{
    try {
        return QByteArray(block.constData(), size);
    } catch (const std::bad_alloc &) {
        block.truncate(size);
        return block;
    }
}

// Makes kept hold the size bytes of a small reply. The last reply's array
// is written over when no one else holds it and it is large enough, so a
// run of queries allocates nothing once the largest reply has been seen; a
// caller who kept an earlier reply still has it, untouched.
void keepSmallReply(QByteArray &kept, const ViByte *bytes, ArraySize size)
{
    if (size > 0 && kept.isDetached() && kept.capacity() >= size) {
        kept.resize(size);
        std::memcpy(kept.data(), bytes, static_cast<std::size_t>(size));
    } else {
        kept = QByteArray(reinterpret_cast<const char *>(bytes), size);
    }
}

} // namespace

VISAComm::VISAComm(QObject *parent)
    : QObject(parent)
{
}

VISAComm::~VISAComm()
{
    keptbytes::forget(this);
}

bool VISAComm::actived() const
{
    return m_actived;
}

void VISAComm::setActived(bool actived)
{
    m_actived = actived;
}

void VISAComm::close()
{
    const ViStatus instrumentClosed = viClose(m_instrument);
    if (instrumentClosed < VI_SUCCESS)
        logVisaFailure("viClose", m_instrument, instrumentClosed);
    const ViStatus managerClosed = viClose(m_defaultRM);
    if (managerClosed < VI_SUCCESS)
        logVisaFailure("viClose", m_defaultRM, managerClosed);
    // VISA may hand the same numbers to a later connection; a stray call on
    // this object must not reach it, nor bytes from this one.
    keptbytes::forgetAndReset(this, m_instrument, m_defaultRM);
}

bool VISAComm::write(const QByteArray &data)
{
    // A message that one VISA write cannot carry is refused, not truncated.
    if (static_cast<unsigned long long>(data.size()) > MaxWriteCount)
        return false;

    // Older VISA headers take a non-const buffer; VISA only reads it.
    ViBuf bytes = reinterpret_cast<ViBuf>(const_cast<char *>(data.constData()));
    ViUInt32 written = 0;
    // Read once: a close on another thread may reset the member meanwhile.
    const ViSession instrument = m_instrument;
    const ViStatus status = viWrite(instrument, bytes, static_cast<ViUInt32>(data.size()), &written);
    if (status < VI_SUCCESS) {
        logVisaFailure("viWrite", instrument, status);
        return false;
    }
    return true;
}

int VISAComm::read(QByteArray &data, unsigned long maxLen)
{
    data.clear();

    ViUInt32 count = static_cast<ViUInt32>(std::min<unsigned long long>(maxLen, MaxReadCount));
    ViUInt32 retCount = 0;
    // Read once: a close on another thread may reset the member meanwhile.
    const ViSession instrument = m_instrument;
    // What earlier failed reads received comes first, so no byte is lost
    // and a reply's tail is never handed out as a reply of its own.
    const QByteArray kept = keptbytes::take(this, instrument);
    const ViUInt32 keptCount = static_cast<ViUInt32>(kept.size());
    bool visaCalled = false;
    try {
        // Chosen before viRead: once VISA has handed over bytes, no failed
        // allocation may lose them. Where memory is short, count may shrink
        // until the kept bytes fill it.
        const auto keptFill = [&] { return keptCount > 0 && keptCount >= count; };
        QByteArray block = keptFill() ? QByteArray() : largestReadBlock(count);
        if (keptFill()) {
            // The kept bytes fill the read on their own. No viRead: it
            // could only add bytes beyond maxLen, or none.
            QByteArray reply =
                keptCount == count ? kept : QByteArray(kept.constData(), static_cast<ArraySize>(count));
            QByteArray rest = kept.mid(static_cast<ArraySize>(count));
            if (!rest.isEmpty())
                keptbytes::keep(this, instrument, m_instrument, std::move(rest));
            m_readBuffer = std::move(reply);
            retCount = count;
        } else if (block.isNull()) {
            ViByte buffer[StackReadSize];
            if (keptCount > 0)
                std::memcpy(buffer, kept.constData(), keptCount);
            visaCalled = true;
            const ViStatus status = viRead(instrument, buffer + keptCount, count - keptCount, &retCount);
            // Never trust a count beyond the buffer VISA was given.
            retCount = keptCount + std::min(retCount, count - keptCount);
            if (status < VI_SUCCESS) {
                logVisaFailure("viRead", instrument, status);
                if (retCount > 0)
                    keptbytes::keep(
                        this, instrument, m_instrument,
                        QByteArray(reinterpret_cast<const char *>(buffer), static_cast<ArraySize>(retCount)));
                return -1;
            }
            keepSmallReply(m_readBuffer, buffer, static_cast<ArraySize>(retCount));
        } else {
            // A large read lands in the array that keeps it: no copy when
            // it fills, and a right-sized copy when it does not.
            if (keptCount > 0)
                std::memcpy(block.data(), kept.constData(), keptCount);
            visaCalled = true;
            const ViStatus status = viRead(instrument, reinterpret_cast<ViPBuf>(block.data()) + keptCount,
                                           count - keptCount, &retCount);
            retCount = keptCount + std::min(retCount, count - keptCount);
            if (status < VI_SUCCESS) {
                logVisaFailure("viRead", instrument, status);
                if (retCount > 0)
                    keptbytes::keep(this, instrument, m_instrument,
                                    rightSized(std::move(block), static_cast<ArraySize>(retCount)));
                return -1;
            }
            if (retCount == count)
                m_readBuffer = std::move(block);
            else
                m_readBuffer = rightSized(std::move(block), static_cast<ArraySize>(retCount));
        }
    } catch (const std::bad_alloc &) {
        // Before viRead nothing was handed out, so the kept bytes stay for
        // the next read. After it, keeping them without what followed them
        // would splice a reply.
        if (!visaCalled && keptCount > 0) {
            try {
                keptbytes::keep(this, instrument, m_instrument, kept);
            } catch (const std::bad_alloc &) {
            }
        }
        return -1;
    }
    if (retCount == 0)
        return 0;
    data = m_readBuffer;
    return static_cast<int>(retCount);
}

QByteArray VISAComm::pendingData() const
{
    return keptbytes::peek(this, m_instrument);
}

int VISAComm::readData(const QByteArray &cmd, QByteArray &reply)
{
    if (!write(cmd))
        return -1;
    return read(reply, 255);
}
