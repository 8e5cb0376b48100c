// SPDX-License-Identifier: MIT
// The VXI-11 link as the session sees it, against the fake instrument:
// what ended a read as VISA statuses, remote/local, trigger, locks and the
// link's own attributes.
#include "failurereason.h"
#include "fakevxi11.h"
#include "vxi11link.h"

#include <QtTest>

#include <memory>

using namespace visacomm::visa;

namespace {

// In milliseconds, for calls that are expected to succeed: a loaded machine gets time to finish,
// while a hang still ends in a failure.
constexpr int Patience = 20000;

} // namespace

// Drives one Link against a fake instrument running inside the test. QtTest runs init and cleanup
// around each test function, and around each data row, so no scripted output, recorded call or
// held lock carries over. A test scripts the fake through set(), makes its call on the link,
// compares the VISA status, and then may read what the fake recorded in writes or calls. The
// fake's state is shared with the server side, so the tests touch it only under its mutex.
class TestVxi11Link : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<FakeVxi11> m_server;
    std::unique_ptr<Link> m_link;
    std::shared_ptr<SharedPort> m_shared;

    // Runs change on the fake under its mutex. The lock ends on return, so the test does not hold
    // it during the link call that follows.
    template<typename Change>
    void set(Change change)
    {
        std::lock_guard<std::mutex> lock(m_server->mutex);
        change(*m_server);
    }

private slots:
    void init()
    {
        m_server = std::make_unique<FakeVxi11>();
        LanInstrumentResource resource;
        // The string names no device, so the link falls back to inst0, which attributes() checks.
        QCOMPARE(parseLanInstrument("TCPIP::127.0.0.1::INSTR", resource), VI_SUCCESS);
        // The fake's portmapper has a port of its own, which has to be passed in for the link to
        // find it. When a comparison in init fails, QtTest skips the test function, so the tests
        // can use m_link without a null check.
        QCOMPARE(Vxi11Link::open(resource, Deadline::after(Patience), m_link, m_shared, {},
                                 m_server->portmapperPort()),
                 VI_SUCCESS);
        QCOMPARE(m_link->resource().className, std::string("INSTR"));
    }
    // The link goes before the server, so that the instrument is still there while the link
    // closes.
    void cleanup()
    {
        m_link.reset();
        m_shared.reset();
        m_server.reset();
    }

    void readEnds_data()
    {
        QTest::addColumn<bool>("termCharEnabled");
        QTest::addColumn<bool>("suppressEnd");
        QTest::addColumn<int>("count");
        QTest::addColumn<ViStatus>("status");
        QTest::addColumn<QByteArray>("expected");
        // The fake's output is the five bytes "ab\ncd". With room for 64, only END can finish this
        // read.
        QTest::newRow("END") << false << false << 64 << ViStatus(VI_SUCCESS) << QByteArray("ab\ncd");
        // The test switches the termination character on but does not choose it: stopping after
        // three bytes relies on newline being the default in EndSettings.
        QTest::newRow("termination character")
            << true << false << 64 << ViStatus(VI_SUCCESS_TERM_CHAR) << QByteArray("ab\n");
        QTest::newRow("count") << false << false << 4 << ViStatus(VI_SUCCESS_MAX_CNT) << QByteArray("ab\nc");
        // The count is exactly the output's length, so END and the count fall on the same byte.
        // With END suppressed, the count is the reason reported.
        QTest::newRow("END suppressed: the count")
            << false << true << 5 << ViStatus(VI_SUCCESS_MAX_CNT) << QByteArray("ab\ncd");
        // After five of 64 bytes nothing more comes and END does not count, so the deadline
        // passes. The bytes already received must still be reported in stored.
        QTest::newRow("END suppressed: the time-out")
            << false << true << 64 << ViStatus(VI_ERROR_TMO) << QByteArray("ab\ncd");
    }
    void readEnds()
    {
        QFETCH(bool, termCharEnabled);
        QFETCH(bool, suppressEnd);
        QFETCH(int, count);
        QFETCH(ViStatus, status);
        QFETCH(QByteArray, expected);
        set([](FakeVxi11 &s) { s.output = "ab\ncd"; });
        EndSettings ends;
        ends.termCharEnabled = termCharEnabled;
        ends.suppressEnd = suppressEnd;
        std::vector<ViByte> buffer(static_cast<std::size_t>(count));
        ViUInt32 stored = 0;
        // The deadline is short because the time-out row waits all of it.
        QCOMPARE(m_link->read(buffer.data(), ViUInt32(count), ends, stored, Deadline::after(200)), status);
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), int(stored)), expected);
    }

    void writeCarriesEnd_data()
    {
        QTest::addColumn<bool>("sendEnd");
        QTest::newRow("END") << true;
        QTest::newRow("no END") << false;
    }
    void writeCarriesEnd()
    {
        QFETCH(bool, sendEnd);
        EndSettings ends;
        ends.sendEnd = sendEnd;
        ViUInt32 sent = 0;
        QCOMPARE(m_link->write(reinterpret_cast<const ViByte *>("*RST\n"), 5, ends, sent,
                               Deadline::after(Patience)),
                 VI_SUCCESS);
        QCOMPARE(sent, 5u);
        std::lock_guard<std::mutex> lock(m_server->mutex);
        // 0x8 is the END flag of device_write. Comparing the whole word also shows that no other
        // flag was set.
        QCOMPARE(m_server->writes.at(0).flags, sendEnd ? 0x8u : 0u);
    }

    void controls_data()
    {
        // Selects the call in controls(): 0 remoteLocal, 1 assertTrigger, 2 clear, 3
        // readStatusByte, 4 lockAcquired. Only 0 and 1 use argument.
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("argument");
        QTest::addColumn<ViStatus>("status");
        QTest::addColumn<unsigned>("procedure"); // 0: no call
        QTest::newRow("REN assert") << 0 << 1 << ViStatus(VI_SUCCESS) << 16u;
        QTest::newRow("REN assert, address") << 0 << 3 << ViStatus(VI_SUCCESS) << 16u;
        QTest::newRow("REN assert, LLO") << 0 << 4 << ViStatus(VI_SUCCESS) << 16u;
        QTest::newRow("REN deassert") << 0 << 0 << ViStatus(VI_SUCCESS) << 17u;
        QTest::newRow("REN deassert, GTL") << 0 << 2 << ViStatus(VI_SUCCESS) << 17u;
        QTest::newRow("REN address, GTL") << 0 << 6 << ViStatus(VI_SUCCESS) << 17u;
        // The link turns this mode down itself: the instrument must see no call.
        QTest::newRow("REN mode unknown") << 0 << 7 << ViStatus(VI_ERROR_INV_MODE) << 0u;
        QTest::newRow("trigger") << 1 << int(VI_TRIG_PROT_DEFAULT) << ViStatus(VI_SUCCESS) << 14u;
        QTest::newRow("trigger, other protocol") << 1 << 1 << ViStatus(VI_ERROR_INV_PROT) << 0u;
        QTest::newRow("clear") << 2 << 0 << ViStatus(VI_SUCCESS) << 15u;
        QTest::newRow("status byte") << 3 << 0 << ViStatus(VI_SUCCESS) << 13u;
        QTest::newRow("lock") << 4 << 0 << ViStatus(VI_SUCCESS) << 18u;
    }
    void controls()
    {
        QFETCH(int, which);
        QFETCH(int, argument);
        QFETCH(ViStatus, status);
        QFETCH(unsigned, procedure);
        const Deadline deadline = Deadline::after(Patience);
        ViUInt16 stb = 0;
        switch (which) {
        case 0: QCOMPARE(m_link->remoteLocal(ViUInt16(argument), deadline), status); break;
        case 1: QCOMPARE(m_link->assertTrigger(ViUInt16(argument), VI_PROT_NORMAL, deadline), status); break;
        case 2: QCOMPARE(m_link->clear(VI_PROT_NORMAL, deadline), status); break;
        case 3:
            QCOMPARE(m_link->readStatusByte(VI_PROT_NORMAL, stb, deadline), status);
            // The test scripts no status byte, so 0x42 is what the fake answers by default.
            QCOMPARE(stb, ViUInt16(0x42));
            break;
        default: QCOMPARE(m_link->lockAcquired(deadline), status);
        }
        {
            std::lock_guard<std::mutex> lock(m_server->mutex);
            // The count is exact: one control makes one call, and nothing from opening the link in
            // init may be among the recorded calls.
            QCOMPARE(m_server->calls.size(), std::size_t(procedure ? 1 : 0));
            if (procedure)
                QCOMPARE(m_server->calls.at(0).procedure, procedure);
        }
        if (which == 4) {
            // Letting the session's lock go lets the instrument's go too.
            m_link->lockReleased();
            // lockReleased returns no status, so the fake's last recorded call is the evidence: 19
            // is device_unlock.
            std::lock_guard<std::mutex> lock(m_server->mutex);
            QCOMPARE(m_server->calls.back().procedure, 19u);
        }
    }

    // The instrument's lock held by another link: a time-out where the
    // lock's time-out gave time to wait, the refusal where it gave none.
    void lockHeldElsewhere_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<ViStatus>("status");
        QTest::newRow("with time to wait") << 100 << ViStatus(VI_ERROR_TMO);
        QTest::newRow("immediate") << 0 << ViStatus(VI_ERROR_RSRC_LOCKED);
    }
    void lockHeldElsewhere()
    {
        QFETCH(int, timeoutMs);
        QFETCH(ViStatus, status);
        set([](FakeVxi11 &s) { s.nextError = 11; });
        // Both rows get the same error 11 from the fake. Only the time-out given here decides
        // between VI_ERROR_TMO and VI_ERROR_RSRC_LOCKED.
        QCOMPARE(m_link->lockAcquired(Deadline::after(ViUInt32(timeoutMs))), status);
        // Not had, so not let go.
        m_link->lockReleased();
        std::lock_guard<std::mutex> lock(m_server->mutex);
        // Just the refused device_lock: a second call would be an unlock of a lock never held.
        QCOMPARE(m_server->calls.size(), std::size_t(1));
        // Words 0 and 1 are the link id and the flags. The match is exact, so the link must send
        // the full time-out, 100, not the milliseconds left when the call goes out.
        QCOMPARE(m_server->calls.at(0).words.at(2), ViUInt32(timeoutMs)); // lock_timeout
    }

    // Letting the lock go waits for the instrument's answer at most
    // UnlockWaitMs, whatever the instrument does with device_unlock.
    void unlockWaitIsBounded()
    {
        // The lock must really be held, and hangNext set only afterwards. Without a held lock,
        // lockReleased would make no call and return at once, and the test would prove nothing.
        QCOMPARE(m_link->lockAcquired(Deadline::after(1000)), VI_SUCCESS);
        set([](FakeVxi11 &s) { s.hangNext = true; });
        QElapsedTimer timer;
        timer.start();
        m_link->lockReleased();
        const qint64 took = timer.elapsed();
        // Twice the limit leaves room for scheduling delays while still catching an unbounded
        // wait.
        QVERIFY2(took < 2 * qint64(Vxi11Link::UnlockWaitMs), QByteArray::number(took).constData());
    }

    // The link's own attributes: the TCPIP ones of an INSTR resource.
    void attributes()
    {
        QVERIFY(m_link->attribute(VI_ATTR_TCPIP_ADDR));
        QVERIFY(m_link->attribute(VI_ATTR_TCPIP_DEVICE_NAME));
        QVERIFY(!m_link->attribute(VI_ATTR_TCPIP_PORT));
        QVERIFY(!m_link->attribute(VI_ATTR_ASRL_BAUD));
        // getAttribute is given no length, so the buffer must be large enough for any string it
        // writes.
        char text[256] = {};
        QCOMPARE(m_link->getAttribute(VI_ATTR_TCPIP_DEVICE_NAME, text), VI_SUCCESS);
        QCOMPARE(QByteArray(text), QByteArray("inst0"));
        QCOMPARE(m_link->getAttribute(VI_ATTR_TCPIP_ADDR, text), VI_SUCCESS);
        QCOMPARE(QByteArray(text), QByteArray("127.0.0.1"));
        // 2 is neither VI_FALSE nor VI_TRUE, so the comparison passes only if the call wrote the
        // flag.
        ViUInt16 flag = 2;
        QCOMPARE(m_link->getAttribute(VI_ATTR_TCPIP_IS_HISLIP, &flag), VI_SUCCESS);
        QCOMPARE(flag, ViUInt16(VI_FALSE));
        QCOMPARE(m_link->setAttribute(VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE), VI_SUCCESS);
        // flag still holds VI_FALSE from the query above, so VI_TRUE can only come from this call.
        QCOMPARE(m_link->getAttribute(VI_ATTR_TCPIP_KEEPALIVE, &flag), VI_SUCCESS);
        QCOMPARE(flag, ViUInt16(VI_TRUE));
        // A Boolean attribute takes VI_TRUE or VI_FALSE; 5 is a bad state for a writable
        // attribute, unlike the read-only refusal below.
        QCOMPARE(m_link->setAttribute(VI_ATTR_TCPIP_NODELAY, 5), VI_ERROR_NSUP_ATTR_STATE);
        QCOMPARE(m_link->setAttribute(VI_ATTR_TCPIP_ADDR, 0), VI_ERROR_ATTR_READONLY);
    }
};

// Creates no application object, so there is no event loop for these tests to rely on.
QTEST_APPLESS_MAIN(TestVxi11Link)
#include "tst_vxi11link.moc"
