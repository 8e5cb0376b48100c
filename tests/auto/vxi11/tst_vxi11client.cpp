// SPDX-License-Identifier: MIT
// The layer's VXI-11 client against a fake instrument of the test's own
// on 127.0.0.1, with its own portmapper on a port of its own.
#include "failurereason.h"
#include "fakevxi11.h"
#include "reasontext.h"
#include "vxi11client.h"

#include <QElapsedTimer>
#include <QtTest>

#include <future>
#include <memory>

using namespace visacomm::visa;

namespace {

// Generous for a busy machine; the deadlines under test are far shorter.
constexpr int Patience = 20000;

} // namespace

// Runs a VXI-11 client against a fake instrument served by threads of the same process. A test
// typically sets the fake's fields, opens the client through the fake's portmapper, makes calls
// with a deadline, and then compares the status, the reason text and what the fake recorded. The
// fake's fields are shared with its threads, so changes go through its mutex. What the fake names
// in its create_link reply has to be set before the client opens, while faults meant for a later
// call can be set once the link is up. A fresh fake for each test or data row keeps one-shot
// faults and recorded calls from leaking into the next.
class TestVxi11Client : public QObject
{
    Q_OBJECT

private:
    // Declared before the client, so that the reverse order of destruction also ends the client
    // while the fake still runs.
    std::unique_ptr<FakeVxi11> m_server;
    std::unique_ptr<Vxi11Client> m_client;

    void openClient(const char *device = "inst0")
    {
        failurereason::beginCall();
        const ViStatus status = Vxi11Client::open("127.0.0.1", device, Deadline::after(Patience), m_client,
                                                  m_server->portmapperPort());
        QVERIFY2(status == VI_SUCCESS, qPrintable(reasonOf(status)));
    }

    // Holds the fake's mutex for the whole change, so that its threads see the new fields
    // together. The change must not make a client call or use waitFor(): the fake needs the same
    // mutex to answer, and it is not recursive.
    template<typename Change>
    void set(Change change)
    {
        std::lock_guard<std::mutex> lock(m_server->mutex);
        change(*m_server);
    }

    // Makes one client read with room for count bytes and returns only the bytes stored. A
    // termChar of -1 means no termination character; status and how go back to the caller, which
    // checks them itself.
    QByteArray readAll(int termChar, ViStatus &status, Vxi11Client::ReadEnd &how, std::size_t count = 4096)
    {
        std::vector<ViByte> buffer(count);
        std::size_t stored = 0;
        status = m_client->read(buffer.data(), count, termChar, stored, how, Deadline::after(Patience));
        return QByteArray(reinterpret_cast<const char *>(buffer.data()), int(stored));
    }

private slots:
    void init()
    {
        m_server = std::make_unique<FakeVxi11>();
        // The fake leaves a port at 0 when its bind, listen or getsockname fails, so this stops
        // the test before a client is sent to a port nobody serves.
        QVERIFY(m_server->portmapperPort() != 0 && m_server->corePort() != 0);
    }
    void cleanup()
    {
        // The client goes first because letting it go sends destroy_link, which the fake must
        // still be there to answer. The fake's destructor then shuts its sockets down and joins
        // its threads.
        m_client.reset();
        m_server.reset();
    }

    void queries()
    {
        openClient("gpib0,5");
        QCOMPARE(QByteArray::fromStdString(m_server->deviceName), QByteArray("gpib0,5"));
        QCOMPARE(m_client->maxRecvSize(), 1024u);
        // The fake gives 7 as the link id in its create_link replies; later tests look for the
        // same number as the first argument word.
        QCOMPARE(m_client->linkId(), 7);
        std::size_t sent = 0;
        QCOMPARE(m_client->write(reinterpret_cast<const ViByte *>("*IDN?\n"), 6, true, sent,
                                 Deadline::after(Patience)),
                 VI_SUCCESS);
        QCOMPARE(sent, std::size_t(6));
        set([](FakeVxi11 &s) { s.output = "FAKE,VXI11,0,1\n"; });
        // Both results start out different from what is expected, so a read that returns without
        // setting them fails the checks below.
        ViStatus status = VI_ERROR_IO;
        Vxi11Client::ReadEnd how = Vxi11Client::ReadEnd::Count;
        QCOMPARE(readAll(-1, status, how), QByteArray("FAKE,VXI11,0,1\n"));
        QCOMPARE(status, VI_SUCCESS);
        QVERIFY(how == Vxi11Client::ReadEnd::End);
        // The io_timeout the call carried: the deadline's time left.
        QVERIFY(m_server->writes.at(0).ioTimeout <= ViUInt32(Patience));
        // With a Patience of 20000 the io_timeout must lie above 10000 and at most at 20000, which
        // leaves room for time spent before the call without accepting a fixed small value.
        QVERIFY(m_server->writes.at(0).ioTimeout > ViUInt32(Patience) / 2);
    }

    // Replies in fragments of a few bytes each, and replies after a late
    // reply to an earlier call: the reply awaited is found all the same.
    void replyShapes_data()
    {
        QTest::addColumn<bool>("fragmented");
        QTest::addColumn<bool>("stale");
        QTest::newRow("many fragments") << true << false;
        QTest::newRow("after a stale xid") << false << true;
        QTest::newRow("both") << true << true;
    }
    void replyShapes()
    {
        QFETCH(bool, fragmented);
        QFETCH(bool, stale);
        openClient();
        set([&](FakeVxi11 &s) {
            // Fragments run through 1, 2 and 3 bytes in turn, so even the four-byte words are cut
            // apart. The 32-byte status byte reply, for example, arrives in 17 fragments: five
            // rounds of 6 bytes, then two of 1 byte.
            s.fragmented = fragmented;
            // The late reply carries the awaited xid less one and is sent whole ahead of the real
            // one, also in the row where the real one is fragmented.
            s.staleFirst = stale;
            // These 3001 bytes at 1000 a read need at least four device_read calls, and END comes
            // only with the one that empties the output. A single read of the client thus has to
            // get through several replies of the odd shape.
            s.output = std::string(3000, 'x') + "\n";
            s.readChunk = 1000;
        });
        // The second round shows that nothing of the first was left unread on the connection,
        // since a leftover reply would put the later calls out of step.
        for (int round = 0; round < 2; ++round) {
            ViStatus status = VI_ERROR_IO;
            Vxi11Client::ReadEnd how = Vxi11Client::ReadEnd::Count;
            const QByteArray got = readAll(-1, status, how);
            QVERIFY2(status == VI_SUCCESS, qPrintable(reasonOf(status)));
            QCOMPARE(got, QByteArray(3000, 'x') + "\n");
            QVERIFY(how == Vxi11Client::ReadEnd::End);
            ViUInt8 stb = 0;
            QCOMPARE(m_client->readStatusByte(stb, Deadline::after(Patience)), VI_SUCCESS);
            QCOMPARE(stb, ViUInt8(0x42));
            set([](FakeVxi11 &s) { s.output = std::string(3000, 'x') + "\n"; });
        }
    }

    void openFailures_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<ViStatus>("status");
        QTest::addColumn<QString>("reason");
        // Kind 0 has no case of its own in the switch: its default branch points the open at the
        // bound port instead of the fake's portmapper.
        QTest::newRow("refused") << 0 << ViStatus(VI_ERROR_RSRC_NFOUND) << "connect";
        QTest::newRow("not registered") << 1 << ViStatus(VI_ERROR_RSRC_NFOUND) << "is not registered";
        QTest::newRow("portmapper PROG_UNAVAIL") << 2 << ViStatus(VI_ERROR_RSRC_NFOUND) << "PROG_UNAVAIL";
        QTest::newRow("portmapper silent") << 3 << ViStatus(VI_ERROR_TMO) << "did not answer in time";
        QTest::newRow("device not accessible")
            << 4 << ViStatus(VI_ERROR_RSRC_NFOUND) << "device not accessible (VXI-11 error 3)";
        QTest::newRow("invalid address") << 5 << ViStatus(VI_ERROR_RSRC_NFOUND) << "invalid address";
        QTest::newRow("create_link silent")
            << 6 << ViStatus(VI_ERROR_TMO) << "create_link: no answer in time";
        // Here create_link succeeds and the failure comes one step later, so this is the row in
        // which a link exists that must be given back.
        QTest::newRow("abort channel refused") << 7 << ViStatus(VI_ERROR_RSRC_NFOUND) << "connect";
    }
    void openFailures()
    {
        QFETCH(int, kind);
        QFETCH(ViStatus, status);
        QFETCH(QString, reason);
        // A port bound but not listening refuses, and no one else takes it meanwhile.
        const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, so bind picks a free one and getsockname reads
        // back which it was.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(bound, reinterpret_cast<sockaddr *>(&address), size) == 0);
        QVERIFY(::getsockname(bound, reinterpret_cast<sockaddr *>(&address), &size) == 0);
        // The lambda below captures this by reference and may replace it, so it has to be passed
        // to open() after set() has run.
        ViUInt16 portmapper = m_server->portmapperPort();
        set([&](FakeVxi11 &s) {
            switch (kind) {
            case 1: s.portmapper = FakeVxi11::Portmapper::NotRegistered; break;
            case 2: s.portmapper = FakeVxi11::Portmapper::ProgUnavail; break;
            case 3: s.portmapper = FakeVxi11::Portmapper::Silent; break;
            case 4: s.createLinkError = 3; break;
            case 5: s.createLinkError = 21; break;
            case 6: s.createLinkSilent = true; break;
            case 7: s.abortPort = ntohs(address.sin_port); break;
            default: portmapper = ntohs(address.sin_port);
            }
        });
        // Kept short because the two silent kinds use up all of it; the other kinds must reach
        // their own failure within the same 300 ms.
        const int deadlineMs = 300;
        QElapsedTimer timer;
        timer.start();
        failurereason::beginCall();
        const ViStatus opened =
            Vxi11Client::open("127.0.0.1", "inst0", Deadline::after(deadlineMs), m_client, portmapper);
        const qint64 took = timer.elapsed();
        ::close(bound);
        QCOMPARE(opened, status);
        // A failed open must leave the caller's pointer empty, whichever step failed.
        QVERIFY(!m_client);
        const QString text = reasonOf(opened);
        QVERIFY2(text.contains(reason), qPrintable(text));
        // The open's deadline holds: it does not end before it, nor wait
        // for long after (the bound allows for a busy machine).
        if (status == VI_ERROR_TMO) {
            // elapsed() counts whole milliseconds, so 299 is accepted for a deadline of 300.
            QVERIFY2(took >= deadlineMs - 1, qPrintable(QString::number(took)));
            QVERIFY2(took < deadlineMs + 5000, qPrintable(QString::number(took)));
        }
        // A link made before a later step failed is let go again.
        std::lock_guard<std::mutex> lock(m_server->mutex);
        // The fake's list of calls leaves out create_link, so it stays empty for the kinds that
        // never got a link. For kind 7 its last entry must be procedure 23, destroy_link.
        const bool destroyed = !m_server->calls.empty() && m_server->calls.back().procedure == 23;
        QCOMPARE(destroyed, kind == 7);
    }

    // The abort channel refused and the instrument silent on destroy_link:
    // the open's failure keeps its own reason.
    void openFailureReasonKept()
    {
        const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        QVERIFY(::bind(bound, reinterpret_cast<sockaddr *>(&address), size) == 0);
        QVERIFY(::getsockname(bound, reinterpret_cast<sockaddr *>(&address), &size) == 0);
        set([&](FakeVxi11 &s) {
            // With the abort channel named at a port that refuses, no device_abort can reach the
            // fake to release the held call. Its thread stays held until the fake's destructor
            // sets the stopping flag.
            s.abortPort = ntohs(address.sin_port);
            s.hangNext = true; // destroy_link, the first core call after create_link
        });
        failurereason::beginCall();
        QElapsedTimer timer;
        timer.start();
        const ViStatus opened = Vxi11Client::open("127.0.0.1", "inst0", Deadline::after(Patience), m_client,
                                                  m_server->portmapperPort());
        ::close(bound);
        QCOMPARE(opened, ViStatus(VI_ERROR_RSRC_NFOUND));
        // The link is let go in a second at the most, however long the open may take.
        QVERIFY2(timer.elapsed() < Patience / 2, QByteArray::number(timer.elapsed()).constData());
        const QString text = reasonOf(opened);
        // The text must still tell of the refused connection, not of the destroy_link that went
        // unanswered afterwards.
        QVERIFY2(text.contains("connect"), qPrintable(text));
    }

    // An open given up on (its manager closed) ends while it waits for an
    // answer that does not come, long before its deadline.
    void openAbandoned_data()
    {
        QTest::addColumn<bool>("inLookup");
        QTest::newRow("waiting for the portmapper") << true;
        QTest::newRow("waiting for create_link") << false;
    }
    void openAbandoned()
    {
        QFETCH(bool, inLookup);
        set([&](FakeVxi11 &s) {
            if (inLookup)
                s.portmapper = FakeVxi11::Portmapper::Silent;
            else
                s.createLinkSilent = true;
        });
        // Atomic because the test sets it while the opening thread reads it through the callback
        // given to open().
        std::atomic<bool> givenUp{false};
        auto opening = std::async(std::launch::async, [&] {
            std::unique_ptr<Vxi11Client> client;
            return Vxi11Client::open("127.0.0.1", "inst0", Deadline::after(2 * Patience), client,
                                     m_server->portmapperPort(), [&] { return givenUp.load(); });
        });
        // The fake counts the request before it falls silent, so from here on the open is known to
        // have sent it. Giving up earlier could end the open before it reached the wait under
        // test.
        QVERIFY(
            m_server->waitFor([&] { return inLookup ? m_server->lookups == 1 : m_server->linksAsked == 1; }));
        givenUp.store(true);
        // The open has 40 seconds and this waits for 20, so an open that slept until its deadline
        // would be caught here as not ready.
        QCOMPARE(opening.wait_for(std::chrono::milliseconds(Patience)), std::future_status::ready);
        QCOMPARE(opening.get(), VI_ERROR_ABORT);
    }

    // The link goes with the client.
    void destroyedOnClose()
    {
        openClient();
        m_client.reset();
        // The fake's thread records the call in its own time, so the test waits for it. As
        // create_link is not recorded, the first entry can only come from letting the client go.
        QVERIFY(m_server->waitFor([&] { return !m_server->calls.empty(); }));
        QCOMPARE(m_server->calls.back().procedure, 23u); // destroy_link
        QCOMPARE(m_server->calls.back().words.at(0), 7u);
    }

    // Writes longer than maxRecvSize go in pieces; END only on the last.
    void writeSplit_data()
    {
        QTest::addColumn<int>("maxRecvSize");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("end");
        QTest::addColumn<QList<int>>("pieces");
        // With a limit of 16, 40 bytes go as 16, 16 and 8.
        QTest::newRow("three pieces, END") << 16 << 40 << true << QList<int>{16, 16, 8};
        QTest::newRow("three pieces, no END") << 16 << 40 << false << QList<int>{16, 16, 8};
        // 32 bytes fill two pieces exactly; an empty third piece sent just to carry END would fail
        // the count.
        QTest::newRow("exact multiple") << 16 << 32 << true << QList<int>{16, 16};
        QTest::newRow("one piece") << 1024 << 10 << true << QList<int>{10};
        // END needs a call to travel in, so an empty write with END still makes one device_write
        // without data. Without END, as in the next row, there is nothing to tell the instrument
        // and no call is made.
        QTest::newRow("empty, END") << 16 << 0 << true << QList<int>{0};
        QTest::newRow("empty, no END: nothing to send") << 16 << 0 << false << QList<int>{};
    }
    void writeSplit()
    {
        QFETCH(int, maxRecvSize);
        QFETCH(int, count);
        QFETCH(bool, end);
        QFETCH(QList<int>, pieces);
        set([&](FakeVxi11 &s) { s.maxRecvSize = std::uint32_t(maxRecvSize); });
        // Opened only after the limit is set, because the client learns maxRecvSize from the
        // create_link reply.
        openClient();
        std::string data;
        // The alphabet's 26 letters do not line up with pieces of 16, so the pieces start at 'a',
        // 'q' and 'g'. Pieces swapped or sent twice therefore show in the joined text.
        for (int i = 0; i < count; ++i)
            data += char('a' + i % 26);
        std::size_t sent = 0;
        QCOMPARE(m_client->write(reinterpret_cast<const ViByte *>(data.data()), data.size(), end, sent,
                                 Deadline::after(Patience)),
                 VI_SUCCESS);
        QCOMPARE(sent, data.size());
        std::lock_guard<std::mutex> lock(m_server->mutex);
        QCOMPARE(int(m_server->writes.size()), pieces.size());
        std::string joined;
        for (int i = 0; i < pieces.size(); ++i) {
            const FakeVxi11::Piece &piece = m_server->writes.at(std::size_t(i));
            QCOMPARE(int(piece.data.size()), pieces.at(i));
            const bool last = i == pieces.size() - 1;
            // 0x8 is the END flag. It belongs on the last piece and only when the caller asked for
            // it; on an earlier piece it would end the message too soon.
            QCOMPARE(piece.flags, (end && last) ? 0x8u : 0u);
            joined += piece.data;
        }
        QCOMPARE(joined, data);
    }

    // device_read repeated until END, the termination character or the count.
    void readJoined_data()
    {
        QTest::addColumn<int>("chunk");
        QTest::addColumn<bool>("endAtEnd");
        QTest::addColumn<int>("termChar");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("how"); // ReadEnd
        QTest::addColumn<int>("calls");
        // Kept as plain numbers so that the table can use an int column and the enumeration need
        // not be registered as a metatype.
        const int End = int(Vxi11Client::ReadEnd::End), Chr = int(Vxi11Client::ReadEnd::TermChar),
                  Count = int(Vxi11Client::ReadEnd::Count);
        // The output is 15 bytes, handed out as 4, 4, 4 and 3; the fourth read empties it and so
        // carries END.
        QTest::newRow("END after chunks")
            << 4 << true << -1 << 100 << QByteArray("abcdefghij\nrest") << End << 4;
        // The newline is at offset 10. Two reads give \"abcd\" and \"efgh\", and the third stops
        // after \"ij\\n\" with 3 bytes although it could have had 4.
        QTest::newRow("termination character")
            << 4 << true << int('\n') << 100 << QByteArray("abcdefghij\n") << Chr << 3;
        // After 4 bytes there is room for 3 more, so the second request asks for 3 and the fake
        // reports the count as reached.
        QTest::newRow("count") << 4 << true << -1 << 7 << QByteArray("abcdefg") << Count << 2;
        QTest::newRow("count before the character")
            << 4 << true << int('\n') << 6 << QByteArray("abcdef") << Count << 2;
        QTest::newRow("count when the output ends there")
            << 100 << false << -1 << 15 << QByteArray("abcdefghij\nrest") << Count << 1;
        // The newline sits inside the 12 bytes asked for, yet must not end the read, since no
        // termination character was set.
        QTest::newRow("character disabled, no END, count")
            << 100 << false << -1 << 12 << QByteArray("abcdefghij\nr") << Count << 1;
    }
    void readJoined()
    {
        QFETCH(int, chunk);
        QFETCH(bool, endAtEnd);
        QFETCH(int, termChar);
        QFETCH(int, count);
        QFETCH(QByteArray, expected);
        QFETCH(int, how);
        QFETCH(int, calls);
        openClient();
        set([&](FakeVxi11 &s) {
            s.output = "abcdefghij\nrest";
            s.readChunk = std::size_t(chunk);
            s.endAtEnd = endAtEnd;
        });
        ViStatus status = VI_ERROR_IO;
        Vxi11Client::ReadEnd ended = Vxi11Client::ReadEnd::End;
        QCOMPARE(readAll(termChar, status, ended, std::size_t(count)), expected);
        QCOMPARE(status, VI_SUCCESS);
        QCOMPARE(int(ended), how);
        std::lock_guard<std::mutex> lock(m_server->mutex);
        QCOMPARE(int(m_server->calls.size()), calls);
        for (const FakeVxi11::Call &call : m_server->calls) {
            QCOMPARE(call.procedure, 12u);
            // Word 4 holds the flags of device_read. 0x80 tells the instrument to heed the
            // termination character, so it must be absent when none was given.
            QCOMPARE(call.words.at(4), termChar >= 0 ? 0x80u : 0u);
        }
    }

    // An instrument answering every device_read at once with nothing is
    // not asked again once the deadline has passed.
    void readEndsAtDeadline()
    {
        openClient();
        set([](FakeVxi11 &s) { s.emptyReads = true; });
        // The fake answers with no error, no data and no reason to stop, so nothing but the
        // deadline can end the client's loop of reads.
        std::vector<ViByte> buffer(16);
        std::size_t stored = 0;
        Vxi11Client::ReadEnd how = Vxi11Client::ReadEnd::End;
        failurereason::beginCall();
        const ViStatus status =
            m_client->read(buffer.data(), buffer.size(), -1, stored, how, Deadline::after(100));
        QCOMPARE(status, VI_ERROR_TMO);
        QCOMPARE(stored, std::size_t(0));
        QVERIFY2(reasonOf(status).contains("by the deadline"), qPrintable(reasonOf(status)));
    }

    // Errors from the instrument as VISA statuses with their meaning.
    void errorsMapped_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<ViStatus>("status");
        QTest::addColumn<bool>("linkGone");
        QTest::newRow("locked") << 11 << ViStatus(VI_ERROR_RSRC_LOCKED) << false;
        QTest::newRow("timeout") << 15 << ViStatus(VI_ERROR_TMO) << false;
        QTest::newRow("abort") << 23 << ViStatus(VI_ERROR_ABORT) << false;
        QTest::newRow("I/O error") << 17 << ViStatus(VI_ERROR_IO) << false;
        // An invalid link differs from the other rows: the client can do nothing more with it, so
        // the error counts as a lost connection and not as the failure of one call.
        QTest::newRow("invalid link") << 4 << ViStatus(VI_ERROR_CONN_LOST) << true;
    }
    void errorsMapped()
    {
        QFETCH(int, code);
        QFETCH(ViStatus, status);
        QFETCH(bool, linkGone);
        openClient();
        set([&](FakeVxi11 &s) { s.nextError = code; });
        std::size_t sent = 0;
        failurereason::beginCall();
        QCOMPARE(
            m_client->write(reinterpret_cast<const ViByte *>("X"), 1, true, sent, Deadline::after(Patience)),
            status);
        const QString text = reasonOf(status);
        QVERIFY2(text.contains("device_write"), qPrintable(text));
        if (!linkGone)
            QVERIFY2(text.contains(QString("(VXI-11 error %1)").arg(code)), qPrintable(text));
        // The next call: the link goes on, or is gone for good.
        const ViStatus next =
            m_client->write(reinterpret_cast<const ViByte *>("X"), 1, true, sent, Deadline::after(Patience));
        // The fake gives its error once and would accept this second write. VI_ERROR_CONN_LOST can
        // thus come only from the client remembering that its link is gone.
        QCOMPARE(next, linkGone ? VI_ERROR_CONN_LOST : VI_SUCCESS);
    }

    // A call that never answers is ended with device_abort at its deadline
    // (and the grace), and the link stays in step for the next call.
    void abortedAtDeadline()
    {
        openClient();
        set([](FakeVxi11 &s) {
            s.hangNext = true;
            s.output = "late\n";
        });
        QElapsedTimer timer;
        timer.start();
        std::vector<ViByte> buffer(64);
        std::size_t stored = 0;
        Vxi11Client::ReadEnd how = Vxi11Client::ReadEnd::Count;
        failurereason::beginCall();
        const ViStatus status =
            m_client->read(buffer.data(), buffer.size(), -1, stored, how, Deadline::after(100));
        const qint64 took = timer.elapsed();
        // The released call is answered with error 23, abort, but the caller must see the timeout
        // that led to the abort.
        QCOMPARE(status, VI_ERROR_TMO);
        QVERIFY2(reasonOf(status).contains("device_abort"), qPrintable(reasonOf(status)));
        // The client waits out the deadline and then ReplyGraceMs before it aborts, giving an
        // instrument that keeps to the io_timeout a chance to answer by itself. The 1 allows for
        // whole milliseconds.
        QVERIFY2(took >= 100 + qint64(Vxi11Client::ReplyGraceMs) - 1, qPrintable(QString::number(took)));
        {
            std::lock_guard<std::mutex> lock(m_server->mutex);
            QCOMPARE(m_server->aborts, 1);
            QCOMPARE(m_server->calls.at(0).words.at(2), 100u); // io_timeout
        }
        ViStatus next = VI_ERROR_IO;
        // The fake takes nothing from its output when it answers with an error, so the text is
        // still there. Getting it here shows that the aborted call's reply was read off the
        // connection and not mistaken for this one's.
        QCOMPARE(readAll(-1, next, how), QByteArray("late\n"));
        QCOMPARE(next, VI_SUCCESS);
    }

    // No answer even to device_abort: the link is lost, at once and after.
    void lostWhenAbortUnanswered()
    {
        openClient();
        set([](FakeVxi11 &s) {
            s.hangNext = true;
            s.ignoreAbort = true;
        });
        std::size_t sent = 0;
        failurereason::beginCall();
        // The fake does answer device_abort on the abort channel, but with ignoreAbort it keeps
        // holding the write. What stays away is the core reply, and without it the client cannot
        // tell which reply would come next.
        const ViStatus status =
            m_client->write(reinterpret_cast<const ViByte *>("X"), 1, true, sent, Deadline::after(50));
        QCOMPARE(status, VI_ERROR_CONN_LOST);
        QVERIFY2(reasonOf(status).contains("device_abort"), qPrintable(reasonOf(status)));
        QElapsedTimer timer;
        timer.start();
        ViUInt8 stb = 0;
        QCOMPARE(m_client->readStatusByte(stb, Deadline::after(Patience)), VI_ERROR_CONN_LOST);
        QCOMPARE(m_client->clear(Deadline::after(Patience)), VI_ERROR_CONN_LOST);
        QVERIFY(timer.elapsed() < Patience); // at once: no call went out
        std::lock_guard<std::mutex> lock(m_server->mutex);
        // The one recorded call is the write; the status byte and clear calls failed inside the
        // client.
        QCOMPARE(int(m_server->calls.size()), 1);
    }

    // Replies a link cannot go on from, and refusals it can.
    void oddReplies_data()
    {
        QTest::addColumn<int>("odd");
        QTest::addColumn<ViStatus>("status");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("linkGone");
        // The record header is 0xFFFFFFFF: the last-fragment bit and a length of 0x7FFFFFFF,
        // followed by just four bytes. The client has to give up on the length alone, as waiting
        // for the data would last until the deadline.
        QTest::newRow("a record of 2 GiB")
            << 1 << ViStatus(VI_ERROR_CONN_LOST) << "a reply of more than" << true;
        // This reply and the next are well framed and carry the right xid, so only the call is
        // refused and the connection stays in step.
        QTest::newRow("PROC_UNAVAIL") << 2 << ViStatus(VI_ERROR_NSUP_OPER) << "PROC_UNAVAIL" << false;
        QTest::newRow("GARBAGE_ARGS") << 3 << ViStatus(VI_ERROR_IO) << "GARBAGE_ARGS" << false;
        QTest::newRow("a call for a reply") << 4 << ViStatus(VI_ERROR_CONN_LOST) << "no reply" << true;
    }
    void oddReplies()
    {
        QFETCH(int, odd);
        QFETCH(ViStatus, status);
        QFETCH(QString, reason);
        QFETCH(bool, linkGone);
        openClient();
        set([&](FakeVxi11 &s) { s.oddReply = odd; });
        failurereason::beginCall();
        QCOMPARE(m_client->remote(Deadline::after(Patience)), status);
        QVERIFY2(reasonOf(status).contains(reason), qPrintable(reasonOf(status)));
        // The odd reply is given once, so where the link survives this call gets an ordinary
        // answer.
        QCOMPARE(m_client->local(Deadline::after(Patience)), linkGone ? VI_ERROR_CONN_LOST : VI_SUCCESS);
    }

    // The instrument closing its end: VI_ERROR_CONN_LOST, and for good.
    void connectionLost()
    {
        openClient();
        set([](FakeVxi11 &s) { s.closeNext = true; });
        ViUInt8 stb = 0;
        QCOMPARE(m_client->readStatusByte(stb, Deadline::after(Patience)), VI_ERROR_CONN_LOST);
        // The link is not opened again behind the caller's back: a later call of another kind
        // reports the same loss.
        QCOMPARE(m_client->trigger(Deadline::after(Patience)), VI_ERROR_CONN_LOST);
    }

    // interrupt() from another thread wakes a waiting call long before its
    // deadline, and the instrument is told to stop it.
    void interruptWakes()
    {
        openClient();
        set([](FakeVxi11 &s) { s.hangNext = true; });
        // The read blocks until it is interrupted, so it needs a thread of its own. Its 40-second
        // deadline is twice the wait below, so ending in time can only be the work of interrupt().
        auto reading = std::async(std::launch::async, [this] {
            std::vector<ViByte> buffer(64);
            std::size_t stored = 0;
            Vxi11Client::ReadEnd how = Vxi11Client::ReadEnd::Count;
            return m_client->read(buffer.data(), buffer.size(), -1, stored, how,
                                  Deadline::after(2 * Patience));
        });
        // Waits until the fake holds the call, so that interrupt() meets a read already under way
        // and not one about to start.
        QVERIFY(m_server->waitFor([&] { return m_server->hanging == 1; }));
        m_client->interrupt();
        QCOMPARE(reading.wait_for(std::chrono::milliseconds(Patience)), std::future_status::ready);
        QCOMPARE(reading.get(), VI_ERROR_ABORT);
        QVERIFY(m_server->waitFor([&] { return m_server->aborts == 1; }));
        std::size_t sent = 0;
        // The interruption lasts: a call begun afterwards is refused with the same status, though
        // the fake would answer it.
        QCOMPARE(
            m_client->write(reinterpret_cast<const ViByte *>("X"), 1, true, sent, Deadline::after(Patience)),
            VI_ERROR_ABORT);
    }

    // The calls with Device_GenericParms and the locks carry what they should.
    void otherCalls_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<unsigned>("procedure");
        QTest::newRow("trigger") << 0 << 14u;
        QTest::newRow("clear") << 1 << 15u;
        QTest::newRow("remote") << 2 << 16u;
        QTest::newRow("local") << 3 << 17u;
        QTest::newRow("lock") << 4 << 18u;
        QTest::newRow("unlock") << 5 << 19u;
        QTest::newRow("readstb") << 6 << 13u;
    }
    void otherCalls()
    {
        QFETCH(int, which);
        QFETCH(unsigned, procedure);
        openClient();
        // Half of these 5000 ms is the lower bound for the timeouts checked below, so they must
        // come from the deadline.
        const Deadline deadline = Deadline::after(5000);
        ViUInt8 stb = 0;
        ViStatus status = VI_ERROR_IO;
        switch (which) {
        case 0: status = m_client->trigger(deadline); break;
        case 1: status = m_client->clear(deadline); break;
        case 2: status = m_client->remote(deadline); break;
        case 3: status = m_client->local(deadline); break;
        case 4: status = m_client->lock(deadline); break;
        case 5: status = m_client->unlock(deadline); break;
        default: status = m_client->readStatusByte(stb, deadline);
        }
        QCOMPARE(status, VI_SUCCESS);
        std::lock_guard<std::mutex> lock(m_server->mutex);
        QCOMPARE(int(m_server->calls.size()), 1);
        const FakeVxi11::Call &call = m_server->calls.at(0);
        QCOMPARE(call.procedure, procedure);
        QCOMPARE(call.words.at(0), 7u); // the link
        // device_lock carries the link, the flags and the lock timeout. The waitlock flag makes
        // the instrument wait for a lock held by another, for as long as the time in word 2.
        if (which == 4) {
            QCOMPARE(call.words.at(1), 0x1u); // waitlock
            QVERIFY(call.words.at(2) <= 5000u && call.words.at(2) > 2500u);
        } else if (which == 5) {
            // device_unlock takes the link and nothing else.
            QCOMPARE(int(call.words.size()), 1);
        } else {
            // The remaining calls share one layout of four words: link, flags, lock timeout and
            // io_timeout.
            QCOMPARE(int(call.words.size()), 4);
            QVERIFY(call.words.at(3) <= 5000u && call.words.at(3) > 2500u); // io_timeout
        }
        if (which == 6)
            QCOMPARE(stb, ViUInt8(0x42));
    }
};

// Runs without an application object; the fake works on threads of its own and needs no Qt event
// loop. The moc file is included below because the class with Q_OBJECT is declared in this source
// file.
QTEST_APPLESS_MAIN(TestVxi11Client)
#include "tst_vxi11client.moc"
