#ifndef VISACOMM_LAYER_SESSIONTABLE_H
#define VISACOMM_LAYER_SESSIONTABLE_H

#include "instrumentsession.h"

#include <visa.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace visalayer {

// Every open session of the process. Handles count up and are never
// handed out twice, so a stale handle can only ever fail.
class SessionTable
{
public:
    static SessionTable &instance();

    ViStatus openResourceManager(ViSession &handle);
    // Files an instrument session under its resource manager; fails with
    // VI_ERROR_INV_SESSION when that manager is not (or no longer) open.
    ViStatus addInstrument(ViSession resourceManager, std::shared_ptr<InstrumentSession> session,
                           ViSession &handle);
    bool isResourceManager(ViSession handle);
    // Null for a handle that is not an open instrument session.
    std::shared_ptr<InstrumentSession> instrument(ViSession handle);
    // Closing a resource manager closes every session opened through it.
    ViStatus close(ViSession handle);

    // A handle no session will ever have, for an object kept elsewhere
    // (a find list).
    ViStatus reserveHandle(ViSession &handle);

private:
    struct Entry
    {
        ViSession resourceManager = VI_NULL; // VI_NULL for a manager itself
        std::shared_ptr<InstrumentSession> session;
    };

    ViStatus newHandle(ViSession &handle);

    std::mutex m_mutex;
    ViSession m_lastHandle = VI_NULL;
    std::unordered_map<ViSession, Entry> m_entries;
};

} // namespace visalayer

#endif
