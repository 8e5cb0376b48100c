// SPDX-License-Identifier: MIT
// A serial instrument served on the network by ser2net, reached as a raw
// socket: the simulated instrument on a pseudo-terminal, ser2net started
// by the test on a loopback port with a configuration in the test's own
// folder, and the layer, visaquery and VISASerialOld querying it through
// TCPIP::127.0.0.1::PORT::SOCKET. ser2net is stopped by its PID, and ends
// with the test should the test die first.
#include "siminstrument.h"
#include "visacalls.h"

#include <visa.h>
#include <visaserialold.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace visacalls;

namespace {

const QByteArray Identification = "VISACOMM,SIMULATED INSTRUMENT,0,1.0\n";

// A port nobody listens on just now, for ser2net to take.
unsigned short freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), length) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// ser2net in a child process that the system ends with this test's
// thread, should the test die before it stops ser2net itself.
pid_t startSer2net(const QByteArray &program, QByteArrayList arguments)
{
    std::vector<char *> argv;
    QByteArray name = program;
    argv.push_back(name.data());
    for (QByteArray &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe in the child of a process with threads.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

bool running(pid_t child)
{
    int status = 0;
    return ::waitpid(child, &status, WNOHANG) == 0;
}

// By its PID alone: SIGTERM, and SIGKILL if it has not ended in 30 s.
void stop(pid_t child)
{
    ::kill(child, SIGTERM);
    const QDeadlineTimer deadline(30000);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return;
        }
        QThread::msleep(10);
    }
}

bool accepts(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return connected;
}

} // namespace

class tst_Ser2net : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void layerQueries();
    void visaqueryQueries();
    void visaSerialOldQueries();
    void portInUseIsSaidPlainly();

private:
    pid_t serve(const std::string &device, bool kickOldUser, const QString &name, unsigned short &port);
    QByteArray resource() const { return "TCPIP::127.0.0.1::" + QByteArray::number(m_port) + "::SOCKET"; }

    SimulatedInstrument m_instrument;
    QTemporaryDir m_folder;
    pid_t m_ser2net = -1;
    unsigned short m_port = 0;
};

void tst_Ser2net::initTestCase()
{
    const QString program = QStringLiteral(SER2NET_PATH);
    if (program.isEmpty() || !QFile::exists(program)) {
        if (SER2NET_REQUIRED)
            QFAIL("ser2net is not installed, though this build's tests need it");
        QSKIP("ser2net is not installed (Debian's package ser2net)");
    }
    QVERIFY(m_folder.isValid());
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
    m_ser2net = serve(m_instrument.devicePath(), true, QStringLiteral("ser2net"), m_port);
    QVERIFY2(m_port != 0, "ser2net did not listen");
}

// ser2net on a free loopback port, serving device with a configuration
// of its own in the test's folder; 0 as the port when it did not listen.
// Another program may take the free port before ser2net does: then
// ser2net ends, and another port is tried.
pid_t tst_Ser2net::serve(const std::string &device, bool kickOldUser, const QString &name,
                         unsigned short &port)
{
    port = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const unsigned short free = freeLoopbackPort();
        if (free == 0)
            return -1;
        // A raw socket: line settings are ser2net's, in the connector.
        const QByteArray config = "%YAML 1.1\n---\nconnection: &instrument\n    accepter: tcp,127.0.0.1,"
            + QByteArray::number(free) + "\n    connector: serialdev,"
            + QFile::encodeName(QString::fromStdString(device))
            + ",9600n81,local\n    options:\n      kickolduser: " + (kickOldUser ? "true" : "false")
            + "\n      mdns: false\n";
        QFile file(m_folder.filePath(name + QStringLiteral(".yaml")));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(config) != config.size())
            return -1;
        file.close();
        const pid_t pid = startSer2net(QFile::encodeName(QStringLiteral(SER2NET_PATH)),
                                       {"-n", "-c", QFile::encodeName(file.fileName()), "-P",
                                        QFile::encodeName(m_folder.filePath(name + QStringLiteral(".pid")))});
        if (pid <= 0)
            return -1;
        const QDeadlineTimer deadline(30000);
        while (running(pid) && !accepts(free) && !deadline.hasExpired())
            QThread::msleep(20);
        if (running(pid) && accepts(free)) {
            port = free;
            return pid;
        }
        stop(pid);
    }
    return -1;
}

void tst_Ser2net::cleanupTestCase()
{
    if (m_ser2net > 0)
        stop(m_ser2net);
    m_ser2net = -1;
}

void tst_Ser2net::layerQueries()
{
    ViSession rm = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession vi = VI_NULL;
    // ser2net opens the pseudo-terminal once a connection comes; the
    // previous test's may still be closing, and is taken over (kickolduser).
    QCOMPARE(viOpen(rm, resource().constData(), VI_NULL, 10000, &vi), VI_SUCCESS);
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    QCOMPARE(send(vi, "*IDN?\n"), VI_SUCCESS);
    const Received identity = receive(vi, 255);
    QCOMPARE(identity.status, VI_SUCCESS_TERM_CHAR);
    QCOMPARE(identity.bytes, Identification);
    // The line is ser2net's to set: the session has none.
    QCOMPARE(viSetAttribute(vi, VI_ATTR_ASRL_BAUD, 115200), VI_ERROR_NSUP_ATTR);
    QCOMPARE(send(vi, "LINE?\n"), VI_SUCCESS);
    QCOMPARE(receive(vi, 255).bytes, QByteArray("9600,8,N,1\n"));
    // A reply longer than a pseudo-terminal's chunk comes whole.
    QCOMPARE(send(vi, "DATA? 10000\n"), VI_SUCCESS);
    const Received data = receive(vi, 10000);
    QCOMPARE(data.status, VI_SUCCESS_TERM_CHAR);
    QCOMPARE(data.bytes.size(), 10000);
    QCOMPARE(viClose(rm), VI_SUCCESS);
}

void tst_Ser2net::visaqueryQueries()
{
    QProcess visaquery;
    visaquery.start(QStringLiteral(VISAQUERY_PATH),
                    {QStringLiteral("--timeout"), QStringLiteral("1000"), QString::fromLatin1(resource()),
                     QStringLiteral("*IDN?"), QStringLiteral("ECHO through ser2net")});
    QVERIFY(visaquery.waitForFinished(60000));
    QCOMPARE(visaquery.exitStatus(), QProcess::NormalExit);
    QVERIFY2(visaquery.exitCode() == 0, visaquery.readAllStandardError().constData());
    QCOMPARE(visaquery.readAllStandardOutput(), Identification + "through ser2net\n");
}

void tst_Ser2net::visaSerialOldQueries()
{
    VISASerialOld instrument;
    // A read that waits for its time-out fails.
    instrument.setTimeout(20000);
    QVERIFY(instrument.open(QString::fromLatin1(resource())));
    // As on a serial port, each reply ends at its line feed, and the next
    // query's reply is its own.
    QByteArray reply;
    QCOMPARE(instrument.readData("*IDN?\n", reply), int(Identification.size()));
    QCOMPARE(reply, Identification);
    QCOMPARE(instrument.readData("ECHO second\n", reply), 7);
    QCOMPARE(reply, QByteArray("second\n"));
    QCOMPARE(instrument.readData("DATA? 255\n", reply), 255);
    QCOMPARE(reply.left(3), QByteArray("ABC"));
    QCOMPARE(reply.right(1), QByteArray("\n"));
    instrument.close();
    QVERIFY(!instrument.actived());
}

// Without kickolduser, ser2net takes one connection at a time: a second
// is accepted, told "Port already in use" as data, and closed. The layer
// reads what came and then finds the connection closed; visaquery prints
// the text and says the server closed the connection, whichever comes
// first, its query or the close.
void tst_Ser2net::portInUseIsSaidPlainly()
{
    SimulatedInstrument instrument;
    std::string error;
    QVERIFY2(instrument.start(&error), error.c_str());
    unsigned short port = 0;
    const pid_t ser2net = serve(instrument.devicePath(), false, QStringLiteral("one-user"), port);
    QVERIFY2(port != 0, "ser2net did not listen");
    struct Stopper
    {
        pid_t pid;
        ~Stopper() { stop(pid); }
    } stopper{ser2net};
    const QByteArray busy = "TCPIP::127.0.0.1::" + QByteArray::number(port) + "::SOCKET";

    ViSession rm = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession holder = VI_NULL;
    QCOMPARE(viOpen(rm, busy.constData(), VI_NULL, 10000, &holder), VI_SUCCESS);
    QCOMPARE(viSetAttribute(holder, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(holder, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    QCOMPARE(send(holder, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(holder, 255).bytes, Identification);

    ViSession second = VI_NULL;
    QCOMPARE(viOpen(rm, busy.constData(), VI_NULL, 10000, &second), VI_SUCCESS);
    QCOMPARE(viSetAttribute(second, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(second, VI_ATTR_TMO_VALUE, 10000), VI_SUCCESS);
    const Received told = receive(second, 255);
    QCOMPARE(told.status, VI_SUCCESS_TERM_CHAR);
    QCOMPARE(told.bytes, QByteArray("Port already in use\r\n"));
    QCOMPARE(receive(second, 255).status, VI_ERROR_CONN_LOST);
    QCOMPARE(send(second, "*IDN?\n"), VI_ERROR_CONN_LOST);

    QProcess visaquery;
    visaquery.start(QStringLiteral(VISAQUERY_PATH),
                    {QStringLiteral("--timeout"), QStringLiteral("10000"), QString::fromLatin1(busy),
                     QStringLiteral("*IDN?"), QStringLiteral("*IDN?")});
    QVERIFY(visaquery.waitForFinished(60000));
    const QByteArray said = visaquery.readAllStandardError();
    QCOMPARE(visaquery.exitStatus(), QProcess::NormalExit);
    QCOMPARE(visaquery.exitCode(), 1);
    QCOMPARE(visaquery.readAllStandardOutput(), QByteArray("Port already in use\r\n"));
    QVERIFY2(said.startsWith("visaquery: the server closed the connection "), said.constData());
    QVERIFY2(said.contains("the far end closed the connection")
                 || said.contains("the far end reset the connection"),
             said.constData());

    // The first connection still has the port.
    QCOMPARE(send(holder, "ECHO still mine\n"), VI_SUCCESS);
    QCOMPARE(receive(holder, 255).bytes, QByteArray("still mine\n"));
    QCOMPARE(viClose(rm), VI_SUCCESS);
}

QTEST_GUILESS_MAIN(tst_Ser2net)
#include "tst_ser2net.moc"
