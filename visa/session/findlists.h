// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_FINDLISTS_H
#define VISACOMM_VISA_FINDLISTS_H

#include <visa.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace visacomm::visa {

// The find lists viFindRsrc hands out: what is left of each, under a
// handle the session table numbers, so that no list shares a number with
// a session. Each belongs to a resource manager and goes with it.
class FindLists
{
public:
    static FindLists &instance();

    // Keeps the names after the first, which the caller returns itself.
    ViStatus add(ViSession resourceManager, std::vector<std::string> names, ViFindList &handle);
    // The next name; VI_ERROR_RSRC_NFOUND past the last, VI_ERROR_INV_OBJECT
    // for a handle that is no open find list.
    ViStatus next(ViFindList handle, std::string &name);
    bool isFindList(ViObject handle);
    // False when handle is no find list.
    bool close(ViObject handle);
    void closeAllOf(ViSession resourceManager);

private:
    struct List
    {
        ViSession resourceManager;
        std::vector<std::string> names;
        std::size_t next = 1;
    };

    std::mutex m_mutex;
    std::unordered_map<ViFindList, List> m_lists;
};

} // namespace visacomm::visa

#endif
