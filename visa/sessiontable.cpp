#include "sessiontable.h"

#include <vector>

namespace visalayer {

SessionTable &SessionTable::instance()
{
    // Made on first use, never destroyed: nothing runs when the library
    // loads or unloads, and a late call during exit still finds the table.
    static SessionTable *table = new SessionTable;
    return *table;
}

ViStatus SessionTable::newHandle(ViSession &handle)
{
    // Past the last number there is none left that was never handed out.
    if (m_lastHandle == static_cast<ViSession>(-1))
        return VI_ERROR_ALLOC;
    handle = ++m_lastHandle;
    return VI_SUCCESS;
}

ViStatus SessionTable::openResourceManager(ViSession &handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const ViStatus status = newHandle(handle);
    if (status < VI_SUCCESS)
        return status;
    m_entries.emplace(handle, Entry{});
    return VI_SUCCESS;
}

ViStatus SessionTable::addInstrument(ViSession resourceManager,
                                     std::shared_ptr<InstrumentSession> session, ViSession &handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto manager = m_entries.find(resourceManager);
    if (manager == m_entries.end() || manager->second.session)
        return VI_ERROR_INV_SESSION;
    const ViStatus status = newHandle(handle);
    if (status < VI_SUCCESS)
        return status;
    m_entries.emplace(handle, Entry{resourceManager, std::move(session)});
    return VI_SUCCESS;
}

bool SessionTable::isResourceManager(ViSession handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_entries.find(handle);
    return entry != m_entries.end() && !entry->second.session;
}

std::shared_ptr<InstrumentSession> SessionTable::instrument(ViSession handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto entry = m_entries.find(handle);
    return entry == m_entries.end() ? nullptr : entry->second.session;
}

ViStatus SessionTable::close(ViSession handle)
{
    if (handle == VI_NULL)
        return VI_WARN_NULL_OBJECT;
    // Sessions are closed outside the lock: a port's close waits for the
    // call it wakes, and must not hold up every other session.
    std::vector<std::shared_ptr<InstrumentSession>> closing;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto entry = m_entries.find(handle);
        if (entry == m_entries.end())
            return VI_ERROR_INV_OBJECT;
        const bool manager = !entry->second.session;
        closing.push_back(std::move(entry->second.session));
        m_entries.erase(entry);
        if (manager) {
            for (auto it = m_entries.begin(); it != m_entries.end();) {
                if (it->second.resourceManager == handle) {
                    closing.push_back(std::move(it->second.session));
                    it = m_entries.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    for (const auto &session : closing) {
        if (session)
            session->close();
    }
    return VI_SUCCESS;
}

ViStatus SessionTable::reserveHandle(ViSession &handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return newHandle(handle);
}

} // namespace visalayer
