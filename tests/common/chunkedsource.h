// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_CHUNKEDSOURCE_H
#define VISACOMM_TESTS_CHUNKEDSOURCE_H

#include "receivebuffer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

// A byte source that hands out scripted chunks, a failure status where one
// is scripted, and a time-out once it has nothing left. It records how much
// each call asked for.
class ChunkedSource final : public visacomm::visa::ByteSource
{
public:
    void add(const std::string &bytes)
    {
        if (!bytes.empty())
            m_chunks.push_back({VI_SUCCESS, bytes});
    }
    void fail(ViStatus status) { m_chunks.push_back({status, std::string()}); }

    ViStatus receive(ViByte *buffer, std::size_t max, std::size_t &got,
                     const visacomm::visa::Deadline &) override
    {
        asked.push_back(max);
        got = 0;
        if (m_chunks.empty())
            return VI_ERROR_TMO;
        Chunk &chunk = m_chunks.front();
        if (chunk.status < VI_SUCCESS) {
            const ViStatus status = chunk.status;
            m_chunks.pop_front();
            return status;
        }
        got = std::min(max, chunk.bytes.size());
        std::memcpy(buffer, chunk.bytes.data(), got);
        chunk.bytes.erase(0, got);
        if (chunk.bytes.empty())
            m_chunks.pop_front();
        return VI_SUCCESS;
    }

    std::vector<std::size_t> asked;

private:
    struct Chunk
    {
        ViStatus status;
        std::string bytes;
    };
    std::deque<Chunk> m_chunks;
};

#endif
