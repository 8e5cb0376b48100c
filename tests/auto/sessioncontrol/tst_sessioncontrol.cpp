// SPDX-License-Identifier: MIT
// What a session does beyond reading and writing: flush and clear, the
// 488.2 string protocol's status byte and trigger, END on output, locks,
// events, and the attributes a client reads. A bare pseudo-terminal plays
// the instrument, so the test sees every byte the layer sends.
#include "peer.h"
#include "pendingcall.h"
#include "portwait.h"
#include "visacalls.h"

#include <visa.h>

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace visacalls;

namespace {

// A descriptor of the test's own on the port's device, holding the
// advisory lock as another process would; -1 if it could not.
int holdElsewhere(const QByteArray &resource)
{
    // Cuts the device path out of the resource name: 4 characters of "ASRL" in front and 7 of
    // "::INSTR" behind. "ASRL/dev/pts/5::INSTR" has 21 characters, so mid(4, 10) gives
    // "/dev/pts/5".
    const QByteArray path = resource.mid(4, resource.size() - 4 - 7); // ASRL...::INSTR
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_NONBLOCK
    // keeps the open from waiting for a carrier.
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // An flock lock belongs to the open file description, not to the process. That is why a second
    // open within this one process conflicts with the layer's own lock just as a foreign process
    // would. LOCK_NB reports a conflict at once instead of blocking the test.
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor: closing it is what releases the lock. A failed open comes
    // back as -1 from here too.
    return fd;
}

// One guarded (or unguarded) operation of a session, by name.
ViStatus operate(ViSession vi, const QByteArray &operation)
{
    // The names are the row names of exclusiveLockKeepsOtherSessionsOut_data(), so a row added
    // there needs its branch here.
    if (operation == "write")
        return send(vi, "x");
    // One byte is asked for, so a single "y" from the peer completes the read by count, without a
    // termination character.
    if (operation == "read")
        return receive(vi, 1).status;
    if (operation == "set baud")
        return viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 19200);
    // Unasserted is the state the line is in already, so the call changes nothing on the line when
    // it is let through.
    if (operation == "set break")
        return viSetAttribute(vi, VI_ATTR_ASRL_BREAK_STATE, VI_STATE_UNASSERTED);
    if (operation == "flush")
        return viFlush(vi, VI_IO_IN_BUF_DISCARD);
    if (operation == "set buffer")
        return viSetBuf(vi, VI_IO_IN_BUF, 8192);
    if (operation == "clear")
        return viClear(vi);
    if (operation == "trigger")
        return viAssertTrigger(vi, VI_TRIG_PROT_DEFAULT);
    if (operation == "status byte") {
        ViUInt16 statusByte = 0;
        return viReadSTB(vi, &statusByte);
    }
    if (operation == "get baud") {
        ViUInt32 baud = 0;
        return viGetAttribute(vi, VI_ATTR_ASRL_BAUD, &baud);
    }
    if (operation == "set time-out")
        return viSetAttribute(vi, VI_ATTR_TMO_VALUE, 100);
    // Reached by a name without a branch. The value is neither VI_SUCCESS nor
    // VI_ERROR_RSRC_LOCKED, so a mistyped row fails its first comparison instead of passing
    // unnoticed.
    return VI_ERROR_SYSTEM_ERROR;
}

// A viLock of vi on a thread of its own, started; its result outlives
// the test should it never return.
std::shared_ptr<PendingCall> lockAside(ViSession vi, ViAccessMode type, ViUInt32 timeout,
                                       const char *requestedKey = VI_NULL)
{
    // The thread and the caller share ownership. A test that fails and returns early leaves the
    // detached thread a valid object to write its result to.
    auto call = std::make_shared<PendingCall>();
    // The requested key is captured as a bare pointer, so it must outlive the thread. The callers
    // pass string literals or VI_NULL.
    std::thread([call, vi, type, timeout, requestedKey] {
        // Stored before started is set, since waitsAside() uses the task id as soon as it sees
        // started.
        call->task = currentThreadId();
        call->started = true;
        // The key the lock returns goes to a buffer on the thread's own stack, not to one of the
        // test that may be gone by then. Callers of lockAside() do not get to see it.
        ViChar key[256] = "";
        // The status is stored before done is set: whoever sees done may read the status.
        call->status = viLock(vi, type, timeout, requestedKey, key);
        call->done = true;
    }).detach();
    return call;
}

// Whether call waits for another session now, as the kernel tells.
bool waitsAside(const PendingCall &call)
{
    // The order of the checks matters: the task id means something only after started, and a
    // finished call is ruled out before the kernel is asked about its thread.
    return call.started && !call.done && waitsForAnotherSession(call.task);
}

} // namespace

// Qt Test runs init() before and cleanup() after each data row, so every row has a fresh
// pseudo-terminal, resource manager and session. A slot ending in _data only fills the table for
// the slot of the same name. Tests may close, replace or leave open what they like, as cleanup()
// goes by the manager and not by the single sessions.
class tst_SessionControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void waitingInputAfterFlushClearOrSetBuf_data();
    void waitingInputAfterFlushClearOrSetBuf();
    void setBufKeepsWhatArrivedAfterOpen();
    void flushOfTheTransmitSide_data();
    void flushOfTheTransmitSide();
    void badFlushMasks_data();
    void badFlushMasks();
    void protocol488_data();
    void protocol488();
    void endOnOutput_data();
    void endOnOutput();
    void suppressEndLeavesTheTerminationCharacter();
    void endOnInputByTheLastBit_data();
    void endOnInputByTheLastBit();
    void discardNull_data();
    void discardNull();
    void locks();
    void lockOnOpen_data();
    void lockOnOpen();
    void lockOnOpenWaitsForTheHolder();
    void lockOnOpenEndsWhenItsManagerCloses_data();
    void lockOnOpenEndsWhenItsManagerCloses();
    void exclusiveLockKeepsOtherSessionsOut_data();
    void exclusiveLockKeepsOtherSessionsOut();
    void lockWaitsForTheHolder();
    void sharedLockAdmitsItsKeyAlone();
    void closeReleasesLocksAndWakesWaiters();
    void holdersRequestPassesThoseWhoWait_data();
    void holdersRequestPassesThoseWhoWait();
    void upgradeWaitsForTheOtherSharers_data();
    void upgradeWaitsForTheOtherSharers();
    void twoUpgradesEndAtTheirTimeOuts();
    void holdersReplySurvivesAnotherSessionsFlush_data();
    void holdersReplySurvivesAnotherSessionsFlush();
    void portAttributesBesideAnotherSessionsRead_data();
    void portAttributesBesideAnotherSessionsRead();
    void lockOnOpenOfALockedPort();
    void events_data();
    void events();
    void attributesAClientReads_data();
    void attributesAClientReads();
    void attributesOfTheSession_data();
    void attributesOfTheSession();
    void userDataIsEachSessionsOwn();
    void suspendedTransmissionHoldsWrites();
    void unsupportedOperations();

private:
    // The far end of the port. It has to outlive the sessions on it, so cleanup() drops it after
    // closing the manager.
    std::unique_ptr<Peer> m_peer;
    // The manager under which the tests open their sessions; closing it closes them too. The one
    // exception is the separate manager of lockOnOpenEndsWhenItsManagerCloses().
    ViSession m_rm = VI_NULL;
    // The session under test, usually the one that holds the lock. Some tests close it and open it
    // anew, and set it to VI_NULL where the port must stay closed for a while.
    ViSession m_vi = VI_NULL;
};

void tst_SessionControl::init()
{
    m_peer.reset(new Peer);
    // A failed check in init() makes Qt Test skip the test function for this row, so the tests
    // need not check the peer or the session again.
    QVERIFY(!m_peer->resource().isEmpty());
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &m_vi), VI_SUCCESS);
    // Two seconds bound an ordinary read or write. Tests that expect a time-out set a shorter one,
    // and those that must be woken by something else set an infinite one.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 2000), VI_SUCCESS);
}

void tst_SessionControl::cleanup()
{
    // Closing the manager closes the sessions opened through it, which is why many tests leave
    // their second session open, and may return early while a lock is still held.
    viClose(m_rm);
    m_peer.reset();
}

// Each row names the call, its mask and whether the waiting input is gone afterwards. The mask of
// the viClear row is a filler, as that call takes none.
void tst_SessionControl::waitingInputAfterFlushClearOrSetBuf_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("emptied");
    QTest::newRow("VI_IO_IN_BUF_DISCARD") << QByteArray("flush") << int(VI_IO_IN_BUF_DISCARD) << true;
    QTest::newRow("VI_IO_IN_BUF") << QByteArray("flush") << int(VI_IO_IN_BUF) << true;
    // On a serial session the formatted read buffer's flush reaches the
    // receive buffer behind it.
    QTest::newRow("VI_READ_BUF") << QByteArray("flush") << int(VI_READ_BUF) << true;
    QTest::newRow("VI_READ_BUF_DISCARD") << QByteArray("flush") << int(VI_READ_BUF_DISCARD) << true;
    // The receive side is asked for twice here, through the formatted buffer and directly,
    // together with a harmless flush of the write side. The combination must be accepted and still
    // empty the input.
    QTest::newRow("with the formatted buffers")
        << QByteArray("flush") << int(VI_READ_BUF_DISCARD | VI_WRITE_BUF | VI_IO_IN_BUF) << true;
    QTest::newRow("both directions") << QByteArray("flush")
                                     << int(VI_IO_IN_BUF_DISCARD | VI_IO_OUT_BUF_DISCARD) << true;
    QTest::newRow("viClear") << QByteArray("clear") << 0 << true;
    // viSetBuf flushes the buffer it sizes, and only that one.
    QTest::newRow("viSetBuf receive") << QByteArray("setbuf") << int(VI_IO_IN_BUF) << true;
    QTest::newRow("viSetBuf both") << QByteArray("setbuf") << int(VI_IO_IN_BUF | VI_IO_OUT_BUF) << true;
    // The two rows with false are the counter-check: sizing the transmit buffer, or only the
    // formatted buffers, must leave the received bytes in place.
    QTest::newRow("viSetBuf transmit") << QByteArray("setbuf") << int(VI_IO_OUT_BUF) << false;
    QTest::newRow("viSetBuf formatted") << QByteArray("setbuf") << int(VI_READ_BUF | VI_WRITE_BUF) << false;
}

void tst_SessionControl::waitingInputAfterFlushClearOrSetBuf()
{
    QFETCH(QByteArray, call);
    QFETCH(int, mask);
    QFETCH(bool, emptied);
    // 6 + 7 + 6 = 19 bytes. Waiting for all of them before the read lets the layer fetch more than
    // the one line it hands out.
    m_peer->say("first\nsecond\nthird\n");
    QVERIFY(waitForPending(m_vi, 19));
    const Received first = receive(m_vi, 255); // the rest waits in the layer's buffer
    QCOMPARE(first.bytes, QByteArray("first\n"));
    m_peer->say("fourth\n"); // and this in the system's
    // 13 bytes are left of the first message ("second\n" and "third\n"), and "fourth\n" adds 7,
    // which makes 20.
    QVERIFY(waitForPending(m_vi, 20));
    ViStatus status = VI_SUCCESS;
    if (call == "clear")
        status = viClear(m_vi);
    else if (call == "setbuf")
        status = viSetBuf(m_vi, ViUInt16(mask), 1024);
    else
        status = viFlush(m_vi, ViUInt16(mask));
    QCOMPARE(status, VI_SUCCESS);
    // The attribute counts both places together, the layer's buffer and the system's queue. A
    // flush that reached only one of them would show here as 7 or 13 instead of 0.
    QCOMPARE(attribute32(m_vi, VI_ATTR_ASRL_AVAIL_NUM), emptied ? 0u : 20u);
    m_peer->say("fifth\n");
    // A line sent after the call tells the two outcomes apart by content: it comes first if the
    // input was emptied, otherwise the read goes on with "second\n" where the earlier one stopped.
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray(emptied ? "fifth\n" : "second\n"));
    // With the normal protocol nothing goes out: no *CLS, no break.
    QCOMPARE(m_peer->heard(1, 100), QByteArray());
}

// The open discarded what waited from before; what arrives after it,
// before the session asked anything, is no stale reply and survives the
// sizing of the receive buffer that follows an open.
void tst_SessionControl::setBufKeepsWhatArrivedAfterOpen()
{
    m_peer->say("hello\n");
    // The bytes must have arrived before viSetBuf is called. Otherwise they could come in after
    // it, and the test would pass whether or not the call had discarded anything.
    QVERIFY(waitForPending(m_vi, 6));
    QCOMPARE(viSetBuf(m_vi, VI_IO_IN_BUF, 1024), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("hello\n"));
}

// Plain flags send what is queued, the _DISCARD flags drop it. The last two rows mix one of each,
// to fix which of them wins.
void tst_SessionControl::flushOfTheTransmitSide_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("VI_IO_OUT_BUF sends") << int(VI_IO_OUT_BUF) << true;
    QTest::newRow("VI_WRITE_BUF sends") << int(VI_WRITE_BUF) << true;
    QTest::newRow("VI_IO_OUT_BUF_DISCARD drops") << int(VI_IO_OUT_BUF_DISCARD) << false;
    QTest::newRow("VI_WRITE_BUF_DISCARD drops") << int(VI_WRITE_BUF_DISCARD) << false;
    // The flag for the transmit buffer itself decides.
    QTest::newRow("VI_WRITE_BUF, VI_IO_OUT_BUF_DISCARD")
        << int(VI_WRITE_BUF | VI_IO_OUT_BUF_DISCARD) << false;
    QTest::newRow("VI_WRITE_BUF_DISCARD, VI_IO_OUT_BUF") << int(VI_WRITE_BUF_DISCARD | VI_IO_OUT_BUF) << true;
}

// A pseudo-terminal queues what the far end has not read yet (beyond the
// few KiB its line discipline takes at once); discarding the transmit
// queue drops that, flushing it drops nothing.
void tst_SessionControl::flushOfTheTransmitSide()
{
    QFETCH(int, mask);
    QFETCH(bool, delivered);
    const QByteArray block(10000, 'x');      // what a pseudo-terminal holds unread
    QCOMPARE(send(m_vi, block), VI_SUCCESS); // nobody reads meanwhile
    QCOMPARE(viFlush(m_vi, ViUInt16(mask)), VI_SUCCESS);
    // The limit is long where the whole block is expected, since the call can end as soon as 10000
    // bytes are there. After a discard that size is not reached, so the limit is spent in full and
    // kept short.
    const QByteArray heard = m_peer->heard(block.size(), delivered ? 10000 : 500);
    // The discarded case cannot ask for nothing at all, because the line discipline has taken some
    // bytes before the discard. Fewer than 5000 of the 10000 is the margin that tells a dropped
    // queue from a delivered one.
    if (delivered)
        QCOMPARE(heard.size(), block.size());
    else
        QVERIFY2(heard.size() < block.size() / 2, qPrintable(QString::number(heard.size())));
}

void tst_SessionControl::badFlushMasks_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("none") << 0;
    // The eight flags of viFlush take the bits 1 to 128, so 256 is the first one without a
    // meaning.
    QTest::newRow("unknown bit") << 256;
    // This row and the next three each ask for one buffer to be flushed and discarded at once,
    // which is a contradiction and so an invalid mask. Flags of different buffers may be mixed, as
    // flushOfTheTransmitSide_data() does.
    QTest::newRow("flush and discard the read buffer") << int(VI_READ_BUF | VI_READ_BUF_DISCARD);
    QTest::newRow("flush and discard the write buffer") << int(VI_WRITE_BUF | VI_WRITE_BUF_DISCARD);
    QTest::newRow("flush and discard the receive buffer") << int(VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD);
    QTest::newRow("flush and discard the transmit buffer") << int(VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD);
}

void tst_SessionControl::badFlushMasks()
{
    QFETCH(int, mask);
    m_peer->say("waiting\n");
    // With the 8 bytes known to be waiting, the read below proves that the mask was checked before
    // any buffer was touched. A partial flush would lose them even though the call reports an
    // error.
    QVERIFY(waitForPending(m_vi, 8));
    QCOMPARE(viFlush(m_vi, ViUInt16(mask)), VI_ERROR_INV_MASK);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("waiting\n")); // refused, so nothing flushed
}

void tst_SessionControl::protocol488_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("viClear") << QByteArray("clear") << QByteArray("*CLS\n");
    QTest::newRow("viReadSTB") << QByteArray("stb") << QByteArray("*STB?\n");
    QTest::newRow("viAssertTrigger") << QByteArray("trigger") << QByteArray("*TRG\n");
}

void tst_SessionControl::protocol488()
{
    QFETCH(QByteArray, operation);
    QFETCH(QByteArray, sent);
    // Runs the row's operation, first under the normal protocol and then under 488.2. Only
    // viReadSTB writes to statusByte; for the other two it stays 0.
    const auto run = [&](ViUInt16 *statusByte) {
        if (operation == "clear")
            return viClear(m_vi);
        if (operation == "stb")
            return viReadSTB(m_vi, statusByte);
        return viAssertTrigger(m_vi, VI_TRIG_PROT_DEFAULT);
    };
    ViUInt16 statusByte = 0;
    // The normal protocol has no such strings.
    if (operation != "clear") {
        // viClear is left out here since it succeeds under the normal protocol too, where it only
        // empties the buffers, as waitingInputAfterFlushClearOrSetBuf() shows.
        QCOMPARE(run(&statusByte), VI_ERROR_NSUP_OPER);
        QCOMPARE(m_peer->heard(1, 100), QByteArray());
    }
    // The protocol is an attribute of the session and is normal again in the next row, which gets
    // a new session from init().
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
    QCOMPARE(attribute16(m_vi, VI_ATTR_IO_PROT), ViUInt16(VI_PROT_4882_STRS));
    if (operation == "stb")
        m_peer->say("80\n"); // waits in the input until the query is read
    // viReadSTB sends its query and reads the answer within this one call, on this thread, so
    // nobody could answer in between. That is why the reply has to be queued beforehand. The text
    // "80" comes back as the number 80.
    QCOMPARE(run(&statusByte), VI_SUCCESS);
    QCOMPARE(m_peer->heard(sent.size()), sent);
    if (operation == "stb")
        QCOMPARE(statusByte, ViUInt16(80));
}

// For each END mode: the bytes the caller writes and those the peer must see, with
// VI_ATTR_SEND_END_EN on or off.
void tst_SessionControl::endOnOutput_data()
{
    QTest::addColumn<int>("endOut");
    QTest::addColumn<bool>("sendEnd");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QByteArray>("onTheLine");
    QTest::newRow("none") << int(VI_ASRL_END_NONE) << true << QByteArray("AB") << QByteArray("AB");
    QTest::newRow("termination character")
        << int(VI_ASRL_END_TERMCHAR) << true << QByteArray("AB") << QByteArray("AB\n");
    QTest::newRow("termination character, END off")
        << int(VI_ASRL_END_TERMCHAR) << false << QByteArray("AB") << QByteArray("AB");
    // The top bit marks the last byte and is cleared on those before it: 0xC1 goes out as 0x41,
    // 0x42 stays, and the final 0x43 becomes 0xC3.
    QTest::newRow("last bit") << int(VI_ASRL_END_LAST_BIT) << true << QByteArray("\xC1\x42\x43")
                              << QByteArray("\x41\x42\xC3");
    // With END off the bytes pass unchanged. The leading 0xC1 keeps its top bit, which shows that
    // the clearing is part of the END mode too.
    QTest::newRow("last bit, END off")
        << int(VI_ASRL_END_LAST_BIT) << false << QByteArray("\xC1\x42") << QByteArray("\xC1\x42");
    // A break is a state of the line and not a byte, so the peer must see the two written bytes
    // and nothing else.
    QTest::newRow("break") << int(VI_ASRL_END_BREAK) << true << QByteArray("AB") << QByteArray("AB");
}

void tst_SessionControl::endOnOutput()
{
    QFETCH(int, endOut);
    QFETCH(bool, sendEnd);
    QFETCH(QByteArray, written);
    QFETCH(QByteArray, onTheLine);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_OUT, ViAttrState(endOut)), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_SEND_END_EN, sendEnd ? VI_TRUE : VI_FALSE), VI_SUCCESS);
    // One millisecond instead of the initial 250 keeps the break row short. In the other rows it
    // has no effect.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_BREAK_LEN, 1), VI_SUCCESS);
    ViUInt32 sent = 0;
    // In the row with the termination character 3 bytes reach the line, yet the count must be 2: a
    // caller comparing it with its own length must not see more than it passed.
    QCOMPARE(send(m_vi, written, &sent), VI_SUCCESS);
    QCOMPARE(int(sent), written.size()); // the count is the caller's bytes only
    QCOMPARE(m_peer->heard(onTheLine.size()), onTheLine);
    // Catches a byte too many, such as a termination character sent although END is off; the
    // comparison before it asks only for the expected length.
    QCOMPARE(m_peer->heard(1, 50), QByteArray());
}

void tst_SessionControl::suppressEndLeavesTheTerminationCharacter()
{
    // By default a serial read ends at a line feed, as "first\n" does in the tests above. With END
    // suppressed the line feed is plain data, and a read of 255 bytes goes on until its time-out.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    m_peer->say("one\ntwo");
    Received r = receive(m_vi, 255);
    // The time-out is the expected end here, and it must still hand over the 7 bytes that had
    // arrived.
    QCOMPARE(r.status, VI_ERROR_TMO);
    QCOMPARE(r.bytes, QByteArray("one\ntwo"));
    // TERMCHAR_EN still ends a read on it, saying so.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    m_peer->say("three\nfour");
    r = receive(m_vi, 255);
    QCOMPARE(r.status, VI_SUCCESS_TERM_CHAR);
    QCOMPARE(r.bytes, QByteArray("three\n"));
}

// The bytes up to the one that ends the read are "first"; "rest" is what must still be waiting
// afterwards. An empty "rest" skips that second read.
void tst_SessionControl::endOnInputByTheLastBit_data()
{
    QTest::addColumn<bool>("termCharEnabled");
    QTest::addColumn<bool>("suppressEnd");
    QTest::addColumn<QByteArray>("arriving");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("rest");
    // 0xC3 is "C" with its top bit set and ends the read; the marker stays in the data. The
    // literal is split because "D" is a hexadecimal digit, which would otherwise be taken into the
    // escape before it.
    QTest::newRow("ends after the marked byte")
        << false << false
        << QByteArray("AB\xC3"
                      "D\x85")
        << int(VI_SUCCESS) << QByteArray("AB\xC3") << QByteArray("D\x85");
    QTest::newRow("a line feed is data") << false << false << QByteArray("A\nB\xC3") << int(VI_SUCCESS)
                                         << QByteArray("A\nB\xC3") << QByteArray();
    // Two ends are possible and the earlier one counts: the line feed at the second byte comes
    // before the marked byte at the fourth, and the status says which it was.
    QTest::newRow("termination character first")
        << true << false << QByteArray("A\nB\xC3") << int(VI_SUCCESS_TERM_CHAR) << QByteArray("A\n")
        << QByteArray("B\xC3");
    // 0x8A is a line feed, 0x0A, with the top bit set. It does not match the termination
    // character, so the read ends by END and reports VI_SUCCESS instead of VI_SUCCESS_TERM_CHAR.
    QTest::newRow("marked line feed is an END")
        << true << false
        << QByteArray("A\x8A"
                      "B\xC3")
        << int(VI_SUCCESS) << QByteArray("A\x8A") << QByteArray("B\xC3");
    // With END suppressed the marked byte in the middle ends nothing: the read takes the 3 bytes
    // and runs into its time-out.
    QTest::newRow("suppressed") << false << true
                                << QByteArray("A\xC1"
                                              "B")
                                << int(VI_ERROR_TMO)
                                << QByteArray("A\xC1"
                                              "B")
                                << QByteArray();
}

void tst_SessionControl::endOnInputByTheLastBit()
{
    QFETCH(bool, termCharEnabled);
    QFETCH(bool, suppressEnd);
    QFETCH(QByteArray, arriving);
    QFETCH(int, status);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, rest);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
    QCOMPARE(attribute16(m_vi, VI_ATTR_ASRL_END_IN), ViUInt16(VI_ASRL_END_LAST_BIT));
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, termCharEnabled ? VI_TRUE : VI_FALSE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_SUPPRESS_END_EN, suppressEnd ? VI_TRUE : VI_FALSE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    m_peer->say(arriving);
    // All bytes have to be there before the read starts, so that the point where it stops is
    // decided by the marker or the character and not by what happened to have arrived.
    QVERIFY(waitForPending(m_vi, ViUInt32(arriving.size())));
    const Received r = receive(m_vi, 255);
    QCOMPARE(int(r.status), status);
    QCOMPARE(r.bytes, first);
    if (!rest.isEmpty()) {
        // The rest is fetched by its exact count, with both other ways to end a read turned off,
        // so that a marked byte within it cannot cut the read short.
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
        QCOMPARE(receive(m_vi, ViUInt32(rest.size())).bytes, rest);
    }
}

// The NULs are dropped while reading: they neither reach the caller nor count towards the number
// of bytes asked for.
void tst_SessionControl::discardNull_data()
{
    QTest::addColumn<QByteArray>("arriving");
    QTest::addColumn<uint>("count");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("read");
    // Built by count because a C string would end at the NUL and give an empty array.
    const QByteArray nul(1, '\0');
    QTest::newRow("up to the line feed")
        << "A" + nul + "B" + nul + nul + "\nC" << 255u << int(VI_SUCCESS) << QByteArray("AB\n");
    // Seven bytes arrive, three are asked for. The NULs in between are skipped, so the read goes
    // on until A, B and C are kept, and ends by count with D unread.
    QTest::newRow("count of bytes kept")
        << nul + "A" + nul + "BC" + nul + "D" << 3u << int(VI_SUCCESS_MAX_CNT) << QByteArray("ABC");
    // Three NULs for a read of two bytes: had they counted, the read would have ended by count.
    // Instead nothing is kept and it waits until the time-out.
    QTest::newRow("only NULs, then the time-out")
        << nul + nul + nul << 2u << int(VI_ERROR_TMO) << QByteArray();
}

void tst_SessionControl::discardNull()
{
    QFETCH(QByteArray, arriving);
    QFETCH(uint, count);
    QFETCH(int, status);
    QFETCH(QByteArray, read);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_DISCARD_NULL, VI_TRUE), VI_SUCCESS);
    QCOMPARE(attribute16(m_vi, VI_ATTR_ASRL_DISCARD_NULL), ViUInt16(VI_TRUE));
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    m_peer->say(arriving);
    // The size includes the NULs, 7 in the first row for 3 bytes read. They still count as
    // pending, since they are dropped only when a read takes them.
    QVERIFY(waitForPending(m_vi, ViUInt32(arriving.size())));
    const Received r = receive(m_vi, count);
    QCOMPARE(int(r.status), status);
    QCOMPARE(r.bytes, read);
    // Off again, a NUL is data like any other byte.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_DISCARD_NULL, VI_FALSE), VI_SUCCESS);
    m_peer->say(QByteArray(1, '\0') + "\n");
    // Only the end is compared, because earlier bytes may come first: the first row leaves its "C"
    // unread, and the second its "D".
    QVERIFY(receive(m_vi, 255).bytes.endsWith(QByteArray(1, '\0') + "\n"));
}

// One session takes both kinds of lock, two levels each, and gives them back. The status of each
// call tells what is still held, so the sequence below is also a check of the two counters.
void tst_SessionControl::locks()
{
    // 99 is no lock mode, so a failed query cannot be mistaken for a state. The comparisons below
    // would then fail.
    const auto state = [this] {
        ViAccessMode mode = 99;
        return viGetAttribute(m_vi, VI_ATTR_RSRC_LOCK_STATE, &mode) == VI_SUCCESS ? mode : 99;
    };
    ViChar key[256] = "";
    QCOMPARE(viUnlock(m_vi), VI_ERROR_SESN_NLOCKED);
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);
    QCOMPARE(state(), ViAccessMode(VI_EXCLUSIVE_LOCK));
    // The first shared lock beside the session's own exclusive one is a plain success and not a
    // nested one: each kind has its own count. The key asked for is handed back.
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
    QCOMPARE(QByteArray(key), QByteArray("bench"));
    // A session that holds the shared lock can only repeat it under the same key. Without a key,
    // as in the next call, it nests and is told the key in use.
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, "other", key), VI_ERROR_INV_ACCESS_KEY);
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS_NESTED_SHARED);
    QCOMPARE(QByteArray(key), QByteArray("bench"));
    // Now 2 exclusive and 2 shared levels are held, and unlocking takes the exclusive ones first.
    // The statuses name what is left: exclusive (1 and 2), shared (0 and 2), shared (0 and 1),
    // then nothing. A fifth call is refused.
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS_NESTED_EXCLUSIVE);
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS_NESTED_SHARED); // exclusive gone, shared twice
    QCOMPARE(state(), ViAccessMode(VI_SHARED_LOCK));
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS_NESTED_SHARED);
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    QCOMPARE(state(), ViAccessMode(VI_NO_LOCK));
    QCOMPARE(viUnlock(m_vi), VI_ERROR_SESN_NLOCKED);
    // A key of the library's own making, different each time.
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS);
    const QByteArray made = key;
    QVERIFY(!made.isEmpty());
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, VI_NULL, key), VI_SUCCESS);
    // Were the made key repeated, a session that had kept an old one could join a later lock it
    // was not told about.
    QVERIFY(QByteArray(key) != made);
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    // The type 3 is neither exclusive (1) nor shared (2).
    QCOMPARE(viLock(m_vi, 3, 0, VI_NULL, key), VI_ERROR_INV_LOCK_TYPE);
    // An empty key is not the same as none: VI_NULL asks for a made key, "" is refused.
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, "", key), VI_ERROR_INV_ACCESS_KEY);
    // A handle that was not opened, made by adding to a real one; other tests use the same trick.
    QCOMPARE(viLock(m_rm + 1000, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_ERROR_INV_OBJECT);
}

void tst_SessionControl::lockOnOpen_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("state");
    QTest::newRow("exclusive") << int(VI_EXCLUSIVE_LOCK) << int(VI_EXCLUSIVE_LOCK);
    QTest::newRow("shared") << int(VI_SHARED_LOCK) << int(VI_SHARED_LOCK);
    // VI_LOAD_CONFIG is a flag of the same parameter but asks for no lock, so the session must
    // open without one.
    QTest::newRow("none, with load config") << int(VI_LOAD_CONFIG) << int(VI_NO_LOCK);
}

void tst_SessionControl::lockOnOpen()
{
    QFETCH(int, mode);
    QFETCH(int, state);
    // The session from init() is closed first, so the new one opens the port alone and the state
    // read below is due to its own access mode.
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), ViAccessMode(mode), 0, &m_vi), VI_SUCCESS);
    ViAccessMode held = 99;
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_RSRC_LOCK_STATE, &held), VI_SUCCESS);
    QCOMPARE(int(held), state);
}

void tst_SessionControl::lockOnOpenWaitsForTheHolder()
{
    // Held by another process (here, as one would, by a descriptor of the
    // test's own), the port is busy.
    const QByteArray name = m_peer->resource();
    // The open session has the port under the layer's own lock. Until it is closed,
    // holdElsewhere() could not get the advisory lock and would return -1.
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    m_vi = VI_NULL;
    const int holder = holdElsewhere(name);
    QVERIFY(holder >= 0);
    ViSession other = VI_NULL;
    // Without a lock, or past the open time-out, a port in use is busy.
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NO_LOCK, 5000, &other), VI_ERROR_RSRC_BUSY);
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(viOpen(m_rm, name.constData(), VI_EXCLUSIVE_LOCK, 100, &other), VI_ERROR_RSRC_BUSY);
    QVERIFY(timer.elapsed() >= 100);

    // With a lock asked for, the open waits until the holder lets go.
    std::thread letGo([&] {
        // The holder lets go after 200 ms. Below, a wait of 150 ms is enough, because the timer is
        // restarted only after this thread was made and may start a little behind it.
        QThread::msleep(200);
        ::close(holder);
    });
    timer.restart();
    // The minute is only an upper bound; the open should return as soon as the descriptor is
    // closed.
    const ViStatus opened = viOpen(m_rm, name.constData(), VI_EXCLUSIVE_LOCK, 60000, &other);
    const qint64 waited = timer.elapsed();
    // Joined before any comparison: a failing QCOMPARE returns from the function, and destroying a
    // std::thread that is still joinable ends the whole program.
    letGo.join();
    QCOMPARE(opened, VI_SUCCESS);
    QVERIFY(waited >= 150);
    ViAccessMode held = 99;
    QCOMPARE(viGetAttribute(other, VI_ATTR_RSRC_LOCK_STATE, &held), VI_SUCCESS);
    QCOMPARE(held, ViAccessMode(VI_EXCLUSIVE_LOCK));
    m_vi = other;
}

void tst_SessionControl::lockOnOpenEndsWhenItsManagerCloses_data()
{
    QTest::addColumn<bool>("otherProcess");
    QTest::newRow("another process holds the port") << true;
    QTest::newRow("another session holds a lock") << false;
}

void tst_SessionControl::lockOnOpenEndsWhenItsManagerCloses()
{
    // The port is held, and goes on being held: an open that waits for it
    // through a manager of its own ends when that manager is closed, long
    // before its time-out, and leaves the holder alone.
    QFETCH(bool, otherProcess);
    int holder = -1;
    if (otherProcess) {
        QCOMPARE(viClose(m_vi), VI_SUCCESS);
        m_vi = VI_NULL;
        // Works only because the session was closed above. In the other case the session stays
        // open and its own lock is what holds the open back.
        holder = holdElsewhere(m_peer->resource());
        QVERIFY(holder >= 0);
    } else {
        QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    }
    // A manager of its own, so that closing it ends the waiting open without touching m_vi, which
    // belongs to m_rm.
    ViSession rm = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);
    std::atomic<bool> done{false};
    std::atomic<ViStatus> opened{VI_SUCCESS};
    // Not atomic, and need not be: the opening thread writes it, and it is read only after that
    // thread was joined.
    QByteArray reason;
    std::thread opener([&] {
        ViSession other = VI_NULL;
        // Ten minutes, far beyond the 30 seconds waited below. An open that ended by its own
        // time-out could therefore not pass for one ended by the closed manager.
        opened = viOpen(rm, m_peer->resource().constData(), VI_EXCLUSIVE_LOCK, 600000, &other);
        reason = statusText(rm, opened); // the reason is the opening thread's
        done = true;
    });
    // Whether the open is already waiting or not yet begun, it ends the same.
    QThread::msleep(100);
    QCOMPARE(viClose(rm), VI_SUCCESS);
    QElapsedTimer sinceClose;
    sinceClose.start();
    // A plain loop and not QTRY_VERIFY, which would return on failure and leave the thread
    // unjoined.
    while (!done && sinceClose.elapsed() < 30000)
        QThread::msleep(10);
    // Kept before the holder lets go below, since after that the open may end for the wrong
    // reason.
    const bool endedWithItsManager = done;
    if (!endedWithItsManager) {
        // Let the open go on, so the thread can be joined.
        if (otherProcess)
            ::close(holder);
        else
            viUnlock(m_vi);
    }
    opener.join();
    QVERIFY(endedWithItsManager);
    QCOMPARE(opened.load(), VI_ERROR_INV_SESSION);
    QVERIFY2(reason.contains("the resource manager was closed"), reason.constData());
    if (otherProcess) {
        // The holder still holds the port.
        QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &m_vi), VI_ERROR_RSRC_BUSY);
        ::close(holder);
        // Once the descriptor is closed the port opens again at once, so the abandoned open has
        // left no lock of its own behind.
        QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &m_vi), VI_SUCCESS);
    } else {
        // The holder still holds its lock, and its session works.
        ViAccessMode state = VI_NO_LOCK;
        QCOMPARE(viGetAttribute(m_vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
        QCOMPARE(state, ViAccessMode(VI_EXCLUSIVE_LOCK));
        QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    }
}

// Guarded operations touch the port and must wait for the lock; the two others only read a setting
// or change the session's own and must pass.
void tst_SessionControl::exclusiveLockKeepsOtherSessionsOut_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<bool>("guarded");
    for (const char *guarded :
         {"write", "read", "set baud", "set break", "flush", "set buffer", "clear", "trigger", "status byte"})
        QTest::newRow(guarded) << QByteArray(guarded) << true;
    QTest::newRow("get baud") << QByteArray("get baud") << false;
    QTest::newRow("set time-out") << QByteArray("set time-out") << false;
}

void tst_SessionControl::exclusiveLockKeepsOtherSessionsOut()
{
    QFETCH(QByteArray, operation);
    QFETCH(bool, guarded);
    ViSession other = VI_NULL;
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &other), VI_SUCCESS);
    // The time an operation waits for a foreign lock is the time-out of the session that asks, so
    // it is set on the other session and not on the holder.
    QCOMPARE(viSetAttribute(other, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    // Under the normal protocol the trigger and the status byte are refused as unsupported, as
    // protocol488() shows. With 488.2 they get as far as the lock.
    QCOMPARE(viSetAttribute(other, VI_ATTR_IO_PROT, VI_PROT_4882_STRS), VI_SUCCESS);
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ViAccessMode state = 99;
    QCOMPARE(viGetAttribute(other, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    QCOMPARE(state, ViAccessMode(VI_EXCLUSIVE_LOCK)); // the resource's state
    if (operation == "read")
        m_peer->say("y"); // the read would succeed, were it let in

    QElapsedTimer timer;
    timer.start();
    const ViStatus status = operate(other, operation);
    if (!guarded) {
        QCOMPARE(status, VI_SUCCESS);
        // Returns with the lock still held and the other session open; cleanup() closes both.
        return;
    }
    QCOMPARE(status, VI_ERROR_RSRC_LOCKED);
    // 190 instead of 200 ms leaves room for rounding between the layer's clock and the timer of
    // the test.
    QVERIFY(timer.elapsed() >= 190); // after waiting its own time-out
    QVERIFY(statusText(other, status).contains("locked by another session"));
    // The holder goes on; once it lets go, the other session gets in.
    QCOMPARE(send(m_vi, "mine"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(4), QByteArray("mine"));
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    if (operation == "write") {
        QCOMPARE(operate(other, operation), VI_SUCCESS);
        QCOMPARE(m_peer->heard(1), QByteArray("x"));
    } else if (operation == "read") {
        // The "y" sent before the refused read is still there: a read kept out by the lock must
        // take nothing from the input.
        QCOMPARE(receive(other, 1).bytes, QByteArray("y"));
    } else {
        // Only the lock is judged here. Some operations still fail for other reasons, like the
        // status byte, for which the peer has no answer ready.
        QVERIFY(operate(other, operation) != VI_ERROR_RSRC_LOCKED);
    }
}

void tst_SessionControl::lockWaitsForTheHolder()
{
    ViSession other = VI_NULL;
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &other), VI_SUCCESS);
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ViChar key[256] = "";
    // A foreign exclusive lock bars both kinds of request, so each type is tried with a wait and
    // without one.
    for (const ViAccessMode type : {ViAccessMode(VI_EXCLUSIVE_LOCK), ViAccessMode(VI_SHARED_LOCK)}) {
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(viLock(other, type, 200, VI_NULL, key), VI_ERROR_TMO);
        QVERIFY(timer.elapsed() >= 190);
        // Asked without a wait, it is simply taken.
        QCOMPARE(viLock(other, type, VI_TMO_IMMEDIATE, VI_NULL, key), VI_ERROR_RSRC_LOCKED);
    }
    // A lock let go while another session waits for it is granted then.
    auto call = std::make_shared<PendingCall>();
    std::thread([call, other] {
        call->started = true;
        call->status = viLock(other, VI_EXCLUSIVE_LOCK, 600000, VI_NULL, VI_NULL);
        call->done = true;
    }).detach();
    // started tells only that the thread runs, not that viLock is already waiting. Either order
    // must end the same: the lock is granted on release, or at once if the unlock came first.
    QTRY_VERIFY(call->started);
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(call->done, 30000);
    QCOMPARE(call->status.load(), VI_SUCCESS);
    // Now the first session is the one kept out.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    // The roles are now swapped. The refused "x" must not reach the line, so the peer's next byte
    // has to be "y".
    QCOMPARE(send(m_vi, "x"), VI_ERROR_RSRC_LOCKED);
    QCOMPARE(send(other, "y"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(1), QByteArray("y"));
}

void tst_SessionControl::sharedLockAdmitsItsKeyAlone()
{
    const QByteArray name = m_peer->resource();
    ViSession second = VI_NULL;
    ViSession third = VI_NULL;
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NULL, 0, &second), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NULL, 0, &third), VI_SUCCESS);
    QCOMPARE(viSetAttribute(third, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ViChar key[256] = "";
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
    // The same key lets a second session share the lock, and both can write meanwhile.
    QCOMPARE(viLock(second, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
    QCOMPARE(QByteArray(key), QByteArray("bench"));
    QCOMPARE(send(m_vi, "a"), VI_SUCCESS);
    QCOMPARE(send(second, "b"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(2), QByteArray("ab"));
    // Without the key, or without a lock, a session is kept out.
    QCOMPARE(viLock(third, VI_SHARED_LOCK, 100, "other", key), VI_ERROR_TMO);
    QCOMPARE(viLock(third, VI_SHARED_LOCK, 100, VI_NULL, key), VI_ERROR_TMO);
    QCOMPARE(viLock(third, VI_EXCLUSIVE_LOCK, 100, VI_NULL, VI_NULL), VI_ERROR_TMO);
    QCOMPARE(send(third, "c"), VI_ERROR_RSRC_LOCKED);
    // A holder of the shared lock is kept out of an exclusive one while
    // another holds the shared lock too.
    QCOMPARE(viLock(second, VI_EXCLUSIVE_LOCK, 100, VI_NULL, VI_NULL), VI_ERROR_TMO);
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    // After m_vi has let go, second is the only sharer and gets the exclusive lock without a wait.
    // It then holds one level of each kind, hence the two unlocks: the first leaves the shared
    // lock, the second nothing.
    QCOMPARE(viLock(second, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    QCOMPARE(viUnlock(second), VI_SUCCESS_NESTED_SHARED);
    QCOMPARE(viUnlock(second), VI_SUCCESS);
    QCOMPARE(send(third, "c"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(1), QByteArray("c"));
}

void tst_SessionControl::closeReleasesLocksAndWakesWaiters()
{
    const QByteArray name = m_peer->resource();
    ViSession holder = VI_NULL;
    ViSession writer = VI_NULL;
    ViSession locker = VI_NULL;
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NULL, 0, &holder), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NULL, 0, &writer), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NULL, 0, &locker), VI_SUCCESS);
    // With no time-out the write can only end because the lock is released, not because it gave
    // up.
    QCOMPARE(viSetAttribute(writer, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    QCOMPARE(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    // The second level makes sure that closing drops the whole lock; releasing one level only
    // would leave the writer waiting.
    QCOMPARE(viLock(holder, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS_NESTED_EXCLUSIVE);

    // A session waiting for a lock ends its wait when it is closed.
    auto locking = std::make_shared<PendingCall>();
    std::thread([locking, locker] {
        locking->started = true;
        locking->status = viLock(locker, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE, VI_NULL, VI_NULL);
        locking->done = true;
    }).detach();
    QTRY_VERIFY(locking->started);
    QCOMPARE(viClose(locker), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(locking->done, 30000);
    // Two results are right, depending on how far the thread got: VI_ERROR_ABORT if it was waiting
    // when the session closed, VI_ERROR_INV_OBJECT if viLock came after the close and found no
    // session.
    QVERIFY(locking->status == VI_ERROR_ABORT || locking->status == VI_ERROR_INV_OBJECT);

    // A write waiting for the holder's lock goes once the holder closes,
    // nested levels and all.
    auto writing = std::make_shared<PendingCall>();
    std::thread([writing, writer] {
        writing->started = true;
        writing->status = send(writer, "free");
        writing->done = true;
    }).detach();
    QTRY_VERIFY(writing->started);
    QCOMPARE(viClose(holder), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(writing->done, 30000);
    QCOMPARE(writing->status.load(), VI_SUCCESS);
    QCOMPARE(m_peer->heard(4), QByteArray("free"));
    ViAccessMode state = 99;
    QCOMPARE(viGetAttribute(writer, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    QCOMPARE(state, ViAccessMode(VI_NO_LOCK));
}

// Six rows: three pairs of held and asked locks, each asked with no wait and with an endless one.
// In each, only the session's own lock and the waiting request stand beside the new one.
void tst_SessionControl::holdersRequestPassesThoseWhoWait_data()
{
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("waited");
    QTest::addColumn<int>("asked");
    QTest::addColumn<ViUInt32>("timeout");
    const int shared = VI_SHARED_LOCK;
    const int exclusive = VI_EXCLUSIVE_LOCK;
    for (const ViUInt32 timeout : {ViUInt32(VI_TMO_IMMEDIATE), ViUInt32(VI_TMO_INFINITE)}) {
        const QByteArray wait = timeout == VI_TMO_INFINITE ? " for ever" : " at once";
        QTest::newRow("upgrade of a shared lock held alone" + wait)
            << shared << exclusive << exclusive << timeout;
        QTest::newRow("shared beside its exclusive, another waits for exclusive" + wait)
            << exclusive << exclusive << shared << timeout;
        QTest::newRow("shared beside its exclusive, another waits for shared" + wait)
            << exclusive << shared << shared << timeout;
    }
}

void tst_SessionControl::holdersRequestPassesThoseWhoWait()
{
    // Another session waits for the holder; the holder's own request, which
    // nothing else stands in the way of, is granted at once, with no wait
    // asked or with a wait for ever.
    QFETCH(int, held);
    QFETCH(int, waited);
    QFETCH(int, asked);
    QFETCH(ViUInt32, timeout);
    ViSession other = VI_NULL;
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &other), VI_SUCCESS);
    ViChar key[256] = "";
    QCOMPARE(viLock(m_vi, ViAccessMode(held), 0, "bench", key), VI_SUCCESS);
    const auto waiter = lockAside(other, ViAccessMode(waited), VI_TMO_INFINITE, "bench");
    // Asks the kernel until the other session really waits. Without this the holder's request
    // might come first, and the test would not show that it passes a waiter.
    QTRY_VERIFY_WITH_TIMEOUT(waitsAside(*waiter), 30000);
    // Runs on a thread of its own although it should return at once. If it blocked, the rows with
    // an endless wait would otherwise hang the test program instead of failing after 30 seconds.
    const auto own = lockAside(m_vi, ViAccessMode(asked), timeout, "bench");
    QTRY_VERIFY_WITH_TIMEOUT(own->done, 30000);
    QCOMPARE(own->status.load(), VI_SUCCESS);
    QVERIFY(!waiter->done);
    // Once the holder lets go of both, the one who waited gets its lock.
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS_NESTED_SHARED);
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(waiter->done, 30000);
    QCOMPARE(waiter->status.load(), VI_SUCCESS);
    ViAccessMode state = 99;
    QCOMPARE(viGetAttribute(other, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    QCOMPARE(int(state), waited);
}

void tst_SessionControl::upgradeWaitsForTheOtherSharers_data()
{
    QTest::addColumn<bool>("anotherWaitsFirst");
    QTest::addColumn<bool>("byClosing");
    QTest::newRow("the other sharer unlocks") << false << false;
    QTest::newRow("the other sharer closes") << false << true;
    QTest::newRow("the other sharer unlocks, a third waits first") << true << false;
    QTest::newRow("the other sharer closes, a third waits first") << true << true;
}

void tst_SessionControl::upgradeWaitsForTheOtherSharers()
{
    // Two sessions share the lock; one asks for the exclusive lock too. It
    // waits for the other to let go, and has it then, before a session
    // that waited for the exclusive lock from before.
    QFETCH(bool, anotherWaitsFirst);
    QFETCH(bool, byClosing);
    const QByteArray name = m_peer->resource();
    ViSession sharer = VI_NULL;
    ViSession third = VI_NULL;
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NULL, 0, &sharer), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NULL, 0, &third), VI_SUCCESS);
    // Short, because a write of the sharer is expected to be locked out further down and would
    // wait this long.
    QCOMPARE(viSetAttribute(sharer, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ViChar key[256] = "";
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
    QCOMPARE(viLock(sharer, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
    // Stays empty when no third session waits; the last part of the test goes by that.
    std::shared_ptr<PendingCall> waiter;
    if (anotherWaitsFirst) {
        waiter = lockAside(third, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE);
        // The third session must be in its wait before the upgrade is asked for, since the order
        // of the two is what the test is about.
        QTRY_VERIFY_WITH_TIMEOUT(waitsAside(*waiter), 30000);
    }
    const auto upgrade = lockAside(m_vi, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE);
    QTRY_VERIFY_WITH_TIMEOUT(waitsAside(*upgrade), 30000);
    // Meanwhile the other sharer still works.
    QCOMPARE(send(sharer, "b"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(1), QByteArray("b"));
    if (byClosing)
        QCOMPARE(viClose(sharer), VI_SUCCESS);
    else
        QCOMPARE(viUnlock(sharer), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(upgrade->done, 30000);
    QCOMPARE(upgrade->status.load(), VI_SUCCESS);
    ViAccessMode state = 99;
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    QCOMPARE(state, ViAccessMode(VI_EXCLUSIVE_LOCK));
    // Only after an unlock is there a session left to try it with; in the closing rows the handle
    // is no longer valid.
    if (!byClosing)
        QCOMPARE(send(sharer, "c"), VI_ERROR_RSRC_LOCKED);
    QCOMPARE(send(m_vi, "a"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(1), QByteArray("a"));
    if (waiter) {
        // The upgrade went first although the third session had waited longer. Were the third
        // served in order, both would block: it cannot have the lock while m_vi shares it, and
        // m_vi would stand behind it.
        QVERIFY(!waiter->done);
        QCOMPARE(viUnlock(m_vi), VI_SUCCESS_NESTED_SHARED);
        QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
        QTRY_VERIFY_WITH_TIMEOUT(waiter->done, 30000);
        QCOMPARE(waiter->status.load(), VI_SUCCESS);
    }
}

void tst_SessionControl::twoUpgradesEndAtTheirTimeOuts()
{
    // Both sharers ask for the exclusive lock: neither can have it while
    // the other shares, so the one with a time-out ends at it; once it
    // lets go, the one that waits for ever has it.
    ViSession sharer = VI_NULL;
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &sharer), VI_SUCCESS);
    ViChar key[256] = "";
    QCOMPARE(viLock(m_vi, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
    QCOMPARE(viLock(sharer, VI_SHARED_LOCK, 0, "bench", key), VI_SUCCESS);
    const auto first = lockAside(m_vi, VI_EXCLUSIVE_LOCK, VI_TMO_INFINITE);
    // The endless upgrade has to be waiting already, so that the second one meets a real
    // stalemate.
    QTRY_VERIFY_WITH_TIMEOUT(waitsAside(*first), 30000);
    QElapsedTimer timer;
    timer.start();
    const ViStatus second = viLock(sharer, VI_EXCLUSIVE_LOCK, 200, VI_NULL, VI_NULL);
    QCOMPARE(second, VI_ERROR_TMO);
    QVERIFY(timer.elapsed() >= 190);
    QVERIFY(statusText(sharer, second).contains("locked by another session"));
    QVERIFY(!first->done);
    // A plain success and not a nested one: the upgrade that timed out has left no level behind,
    // so the shared lock was the only one.
    QCOMPARE(viUnlock(sharer), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(first->done, 30000);
    QCOMPARE(first->status.load(), VI_SUCCESS);
}

// The rows include viSetBuf for the transmit buffer alone. It would leave the input as it is, but
// has to be kept out by the lock all the same.
void tst_SessionControl::holdersReplySurvivesAnotherSessionsFlush_data()
{
    QTest::addColumn<QByteArray>("call");
    QTest::addColumn<int>("mask");
    QTest::newRow("viSetBuf receive") << QByteArray("setbuf") << int(VI_IO_IN_BUF);
    QTest::newRow("viSetBuf both") << QByteArray("setbuf") << int(VI_IO_IN_BUF | VI_IO_OUT_BUF);
    QTest::newRow("viSetBuf transmit") << QByteArray("setbuf") << int(VI_IO_OUT_BUF);
    QTest::newRow("viFlush receive") << QByteArray("flush") << int(VI_IO_IN_BUF_DISCARD);
    QTest::newRow("viFlush read buffer") << QByteArray("flush") << int(VI_READ_BUF);
    QTest::newRow("viClear") << QByteArray("clear") << 0;
}

void tst_SessionControl::holdersReplySurvivesAnotherSessionsFlush()
{
    // The holder of the exclusive lock has a reply waiting, part of it in
    // the port's receive queue and part in the system's; another session
    // that has read from the port before is kept out of flushing it.
    QFETCH(QByteArray, call);
    QFETCH(int, mask);
    ViSession other = VI_NULL;
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &other), VI_SUCCESS);
    QCOMPARE(viSetAttribute(other, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    m_peer->say("old\n");
    // The other session reads once, so that it has used the receive queue before it is locked out.
    QCOMPARE(receive(other, 255).bytes, QByteArray("old\n"));
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    m_peer->say("first\nsecond\n");
    // "first\nsecond\n" has 13 bytes. The read takes 6 and leaves 7 in the layer; "third\n" adds 6
    // in the system's queue, so the second wait is for 13 as well.
    QVERIFY(waitForPending(m_vi, 13));
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("first\n"));
    m_peer->say("third\n");
    QVERIFY(waitForPending(m_vi, 13));
    ViStatus status = VI_SUCCESS;
    if (call == "setbuf")
        status = viSetBuf(other, ViUInt16(mask), 8192);
    else if (call == "flush")
        status = viFlush(other, ViUInt16(mask));
    else
        status = viClear(other);
    QCOMPARE(status, VI_ERROR_RSRC_LOCKED);
    // Checked from the holder's side: 13 bytes still wait, and the two reads show that neither
    // part was lost or reordered.
    QCOMPARE(attribute32(m_vi, VI_ATTR_ASRL_AVAIL_NUM), 13u);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("second\n"));
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("third\n"));
    QCOMPARE(viUnlock(m_vi), VI_SUCCESS);
    // The refusal was due to the lock alone; the same call with the same mask succeeds once it is
    // gone.
    if (call == "setbuf")
        QCOMPARE(viSetBuf(other, ViUInt16(mask), 8192), VI_SUCCESS);
}

// Size is the width of the attribute's type in bytes. The expected values are those set by the
// test for baud rate and flow control, and the initial ones for the rest.
void tst_SessionControl::portAttributesBesideAnotherSessionsRead_data()
{
    QTest::addColumn<int>("attribute");
    QTest::addColumn<int>("size");
    QTest::addColumn<qulonglong>("expected");
    QTest::newRow("baud rate") << int(VI_ATTR_ASRL_BAUD) << 4 << qulonglong(19200);
    // What a pseudo-terminal takes beside the defaults: baud rate and flow.
    QTest::newRow("data bits") << int(VI_ATTR_ASRL_DATA_BITS) << 2 << qulonglong(8);
    QTest::newRow("parity") << int(VI_ATTR_ASRL_PARITY) << 2 << qulonglong(VI_ASRL_PAR_NONE);
    QTest::newRow("stop bits") << int(VI_ATTR_ASRL_STOP_BITS) << 2 << qulonglong(VI_ASRL_STOP_ONE);
    QTest::newRow("flow control") << int(VI_ATTR_ASRL_FLOW_CNTRL) << 2 << qulonglong(VI_ASRL_FLOW_XON_XOFF);
    QTest::newRow("XON character") << int(VI_ATTR_ASRL_XON_CHAR) << 1 << qulonglong(0x11);
    QTest::newRow("XOFF character") << int(VI_ATTR_ASRL_XOFF_CHAR) << 1 << qulonglong(0x13);
    QTest::newRow("bytes available") << int(VI_ATTR_ASRL_AVAIL_NUM) << 4 << qulonglong(0);
    QTest::newRow("break") << int(VI_ATTR_ASRL_BREAK_STATE) << 2 << qulonglong(VI_STATE_UNASSERTED);
    // A pseudo-terminal has no modem lines: their state is unknown.
    const auto unknown = qulonglong(ViUInt16(ViInt16(VI_STATE_UNKNOWN)));
    // VI_STATE_UNKNOWN is -1. The test copies two bytes into a zeroed wider number, which gives
    // 65535, so the expected value is brought into that form first.
    QTest::newRow("CTS") << int(VI_ATTR_ASRL_CTS_STATE) << 2 << unknown;
    QTest::newRow("DTR") << int(VI_ATTR_ASRL_DTR_STATE) << 2 << unknown;
    QTest::newRow("RI") << int(VI_ATTR_ASRL_RI_STATE) << 2 << unknown;
}

void tst_SessionControl::portAttributesBesideAnotherSessionsRead()
{
    // One session's read waits on the port; another session reads a port
    // attribute meanwhile, at once and never with a time-out.
    QFETCH(int, attribute);
    QFETCH(int, size);
    QFETCH(qulonglong, expected);
    ViSession other = VI_NULL;
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &other), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
    // The read can only end by the peer's line. The other session gets 200 ms, so a query that had
    // to wait for the read would fail instead of hanging.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(other, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    auto reading = std::make_shared<PendingCall>();
    auto reply = std::make_shared<QByteArray>();
    // The handle is copied into the thread, which then needs nothing of the test object; reply is
    // shared for the same reason as the call itself.
    std::thread([reading, reply, vi = m_vi] {
        reading->task = currentThreadId();
        reading->started = true;
        const Received received = receive(vi, 255);
        *reply = received.bytes;
        reading->status = received.status;
        reading->done = true;
    }).detach();
    // started alone would not do: the attribute has to be asked for while the read really waits on
    // the port, which the kernel is asked about.
    QTRY_VERIFY_WITH_TIMEOUT(reading->started && waitsForThePort(reading->task), 30000);
    ViUInt32 value[2] = {0, 0}; // room for the widest, and no more is written
    QCOMPARE(viGetAttribute(other, ViAttr(attribute), value), VI_SUCCESS);
    qulonglong got = 0;
    // Only as many bytes as the type has are copied, and the rest of got stays 0. This takes the
    // low byte to come first, as on little-endian machines.
    std::memcpy(&got, value, std::size_t(size));
    QCOMPARE(got, expected);
    // The read was neither ended nor woken for good by the query; the line sent next must still
    // reach it whole.
    QVERIFY(!reading->done);
    m_peer->say("done\n");
    QTRY_VERIFY_WITH_TIMEOUT(reading->done, 30000);
    QCOMPARE(reading->status.load(), VI_SUCCESS);
    QCOMPARE(*reply, QByteArray("done\n"));
}

void tst_SessionControl::lockOnOpenOfALockedPort()
{
    const QByteArray name = m_peer->resource();
    QCOMPARE(viLock(m_vi, VI_EXCLUSIVE_LOCK, 0, VI_NULL, VI_NULL), VI_SUCCESS);
    ViSession other = VI_NULL;
    QElapsedTimer timer;
    timer.start();
    // A port locked by a session of this process ends the wait with VI_ERROR_TMO, and without a
    // wait with VI_ERROR_RSRC_LOCKED. One held by another process gives VI_ERROR_RSRC_BUSY, as in
    // lockOnOpenWaitsForTheHolder().
    QCOMPARE(viOpen(m_rm, name.constData(), VI_EXCLUSIVE_LOCK, 200, &other), VI_ERROR_TMO);
    QVERIFY(timer.elapsed() >= 190);
    QCOMPARE(other, ViSession(VI_NULL));
    QCOMPARE(viOpen(m_rm, name.constData(), VI_SHARED_LOCK, 0, &other), VI_ERROR_RSRC_LOCKED);
    // The holder is untouched: its lock, its port, its waiting input.
    m_peer->say("kept");
    ViAccessMode state = 99;
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    QCOMPARE(state, ViAccessMode(VI_EXCLUSIVE_LOCK));
    QCOMPARE(receive(m_vi, 4).bytes, QByteArray("kept"));
    // An open without a lock joins; one that waits gets the lock once it
    // is let go.
    QCOMPARE(viOpen(m_rm, name.constData(), VI_NULL, 0, &other), VI_SUCCESS);
    QCOMPARE(viClose(other), VI_SUCCESS);
    std::thread letGo([this] {
        QThread::msleep(100);
        // The lock belongs to the session and not to the thread that took it, so another thread
        // may release it.
        viUnlock(m_vi);
    });
    const ViStatus opened = viOpen(m_rm, name.constData(), VI_SHARED_LOCK, 60000, &other);
    // Joined before the first comparison, which might return and destroy a joinable thread.
    letGo.join();
    QCOMPARE(opened, VI_SUCCESS);
    QCOMPARE(viGetAttribute(other, VI_ATTR_RSRC_LOCK_STATE, &state), VI_SUCCESS);
    QCOMPARE(state, ViAccessMode(VI_SHARED_LOCK));
}

// The rows give the status of enabling and of disabling. An event the layer knows can be disabled
// though enabling it is not supported; one it does not know is refused by both.
void tst_SessionControl::events_data()
{
    QTest::addColumn<uint>("event");
    QTest::addColumn<int>("enable");
    QTest::addColumn<int>("disable");
    const int unsupported = VI_ERROR_NSUP_MECH;
    const int invalid = VI_ERROR_INV_EVENT;
    QTest::newRow("service request") << uint(VI_EVENT_SERVICE_REQ) << unsupported
                                     << int(VI_SUCCESS_EVENT_DIS);
    QTest::newRow("serial character") << uint(VI_EVENT_ASRL_CHAR) << unsupported << int(VI_SUCCESS_EVENT_DIS);
    QTest::newRow("I/O completion") << uint(VI_EVENT_IO_COMPLETION) << unsupported
                                    << int(VI_SUCCESS_EVENT_DIS);
    // Stands for whatever is enabled, so it makes sense for disabling, discarding and waiting, but
    // not for enabling.
    QTest::newRow("all enabled") << uint(VI_ALL_ENABLED_EVENTS) << invalid << int(VI_SUCCESS_EVENT_DIS);
    QTest::newRow("GPIB talk") << uint(0x3FFF2013) << invalid << invalid;
}

void tst_SessionControl::events()
{
    QFETCH(uint, event);
    QFETCH(int, enable);
    QFETCH(int, disable);
    QCOMPARE(int(viEnableEvent(m_vi, event, VI_QUEUE, VI_NULL)), enable);
    QCOMPARE(int(viDisableEvent(m_vi, event, VI_ALL_MECH)), disable);
    // VISA errors are negative, while successes and warnings are not. The status expected from
    // disabling therefore tells whether the event is a known one, and the expected results below
    // follow from it.
    const bool known = disable >= VI_SUCCESS;
    QCOMPARE(int(viDiscardEvents(m_vi, event, VI_ALL_MECH)), known ? int(VI_SUCCESS_QUEUE_EMPTY) : disable);
    // Both start at 1 so that the VI_NULL written to the context by a failed wait can be seen.
    ViEventType type = 1;
    ViEvent context = 1;
    QCOMPARE(int(viWaitOnEvent(m_vi, event, 0, &type, &context)), known ? int(VI_ERROR_NENABLED) : disable);
    QCOMPARE(context, ViEvent(VI_NULL));
    // A mechanism of none is checked once the event is known.
    QCOMPARE(int(viEnableEvent(m_vi, event, 0, VI_NULL)),
             enable == VI_ERROR_NSUP_MECH ? int(VI_ERROR_INV_MECH) : enable);
    QCOMPARE(viDisableEvent(m_vi + 1000, event, VI_ALL_MECH), VI_ERROR_INV_OBJECT);
}

// Initial values of a session nobody has configured, with the width of each attribute's type in
// bytes.
void tst_SessionControl::attributesAClientReads_data()
{
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<int>("size");
    QTest::addColumn<qlonglong>("value");
    QTest::newRow("interface number of a path") << uint(VI_ATTR_INTF_NUM) << 2 << 0ll;
    QTest::newRow("send END") << uint(VI_ATTR_SEND_END_EN) << 2 << 1ll;
    QTest::newRow("suppress END") << uint(VI_ATTR_SUPPRESS_END_EN) << 2 << 0ll;
    QTest::newRow("I/O protocol") << uint(VI_ATTR_IO_PROT) << 2 << qlonglong(VI_PROT_NORMAL);
    QTest::newRow("END out") << uint(VI_ATTR_ASRL_END_OUT) << 2 << qlonglong(VI_ASRL_END_NONE);
    QTest::newRow("XON") << uint(VI_ATTR_ASRL_XON_CHAR) << 1 << 0x11ll;
    QTest::newRow("XOFF") << uint(VI_ATTR_ASRL_XOFF_CHAR) << 1 << 0x13ll;
    QTest::newRow("break length") << uint(VI_ATTR_ASRL_BREAK_LEN) << 2 << 250ll;
    QTest::newRow("break state") << uint(VI_ATTR_ASRL_BREAK_STATE) << 2 << qlonglong(VI_STATE_UNASSERTED);
    QTest::newRow("DTR on a pseudo-terminal")
        << uint(VI_ATTR_ASRL_DTR_STATE) << 2 << qlonglong(VI_STATE_UNKNOWN);
    QTest::newRow("RI on a pseudo-terminal")
        << uint(VI_ATTR_ASRL_RI_STATE) << 2 << qlonglong(VI_STATE_UNKNOWN);
    QTest::newRow("discard null") << uint(VI_ATTR_ASRL_DISCARD_NULL) << 2 << 0ll;
    QTest::newRow("manufacturer id") << uint(VI_ATTR_RSRC_MANF_ID) << 2 << 0x3FFFll;
    QTest::newRow("VISA version") << uint(VI_ATTR_RSRC_SPEC_VERSION) << 4 << qlonglong(VI_SPEC_VERSION);
    QTest::newRow("lock state") << uint(VI_ATTR_RSRC_LOCK_STATE) << 4 << qlonglong(VI_NO_LOCK);
}

void tst_SessionControl::attributesAClientReads()
{
    QFETCH(uint, attribute);
    QFETCH(int, size);
    QFETCH(qlonglong, value);
    unsigned char raw[8];
    // The fill value marks what the call did not write. raw[size], the first byte behind the
    // value, must still hold it at the end.
    std::memset(raw, 0xAA, sizeof raw);
    QCOMPARE(viGetAttribute(m_vi, attribute, raw), VI_SUCCESS);
    qlonglong got = 0;
    if (size == 1)
        got = raw[0];
    else if (size == 2) {
        // Two-byte values are read as signed, and for the states and the break length kept so:
        // VI_STATE_UNKNOWN has to come out as -1, not as 65535. The others are turned back to
        // unsigned.
        ViInt16 v;
        std::memcpy(&v, raw, 2);
        got = attribute == VI_ATTR_ASRL_DTR_STATE || attribute == VI_ATTR_ASRL_RI_STATE
                || attribute == VI_ATTR_ASRL_BREAK_STATE || attribute == VI_ATTR_ASRL_BREAK_LEN
            ? v
            : ViUInt16(v);
    } else {
        ViUInt32 v;
        std::memcpy(&v, raw, 4);
        got = v;
    }
    QCOMPARE(got, value);
    QCOMPARE(raw[size], 0xAA); // nothing written past the attribute's type

    // These two do not depend on the row. The class is asked of the session, the manufacturer's
    // name of the manager, so both kinds of object are covered.
    ViChar text[256];
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_RSRC_CLASS, text), VI_SUCCESS);
    QCOMPARE(QByteArray(text), QByteArray("INSTR"));
    QCOMPARE(viGetAttribute(m_rm, VI_ATTR_RSRC_MANF_NAME, text), VI_SUCCESS);
    QCOMPARE(QByteArray(text), QByteArray("visacomm"));
}

void tst_SessionControl::attributesOfTheSession_data()
{
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<int>("size"); // bytes the attribute's type has
    QTest::addColumn<qlonglong>("initial");
    QTest::addColumn<qlonglong>("value");
    QTest::addColumn<bool>("refuses");
    QTest::addColumn<qulonglong>("refused");
    // True where an attribute value is passed in 64 bits. Only there can a caller hand over
    // 0x100000000 at all, so the rows that expect it to be refused depend on this.
    const bool wide = sizeof(ViAttrState) > sizeof(ViUInt32);
    QTest::newRow("maximum queue length")
        << uint(VI_ATTR_MAX_QUEUE_LENGTH) << 4 << 50ll << 0xFFFFFFFFll << true << 0ull;
    if (wide)
        QTest::newRow("maximum queue length past 32 bits")
            << uint(VI_ATTR_MAX_QUEUE_LENGTH) << 4 << 50ll << 1ll << true << 0x100000000ull;
    // The Boolean attributes take 0 and 1; 2 is the smallest value that is neither.
    QTest::newRow("DMA allowed") << uint(VI_ATTR_DMA_ALLOW_EN) << 2 << 0ll << 1ll << true << 2ull;
    QTest::newRow("transmission allowed")
        << uint(VI_ATTR_ASRL_ALLOW_TRANSMIT) << 2 << 1ll << 0ll << true << 2ull;
    // A serial session triggers by software alone; TTL0 is 0.
    QTest::newRow("trigger") << uint(VI_ATTR_TRIG_ID) << 2 << qlonglong(VI_TRIG_SW) << qlonglong(VI_TRIG_SW)
                             << true << 0ull;
    QTest::newRow("user data, 32 bits")
        << uint(VI_ATTR_USER_DATA_32) << 4 << 0ll << 0xFEDCBA98ll << wide << 0x100000000ull;
    // Takes any value of its width, so nothing is refused. The 64-bit pattern begins with 7 to
    // stay positive in the signed column.
    QTest::newRow("user data, as wide as a pointer")
        << uint(VI_ATTR_USER_DATA) << int(sizeof(void *)) << 0ll
        << (wide ? qlonglong(0x7EDCBA9876543210ll) : 0xFEDCBA98ll) << false << 0ull;
}

// Each attribute in its type: the initial value, one it takes, and one it
// refuses, which changes nothing.
void tst_SessionControl::attributesOfTheSession()
{
    QFETCH(uint, attribute);
    QFETCH(int, size);
    QFETCH(qlonglong, initial);
    QFETCH(qlonglong, value);
    QFETCH(bool, refuses);
    QFETCH(qulonglong, refused);
    // A failing QCOMPARE in here returns from the lambda only, not from the test. Each call is
    // therefore followed by a look at currentTestFailed().
    const auto get = [&](qlonglong &got) {
        unsigned char raw[16];
        std::memset(raw, 0xAA, sizeof raw);
        const ViStatus status = viGetAttribute(m_vi, attribute, raw);
        QCOMPARE(raw[size], 0xAA); // nothing written past the attribute's type
        if (size == 2) {
            ViInt16 v;
            std::memcpy(&v, raw, 2);
            // The trigger is signed, as VI_TRIG_SW is -1; the other two-byte attributes here are
            // Booleans and read as unsigned.
            got = attribute == VI_ATTR_TRIG_ID ? v : ViUInt16(v);
        } else if (size == 4) {
            ViUInt32 v;
            std::memcpy(&v, raw, 4);
            got = v;
        } else {
            ViUInt64 v;
            std::memcpy(&v, raw, 8);
            got = qlonglong(v);
        }
        QCOMPARE(status, VI_SUCCESS);
    };
    // A value no row expects, so a result that was not filled in cannot pass.
    qlonglong got = -7;
    get(got);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(got, initial);
    QCOMPARE(viSetAttribute(m_vi, attribute, ViAttrState(value)), VI_SUCCESS);
    get(got);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(got, value);
    if (refuses) {
        QCOMPARE(viSetAttribute(m_vi, attribute, ViAttrState(refused)), VI_ERROR_NSUP_ATTR_STATE);
        get(got);
        if (QTest::currentTestFailed())
            return;
        // Read again after the refusal: the value set before must still stand.
        QCOMPARE(got, value);
    }
}

void tst_SessionControl::userDataIsEachSessionsOwn()
{
    // Lives only within this function, while m_rm is closed later in cleanup(). Its session is
    // therefore closed explicitly before the end.
    Peer otherPeer;
    ViSession other = VI_NULL;
    QCOMPARE(viOpen(m_rm, otherPeer.resource().constData(), VI_NULL, 0, &other), VI_SUCCESS);
    const ViAttrState mine = ViAttrState(0x12345678u);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_USER_DATA, mine), VI_SUCCESS);
    // The complement differs from mine in each bit, so a datum shared between the sessions could
    // not look right for either of them.
    QCOMPARE(viSetAttribute(other, VI_ATTR_USER_DATA, ViAttrState(~mine)), VI_SUCCESS);
    ViAttrState got = 0;
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_USER_DATA, &got), VI_SUCCESS);
    QCOMPARE(got, mine);
    QCOMPARE(viGetAttribute(other, VI_ATTR_USER_DATA, &got), VI_SUCCESS);
    QCOMPARE(got, ViAttrState(~mine));
    QCOMPARE(viClose(other), VI_SUCCESS);
    if (VI_ATTR_USER_DATA == VI_ATTR_USER_DATA_64) {
        // One datum in two widths: the 32-bit attribute is its low half.
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_USER_DATA_64, ViAttrState(0x100000002ull)), VI_SUCCESS);
        // 0x100000002 is 1 in the upper half and 2 in the lower, so the 32-bit attribute must read
        // 2.
        QCOMPARE(attribute32(m_vi, VI_ATTR_USER_DATA_32), 2u);
    } else {
        // A 32-bit client has no 64 bits to hand over or to receive.
        QCOMPARE(viSetAttribute(m_vi, VI_ATTR_USER_DATA_64, 1), VI_ERROR_NSUP_ATTR);
        ViUInt64 wide = 0;
        QCOMPARE(viGetAttribute(m_vi, VI_ATTR_USER_DATA_64, &wide), VI_ERROR_NSUP_ATTR);
    }
}

// With transmission suspended a write waits as for a line that takes
// nothing, and times out having sent nothing; allowed again, writes go
// out. A session closed while suspended does not leave the line so.
void tst_SessionControl::suspendedTransmissionHoldsWrites()
{
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT, VI_FALSE), VI_SUCCESS);
    // Starts at 99 so that the 0 can only come from the write that failed.
    ViUInt32 sent = 99;
    QCOMPARE(send(m_vi, "held\n", &sent), VI_ERROR_TMO);
    QCOMPARE(sent, 0u);
    // The peer listens on after the write has timed out: the bytes must have been dropped, not
    // kept back to go out later.
    QCOMPARE(m_peer->heard(1, 300), QByteArray());
    // Reading goes on meanwhile.
    m_peer->say("reply\n");
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("reply\n"));

    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT, VI_TRUE), VI_SUCCESS);
    QCOMPARE(send(m_vi, "go\n"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(3), QByteArray("go\n"));

    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT, VI_FALSE), VI_SUCCESS);
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &m_vi), VI_SUCCESS);
    // The new session starts with transmission allowed, and the write after it shows that the line
    // itself was freed too, not just the attribute.
    QCOMPARE(attribute16(m_vi, VI_ATTR_ASRL_ALLOW_TRANSMIT), ViUInt16(VI_TRUE));
    QCOMPARE(send(m_vi, "next\n"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(5), QByteArray("next\n"));
}

void tst_SessionControl::unsupportedOperations()
{
    ViUInt8 byte = 0;
    ViUInt32 count = 0;
    ViBusAddress offset = 0;
    QCOMPARE(viIn8(m_vi, 0, 0, &byte), VI_ERROR_NSUP_OPER);
    QCOMPARE(viGpibControlREN(m_vi, 1), VI_ERROR_NSUP_OPER);
    // The modes of viGpibControlREN run from 0 to 6. A bad one is reported as such even though the
    // operation is not supported, so the argument is checked first.
    QCOMPARE(viGpibControlREN(m_vi, 7), VI_ERROR_INV_MODE);
    QCOMPARE(viMemAlloc(m_vi, 16, &offset), VI_ERROR_NSUP_OPER);
    // The path need not exist: the operation is refused before any file is opened.
    QCOMPARE(viReadToFile(m_vi, "/nonexistent", 10, &count), VI_ERROR_NSUP_OPER);
    // An invalid handle goes before the missing support, as for the operations that exist.
    QCOMPARE(viIn8(m_vi + 1000, 0, 0, &byte), VI_ERROR_INV_OBJECT);
    // The session still works.
    m_peer->say("alive\n");
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("alive\n"));
}

// Makes a main() without an application object, which these tests do not need. The moc output is
// included below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_APPLESS_MAIN(tst_SessionControl)
#include "tst_sessioncontrol.moc"
