// SPDX-License-Identifier: MIT
// Sessions of the built-in layer that never mislead: a new session starts
// clean, sessions of one process share a port by any of its names without
// eating each other's replies, another process is refused and leaves the
// holder alone, closing wakes a call that waits (and only that session's),
// only terminals are ever opened, both directions follow the baud rate,
// and a failure says why.
#include "linespeeds.h"
#include "pendingcall.h"
#include "siminstrument.h"
#include "visacalls.h"

#include <visa.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace visacalls;

namespace {

// What an open of path by an unprivileged user comes to: 0 opened, 1
// refused as busy, 2 refused otherwise, 3 could not become that user. A
// thread of its own takes on that user: on Linux the raw system calls
// change the credentials of the calling thread alone.
int openAsAnotherUser(const char *path)
{
    int result = 3;
    std::thread([&] {
        if (::syscall(SYS_setresgid, 65534, 65534, 65534) != 0
            || ::syscall(SYS_setresuid, 65534, 65534, 65534) != 0)
            return;
        const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        result = fd >= 0 ? 0 : errno == EBUSY ? 1 : 2;
        if (fd >= 0)
            ::close(fd);
    }).join();
    return result;
}

} // namespace

class tst_Sessions : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void lateReplyNeverReachesANewSession();
    void refusedOpenLeavesTheHolderExclusive();
    void sessionsOfOneProcessShareThePort_data();
    void sessionsOfOneProcessShareThePort();
    void joiningLeavesAWaitingReply();
    void theReceiveQueueIsThePorts();
    void lineSettingsAreThePorts();
    void attributesBesideAnotherSessionsLineChanges();
    void closeWakesOnlyItsSession();
    void waitForAnotherSessionsCallEndsAtTheTimeOut();
    void closeWakesAWaitingCall_data();
    void closeWakesAWaitingCall();
    void nonTerminalDeviceIsNeverOpened();
    void bothDirectionsFollowTheBaudRate_data();
    void bothDirectionsFollowTheBaudRate();
    void statusDescriptions_data();
    void statusDescriptions();
    void failedOpenSaysWhy_data();
    void failedOpenSaysWhy();
    void successfulCallFilesNoReason();
    void lostLineSaysSo();

private:
    QByteArray name() const { return QByteArray::fromStdString(m_instrument.resourceName()); }

    SimulatedInstrument m_instrument;
    int m_observer = -1; // the terminal, seen from a descriptor of the test's own
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
};

void tst_Sessions::initTestCase()
{
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
    m_observer = ::open(m_instrument.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(m_observer >= 0);
}

void tst_Sessions::init()
{
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &m_vi), VI_SUCCESS);
}

void tst_Sessions::cleanup()
{
    viClose(m_rm);
}

void tst_Sessions::cleanupTestCase()
{
    ::close(m_observer);
}

void tst_Sessions::lateReplyNeverReachesANewSession()
{
    // The session gives up on a reply, which then arrives.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 1), VI_SUCCESS);
    QCOMPARE(send(m_vi, "DELAY 50 LATE\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).status, VI_ERROR_TMO);
    QVERIFY(waitForPending(m_vi, 5));
    QCOMPARE(viClose(m_vi), VI_SUCCESS);

    // Opened again, as a host does to recover, the line is in step.
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &m_vi), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO first\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("first\n"));
    QCOMPARE(send(m_vi, "ECHO second\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("second\n"));
}

void tst_Sessions::refusedOpenLeavesTheHolderExclusive()
{
    if (::geteuid() != 0)
        QSKIP("trying the port as another user needs root");
    const QByteArray path = QByteArray::fromStdString(m_instrument.devicePath());
    QCOMPARE(::chmod(path.constData(), 0666), 0); // only exclusive mode keeps that user out
    const int before = openAsAnotherUser(path.constData());
    // Another process (root, so past exclusive mode) is refused, and says
    // why: the port stays this process's own.
    const QByteArray resource = name();
    // The child's answer comes through a pipe: under valgrind its exit
    // status is valgrind's.
    int answer[2];
    QCOMPARE(::pipe(answer), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ViSession rm = VI_NULL;
        ViSession vi = VI_NULL;
        char code = '1';
        if (viOpenDefaultRM(&rm) == VI_SUCCESS) {
            const ViStatus status = viOpen(rm, resource.constData(), VI_NULL, 0, &vi);
            if (status == VI_ERROR_RSRC_BUSY)
                code = statusText(rm, status).contains("held by another process") ? '0' : '2';
        }
        const ssize_t written = ::write(answer[1], &code, 1);
        ::_exit(written == 1 ? 0 : 3);
    }
    ::close(answer[1]);
    char code = 'x';
    const ssize_t got = child > 0 ? ::read(answer[0], &code, 1) : -1;
    ::close(answer[0]);
    QVERIFY(child > 0);
    QCOMPARE(::waitpid(child, nullptr, 0), child);
    const int after = openAsAnotherUser(path.constData());
    ::chmod(path.constData(), 0620);

    QCOMPARE(before, 1);
    QCOMPARE(got, ssize_t(1));
    QCOMPARE(code, '0');
    QCOMPARE(after, 1);
    QCOMPARE(send(m_vi, "ECHO still mine\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("still mine\n"));
}

void tst_Sessions::sessionsOfOneProcessShareThePort_data()
{
    QTest::addColumn<QByteArray>("alias");
    QTest::newRow("the same name") << QByteArray();
    QTest::newRow("a link to the device") << QByteArray("link");
    QTest::newRow("a link to a link") << QByteArray("linked-link");
}

void tst_Sessions::sessionsOfOneProcessShareThePort()
{
    QFETCH(QByteArray, alias);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QByteArray resource = name();
    if (!alias.isEmpty()) {
        const QByteArray link = QFile::encodeName(dir.filePath(QStringLiteral("link")));
        QCOMPARE(::symlink(m_instrument.devicePath().c_str(), link.constData()), 0);
        QByteArray path = link;
        if (alias == "linked-link") {
            path = QFile::encodeName(dir.filePath(QStringLiteral("linked-link")));
            QCOMPARE(::symlink(link.constData(), path.constData()), 0);
        }
        resource = "ASRL" + path + "::INSTR";
    }
    // A second resource manager, as a second part of a program has.
    ViSession rm = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession second = VI_NULL;
    QCOMPARE(viOpen(rm, resource.constData(), VI_NULL, 0, &second), VI_SUCCESS);
    QCOMPARE(send(second, "ECHO second\n"), VI_SUCCESS);
    QCOMPARE(receive(second, 255).bytes, QByteArray("second\n"));
    QCOMPARE(send(m_vi, "ECHO first\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("first\n"));

    // Either may close first; the other goes on, and the last lets go.
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    QCOMPARE(send(second, "ECHO alone\n"), VI_SUCCESS);
    QCOMPARE(receive(second, 255).bytes, QByteArray("alone\n"));
    QCOMPARE(viClose(rm), VI_SUCCESS);
    const int fd = ::open(m_instrument.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    QVERIFY(fd >= 0); // exclusive mode is off again
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &m_vi), VI_SUCCESS);
}

void tst_Sessions::joiningLeavesAWaitingReply()
{
    QCOMPARE(send(m_vi, "ECHO mine\n"), VI_SUCCESS);
    QVERIFY(waitForPending(m_vi, 5));
    ViSession second = VI_NULL;
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &second), VI_SUCCESS);
    ViUInt16 mask = VI_IO_IN_BUF;
    QCOMPARE(viSetBuf(second, mask, 8192), VI_SUCCESS); // as a host does right after open
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("mine\n"));
    QCOMPARE(viClose(second), VI_SUCCESS);
}

void tst_Sessions::theReceiveQueueIsThePorts()
{
    // Two lines in one write: the first session's read takes both from the
    // port and hands out one; the other is the next read's, whichever
    // session makes it.
    ViSession second = VI_NULL;
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &second), VI_SUCCESS);
    QCOMPARE(viSetAttribute(second, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    QCOMPARE(send(m_vi, "BURST one two\n"), VI_SUCCESS);
    QVERIFY(waitForPending(m_vi, 8));
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("one\n"));
    QElapsedTimer timer;
    timer.start();
    const Received rest = receive(second, 255);
    QCOMPARE(rest.status, VI_SUCCESS);
    QCOMPARE(rest.bytes, QByteArray("two\n"));
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(viClose(second), VI_SUCCESS);
}

void tst_Sessions::lineSettingsAreThePorts()
{
    ViSession second = VI_NULL;
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &second), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 1234), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
    ViUInt32 baud = 0;
    ViUInt16 flow = 0;
    ViUInt32 timeout = 0;
    ViUInt8 termChar = 0;
    QCOMPARE(viGetAttribute(second, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    QCOMPARE(viGetAttribute(second, VI_ATTR_ASRL_FLOW_CNTRL, &flow), VI_SUCCESS);
    QCOMPARE(viGetAttribute(second, VI_ATTR_TMO_VALUE, &timeout), VI_SUCCESS);
    QCOMPARE(viGetAttribute(second, VI_ATTR_TERMCHAR, &termChar), VI_SUCCESS);
    QCOMPARE(baud, 19200u);
    QCOMPARE(flow, ViUInt16(VI_ASRL_FLOW_XON_XOFF));
    QCOMPARE(timeout, 2000u);
    QCOMPARE(termChar, ViUInt8('\n'));
    // A session that joins later finds the line as it is.
    ViSession third = VI_NULL;
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &third), VI_SUCCESS);
    QCOMPARE(viGetAttribute(third, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    QCOMPARE(baud, 19200u);
    termios line{};
    QCOMPARE(::tcgetattr(m_observer, &line), 0);
    QCOMPARE(cfgetospeed(&line), speed_t(B19200));
    QCOMPARE(viClose(second), VI_SUCCESS);
    QCOMPARE(viClose(third), VI_SUCCESS);
}

void tst_Sessions::attributesBesideAnotherSessionsLineChanges()
{
    // One thread changes the baud rate of one session and queries through
    // it; another reads the line through a second session and sets that
    // session's own attributes. Every value read is one the line had, and
    // (under ThreadSanitizer) no shared state is touched outside its turn.
    ViSession second = VI_NULL;
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &second), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    constexpr int Rounds = 300;
    std::atomic<bool> changing{true};
    std::atomic<int> failures{0};
    std::atomic<int> wrongValues{0};
    std::thread changer([&] {
        for (int i = 0; i < Rounds; ++i) {
            if (viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, i % 2 ? 19200 : 9600) != VI_SUCCESS)
                ++failures;
            const QByteArray text = "round " + QByteArray::number(i);
            if (send(m_vi, "ECHO " + text + '\n') != VI_SUCCESS || receive(m_vi, 255).bytes != text + '\n')
                ++failures;
        }
        changing = false;
    });
    int rounds = 0;
    while (changing || rounds < Rounds) {
        ++rounds;
        ViUInt32 baud = 0;
        ViUInt16 dataBits = 0;
        ViUInt32 waiting = 0;
        if (viGetAttribute(second, VI_ATTR_ASRL_BAUD, &baud) != VI_SUCCESS
            || viGetAttribute(second, VI_ATTR_ASRL_DATA_BITS, &dataBits) != VI_SUCCESS
            || viGetAttribute(second, VI_ATTR_ASRL_AVAIL_NUM, &waiting) != VI_SUCCESS
            || viSetAttribute(second, VI_ATTR_TMO_VALUE, 1000 + ViUInt32(rounds % 2)) != VI_SUCCESS
            || viSetAttribute(second, VI_ATTR_TERMCHAR, rounds % 2 ? '\r' : '\n') != VI_SUCCESS)
            ++failures;
        if ((baud != 9600 && baud != 19200) || dataBits != 8)
            ++wrongValues;
    }
    changer.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(wrongValues.load(), 0);
    QCOMPARE(attribute32(second, VI_ATTR_ASRL_BAUD), 19200u);
    QCOMPARE(viClose(second), VI_SUCCESS);
}

void tst_Sessions::closeWakesOnlyItsSession()
{
    // Both sessions wait for a reply that is not coming yet: one on the
    // port, the other for its turn (which is which does not matter).
    ViSession second = VI_NULL;
    QCOMPARE(viOpen(m_rm, name().constData(), VI_NULL, 0, &second), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 600000), VI_SUCCESS);
    QCOMPARE(viSetAttribute(second, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    auto first = std::make_shared<PendingCall>();
    auto other = std::make_shared<PendingCall>();
    QByteArray firstReply;
    std::thread firstReader([first, &firstReply, vi = m_vi] {
        first->started = true;
        const Received received = receive(vi, 255);
        firstReply = received.bytes;
        first->status = received.status;
        first->done = true;
    });
    std::thread([other, second] {
        other->started = true;
        other->status = receive(second, 255).status;
        other->done = true;
    }).detach();
    QTRY_VERIFY(first->started && other->started);
    QThread::msleep(20); // most likely both wait by now; if not, the closed one fails all the same

    QCOMPARE(viClose(second), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(other->done, 30000);
    QVERIFY(other->status == VI_ERROR_ABORT || other->status == VI_ERROR_INV_OBJECT);
    QVERIFY(!first->done);
    // The instrument answers what the test's own descriptor sends it; the
    // first session, still waiting, gets the reply.
    const char command[] = "ECHO still waiting\n";
    QCOMPARE(::write(m_observer, command, sizeof command - 1), ssize_t(sizeof command - 1));
    QTRY_VERIFY_WITH_TIMEOUT(first->done, 30000);
    firstReader.join();
    QCOMPARE(first->status.load(), VI_SUCCESS);
    QCOMPARE(firstReply, QByteArray("still waiting\n"));
}

void tst_Sessions::waitForAnotherSessionsCallEndsAtTheTimeOut()
{
    // A terminal whose far end never reads: a long write holds the port.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    QVERIFY(master >= 0);
    QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
    const QByteArray resource = QByteArray("ASRL") + QByteArray(::ptsname(master)) + "::INSTR";
    ViSession writer = VI_NULL;
    ViSession second = VI_NULL;
    QCOMPARE(viOpen(m_rm, resource.constData(), VI_NULL, 0, &writer), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, resource.constData(), VI_NULL, 0, &second), VI_SUCCESS);
    QCOMPARE(viSetAttribute(writer, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(second, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    auto first = std::make_shared<PendingCall>();
    std::thread([first, writer] {
        first->started = true;
        first->status = send(writer, QByteArray(4 << 20, 'x'));
        first->done = true;
    }).detach();
    // Until the long write holds the port, a short one may still get in.
    ViStatus status = VI_SUCCESS;
    qint64 waited = 0;
    QElapsedTimer total;
    total.start();
    while (status == VI_SUCCESS && total.elapsed() < 60000) {
        QElapsedTimer timer;
        timer.start();
        status = send(second, "y");
        waited = timer.elapsed();
    }
    QCOMPARE(status, VI_ERROR_TMO);
    QVERIFY(waited >= 190);
    QVERIFY(statusText(second, status).contains("another session"));
    QCOMPARE(viClose(second), VI_SUCCESS);
    QVERIFY(!first->done);
    QCOMPARE(viClose(writer), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(first->done, 30000);
    QCOMPARE(first->status.load(), VI_ERROR_ABORT);
    ::close(master);
}

void tst_Sessions::closeWakesAWaitingCall_data()
{
    QTest::addColumn<bool>("reading");
    QTest::addColumn<uint>("timeout");
    QTest::newRow("read, no time-out") << true << uint(VI_TMO_INFINITE);
    QTest::newRow("read, ten-minute time-out") << true << 600000u;
    QTest::newRow("write nobody reads, no time-out") << false << uint(VI_TMO_INFINITE);
}

void tst_Sessions::closeWakesAWaitingCall()
{
    QFETCH(bool, reading);
    QFETCH(uint, timeout);

    // A write waits on a terminal whose far end never reads.
    int master = -1;
    QByteArray resource = name();
    ViSession vi = m_vi;
    if (!reading) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0);
        QVERIFY(::grantpt(master) == 0 && ::unlockpt(master) == 0);
        resource = QByteArray("ASRL") + QByteArray(::ptsname(master)) + "::INSTR";
        QCOMPARE(viOpen(m_rm, resource.constData(), VI_NULL, 0, &vi), VI_SUCCESS);
    }
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, timeout), VI_SUCCESS);

    auto call = std::make_shared<PendingCall>();
    std::thread([call, vi, reading] {
        call->started = true;
        call->status = reading ? receive(vi, 255).status : send(vi, QByteArray(4 << 20, 'x'));
        call->done = true;
    }).detach();
    QTRY_VERIFY(call->started);
    QThread::msleep(20); // most likely waiting by now; if not, it fails on the closed session all the same

    QCOMPARE(viClose(vi), VI_SUCCESS);
    // Closed means let go: the port opens again at once.
    ViSession again = VI_NULL;
    QCOMPARE(viOpen(m_rm, resource.constData(), VI_NULL, 0, &again), VI_SUCCESS);
    QTRY_VERIFY_WITH_TIMEOUT(call->done, 30000);
    QVERIFY2(call->status < VI_SUCCESS, statusText(vi, call->status).constData());
    QCOMPARE(viClose(again), VI_SUCCESS);
    if (master >= 0)
        ::close(master);
}

void tst_Sessions::nonTerminalDeviceIsNeverOpened()
{
    struct stat nullDevice;
    QCOMPARE(::stat("/dev/null", &nullDevice), 0);
    if (::access("/sys/dev/char", F_OK) != 0)
        QSKIP("the system has no sysfs to tell a device's class");
    // A node of its own for the harmless null device, so that no open by
    // any other process on the machine is counted.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray node = QFile::encodeName(dir.filePath(QStringLiteral("null")));
    if (::mknod(node.constData(), S_IFCHR | 0666, nullDevice.st_rdev) != 0)
        QSKIP("device nodes cannot be made here");
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, node.constData(), IN_OPEN) >= 0);
    char events[4096];

    ViSession vi = VI_NULL;
    QCOMPARE(viOpen(m_rm, "ASRL" + node + "::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
    QVERIFY2(statusText(m_rm, VI_ERROR_RSRC_NFOUND).contains("class mem"),
             statusText(m_rm, VI_ERROR_RSRC_NFOUND).constData());
    QCOMPARE(::read(watch, events, sizeof events), ssize_t(-1));

    // The watch does see an open.
    const int fd = ::open(node.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        QSKIP("device nodes do not work in this folder");
    ::close(fd);
    QVERIFY(::read(watch, events, sizeof events) > 0);
    ::close(watch);
}

void tst_Sessions::bothDirectionsFollowTheBaudRate_data()
{
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("second");
    QTest::newRow("custom, then standard") << 12345u << 9600u;
    QTest::newRow("standard, then custom") << 19200u << 12345u;
    QTest::newRow("custom, then another custom") << 12345u << 54321u;
    QTest::newRow("standard, then standard") << 115200u << 300u;
}

void tst_Sessions::bothDirectionsFollowTheBaudRate()
{
    QFETCH(uint, first);
    QFETCH(uint, second);
    unsigned input = 0;
    unsigned output = 0;
    if (!lineSpeeds(m_observer, input, output))
        QSKIP("the system does not report a terminal's rates in baud");
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, first), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, second), VI_SUCCESS);
    QVERIFY(lineSpeeds(m_observer, input, output));
    QCOMPARE(input, second);
    QCOMPARE(output, second);
}

void tst_Sessions::statusDescriptions_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("start");
    QTest::addColumn<int>("result");
    QTest::newRow("success") << int(VI_SUCCESS) << QByteArray("VI_SUCCESS (") << int(VI_SUCCESS);
    QTest::newRow("count reached") << int(VI_SUCCESS_MAX_CNT) << QByteArray("VI_SUCCESS_MAX_CNT (")
                                   << int(VI_SUCCESS);
    QTest::newRow("buffer warning") << int(VI_WARN_NSUP_BUF) << QByteArray("VI_WARN_NSUP_BUF (")
                                    << int(VI_SUCCESS);
    QTest::newRow("time-out") << int(VI_ERROR_TMO) << QByteArray("VI_ERROR_TMO (Timeout") << int(VI_SUCCESS);
    QTest::newRow("busy") << int(VI_ERROR_RSRC_BUSY) << QByteArray("VI_ERROR_RSRC_BUSY (") << int(VI_SUCCESS);
    QTest::newRow("aborted") << int(VI_ERROR_ABORT) << QByteArray("VI_ERROR_ABORT (") << int(VI_SUCCESS);
    QTest::newRow("permission") << int(VI_ERROR_NPERMISSION) << QByteArray("VI_ERROR_NPERMISSION (")
                                << int(VI_SUCCESS);
    QTest::newRow("unknown error") << int(0xBFFF0FFFu) << QByteArray("Unknown status 0xBFFF0FFF")
                                   << int(VI_WARN_UNKNOWN_STATUS);
}

void tst_Sessions::statusDescriptions()
{
    QFETCH(int, status);
    QFETCH(QByteArray, start);
    QFETCH(int, result);
    ViChar text[256];
    std::memset(text, '#', sizeof text);
    QCOMPARE(int(viStatusDesc(m_vi, status, text)), result);
    const QByteArray description(text);
    QVERIFY2(description.startsWith(start), text);
    QVERIFY(description.size() < 256);
    QCOMPARE(viStatusDesc(m_vi, VI_ERROR_TMO, nullptr), VI_ERROR_USER_BUF);
}

void tst_Sessions::failedOpenSaysWhy_data()
{
    QTest::addColumn<QByteArray>("resource");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::newRow("missing device") << QByteArray("ASRL/dev/visacomm-no-such-port::INSTR")
                                    << int(VI_ERROR_RSRC_NFOUND)
                                    << QByteArray(": /dev/visacomm-no-such-port: No such file or directory");
    QTest::newRow("directory") << QByteArray("ASRL/dev::INSTR") << int(VI_ERROR_RSRC_NFOUND)
                               << QByteArray(": /dev: not a character device");
}

void tst_Sessions::failedOpenSaysWhy()
{
    QFETCH(QByteArray, resource);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);

    ViSession vi = VI_NULL;
    QCOMPARE(int(viOpen(m_rm, resource.constData(), VI_NULL, 0, &vi)), status);
    const QByteArray text = statusText(m_rm, status);
    QVERIFY2(text.contains(reason), text.constData());
    // The reason belongs to that failure of that session alone.
    QVERIFY(!statusText(m_vi, status).contains(reason));
    QVERIFY(!statusText(m_rm, VI_ERROR_TMO).contains(reason));
    // A later failure on the same session without a reason of its own
    // does not borrow the old one.
    QCOMPARE(viOpen(m_rm, "ASRL0::INSTR", VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME);
    QVERIFY(!statusText(m_rm, status).contains(reason));
}

void tst_Sessions::successfulCallFilesNoReason()
{
    // A pseudo-terminal has no modem lines: reading one notes why on the
    // way, and the read still succeeds with the state unknown.
    const auto readModemLine = [this] {
        ViInt16 state = 0;
        QCOMPARE(viGetAttribute(m_vi, VI_ATTR_ASRL_CTS_STATE, &state), VI_SUCCESS);
        QCOMPARE(state, ViInt16(VI_STATE_UNKNOWN));
    };
    // A failure with no reason of its own does not borrow that note...
    ViUInt16 statusByte = 0;
    QCOMPARE(viReadSTB(m_rm, &statusByte), VI_ERROR_NSUP_OPER);
    readModemLine();
    QByteArray text = statusText(m_rm, VI_ERROR_NSUP_OPER);
    QVERIFY2(!text.contains("TIOCMGET"), text.constData());
    // ...and an earlier failure keeps its own reason.
    ViSession vi = VI_NULL;
    QCOMPARE(viOpen(m_rm, "ASRL/dev/visacomm-no-such-port::INSTR", VI_NULL, 0, &vi), VI_ERROR_RSRC_NFOUND);
    readModemLine();
    text = statusText(m_rm, VI_ERROR_RSRC_NFOUND);
    QVERIFY2(text.contains("No such file or directory"), text.constData());
}

void tst_Sessions::lostLineSaysSo()
{
    SimulatedInstrument leaving;
    QVERIFY(leaving.start());
    ViSession vi = VI_NULL;
    QCOMPARE(viOpen(m_rm, leaving.resourceName().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    QCOMPARE(send(vi, "HANGUP 0\n"), VI_SUCCESS);
    QCOMPARE(receive(vi, 255).status, VI_ERROR_IO);
    QVERIFY2(statusText(vi, VI_ERROR_IO).contains("hung up"), statusText(vi, VI_ERROR_IO).constData());
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

QTEST_GUILESS_MAIN(tst_Sessions)
#include "tst_sessions.moc"
