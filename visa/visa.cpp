// The VISA functions: each finds its session and hands the work on. No
// exception crosses into the caller.
#include "resourcename.h"
#include "sessiontable.h"

#include <visa.h>

#include <new>
#include <string>

using visalayer::InstrumentSession;
using visalayer::SessionTable;

namespace {

template<typename Call>
ViStatus guarded(Call call) noexcept
{
    try {
        return call();
    } catch (const std::bad_alloc &) {
        return VI_ERROR_ALLOC;
    } catch (...) {
        return VI_ERROR_SYSTEM_ERROR;
    }
}

// The status for a handle that is no instrument session.
ViStatus notAnInstrument(ViSession vi, ViStatus forManager = VI_ERROR_NSUP_OPER)
{
    return SessionTable::instance().isResourceManager(vi) ? forManager : VI_ERROR_INV_OBJECT;
}

} // namespace

extern "C" {

ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi)
{
    if (!vi)
        return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    return guarded([&] { return SessionTable::instance().openResourceManager(*vi); });
}

ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32, ViPSession vi)
{
    if (!vi)
        return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    return guarded([&] {
        SessionTable &table = SessionTable::instance();
        if (!table.isResourceManager(sesn))
            return VI_ERROR_INV_SESSION;
        if (mode & ~static_cast<ViAccessMode>(VI_EXCLUSIVE_LOCK | VI_SHARED_LOCK | VI_LOAD_CONFIG))
            return VI_ERROR_INV_ACC_MODE;
        std::string path;
        ViStatus status = visalayer::parseSerialResourceName(name, path);
        if (status < VI_SUCCESS)
            return status;
        std::shared_ptr<InstrumentSession> session;
        status = InstrumentSession::open(name, path, session);
        if (status < VI_SUCCESS)
            return status;
        return table.addInstrument(sesn, std::move(session), *vi);
    });
}

ViStatus _VI_FUNC viClose(ViObject vi)
{
    return guarded([&] { return SessionTable::instance().close(vi); });
}

ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value)
{
    return guarded([&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->setAttribute(attr, value) : notAnInstrument(vi, VI_ERROR_NSUP_ATTR);
    });
}

ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attr, void *value)
{
    return guarded([&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->getAttribute(attr, value) : notAnInstrument(vi, VI_ERROR_NSUP_ATTR);
    });
}

ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size)
{
    return guarded([&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->setBuffer(mask, size) : notAnInstrument(vi);
    });
}

ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount)
{
    ViUInt32 stored = 0;
    const ViStatus status = guarded([&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->read(buf, count, stored) : notAnInstrument(vi);
    });
    if (retCount)
        *retCount = stored;
    return status;
}

ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 count, ViPUInt32 retCount)
{
    ViUInt32 sent = 0;
    const ViStatus status = guarded([&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->write(buf, count, sent) : notAnInstrument(vi);
    });
    if (retCount)
        *retCount = sent;
    return status;
}

} // extern "C"
