// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_INSTRUMENTSESSION_H
#define VISACOMM_VISA_INSTRUMENTSESSION_H

#include "instrumentlink.h"
#include "sharedport.h"

#include <visa.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace visacomm::visa {

// One session on a resource: what the standard gives every session (the
// time-out, the termination character, the END settings, the I/O
// protocol, user data, locks), over a Link to the instrument of whatever
// kind. A serial port, and its receive queue, may be shared with the other
// sessions of the process on it; a socket session has a connection and a
// receive queue of its own, and shares only the locks with the others on
// the same resource.
// Safe to call from several threads; calls run one at a time, on the port
// one of any of its sessions at a time, but close() does not wait for a
// call to run out: it wakes it.
// Aligned to a cache line, and made in one block with its reference count,
// so that calls on different sessions never write to a shared line.
class alignas(64) InstrumentSession
{
    struct Made
    {
        explicit Made() = default;
    };

public:
    // A session over link, which a kind's factory made (SerialLink::open,
    // SocketLink::open) with the part it shares with the other sessions of
    // its resource.
    static void open(std::unique_ptr<Link> link, std::shared_ptr<SharedPort> shared,
                     std::shared_ptr<InstrumentSession> &session);

    // The session's lock for one call; calls run one at a time.
    using Hold = std::unique_lock<std::mutex>;
    // Taken only if no other call has it.
    Hold tryHold() { return Hold(m_mutex, std::try_to_lock); }
    Hold hold() { return Hold(m_mutex); }

    ViStatus setAttribute(ViAttr attribute, ViAttrState value);
    ViStatus getAttribute(ViAttr attribute, void *value);
    ViStatus setBuffer(ViUInt16 mask, ViUInt32 size);
    // Under a hold on this session.
    ViStatus read(const Hold &held, ViByte *buffer, ViUInt32 count, ViUInt32 &stored);
    ViStatus write(const Hold &held, const ViByte *bytes, ViUInt32 count, ViUInt32 &sent);
    ViStatus flush(ViUInt16 mask);
    // Both directions emptied, and the instrument cleared as the link can
    // (*CLS on a stream with the 488.2 string protocol).
    ViStatus clear();
    // As the link has them (*STB? and *TRG on a stream with the 488.2
    // string protocol), else VI_ERROR_NSUP_OPER.
    ViStatus readStatusByte(ViUInt16 &statusByte);
    ViStatus assertTrigger(ViUInt16 protocol);
    // viGpibControlREN: remote or local, where the link has them.
    ViStatus remoteLocal(ViUInt16 mode);
    // Waits up to timeoutMs for another session's lock on the port. The
    // link hears of this session's outermost exclusive lock, and may refuse
    // it.
    ViStatus lock(ViAccessMode type, ViUInt32 timeoutMs, const char *requestedKey, char *accessKey);
    ViStatus unlock();
    // Fails this session's call waiting on the port at once, then lets its
    // share of the port go, and the port (descriptor, lock, exclusive
    // mode) with the last session, before returning. Every later call
    // fails with VI_ERROR_INV_OBJECT.
    void close();

    // Only for open(), through std::make_shared.
    InstrumentSession(Made, std::unique_ptr<Link> link, std::shared_ptr<SharedPort> shared);

private:
    // The port for one call: another session's call ends first.
    class PortCall
    {
    public:
        PortCall() = default;
        PortCall(const PortCall &) = delete;
        PortCall &operator=(const PortCall &) = delete;
        ~PortCall()
        {
            if (m_shared)
                m_shared->endCall();
        }
        // guarded: an operation that the locks of other sessions keep out.
        // when: a Deadline, or the time-out in ms of a call that waits for
        // nothing but the port.
        template<typename When>
        ViStatus begin(InstrumentSession &session, const When &when, bool guarded = true)
        {
            const ViStatus status = session.m_shared->beginCall(&session, guarded, session.m_closing, when);
            if (status >= VI_SUCCESS && session.m_shared->takesTurns())
                m_shared = session.m_shared.get();
            return status;
        }

    private:
        SharedPort *m_shared = nullptr;
    };
    // What a read or a write checks before it begins: the caller's buffer,
    // the session still open, and the port's turn.
    ViStatus beginIo(const Hold &held, const void *bytes, ViUInt32 count, PortCall &call,
                     const Deadline &deadline);

    // What every read and write uses, on the first two cache lines.
    std::mutex m_mutex;
    std::unique_ptr<Link> m_link; // null once the session is closed
    std::shared_ptr<SharedPort> m_shared;
    std::atomic<bool> m_closing{false};
    ViUInt32 m_timeout = 2000;
    EndSettings m_ends;
    ViUInt16 m_ioProtocol = VI_PROT_NORMAL;
    bool m_dmaAllowed = false;
    ViUInt32 m_maxQueueLength = 50;
    ViUInt64 m_userData = 0;
    // The levels of exclusive lock this session holds: the link hears of
    // the first taken and the last let go.
    unsigned m_exclusiveLocks = 0;
};

} // namespace visacomm::visa

#endif
