// SPDX-License-Identifier: MIT
#include "vxi11client.h"

#include "failurereason.h"
#include "vxi11errors.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace visacomm::visa {

namespace {

// Runs the client side of VXI-11 over two RPC channels. open() looks up the core port, makes the
// link and connects the abort channel; from then on the device calls carry the link's id over the
// core channel. Such a call asks usable() first, puts its arguments in the order the protocol
// fixes, lets call() or callWithin() send them and wait, then reads the reply, whose first field
// is the error code. When a reply is overdue, call() hands over to abortRunning(), which ends the
// work on the instrument so the link can go on. Two flags shut out later calls: m_lost, set where
// the link breaks, and m_interrupted, set by interrupt().
constexpr std::uint32_t CoreProgram = 0x0607AF;
constexpr std::uint32_t AbortProgram = 0x0607B0;
constexpr std::uint32_t ProgramVersion = 1;

// The values go on the wire as procedure numbers. The enum is unscoped with a 32-bit base, so its
// names pass without a cast where a std::uint32_t procedure is wanted, as in generic().
enum CoreProcedure : std::uint32_t {
    CreateLink = 10,
    DeviceWrite = 11,
    DeviceRead = 12,
    DeviceReadStb = 13,
    DeviceTrigger = 14,
    DeviceClear = 15,
    DeviceRemote = 16,
    DeviceLocal = 17,
    DeviceLock = 18,
    DeviceUnlock = 19,
    DestroyLink = 23
};
// A procedure of the abort program, numbered apart from the core ones, so it goes out on m_abort
// only.
constexpr std::uint32_t DeviceAbort = 1;

// Device_Flags.
constexpr std::uint32_t WaitLock = 0x1;
constexpr std::uint32_t EndFlag = 0x8;
constexpr std::uint32_t TermChrSet = 0x80;
// Device_ReadResp reasons; the count (1) the client tells by itself.
constexpr std::int32_t ReasonChr = 2;
// Reasons are bits and may come together: 6 is ReasonEnd with ReasonChr. read() therefore tests
// them with & and not with ==.
constexpr std::int32_t ReasonEnd = 4;

// A read asks for at most this much at a time, which bounds a reply: one
// that says it is larger is refused before any of it is kept.
constexpr std::uint32_t MaxReadRequest = 1024 * 1024;
// The extra 1024 bytes leave room for what surrounds the data in a full reply: 1048576 + 1024 =
// 1049600 bytes.
constexpr std::size_t MaxReplySize = MaxReadRequest + 1024;
// The abort channel carries Device_Error replies only.
constexpr std::size_t MaxAbortReplySize = 1024;
// Written pieces bounded as well, whatever the instrument offers.
constexpr std::uint32_t MaxWritePiece = 16 * 1024 * 1024;

// The time-out a call carries: what is left of the deadline.
ViUInt32 timeLeftMs(const Deadline &deadline)
{
    // No deadline travels as VI_TMO_INFINITE, which replyDeadline() recognises again, so the
    // instrument and the client both wait without end.
    if (deadline.infinite())
        return VI_TMO_INFINITE;
    return static_cast<ViUInt32>(deadline.pollTimeoutMs());
}

// The client's wait for a reply, the instrument's time-out and the grace.
Deadline replyDeadline(ViUInt32 waitMs)
{
    // Kept apart from the sum below: VI_TMO_INFINITE is 0xFFFFFFFF, and adding 1000 to it would
    // wrap round to 999 ms.
    if (waitMs == VI_TMO_INFINITE)
        return Deadline::never();
    // A call that gives the instrument 2000 ms waits 3000 ms here, so the instrument's own
    // time-out answer can still arrive.
    return Deadline::after(waitMs + Vxi11Client::ReplyGraceMs);
}

std::int32_t nextClientId()
{
    // One counter for every client in the process, atomic because links may be opened from several
    // threads at once. The first id given out is 1.
    static std::atomic<std::int32_t> last{0};
    return ++last;
}

} // namespace

// m_subject is built from the members, since host and device have been moved from by then. This
// relies on m_host and m_device being declared before m_subject in the class; members are
// initialised in that order, whatever the list here says.
Vxi11Client::Vxi11Client(std::string host, std::string device, std::unique_ptr<RpcChannel> core)
    : m_host(std::move(host))
    , m_device(std::move(device))
    , m_subject(m_host + "::" + m_device)
    , m_core(std::move(core))
{
}

// Works in stages that share one deadline: port lookup, core connection, create_link, abort
// connection. client is assigned only at the very end, so a failure at any stage leaves the
// caller's pointer as it was, and the half-open object goes away with its unique_ptr.
ViStatus Vxi11Client::open(const std::string &host, const std::string &device, const Deadline &deadline,
                           std::unique_ptr<Vxi11Client> &client, ViUInt16 portmapperPort,
                           const std::function<bool()> &abandoned)
{
    ViUInt16 corePort = 0;
    std::string address;
    ViStatus status = portmapperLookup(host, portmapperPort, CoreProgram, ProgramVersion,
                                       "the VXI-11 core program", deadline, corePort, address, abandoned);
    if (status < VI_SUCCESS)
        return status;
    std::unique_ptr<SocketPort> socket;
    // The address that answered, without a second lookup.
    status = SocketPort::open(address, corePort, deadline, socket, abandoned);
    if (status < VI_SUCCESS)
        return status;
    std::unique_ptr<Vxi11Client> opened(
        new Vxi11Client(host, device,
                        std::make_unique<RpcChannel>(std::move(socket), CoreProgram, ProgramVersion,
                                                     "the VXI-11 core program", MaxReplySize)));
    // create_link is sent and received directly and not through call(): there is no abort channel
    // yet to end it with, and the wait has to look at abandoned.
    RpcChannel &core = *opened->m_core;
    XdrWriter arguments(core.beginCall(CreateLink));
    arguments.putInt32(nextClientId());
    arguments.putBool(false); // lockDevice
    arguments.putUInt32(0);   // lock_timeout
    arguments.putString(device);
    XdrReader results(nullptr, 0);
    status = core.send(deadline);
    if (status >= VI_SUCCESS)
        status = core.receive(results, deadline, abandoned);
    if (status == VI_ERROR_TMO)
        return failurereason::fail(VI_ERROR_TMO, opened->m_subject.c_str(), "create_link: no answer in time");
    if (status < VI_SUCCESS)
        return status;
    std::int32_t error = 0, link = 0;
    std::uint32_t abortPort = 0, maxRecvSize = 0;
    if (!results.getInt32(error) || !results.getInt32(link) || !results.getUInt32(abortPort)
        || !results.getUInt32(maxRecvSize))
        return failurereason::fail(VI_ERROR_IO, opened->m_subject.c_str(), "create_link: a malformed reply");
    // m_linked is still false here, so the destructor sends no destroy_link for a link the
    // instrument never made.
    if (error != 0)
        return opened->deviceFailure("create_link", error);
    opened->m_link = link;
    opened->m_linked = true;
    opened->m_maxRecvSize = maxRecvSize;
    // From here on a failure lets the link go again, in what is left of the
    // open's time (an open given up on goes at once: the connection's end
    // lets the link go on the instrument), and keeps its own reason.
    const auto letGo = [&](ViStatus failure) {
        // The wait is the smaller of the time left and DestroyWaitMs: 300 ms left gives 300, an
        // endless deadline gives 1000.
        if (failure != VI_ERROR_ABORT) {
            const ViUInt32 left = deadline.infinite() ? VI_TMO_INFINITE : ViUInt32(deadline.pollTimeoutMs());
            opened->destroyLink(Deadline::after(std::min(left, DestroyWaitMs)));
        }
        // Cleared so that the destructor, which runs as soon as open() returns, does not send
        // destroy_link a second time.
        opened->m_linked = false;
        return failure;
    };
    // The reply carries the port in 32 bits. Without this check the cast below would cut 66560
    // down to 1024 and connect to another port.
    if (abortPort == 0 || abortPort > 0xFFFF)
        return letGo(
            failurereason::fail(VI_ERROR_IO, opened->m_subject.c_str(), "create_link: no abort channel"));
    status = SocketPort::open(address, static_cast<ViUInt16>(abortPort), deadline, socket, abandoned);
    if (status < VI_SUCCESS)
        return letGo(status);
    opened->m_abort = std::make_unique<RpcChannel>(std::move(socket), AbortProgram, ProgramVersion,
                                                   "the VXI-11 abort program", MaxAbortReplySize);
    client = std::move(opened);
    return VI_SUCCESS;
}

Vxi11Client::~Vxi11Client()
{
    // False where create_link failed or letGo() has already dealt with the link.
    if (m_linked)
        destroyLink(Deadline::after(DestroyWaitMs));
}

// Goes round call() on purpose: an unanswered destroy_link is neither aborted nor turned into a
// lost link, as nothing follows it. It is skipped where the core channel cannot be used any more,
// and in a forked child, whose parent still owns the link.
void Vxi11Client::destroyLink(const Deadline &deadline)
{
    if (m_lost || m_interrupted.load() || inherited())
        return;
    // Holds the failure reason already recorded while the calls below run, so it must live until
    // the function ends.
    const failurereason::KeepReason kept;
    XdrWriter arguments(m_core->beginCall(DestroyLink));
    arguments.putInt32(m_link);
    XdrReader results(nullptr, 0);
    if (m_core->send(deadline) >= VI_SUCCESS)
        static_cast<void>(m_core->receive(results, deadline));
}

// Expects the call to be begun on m_core with its arguments already written. Unlike call() it adds
// no grace and sends no device_abort.
ViStatus Vxi11Client::callWithin(const char *procedure, const Deadline &deadline, XdrReader &results)
{
    ViStatus status = m_core->send(deadline);
    if (status >= VI_SUCCESS)
        status = m_core->receive(results, deadline);
    // After interrupt() a time-out is passed on as it is, and the link is not marked lost on its
    // account.
    if (status == VI_ERROR_TMO && !m_interrupted.load())
        return lose(procedure, "no answer in time");
    if (status == VI_ERROR_CONN_LOST)
        m_lost = true;
    return status;
}

void Vxi11Client::interrupt()
{
    // The flag is set before the wake-up, so a call that wakes finds it set and does not take the
    // wake-up for a time-out or a lost link. m_lost is left alone here: it is not atomic and
    // belongs to the calling thread.
    m_interrupted.store(true);
    m_core->interrupt();
}

ViStatus Vxi11Client::usable() const
{
    // Asked before m_lost, so a closed session reports VI_ERROR_ABORT even if its link was lost as
    // well.
    if (m_interrupted.load())
        return failurereason::fail(VI_ERROR_ABORT, m_subject.c_str(), "the session was closed");
    // m_lost can be set while the core channel itself is intact, for example when the abort
    // channel failed in abortRunning(). Only a channel that is lost itself has a failure of its
    // own to repeat.
    if (m_lost)
        return m_core->lost()
            ? m_core->lostFailure()
            : failurereason::fail(VI_ERROR_CONN_LOST, m_subject.c_str(), "the link was lost");
    return VI_SUCCESS;
}

// Marks both the client and the core channel as lost, so no later call can take a late reply for
// its own. Returns the failure for the caller to pass on.
ViStatus Vxi11Client::lose(const char *procedure, const char *reason)
{
    m_lost = true;
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s", procedure, reason);
    return m_core->lose(text);
}

// vxi11Error() gives the status and wording for the code. A code that maps to VI_ERROR_CONN_LOST
// loses the link for good; after the others the link stays usable.
ViStatus Vxi11Client::deviceFailure(const char *procedure, std::int32_t code)
{
    const Vxi11Error error = vxi11Error(code);
    char text[160];
    std::snprintf(text, sizeof text, "%s: %s (VXI-11 error %d)", procedure, error.meaning,
                  static_cast<int>(code));
    if (error.status == VI_ERROR_CONN_LOST)
        return lose(procedure, "the instrument no longer knows the link (invalid link identifier)");
    return failurereason::fail(error.status, m_subject.c_str(), text);
}

// Sends the call the caller began on m_core. Success means only that a reply came: its error code
// is still unread in results, and the caller has to check it.
ViStatus Vxi11Client::call(const char *procedure, ViUInt32 waitMs, XdrReader &results)
{
    const Deadline deadline = replyDeadline(waitMs);
    ViStatus status = m_core->send(deadline);
    if (status >= VI_SUCCESS)
        status = m_core->receive(results, deadline);
    // Aborting makes sense only while a reply is still owed. After interrupt() nothing is aborted
    // from this branch.
    if (status == VI_ERROR_TMO && m_core->awaiting() && !m_interrupted.load())
        return m_abort ? abortRunning(procedure, results) : lose(procedure, "no answer in time");
    if (status == VI_ERROR_ABORT && m_core->awaiting() && m_abort) {
        // Closed while the instrument runs the call: told to stop, with no
        // wait for its answer, which no one is left to read.
        XdrWriter arguments(m_abort->beginCall(DeviceAbort));
        arguments.putInt32(m_link);
        static_cast<void>(m_abort->send(Deadline::after(AbortWaitMs)));
        return status;
    }
    if (status == VI_ERROR_CONN_LOST)
        m_lost = true;
    return status;
}

// Returns success when the call finished by itself just before the abort reached it, with results
// still at the start of the reply. A device_read that completes at that moment keeps its data.
ViStatus Vxi11Client::abortRunning(const char *procedure, XdrReader &results)
{
    const Deadline deadline = Deadline::after(AbortWaitMs);
    XdrWriter arguments(m_abort->beginCall(DeviceAbort));
    arguments.putInt32(m_link);
    // The core reply is what the abort is for, and the wait for it is the
    // one interrupt() wakes: the abort's own answer is taken afterwards if
    // it is there, else passed over as a late reply next time.
    ViStatus status = m_abort->send(deadline);
    if (status >= VI_SUCCESS)
        status = m_core->receive(results, deadline);
    // Checked before the status, so closing the session wins even if the core reply did arrive.
    if (m_interrupted.load())
        return failurereason::fail(VI_ERROR_ABORT, m_subject.c_str(), "the session was closed");
    if (status == VI_ERROR_TMO)
        return lose(procedure, "no answer in time, nor after device_abort");
    // Out of step or gone, either channel: the link is no more.
    if (status < VI_SUCCESS) {
        // Set here because usable() looks at m_lost, and a failure on the abort channel would not
        // show on the core channel.
        m_lost = true;
        return status;
    }
    XdrReader aborted(nullptr, 0);
    static_cast<void>(m_abort->receive(aborted, Deadline::after(0)));
    // A call that ended meanwhile answers as it ended.
    XdrReader peek = results;
    // Read through a copy, so results keeps its position and the caller can parse the reply from
    // the error code on.
    std::int32_t error = 0;
    if (peek.getInt32(error) && error == 23) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: still running at its deadline, ended by device_abort",
                      procedure);
        return failurereason::fail(VI_ERROR_TMO, m_subject.c_str(), text);
    }
    return VI_SUCCESS;
}

// Finishes calls whose reply holds nothing but an error code. results is a reference, so it is
// already filled by the call made in the argument list when this body runs.
ViStatus Vxi11Client::errorOnly(const char *procedure, XdrReader &results, ViStatus status)
{
    if (status < VI_SUCCESS)
        return status;
    std::int32_t error = 0;
    if (!results.getInt32(error))
        return lose(procedure, "a malformed reply");
    return error ? deviceFailure(procedure, error) : VI_SUCCESS;
}

ViStatus Vxi11Client::write(const ViByte *bytes, std::size_t count, bool end, std::size_t &sent,
                            const Deadline &deadline)
{
    sent = 0;
    ViStatus status = usable();
    if (status < VI_SUCCESS)
        return status;
    if (count == 0 && !end)
        return VI_SUCCESS; // nothing to say
    // An instrument that reports 0 is sent one byte at a time; a zero piece would never get
    // anywhere.
    const std::size_t pieceMax = std::clamp<std::uint32_t>(m_maxRecvSize, 1, MaxWritePiece);
    // The body runs at least once, so count 0 with end set sends one empty piece carrying END.
    // With a piece limit of 1024, 2500 bytes go as 1024, 1024 and 452, and only the last has END.
    do {
        const std::size_t piece = std::min(count - sent, pieceMax);
        const bool last = sent + piece == count;
        // Taken afresh for each piece from the same deadline, so many pieces do not add up to many
        // time-outs.
        const ViUInt32 ioTimeout = timeLeftMs(deadline);
        XdrWriter arguments(m_core->beginCall(DeviceWrite));
        arguments.putInt32(m_link);
        arguments.putUInt32(ioTimeout);
        arguments.putUInt32(0); // lock_timeout
        arguments.putUInt32(last && end ? EndFlag : 0);
        arguments.putOpaque(bytes + sent, piece);
        XdrReader results(nullptr, 0);
        status = call("device_write", ioTimeout, results);
        if (status < VI_SUCCESS)
            return status;
        std::int32_t error = 0;
        std::uint32_t size = 0;
        if (!results.getInt32(error) || !results.getUInt32(size))
            return lose("device_write", "a malformed reply");
        // Capped at piece, so a reply claiming more than was offered cannot push sent past count.
        // Added before the error check, so the caller learns what was taken even when the call
        // fails.
        sent += std::min<std::size_t>(size, piece);
        if (error)
            return deviceFailure("device_write", error);
        // What the instrument did not take goes again; none taken at all
        // would never end.
        if (size == 0 && piece != 0)
            return failurereason::fail(VI_ERROR_IO, m_subject.c_str(), "device_write: no byte taken");
    } while (sent < count);
    return VI_SUCCESS;
}

// Bytes that came before a failure stay in buffer and are counted in stored. A count of 0 succeeds
// without asking the instrument.
ViStatus Vxi11Client::read(ViByte *buffer, std::size_t count, int termChar, std::size_t &stored, ReadEnd &how,
                           const Deadline &deadline)
{
    stored = 0;
    how = ReadEnd::Count;
    ViStatus status = usable();
    if (status < VI_SUCCESS || count == 0)
        return status;
    while (stored < count) {
        // Never more than the room left in buffer. The same figure bounds the data accepted from
        // the reply, which keeps the copy below within buffer.
        const std::uint32_t request =
            static_cast<std::uint32_t>(std::min<std::size_t>(count - stored, MaxReadRequest));
        const ViUInt32 ioTimeout = timeLeftMs(deadline);
        XdrWriter arguments(m_core->beginCall(DeviceRead));
        arguments.putInt32(m_link);
        arguments.putUInt32(request);
        arguments.putUInt32(ioTimeout);
        arguments.putUInt32(0); // lock_timeout
        arguments.putUInt32(termChar >= 0 ? TermChrSet : 0);
        arguments.putUInt32(termChar >= 0 ? static_cast<std::uint32_t>(termChar) : 0);
        XdrReader results(nullptr, 0);
        status = call("device_read", ioTimeout, results);
        if (status < VI_SUCCESS)
            return status;
        std::int32_t error = 0, reason = 0;
        const char *data = nullptr;
        std::size_t size = 0;
        if (!results.getInt32(error) || !results.getInt32(reason) || !results.getOpaque(request, data, size))
            return lose("device_read", "a malformed reply");
        if (size)
            std::memcpy(buffer + stored, data, size);
        stored += size;
        if (error)
            return deviceFailure("device_read", error);
        // END is looked at first, so a reply with both reasons reports ReadEnd::End. With neither,
        // the loop asks again for the rest.
        if (reason & ReasonEnd) {
            how = ReadEnd::End;
            return VI_SUCCESS;
        }
        if (termChar >= 0 && (reason & ReasonChr)) {
            how = ReadEnd::TermChar;
            return VI_SUCCESS;
        }
        // An instrument that keeps answering with nothing, and no time-out
        // of its own, is not asked again past the deadline.
        if (size == 0 && deadline.expired())
            return failurereason::fail(VI_ERROR_TMO, m_subject.c_str(),
                                       "device_read: nothing came by the deadline");
    }
    how = ReadEnd::Count;
    return VI_SUCCESS;
}

// Sends the four common parameters and leaves the reply unread. Here lock_timeout comes before
// io_timeout, the reverse of device_write and device_read.
ViStatus Vxi11Client::generic(std::uint32_t procedure, const char *name, const Deadline &deadline,
                              XdrReader &results)
{
    const ViStatus status = usable();
    if (status < VI_SUCCESS)
        return status;
    const ViUInt32 ioTimeout = timeLeftMs(deadline);
    XdrWriter arguments(m_core->beginCall(procedure));
    arguments.putInt32(m_link);
    arguments.putUInt32(0); // flags
    arguments.putUInt32(0); // lock_timeout
    arguments.putUInt32(ioTimeout);
    return call(name, ioTimeout, results);
}

ViStatus Vxi11Client::readStatusByte(ViUInt8 &statusByte, const Deadline &deadline)
{
    statusByte = 0;
    XdrReader results(nullptr, 0);
    const ViStatus status = generic(DeviceReadStb, "device_readstb", deadline, results);
    if (status < VI_SUCCESS)
        return status;
    std::int32_t error = 0;
    std::uint32_t stb = 0;
    if (!results.getInt32(error) || !results.getUInt32(stb))
        return lose("device_readstb", "a malformed reply");
    if (error)
        return deviceFailure("device_readstb", error);
    // The reply carries the byte in 32 bits and only the low 8 are kept: 0x150 becomes 0x50.
    statusByte = static_cast<ViUInt8>(stb);
    return VI_SUCCESS;
}

// generic() does the sending and errorOnly() judges the outcome. clear(), remote() and local()
// follow the same pattern with their own procedure.
ViStatus Vxi11Client::trigger(const Deadline &deadline)
{
    XdrReader results(nullptr, 0);
    return errorOnly("device_trigger", results, generic(DeviceTrigger, "device_trigger", deadline, results));
}

ViStatus Vxi11Client::clear(const Deadline &deadline)
{
    XdrReader results(nullptr, 0);
    return errorOnly("device_clear", results, generic(DeviceClear, "device_clear", deadline, results));
}

ViStatus Vxi11Client::remote(const Deadline &deadline)
{
    XdrReader results(nullptr, 0);
    return errorOnly("device_remote", results, generic(DeviceRemote, "device_remote", deadline, results));
}

ViStatus Vxi11Client::local(const Deadline &deadline)
{
    XdrReader results(nullptr, 0);
    return errorOnly("device_local", results, generic(DeviceLocal, "device_local", deadline, results));
}

ViStatus Vxi11Client::lock(const Deadline &deadline)
{
    ViStatus status = usable();
    if (status < VI_SUCCESS)
        return status;
    // The time left goes out as lock_timeout, and also sets how long call() waits: with 5000 ms
    // left the client waits 6000 before it aborts.
    const ViUInt32 lockTimeout = timeLeftMs(deadline);
    XdrWriter arguments(m_core->beginCall(DeviceLock));
    arguments.putInt32(m_link);
    // Asks the instrument to wait for a lock held by another link; without the flag lock_timeout
    // would have no effect.
    arguments.putUInt32(WaitLock);
    arguments.putUInt32(lockTimeout);
    XdrReader results(nullptr, 0);
    return errorOnly("device_lock", results, call("device_lock", lockTimeout, results));
}

ViStatus Vxi11Client::unlock(const Deadline &deadline)
{
    ViStatus status = usable();
    if (status < VI_SUCCESS)
        return status;
    XdrWriter arguments(m_core->beginCall(DeviceUnlock));
    arguments.putInt32(m_link);
    XdrReader results(nullptr, 0);
    // device_unlock has no time-out field to tell the instrument when to stop, hence callWithin()
    // and the bare deadline.
    return errorOnly("device_unlock", results, callWithin("device_unlock", deadline, results));
}

} // namespace visacomm::visa
