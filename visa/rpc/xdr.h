// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_XDR_H
#define VISACOMM_VISA_XDR_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace visacomm::visa {

// XDR, as ONC RPC carries it: every item big-endian in units of four
// bytes, opaque data and strings as a length, the bytes and zero padding.
class XdrWriter
{
public:
    explicit XdrWriter(std::string &out)
        : m_out(out)
    {
    }

    void putUInt32(std::uint32_t value);
    void putInt32(std::int32_t value) { putUInt32(static_cast<std::uint32_t>(value)); }
    void putBool(bool value) { putUInt32(value ? 1 : 0); }
    // Variable-length opaque data or a string: the length, the bytes, then
    // padding to a multiple of four.
    void putOpaque(const void *bytes, std::size_t count);
    void putString(const std::string &text) { putOpaque(text.data(), text.size()); }

private:
    std::string &m_out;
};

// Reads items out of one received record. Every get checks what is left
// before it reads, so a short or hostile record fails the get (false) and
// never reads past the end; once a get failed, every later one fails too.
class XdrReader
{
public:
    XdrReader(const char *bytes, std::size_t size)
        : m_bytes(bytes)
        , m_size(size)
    {
    }

    bool getUInt32(std::uint32_t &value);
    bool getInt32(std::int32_t &value);
    // Only 0 and 1 are booleans.
    bool getBool(bool &value);
    // Opaque data of at most maxCount bytes, left where it lies in the
    // record: bytes points into it. Its padding must be there.
    bool getOpaque(std::size_t maxCount, const char *&bytes, std::size_t &count);
    bool skip(std::size_t count);

    bool failed() const { return m_failed; }
    std::size_t left() const { return m_size - m_at; }

private:
    bool fail()
    {
        m_failed = true;
        return false;
    }

    const char *m_bytes;
    std::size_t m_size;
    std::size_t m_at = 0;
    bool m_failed = false;
};

// Bytes of padding after count bytes of opaque data.
constexpr std::size_t xdrPadding(std::size_t count)
{
    return (4 - count % 4) % 4;
}

} // namespace visacomm::visa

#endif
