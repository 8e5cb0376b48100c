// SPDX-License-Identifier: MIT
#include "sessionlock.h"

#include <atomic>
#include <cstring>
#include <unistd.h>

namespace visacomm::visa {

namespace {

constexpr std::size_t KeySize = 256;

std::string newKey()
{
    static std::atomic<unsigned long> counter{0};
    return "visacomm-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

} // namespace

ViStatus SessionLock::lock(ViAccessMode type, const char *requestedKey, char *accessKey)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (type == VI_EXCLUSIVE_LOCK) {
        ++m_exclusive;
        return m_exclusive > 1 ? VI_SUCCESS_NESTED_EXCLUSIVE : VI_SUCCESS;
    }
    if (type != VI_SHARED_LOCK)
        return VI_ERROR_INV_LOCK_TYPE;
    if (!accessKey)
        return VI_ERROR_INV_PARAMETER;
    if (requestedKey && (!*requestedKey || std::strlen(requestedKey) >= KeySize))
        return VI_ERROR_INV_ACCESS_KEY;
    if (m_shared > 0 && requestedKey && m_key != requestedKey)
        return VI_ERROR_INV_ACCESS_KEY;
    if (m_shared == 0)
        m_key = requestedKey ? std::string(requestedKey) : newKey();
    ++m_shared;
    std::memcpy(accessKey, m_key.c_str(), m_key.size() + 1);
    return m_shared > 1 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
}

ViStatus SessionLock::unlock()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_exclusive > 0) {
        --m_exclusive;
    } else if (m_shared > 0) {
        if (--m_shared == 0)
            m_key.clear();
    } else {
        return VI_ERROR_SESN_NLOCKED;
    }
    if (m_exclusive > 0)
        return VI_SUCCESS_NESTED_EXCLUSIVE;
    return m_shared > 0 ? VI_SUCCESS_NESTED_SHARED : VI_SUCCESS;
}

ViAccessMode SessionLock::state()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_exclusive > 0 ? VI_EXCLUSIVE_LOCK : m_shared > 0 ? VI_SHARED_LOCK : VI_NO_LOCK;
}

} // namespace visacomm::visa
