// SPDX-License-Identifier: MIT
// Sessions and the process around them: a child made by fork cannot harm
// its parent's session, whether it closes its copy or just exits, and a
// process at its descriptor limit either gets a session that close can
// wake or a clear refusal.
#include "descriptorlimit.h"
#include "peer.h"
#include "portwait.h"
#include "visacalls.h"

#include <visa.h>

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace visacalls;

namespace {

// What a child does with the session it inherited before it ends.
enum class ChildEnd { ClosesSession, ClosesManager, JustExits };

QByteArray devicePath(const QByteArray &resource)
{
    return resource.mid(4, resource.size() - 4 - 7); // ASRL…::INSTR
}

// Whether the terminal is in exclusive mode: root may open it all the same
// and ask; anyone else is refused.
bool heldExclusively(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool asked = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    ::close(fd);
    return asked && exclusive != 0;
}

// The child's exit status, waited for as long as a busy machine may need;
// -1 (and the child killed) when it never ended.
int waitForChild(pid_t child)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000) {
        int status = 0;
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        ::usleep(1000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

} // namespace

Q_DECLARE_METATYPE(ChildEnd)

class tst_Process : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void childLeavesTheParentsSessionAlone_data();
    void childLeavesTheParentsSessionAlone();
    void childClosesWhileTheParentWaits();
    void openAtTheDescriptorLimit_data();
    void openAtTheDescriptorLimit();

private:
    Peer *m_peer = nullptr;
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
};

void tst_Process::init()
{
    m_peer = new Peer;
    QVERIFY(!m_peer->resource().isEmpty());
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, m_peer->resource().constData(), VI_NULL, 0, &m_vi), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
}

void tst_Process::cleanup()
{
    viClose(m_rm);
    delete m_peer;
    m_peer = nullptr;
}

void tst_Process::childLeavesTheParentsSessionAlone_data()
{
    QTest::addColumn<ChildEnd>("end");
    QTest::newRow("child closes the session") << ChildEnd::ClosesSession;
    QTest::newRow("child closes the manager") << ChildEnd::ClosesManager;
    QTest::newRow("child just ends") << ChildEnd::JustExits;
}

void tst_Process::childLeavesTheParentsSessionAlone()
{
    QFETCH(ChildEnd, end);
    // A wait before the fork, so the session has its wait set too.
    QCOMPARE(send(m_vi, "FIRST?\n"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(7), QByteArray("FIRST?\n"));
    m_peer->say("first\n");
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("first\n"));
    QVERIFY(heldExclusively(devicePath(m_peer->resource())));

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The copy is the child's to let go, not to use.
        int failed = send(m_vi, "CHILD?\n") == VI_ERROR_INV_OBJECT ? 0 : 1;
        switch (end) {
        case ChildEnd::ClosesSession: failed |= viClose(m_vi) == VI_SUCCESS ? 0 : 2; break;
        case ChildEnd::ClosesManager: failed |= viClose(m_rm) == VI_SUCCESS ? 0 : 2; break;
        case ChildEnd::JustExits: break;
        }
        // Its descriptors go as the process ends; nothing of the layer runs
        // at exit.
        ::_exit(failed);
    }
    const int childStatus = waitForChild(child);

    // The parent's session: exclusive still, nothing sent by the child, and
    // its next query answered.
    QVERIFY(heldExclusively(devicePath(m_peer->resource())));
    QCOMPARE(send(m_vi, "SECOND?\n"), VI_SUCCESS);
    QCOMPARE(m_peer->heard(8), QByteArray("SECOND?\n"));
    m_peer->say("second\n");
    const Received reply = receive(m_vi, 255);
    QCOMPARE(reply.status, VI_SUCCESS);
    QCOMPARE(reply.bytes, QByteArray("second\n"));
    QCOMPARE(childStatus, 0);
}

void tst_Process::childClosesWhileTheParentWaits()
{
    // Forked while a thread of the parent waits in a read: the child's copy
    // of the session's lock stays held by a thread the child does not have.
    std::atomic<long> readerTask{0};
    Received reply{VI_SUCCESS, {}};
    std::thread reader([&] {
        readerTask = currentThreadId();
        reply = receive(m_vi, 255);
    });
    QTRY_VERIFY_WITH_TIMEOUT(readerTask != 0 && waitsForThePort(readerTask), 10000);

    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(viClose(m_rm) == VI_SUCCESS ? 0 : 1);
    const int childStatus = child < 0 ? -1 : waitForChild(child);

    // The parent's read goes on, and gets the reply.
    m_peer->say("late\n");
    reader.join();
    QVERIFY(child > 0);
    QCOMPARE(childStatus, 0);
    QCOMPARE(reply.status, VI_SUCCESS);
    QCOMPARE(reply.bytes, QByteArray("late\n"));
}

void tst_Process::openAtTheDescriptorLimit_data()
{
    QTest::addColumn<int>("free");
    QTest::addColumn<bool>("opens");
    // The port and what close needs to wake a waiting call.
    QTest::newRow("one descriptor free") << 1 << false;
    QTest::newRow("two descriptors free") << 2 << true;
}

void tst_Process::openAtTheDescriptorLimit()
{
    QFETCH(int, free);
    QFETCH(bool, opens);
    Peer peer;
    QVERIFY(!peer.resource().isEmpty());
    // The reader exists before the table is full, and what tells whether it
    // waits is open already: at the limit no descriptor is left for either.
    std::atomic<long> readerTask{0};
    std::atomic<int> readerGo{0}; // 1 read on vi, 2 give up
    std::atomic<bool> readDone{false};
    std::atomic<bool> readerMayEnd{false}; // a thread's end needs descriptors of its own
    std::atomic<ViStatus> readStatus{VI_SUCCESS};
    ViSession vi = VI_NULL;
    std::thread reader([&] {
        readerTask = currentThreadId();
        while (readerGo == 0)
            std::this_thread::yield();
        if (readerGo == 1)
            readStatus = receive(vi, 255).status; // nothing is coming
        readDone = true;
        while (!readerMayEnd)
            std::this_thread::yield();
    });
    QTRY_VERIFY_WITH_TIMEOUT(readerTask != 0, 10000);
    QFile readerCall(QStringLiteral("/proc/self/task/%1/syscall").arg(readerTask.load()));
    QVERIFY(readerCall.open(QIODevice::ReadOnly | QIODevice::Unbuffered));

    ViStatus status = VI_SUCCESS;
    QByteArray reason;
    bool waited = false;
    bool made = false;
    qint64 wokeAfterMs = -1;
    {
        DescriptorLimit limit(free);
        made = limit.made();
        status = viOpen(m_rm, peer.resource().constData(), VI_NULL, 0, &vi);
        reason = statusText(m_rm, status);
        if (limit.made() && status >= VI_SUCCESS
            && viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE) == VI_SUCCESS) {
            readerGo = 1;
            QElapsedTimer timer;
            timer.start();
            while (!(waited = waitsForThePort(readerCall)) && timer.elapsed() < 10000)
                std::this_thread::yield();
            timer.restart();
            viClose(vi);
            while (!readDone && timer.elapsed() < 20000)
                std::this_thread::yield();
            wokeAfterMs = timer.elapsed();
        } else {
            readerGo = 2;
        }
    }
    readerMayEnd = true;
    reader.join();
    QVERIFY2(made, "the descriptor table could not be filled");
    if (!opens) {
        QCOMPARE(status, VI_ERROR_ALLOC);
        QCOMPARE(vi, ViSession(VI_NULL));
        QVERIFY2(reason.contains("Too many open files"), reason.constData());
        return;
    }
    QCOMPARE(status, VI_SUCCESS);
    QVERIFY(waited);
    QVERIFY(readDone);
    QCOMPARE(readStatus.load(), VI_ERROR_ABORT);
    QVERIFY2(wokeAfterMs < 10000, qPrintable(QStringLiteral("woke after %1 ms").arg(wokeAfterMs)));
}

QTEST_GUILESS_MAIN(tst_Process)

#include "tst_process.moc"
