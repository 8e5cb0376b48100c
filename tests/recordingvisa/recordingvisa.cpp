// SPDX-License-Identifier: MIT
#include "recordingvisa.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <set>

namespace recordingvisa {

namespace {

// Everything the recording VISA remembers between calls: the log, the scripted answers and the
// handles. The vi* functions append to the log and use up the scripts, while the control functions
// fill, read or clear them.
struct State
{
    std::vector<Call> calls;
    std::map<std::string, std::deque<ViStatus>> statuses;
    std::deque<ReadReply> reads;
    std::set<ViSession> open;
    // Entries stay after viClose; viGetAttribute checks that the session is open before it looks
    // here.
    std::map<ViSession, std::string> names; // what each instrument session was opened as
    ViSession lastHandle = 0x100;
};

State &state()
{
    static State s;
    return s;
}

// Takes the oldest scripted status for function, or gives VI_SUCCESS once its queue is empty.
ViStatus next(const std::string &function)
{
    auto &queue = state().statuses[function];
    if (queue.empty())
        return VI_SUCCESS;
    const ViStatus status = queue.front();
    queue.pop_front();
    return status;
}

// The reference points into the log's vector, so it holds only until the next call is recorded;
// callers finish filling in the entry before that.
Call &record(const std::string &function, ViSession session, std::vector<unsigned long long> values)
{
    Call call;
    call.function = function;
    call.session = session;
    call.values = std::move(values);
    state().calls.push_back(call);
    return state().calls.back();
}

// Steps before handing out, so the first handle is 0x110, the next 0x120, and none equals VI_NULL.
ViSession newHandle()
{
    state().lastHandle += 0x10;
    state().open.insert(state().lastHandle);
    return state().lastHandle;
}

} // namespace

// Handle numbering starts over too, so a handle kept from before a reset can equal a new one.
void reset()
{
    state() = State{};
}

void forgetCalls()
{
    state().calls.clear();
    state().statuses.clear();
    state().reads.clear();
}

// A live view that grows with later calls and empties on reset or forgetCalls; callsTo gives a
// copy instead.
const std::vector<Call> &calls()
{
    return state().calls;
}

std::vector<Call> callsTo(const std::string &function)
{
    std::vector<Call> matching;
    std::copy_if(state().calls.begin(), state().calls.end(), std::back_inserter(matching),
                 [&](const Call &call) { return call.function == function; });
    return matching;
}

// The name must be spelled exactly as the function passes it to next(). viRead answers from
// scriptRead's queue, and viGetAttribute and viStatusDesc take no script.
void scriptStatus(const std::string &function, ViStatus status)
{
    state().statuses[function].push_back(status);
}

void scriptRead(const ReadReply &reply)
{
    state().reads.push_back(reply);
}

bool isOpen(ViSession session)
{
    return state().open.count(session) != 0;
}

} // namespace recordingvisa

using namespace recordingvisa;

extern "C" {

RECORDINGVISA_EXPORT ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi)
{
    record("viOpenDefaultRM", VI_NULL, {});
    const ViStatus status = next("viOpenDefaultRM");
    // A scripted warning still opens a session; after an error *vi is left untouched.
    if (status >= VI_SUCCESS)
        *vi = newHandle();
    return status;
}

RECORDINGVISA_EXPORT ViStatus _VI_FUNC viOpen(ViSession sesn, ViRsrc name, ViAccessMode mode,
                                              ViUInt32 timeout, ViPSession vi)
{
    Call &call = record("viOpen", sesn, {mode, timeout});
    call.nullBytes = name == nullptr;
    if (name)
        call.bytes = name;
    // Checked after recording but before next(): the refused call shows in the log, and its
    // scripted status stays queued for the next call on an open handle.
    if (!isOpen(sesn))
        return VI_ERROR_INV_OBJECT;
    const ViStatus status = next("viOpen");
    if (status >= VI_SUCCESS) {
        *vi = newHandle();
        state().names[*vi] = call.bytes;
    }
    return status;
}

RECORDINGVISA_EXPORT ViStatus _VI_FUNC viClose(ViObject vi)
{
    record("viClose", vi, {});
    if (vi == VI_NULL)
        return VI_WARN_NULL_OBJECT;
    // The handle goes before the script is asked, so even a scripted error leaves it closed, and a
    // second close gives VI_ERROR_INV_OBJECT.
    if (!state().open.erase(vi))
        return VI_ERROR_INV_OBJECT;
    return next("viClose");
}

RECORDINGVISA_EXPORT ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attr, ViAttrState value)
{
    record("viSetAttribute", vi, {attr, value});
    return isOpen(vi) ? next("viSetAttribute") : VI_ERROR_INV_OBJECT;
}

RECORDINGVISA_EXPORT ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size)
{
    record("viSetBuf", vi, {mask, size});
    return isOpen(vi) ? next("viSetBuf") : VI_ERROR_INV_OBJECT;
}

RECORDINGVISA_EXPORT ViStatus _VI_FUNC viWrite(ViSession vi, ViBuf buf, ViUInt32 count, ViPUInt32 retCount)
{
    Call &call = record("viWrite", vi, {count});
    call.nullBytes = buf == nullptr;
    // Copied by count, so zero bytes inside the data are kept.
    if (buf)
        call.bytes.assign(reinterpret_cast<const char *>(buf), count);
    if (!isOpen(vi))
        return VI_ERROR_INV_OBJECT;
    const ViStatus status = next("viWrite");
    // A scripted error reports 0 bytes sent, though the log still holds the data.
    if (retCount)
        *retCount = status >= VI_SUCCESS ? count : 0;
    return status;
}

RECORDINGVISA_EXPORT ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 count, ViPUInt32 retCount)
{
    record("viRead", vi, {count});
    if (!isOpen(vi))
        return VI_ERROR_INV_OBJECT;
    ReadReply reply;
    // ReadReply defaults to VI_SUCCESS, so the silent instrument's time-out has to be set here.
    reply.status = VI_ERROR_TMO;
    if (!state().reads.empty()) {
        reply = state().reads.front();
        state().reads.pop_front();
    }
    // A reply is used up whole: 10 scripted bytes read with a count of 4 store 4, and the other 6
    // are dropped. The status stays as scripted.
    const std::size_t stored = std::min<std::size_t>(reply.bytes.size(), count);
    if (stored)
        std::memcpy(buf, reply.bytes.data(), stored);
    // reportedCount lets a script claim a count other than the bytes really stored.
    if (retCount)
        *retCount = reply.reportedCount < 0 ? static_cast<ViUInt32>(stored)
                                            : static_cast<ViUInt32>(reply.reportedCount);
    return reply.status;
}

RECORDINGVISA_EXPORT ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attr, void *value)
{
    record("viGetAttribute", vi, {attr});
    if (!isOpen(vi))
        return VI_ERROR_INV_OBJECT;
    // Only sessions from viOpen have a name, so a resource manager handle is refused here.
    if (attr != VI_ATTR_RSRC_NAME || !state().names.count(vi))
        return VI_ERROR_INV_OBJECT;
    const std::string &name = state().names[vi];
    std::memcpy(value, name.c_str(), std::min<std::size_t>(name.size() + 1, 256));
    return VI_SUCCESS;
}

// A text that names the status and the session, so tests can tell where
// it came from.
RECORDINGVISA_EXPORT ViStatus _VI_FUNC viStatusDesc(ViObject vi, ViStatus status, ViChar desc[])
{
    record("viStatusDesc", vi, {static_cast<ViUInt32>(status)});
    // Going through ViUInt32 first stops a negative status from being sign-extended where long is
    // 64 bits: VI_ERROR_TMO prints as 0xBFFF0015.
    std::snprintf(desc, 256, "recorded status 0x%08lX on session 0x%lX",
                  static_cast<unsigned long>(static_cast<ViUInt32>(status)), static_cast<unsigned long>(vi));
    return VI_SUCCESS;
}

} // extern "C"
