// SPDX-License-Identifier: MIT
// Events on a serial session. The session knows the standard's serial
// event types by name but raises none of them, so no mechanism can be
// enabled: enabling says VI_ERROR_NSUP_MECH, and disabling, discarding and
// waiting answer as for events that are not enabled. That is what lets a
// client switch every event off before it closes a session.
#include "findlists.h"
#include "guardedcall.h"

#include <visa.h>

using visacomm::visa::guarded;
using visacomm::visa::SessionTable;

namespace {

constexpr ViUInt16 AllMechanisms = VI_QUEUE | VI_HNDLR | VI_SUSPEND_HNDLR;

bool isInstrumentEvent(ViEventType type)
{
    switch (type) {
    case VI_EVENT_IO_COMPLETION:
    case VI_EVENT_SERVICE_REQ:
    case VI_EVENT_EXCEPTION:
    case VI_EVENT_ASRL_BREAK:
    case VI_EVENT_ASRL_CTS:
    case VI_EVENT_ASRL_DSR:
    case VI_EVENT_ASRL_DCD:
    case VI_EVENT_ASRL_RI:
    case VI_EVENT_ASRL_CHAR:
    case VI_EVENT_ASRL_TERMCHAR: return true;
    default: return false;
    }
}

// VI_SUCCESS when type names an event vi can have (allEnabled: or every
// enabled one), else why not.
ViStatus checkEvent(ViSession vi, ViEventType type, bool allEnabled)
{
    SessionTable &table = SessionTable::instance();
    const bool instrument = table.instrument(vi) != nullptr;
    if (!instrument && !table.isResourceManager(vi))
        return VI_ERROR_INV_OBJECT;
    if (allEnabled && type == VI_ALL_ENABLED_EVENTS)
        return VI_SUCCESS;
    if (type == VI_EVENT_EXCEPTION || (instrument && isInstrumentEvent(type)))
        return VI_SUCCESS;
    return VI_ERROR_INV_EVENT;
}

bool isMechanismMask(ViUInt16 mechanism)
{
    return mechanism == VI_ALL_MECH || (mechanism != 0 && !(mechanism & ~AllMechanisms));
}

// Disabling or discarding events that are never raised: nothing to undo,
// so the standard's "already so" success once the arguments check out.
ViStatus nothingToUndo(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViStatus alreadySo)
{
    return guarded(vi, [&] {
        const ViStatus status = checkEvent(vi, eventType, true);
        if (status < VI_SUCCESS)
            return status;
        return isMechanismMask(mechanism) ? alreadySo : VI_ERROR_INV_MECH;
    });
}

} // namespace

extern "C" {

ViStatus _VI_FUNC viEnableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism, ViEventFilter)
{
    return guarded(vi, [&] {
        const ViStatus status = checkEvent(vi, eventType, false);
        if (status < VI_SUCCESS)
            return status;
        if (mechanism != VI_QUEUE && mechanism != VI_HNDLR && mechanism != VI_SUSPEND_HNDLR
            && mechanism != (VI_QUEUE | VI_HNDLR) && mechanism != (VI_QUEUE | VI_SUSPEND_HNDLR))
            return VI_ERROR_INV_MECH;
        return VI_ERROR_NSUP_MECH;
    });
}

ViStatus _VI_FUNC viDisableEvent(ViSession vi, ViEventType eventType, ViUInt16 mechanism)
{
    return nothingToUndo(vi, eventType, mechanism, VI_SUCCESS_EVENT_DIS);
}

ViStatus _VI_FUNC viDiscardEvents(ViSession vi, ViEventType eventType, ViUInt16 mechanism)
{
    return nothingToUndo(vi, eventType, mechanism, VI_SUCCESS_QUEUE_EMPTY);
}

ViStatus _VI_FUNC viWaitOnEvent(ViSession vi, ViEventType inEventType, ViUInt32, ViPEventType outEventType,
                                ViPEvent outContext)
{
    if (outEventType)
        *outEventType = 0;
    if (outContext)
        *outContext = VI_NULL;
    return guarded(vi, [&] {
        const ViStatus status = checkEvent(vi, inEventType, true);
        return status < VI_SUCCESS ? status : VI_ERROR_NENABLED;
    });
}

ViStatus _VI_FUNC viInstallHandler(ViSession vi, ViEventType eventType, ViHndlr handler, ViAddr)
{
    return guarded(vi, [&] {
        const ViStatus status = checkEvent(vi, eventType, false);
        if (status < VI_SUCCESS)
            return status;
        return handler ? VI_ERROR_NSUP_MECH : VI_ERROR_INV_HNDLR_REF;
    });
}

ViStatus _VI_FUNC viUninstallHandler(ViSession vi, ViEventType eventType, ViHndlr, ViAddr)
{
    return guarded(vi, [&] {
        const ViStatus status = checkEvent(vi, eventType, false);
        // No handler was ever installed.
        return status < VI_SUCCESS ? status : VI_ERROR_INV_HNDLR_REF;
    });
}

} // extern "C"
