// SPDX-License-Identifier: MIT
#include "findlists.h"

#include "sessiontable.h"

namespace visacomm::visa {

// Keeps each list as a vector of names with a cursor, in one map behind one mutex: add stores it,
// next moves the cursor, and close or closeAllOf erases it.
FindLists &FindLists::instance()
{
    static FindLists *lists = new FindLists; // never destroyed, as the session table
    return *lists;
}

ViStatus FindLists::add(ViSession resourceManager, std::vector<std::string> names, ViFindList &handle)
{
    const ViStatus status = SessionTable::instance().reserveHandle(handle);
    if (status < VI_SUCCESS)
        return status;
    // Taken only after the handle is reserved, so the session table is not called with this mutex
    // held.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lists.emplace(handle, List{resourceManager, std::move(names)});
    return VI_SUCCESS;
}

ViStatus FindLists::next(ViFindList handle, std::string &name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto list = m_lists.find(handle);
    if (list == m_lists.end())
        return VI_ERROR_INV_OBJECT;
    // The cursor starts at 1: three names yield names[1], names[2], then this error; an exhausted
    // list stays open until closed.
    if (list->second.next >= list->second.names.size())
        return VI_ERROR_RSRC_NFOUND;
    name = list->second.names[list->second.next++];
    return VI_SUCCESS;
}

bool FindLists::isFindList(ViObject handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lists.count(handle) != 0;
}

bool FindLists::close(ViObject handle)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lists.erase(handle) != 0;
}

void FindLists::closeAllOf(ViSession resourceManager)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Erasing invalidates the current iterator, so the walk continues from the one erase returns.
    for (auto it = m_lists.begin(); it != m_lists.end();)
        it = it->second.resourceManager == resourceManager ? m_lists.erase(it) : std::next(it);
}

} // namespace visacomm::visa
