// SPDX-License-Identifier: MIT
#include "keptbytes.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace keptbytes {
namespace {

struct Kept
{
    ViSession session = VI_NULL;
    QByteArray bytes;
};

struct Registry
{
    std::mutex lock;
    std::unordered_map<const VISAComm *, Kept> byObject;
    // Apart from the lock, so that reads on other threads that only look
    // at it do not share a cache line with a failing read's lock.
    alignas(64) std::atomic<std::size_t> size{0};
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

// Callers hold the lock.
void eraseLocked(Registry &r, const VISAComm *object)
{
    if (r.byObject.erase(object) != 0)
        r.size.store(r.byObject.size(), std::memory_order_relaxed);
}

} // namespace

QByteArray take(const VISAComm *object, ViSession session)
{
    Registry &r = registry();
    // Only this object's own failed reads add its entry, and they happened
    // before on this thread or before the object was handed to it.
    if (r.size.load(std::memory_order_relaxed) == 0)
        return QByteArray();
    std::lock_guard<std::mutex> held(r.lock);
    const auto found = r.byObject.find(object);
    if (found == r.byObject.end())
        return QByteArray();
    QByteArray bytes = found->second.session == session ? std::move(found->second.bytes) : QByteArray();
    r.byObject.erase(found);
    r.size.store(r.byObject.size(), std::memory_order_relaxed);
    return bytes;
}

QByteArray peek(const VISAComm *object, ViSession session)
{
    Registry &r = registry();
    if (r.size.load(std::memory_order_relaxed) == 0)
        return QByteArray();
    std::lock_guard<std::mutex> held(r.lock);
    const auto found = r.byObject.find(object);
    return found == r.byObject.end() || found->second.session != session ? QByteArray() : found->second.bytes;
}

void keep(const VISAComm *object, ViSession session, const ViSession &current, QByteArray bytes)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    if (session == VI_NULL || current != session || bytes.isEmpty()) {
        eraseLocked(r, object);
        return;
    }
    // Not operator[]: its std::piecewise_construct would be a unique
    // symbol the library exports, whatever the version script says.
    const auto found = r.byObject.find(object);
    if (found == r.byObject.end()) {
        r.byObject.emplace(object, Kept{session, std::move(bytes)});
    } else {
        found->second.session = session;
        found->second.bytes = std::move(bytes);
    }
    r.size.store(r.byObject.size(), std::memory_order_relaxed);
}

void forget(const VISAComm *object)
{
    Registry &r = registry();
    if (r.size.load(std::memory_order_relaxed) == 0)
        return;
    std::lock_guard<std::mutex> held(r.lock);
    eraseLocked(r, object);
}

void forgetAndReset(const VISAComm *object, ViSession &instrument, ViSession &manager)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    eraseLocked(r, object);
    instrument = VI_NULL;
    manager = VI_NULL;
}

} // namespace keptbytes
