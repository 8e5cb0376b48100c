// The VISA functions: each finds its session and hands the work on. No
// exception crosses into the caller.
#include "failurereason.h"
#include "resourcename.h"
#include "sessiontable.h"
#include "statusdescription.h"

#include <visa.h>

#include <cstdio>
#include <new>
#include <string>

using visalayer::InstrumentSession;
using visalayer::SessionTable;

namespace {

namespace failurereason = visalayer::failurereason;

// Runs one VISA call on vi: no exception leaves it, and a failure's reason
// is filed under vi for viStatusDesc.
template<typename Call>
ViStatus guarded(ViObject vi, Call call) noexcept
{
    failurereason::beginCall();
    ViStatus status;
    try {
        status = call();
    } catch (const std::bad_alloc &) {
        status = VI_ERROR_ALLOC;
    } catch (...) {
        status = VI_ERROR_SYSTEM_ERROR;
    }
    // The handlers above turn an exception into a status first, so thrown and returned failures
    // are both filed here. Errors are negative in VISA; a warning, such as the positive one for
    // closing VI_NULL, passes through unfiled.
    if (status < VI_SUCCESS)
        failurereason::endFailedCall(vi, status);
    return status;
}

// The status for a handle that is no instrument session.
ViStatus notAnInstrument(ViSession vi, ViStatus forManager = VI_ERROR_NSUP_OPER)
{
    // A handle closed since the caller's lookup is in the table no more, so it too gives
    // VI_ERROR_INV_OBJECT.
    return SessionTable::instance().isResourceManager(vi) ? forManager : VI_ERROR_INV_OBJECT;
}

} // namespace

extern "C" {

ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi)
{
    if (!vi)
        return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    // No session exists yet to file a failure under, hence VI_NULL.
    return guarded(VI_NULL, [&] { return SessionTable::instance().openResourceManager(*vi); });
}

ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32, ViPSession vi)
{
    if (!vi)
        return VI_ERROR_INV_PARAMETER;
    *vi = VI_NULL;
    return guarded(sesn, [&] {
        SessionTable &table = SessionTable::instance();
        // Checked before the port is opened, so a bad handle costs no device access. addInstrument
        // checks again under the table's lock, since the manager may be closed while the open
        // runs.
        if (!table.isResourceManager(sesn))
            return VI_ERROR_INV_SESSION;
        // Bits outside the three flags are refused: with flags 1, 2 and 4, mode 5 passes and mode
        // 8 does not.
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
    return guarded(vi, [&] { return SessionTable::instance().close(vi); });
}

ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value)
{
    return guarded(vi, [&] {
        // The shared pointer keeps the session object alive until this call returns, even if
        // viClose on another thread removes its entry meanwhile.
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->setAttribute(attr, value) : notAnInstrument(vi, VI_ERROR_NSUP_ATTR);
    });
}

ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attr, void *value)
{
    return guarded(vi, [&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->getAttribute(attr, value) : notAnInstrument(vi, VI_ERROR_NSUP_ATTR);
    });
}

ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size)
{
    return guarded(vi, [&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->setBuffer(mask, size) : notAnInstrument(vi);
    });
}

ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount)
{
    // Kept outside the guarded call so that the count reaches the caller on failure too; it is 0
    // when the handle names no instrument.
    ViUInt32 stored = 0;
    const ViStatus status = guarded(vi, [&] {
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
    const ViStatus status = guarded(vi, [&] {
        const auto session = SessionTable::instance().instrument(vi);
        return session ? session->write(buf, count, sent) : notAnInstrument(vi);
    });
    if (retCount)
        *retCount = sent;
    return status;
}

ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[])
{
    // This function does not run through guarded, so asking for a description files no failure of
    // its own.
    if (!desc)
        return VI_ERROR_USER_BUF;
    // The caller's buffer holds 256 characters; a long reason is cut short.
    constexpr std::size_t DescriptionSize = 256;
    std::size_t used = 0;
    const auto append = [&](const char *text) {
        // Stops at used == 255, which leaves desc[255] for the terminator; later appends then add
        // nothing.
        while (*text && used + 1 < DescriptionSize)
            desc[used++] = *text++;
        desc[used] = '\0';
    };
    desc[0] = '\0';
    const visalayer::StatusDescription *known = visalayer::describeStatus(status);
    if (known) {
        append(known->name);
        append(" (");
        append(known->text);
        append(")");
    } else {
        char unknown[32];
        // The cast to ViUInt32 stops sign extension where long has 64 bits: 0xBFFF0011 would
        // otherwise print as FFFFFFFFBFFF0011. At 17 characters, 8 digits and a terminator, the
        // text takes 26 of the 32 bytes.
        std::snprintf(unknown, sizeof unknown, "Unknown status 0x%08lX",
                      static_cast<unsigned long>(static_cast<ViUInt32>(status)));
        append(unknown);
    }
    char reason[DescriptionSize];
    // Looked up by both handle and status, and appended after whichever description was written
    // above.
    if (failurereason::reasonFor(vi, status, reason, sizeof reason)) {
        append(": ");
        append(reason);
    }
    // Even with the warning, desc holds usable text.
    return known ? VI_SUCCESS : VI_WARN_UNKNOWN_STATUS;
}

} // extern "C"
