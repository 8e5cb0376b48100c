// SPDX-License-Identifier: MIT
// Opening a TCPIP SOCKET resource by a host name: every address the name
// stands for is tried in turn, and a lookup that outlasts openTimeout ends
// viOpen at its deadline while the lookup goes on alone. The name is the
// stand-in's reserved one, so the lookup's answer and its pace are the
// test's; every address is on loopback.
#include "lookupstandin.h"
#include "loopbackport.h"
#include "siminstrument.h"
#include "syscallinjector.h"
#include "visacalls.h"
#include "within.h"

#include <visa.h>

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char **environ;

using visacalls::statusText;

namespace {

QByteArray standInResource(unsigned short port)
{
    return "TCPIP::" + QByteArray(lookupstandin::HostName) + "::" + QByteArray::number(port) + "::SOCKET";
}

// Long enough for any busy machine; only a broken layer waits this long.
constexpr int PatienceMs = 30000;

// Set in a child run of this test: how it ends once its open gave up.
constexpr const char *ExitChild = "VISACOMM_TEST_LOOKUP_EXIT_CHILD";
// Bounds the child's exit: only a layer that waits for the lookup reaches it.
constexpr int ExitPatienceMs = 20000;

// The child: its open gives up on a lookup held until the process is gone,
// then it ends as asked. Its status is 0 only if the open went as meant.
int exitChild(const QByteArray &how)
{
    lookupstandin::hold();
    ViSession rm = VI_NULL;
    if (viOpenDefaultRM(&rm) != VI_SUCCESS)
        return 3;
    ViSession vi = VI_NULL;
    const ViStatus status = viOpen(rm, standInResource(5025).constData(), VI_NULL, 300, &vi);
    if (status != VI_ERROR_TMO || lookupstandin::asked() != 1)
        return 4;
    if (how == "exit")
        std::exit(0);
    return 0;
}

} // namespace

class tst_SocketLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyAddressIsTriedInTurn();
    void slowLookupEndsAtTheDeadline_data();
    void slowLookupEndsAtTheDeadline();
    void closingTheManagerEndsTheOpen_data();
    void closingTheManagerEndsTheOpen();
    void exitDoesNotWaitForALookup_data();
    void exitDoesNotWaitForALookup();

private:
    SimulatedSocketInstrument m_instrument;
    ViSession m_rm = VI_NULL;
};

void tst_SocketLookup::initTestCase()
{
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
}

void tst_SocketLookup::init()
{
    lookupstandin::reset();
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
}

// A lookup still held is let go, and waited for, so nothing of a case
// outlives it.
void tst_SocketLookup::cleanup()
{
    lookupstandin::release();
    QVERIFY2(within(PatienceMs, [] { return lookupstandin::answered() == lookupstandin::asked(); }),
             "a lookup never finished");
    QVERIFY2(within(PatienceMs, [] { return lookupstandin::unfreed() == 0; }),
             "a lookup's list was never freed");
    viClose(m_rm);
}

// The first address refuses (a port bound, not listening); the second is
// the instrument's.
void tst_SocketLookup::everyAddressIsTriedInTurn()
{
    LoopbackPort refusing(false);
    QVERIFY(refusing.port() != 0);
    lookupstandin::answer({refusing.port(), m_instrument.port()});

    ViSession vi = VI_NULL;
    syscallinjector::arm({});
    const ViStatus status =
        viOpen(m_rm, standInResource(m_instrument.port()).constData(), VI_NULL, 5000, &vi);
    const std::map<std::string, int> calls = syscallinjector::disarm();
    QVERIFY2(status == VI_SUCCESS, statusText(m_rm, status).constData());
    QCOMPARE(lookupstandin::answered(), 1);
    QCOMPARE(calls.at("connect"), 2);

    QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(visacalls::send(vi, "ECHO second address\n"), VI_SUCCESS);
    QCOMPARE(visacalls::receive(vi, 255).bytes, QByteArray("second address\n"));
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

void tst_SocketLookup::slowLookupEndsAtTheDeadline_data()
{
    QTest::addColumn<ViUInt32>("openTimeout");
    QTest::addColumn<qint64>("deadlineMs");
    QTest::newRow("300 ms") << ViUInt32(300) << qint64(300);
    // As pyvisa passes it: a connection across a network takes time.
    QTest::newRow("immediate") << ViUInt32(VI_TMO_IMMEDIATE) << qint64(2000);
}

// The lookup is held until viOpen has returned: what is checked is the
// order, and the only time is the deadline's own, as a lower bound.
void tst_SocketLookup::slowLookupEndsAtTheDeadline()
{
    QFETCH(ViUInt32, openTimeout);
    QFETCH(qint64, deadlineMs);
    lookupstandin::answer({m_instrument.port()});
    lookupstandin::hold();

    std::atomic<bool> returned{false};
    ViStatus status = VI_SUCCESS;
    ViSession vi = VI_NULL;
    qint64 elapsed = 0;
    QByteArray reason;
    std::thread opener([&] {
        QElapsedTimer timer;
        timer.start();
        status = viOpen(m_rm, standInResource(m_instrument.port()).constData(), VI_NULL, openTimeout, &vi);
        elapsed = timer.elapsed();
        reason = statusText(m_rm, status);
        returned = true;
    });
    const bool returnedWhileHeld = within(PatienceMs, [&] { return returned.load(); });
    lookupstandin::release();
    opener.join();
    if (vi != VI_NULL)
        viClose(vi);

    QVERIFY2(returnedWhileHeld, "viOpen waited for the lookup past its deadline");
    QCOMPARE(status, VI_ERROR_TMO);
    QCOMPARE(vi, ViSession(VI_NULL));
    QVERIFY2(reason.contains("the name lookup did not finish in time"), reason.constData());
    QVERIFY2(elapsed >= deadlineMs, QByteArray::number(elapsed).constData());

    // Let go, the lookup answers and frees its list itself.
    QVERIFY2(within(PatienceMs, [] { return lookupstandin::answered() == 1; }), "the lookup never finished");
    QVERIFY2(within(PatienceMs, [] { return lookupstandin::unfreed() == 0; }),
             "the late lookup's list was never freed");
}

void tst_SocketLookup::closingTheManagerEndsTheOpen_data()
{
    QTest::addColumn<bool>("connecting");
    QTest::newRow("while the name is looked up") << false;
    QTest::newRow("while the connection is made") << true;
}

// An open with no time-out of its own: only the manager's close can end
// it, and it does so at once, as it does for a serial open.
void tst_SocketLookup::closingTheManagerEndsTheOpen()
{
    QFETCH(bool, connecting);
    // A listening socket whose queue is full answers no more connections.
    auto full = std::make_unique<LoopbackPort>(true, 0);
    QVERIFY(full->port() != 0);
    if (connecting) {
        ViStatus filled = VI_SUCCESS;
        for (int i = 0; i < 16 && filled == VI_SUCCESS; ++i) {
            ViSession vi = VI_NULL;
            filled = viOpen(m_rm, full->resource().constData(), VI_NULL, 300, &vi);
        }
        QCOMPARE(filled, VI_ERROR_TMO);
        lookupstandin::answer({full->port()});
    } else {
        lookupstandin::answer({m_instrument.port()});
        lookupstandin::hold();
    }

    std::atomic<bool> returned{false};
    ViStatus status = VI_SUCCESS;
    ViSession vi = VI_NULL;
    QByteArray reason;
    const ViSession rm = m_rm;
    std::thread opener([&] {
        status = viOpen(rm, standInResource(m_instrument.port()).constData(), VI_NULL, VI_TMO_INFINITE, &vi);
        reason = statusText(rm, status); // the reason is the opening thread's
        returned = true;
    });
    const bool waiting = within(PatienceMs, [&] {
        return connecting ? lookupstandin::answered() == 1 : lookupstandin::asked() == 1;
    });
    QCOMPARE(viClose(m_rm), VI_SUCCESS);
    const bool returnedAtOnce = within(PatienceMs, [&] { return returned.load(); });
    // Whatever happened, the open is let go: the lookup, and the connect,
    // which the listening socket's close refuses.
    lookupstandin::release();
    full.reset();
    opener.join();
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);

    QVERIFY2(waiting, "the open never reached the lookup or the connection");
    QVERIFY2(returnedAtOnce, "the open went on after its manager was closed");
    QCOMPARE(status, VI_ERROR_INV_SESSION);
    QCOMPARE(vi, ViSession(VI_NULL));
    QVERIFY2(reason.contains("the resource manager was closed"), reason.constData());
}

void tst_SocketLookup::exitDoesNotWaitForALookup_data()
{
    QTest::addColumn<QByteArray>("how");
    QTest::newRow("returning from main") << QByteArray("return");
    QTest::newRow("exit()") << QByteArray("exit");
}

// A program whose open gave up on a lookup (a name whose servers do not
// answer) ends at once, not when the lookup does. The child's lookup is
// held for as long as it lives; one that has not ended in time is killed.
void tst_SocketLookup::exitDoesNotWaitForALookup()
{
    QFETCH(QByteArray, how);
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    const std::string setting = std::string(ExitChild) + '=' + how.toStdString();
    std::vector<char *> environment;
    for (char **variable = environ; *variable; ++variable)
        environment.push_back(*variable);
    environment.push_back(const_cast<char *>(setting.c_str()));
    environment.push_back(nullptr);
    char *arguments[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t child = -1;
    QCOMPARE(::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data()), 0);

    int status = 0;
    pid_t ended = 0;
    const bool endedInTime = within(ExitPatienceMs, [&] {
        ended = ::waitpid(child, &status, WNOHANG);
        return ended != 0;
    });
    if (!endedInTime) {
        ::kill(child, SIGKILL);
        ended = ::waitpid(child, &status, 0);
    }

    QVERIFY2(endedInTime, "the exit waited for the lookup");
    QCOMPARE(ended, child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

int main(int argc, char **argv)
{
    const QByteArray how = qgetenv(ExitChild);
    if (!how.isEmpty())
        return exitChild(how);
    QCoreApplication app(argc, argv);
    tst_SocketLookup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_socketlookup.moc"
