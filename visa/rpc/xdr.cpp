// SPDX-License-Identifier: MIT
#include "xdr.h"

namespace visacomm::visa {

// Converts between host values and XDR's big-endian units by shifting single bytes, so neither the
// host's byte order nor the alignment of the buffer matters. The writer appends to the caller's
// string; the reader moves an offset through bytes it does not own, and its signed, boolean and
// opaque gets all build on getUInt32.
void XdrWriter::putUInt32(std::uint32_t value)
{
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    m_out.append(bytes, sizeof bytes);
}

void XdrWriter::putOpaque(const void *bytes, std::size_t count)
{
    putUInt32(static_cast<std::uint32_t>(count));
    m_out.append(static_cast<const char *>(bytes), count);
    // Five bytes are followed by three zeros, 12 bytes in all with the length.
    m_out.append(xdrPadding(count), '\0');
}

bool XdrReader::getUInt32(std::uint32_t &value)
{
    if (m_failed || left() < 4)
        return fail();
    const auto *p = reinterpret_cast<const unsigned char *>(m_bytes + m_at);
    value = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    m_at += 4;
    return true;
}

bool XdrReader::getInt32(std::int32_t &value)
{
    std::uint32_t raw = 0;
    if (!getUInt32(raw))
        return false;
    value = static_cast<std::int32_t>(raw);
    return true;
}

bool XdrReader::getBool(bool &value)
{
    std::uint32_t raw = 0;
    if (!getUInt32(raw))
        return false;
    // Fails the whole reader, not just this get.
    if (raw > 1)
        return fail();
    value = raw == 1;
    return true;
}

bool XdrReader::getOpaque(std::size_t maxCount, const char *&bytes, std::size_t &count)
{
    std::uint32_t length = 0;
    if (!getUInt32(length))
        return false;
    // Compared before the padding is added, which could wrap a 32-bit size.
    if (length > maxCount || length > left() || xdrPadding(length) > left() - length)
        return fail();
    bytes = m_bytes + m_at;
    count = length;
    m_at += length + xdrPadding(length);
    return true;
}

bool XdrReader::skip(std::size_t count)
{
    // Comparing with what is left, instead of adding to the offset, keeps a huge count from
    // wrapping. No padding is added: the caller counts it in.
    if (m_failed || count > left())
        return fail();
    m_at += count;
    return true;
}

} // namespace visacomm::visa
