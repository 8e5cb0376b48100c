// SPDX-License-Identifier: MIT
// The operations a serial INSTR session does not have: register and
// memory access, GPIB, VXI and USB control, triggers mapped between lines,
// asynchronous and file transfers, formatted-I/O buffers. Each answers the
// standard's VI_ERROR_NSUP_OPER on an open session and VI_ERROR_INV_OBJECT
// on anything else, so a client that looks every function up finds them
// all, and none can crash.
#include "guardedcall.h"

#include <visa.h>

namespace {

// Shared body of the ViStatus functions below. They leave their other parameters unnamed and pass
// on only the handle, so no pointer from the caller is followed and output arguments keep whatever
// they held before the call.
ViStatus notSupported(ViSession vi)
{
    // The table lookup runs inside guarded, as in visa_sessions.cpp, because these functions are
    // called through a C interface that an exception must not cross.
    return visacomm::visa::guarded(vi, [vi] {
        visacomm::visa::SessionTable &table = visacomm::visa::SessionTable::instance();
        // An instrument session or a resource manager counts as open. The find lists are not
        // asked, so a find list's handle gets VI_ERROR_INV_OBJECT here, though viGetAttribute
        // would recognise it and answer VI_ERROR_NSUP_ATTR.
        return table.instrument(vi) || table.isResourceManager(vi) ? VI_ERROR_NSUP_OPER : VI_ERROR_INV_OBJECT;
    });
}

} // namespace

extern "C" {

// The return count is not set to 0, unlike in viRead, which stores a count even when it fails. A
// caller has to test the status before using it.
ViStatus _VI_FUNC viBufRead(ViSession vi, ViPBuf, ViUInt32, ViPUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viBufWrite(ViSession vi, ViConstBuf, ViUInt32, ViPUInt32)
{
    return notSupported(vi);
}

// No job starts and no job id is stored, so the caller's buffer is free for reuse as soon as this
// returns.
ViStatus _VI_FUNC viReadAsync(ViSession vi, ViPBuf, ViUInt32, ViPJobId)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viWriteAsync(ViSession vi, ViConstBuf, ViUInt32, ViPJobId)
{
    return notSupported(vi);
}

// The file name is not looked at: no file is created or truncated, and a null name gets the same
// answer as a good one.
ViStatus _VI_FUNC viReadToFile(ViSession vi, ViConstString, ViUInt32, ViPUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viWriteFromFile(ViSession vi, ViConstString, ViUInt32, ViPUInt32)
{
    return notSupported(vi);
}

// The job id is not checked, so an open session gets VI_ERROR_NSUP_OPER and not
// VI_ERROR_INV_JOB_ID.
ViStatus _VI_FUNC viTerminate(ViSession vi, ViUInt16, ViJobId)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viAssertIntrSignal(ViSession vi, ViInt16, ViUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viAssertUtilSignal(ViSession vi, ViUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viGpibCommand(ViSession vi, ViConstBuf, ViUInt32, ViPUInt32)
{
    return notSupported(vi);
}

// viGpibControlREN is not among these GPIB stubs: visa_sessions.cpp defines it and passes it to
// the session. A second definition here would clash at link time.
ViStatus _VI_FUNC viGpibControlATN(ViSession vi, ViUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viGpibPassControl(ViSession vi, ViUInt16, ViUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viGpibSendIFC(ViSession vi)
{
    return notSupported(vi);
}

// The response is left unwritten, so a caller that ignores the status reads its own old value.
ViStatus _VI_FUNC viVxiCommandQuery(ViSession vi, ViUInt16, ViUInt32, ViPUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viUsbControlOut(ViSession vi, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViConstBuf)
{
    return notSupported(vi);
}

// Neither the buffer nor the returned count is touched, whatever length is asked for.
ViStatus _VI_FUNC viUsbControlIn(ViSession vi, ViInt16, ViInt16, ViUInt16, ViUInt16, ViUInt16, ViPBuf,
                                 ViPUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMapTrigger(ViSession vi, ViInt16, ViInt16, ViUInt16)
{
    return notSupported(vi);
}

// An open session gets the same answer whether or not viMapTrigger was called first, not
// VI_ERROR_TRIG_NMAPPED.
ViStatus _VI_FUNC viUnmapTrigger(ViSession vi, ViInt16, ViInt16)
{
    return notSupported(vi);
}

// The address output is not set. A caller that goes on regardless holds an indeterminate pointer,
// which the peek and poke functions below ignore.
ViStatus _VI_FUNC viMapAddress(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViBoolean, ViAddr, ViPAddr)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viUnmapAddress(ViSession vi)
{
    return notSupported(vi);
}

// No offset is stored, so there is never one from here to hand to viMemFree.
ViStatus _VI_FUNC viMemAlloc(ViSession vi, ViBusSize, ViPBusAddress)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMemFree(ViSession vi, ViBusAddress)
{
    return notSupported(vi);
}

// Spaces, widths and length go unchecked, so bad values do not change the answer.
ViStatus _VI_FUNC viMove(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress, ViUInt16,
                         ViBusSize)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveAsync(ViSession vi, ViUInt16, ViBusAddress, ViUInt16, ViUInt16, ViBusAddress,
                              ViUInt16, ViBusSize, ViPJobId)
{
    return notSupported(vi);
}

// The value pointer is not written. The same holds for the other viIn functions, in each width.
ViStatus _VI_FUNC viIn8(ViSession vi, ViUInt16, ViBusAddress, ViPUInt8)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viIn16(ViSession vi, ViUInt16, ViBusAddress, ViPUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viIn32(ViSession vi, ViUInt16, ViBusAddress, ViPUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viIn64(ViSession vi, ViUInt16, ViBusAddress, ViPUInt64)
{
    return notSupported(vi);
}

// The Ex forms differ from the plain ones only in the offset type: ViBusAddress64 has 64 bits in
// every build, while ViBusAddress has 32 in a 32-bit one.
ViStatus _VI_FUNC viIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt8)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViPUInt64)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viOut8(ViSession vi, ViUInt16, ViBusAddress, ViUInt8)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viOut16(ViSession vi, ViUInt16, ViBusAddress, ViUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viOut32(ViSession vi, ViUInt16, ViBusAddress, ViUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viOut64(ViSession vi, ViUInt16, ViBusAddress, ViUInt64)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt8)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViUInt64)
{
    return notSupported(vi);
}

// The block functions ignore the length as well, so a length of 0 is refused like any other and
// does not count as a transfer that succeeded.
ViStatus _VI_FUNC viMoveIn8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveIn16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveIn32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveIn64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveIn8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveIn16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveIn32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveIn64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveOut8(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt8)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveOut16(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveOut32(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveOut64(ViSession vi, ViUInt16, ViBusAddress, ViBusSize, ViAUInt64)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveOut8Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt8)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveOut16Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt16)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveOut32Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt32)
{
    return notSupported(vi);
}

ViStatus _VI_FUNC viMoveOut64Ex(ViSession vi, ViUInt16, ViBusAddress64, ViBusSize, ViAUInt64)
{
    return notSupported(vi);
}

// With no window ever mapped, an address given here points at nothing
// this library made; these leave it alone.
void _VI_FUNC viPeek8(ViSession, ViAddr, ViPUInt8)
{
}
// With a void return there is no status to report. The output variable keeps its old value, so a
// caller cannot tell from this call that nothing was read.
void _VI_FUNC viPeek16(ViSession, ViAddr, ViPUInt16)
{
}
void _VI_FUNC viPeek32(ViSession, ViAddr, ViPUInt32)
{
}
void _VI_FUNC viPeek64(ViSession, ViAddr, ViPUInt64)
{
}
// The value is dropped without a sign to the caller, even when the session handle is not valid.
void _VI_FUNC viPoke8(ViSession, ViAddr, ViUInt8)
{
}
void _VI_FUNC viPoke16(ViSession, ViAddr, ViUInt16)
{
}
void _VI_FUNC viPoke32(ViSession, ViAddr, ViUInt32)
{
}
void _VI_FUNC viPoke64(ViSession, ViAddr, ViUInt64)
{
}

} // extern "C"
