// SPDX-License-Identifier: MIT
// The layer's VXI-11 client against the simulated instrument's server
// (libtirpc, registered with Debian's rpcbind): run only inside a network
// namespace of its own (run-in-namespace), where port 111 is that
// namespace's portmapper; anywhere else it skips.
#include "failurereason.h"
#include "reasontext.h"
#include "vxi11client.h"

#include <QProcess>
#include <QtTest>

#include <future>
#include <memory>

using namespace visacomm::visa;

namespace {

constexpr int Patience = 20000;

} // namespace

class TestVxi11Server : public QObject
{
    Q_OBJECT

private:
    QProcess m_server;

    std::unique_ptr<Vxi11Client> open(const char *device = "inst0")
    {
        std::unique_ptr<Vxi11Client> client;
        failurereason::beginCall();
        const ViStatus status = Vxi11Client::open("127.0.0.1", device, Deadline::after(Patience), client);
        if (status != VI_SUCCESS)
            qWarning("open: %s", qPrintable(reasonOf(status)));
        return client;
    }

    static ViStatus send(Vxi11Client &client, const QByteArray &command, ViUInt32 ms = Patience)
    {
        std::size_t sent = 0;
        return client.write(reinterpret_cast<const ViByte *>(command.constData()),
                            std::size_t(command.size()), true, sent, Deadline::after(ms));
    }
    static QByteArray receive(Vxi11Client &client, ViStatus &status, ViUInt32 ms = Patience)
    {
        std::vector<ViByte> buffer(1 << 16);
        std::size_t stored = 0;
        Vxi11Client::ReadEnd how = Vxi11Client::ReadEnd::Count;
        status = client.read(buffer.data(), buffer.size(), -1, stored, how, Deadline::after(ms));
        if (status == VI_SUCCESS && how != Vxi11Client::ReadEnd::End)
            status = VI_ERROR_IO; // a reply ends with END
        return QByteArray(reinterpret_cast<const char *>(buffer.data()), int(stored));
    }
    static QByteArray query(Vxi11Client &client, const QByteArray &command)
    {
        ViStatus status = send(client, command);
        if (status != VI_SUCCESS)
            return "write failed: " + reasonOf(status).toUtf8();
        const QByteArray reply = receive(client, status);
        return status == VI_SUCCESS ? reply : "read failed: " + reasonOf(status).toUtf8();
    }

private slots:
    void initTestCase()
    {
        if (qgetenv("VISACOMM_IN_NAMESPACE") != "1")
            QSKIP("only inside a namespace of its own (run-in-namespace), never on the machine's port 111");
        // A pipe for its input: it ends when the test does.
        m_server.start(QStringLiteral(SIMINSTRUMENT_PATH), {QStringLiteral("--vxi11")});
        QVERIFY(m_server.waitForStarted(Patience));
        QVERIFY(m_server.waitForReadyRead(Patience));
        QCOMPARE(m_server.readLine().trimmed(), QByteArray("TCPIP::127.0.0.1::INSTR"));
    }
    void cleanupTestCase()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.closeWriteChannel();
            if (!m_server.waitForFinished(Patience))
                m_server.kill();
        }
    }

    void queries()
    {
        const auto client = open();
        QVERIFY(client);
        QCOMPARE(client->maxRecvSize(), 4096u);
        QCOMPARE(query(*client, "*IDN?\n"), QByteArray("VISACOMM,SIMULATED INSTRUMENT,0,1.0\n"));
        // Longer than maxRecvSize: in pieces, which the server takes only so.
        const QByteArray text(10000, 'z');
        QCOMPARE(query(*client, "ECHO " + text + "\n"), text + "\n");
    }

    void unknownDevice()
    {
        std::unique_ptr<Vxi11Client> client;
        failurereason::beginCall();
        const ViStatus status = Vxi11Client::open("127.0.0.1", "nosuch", Deadline::after(Patience), client);
        QCOMPARE(status, VI_ERROR_RSRC_NFOUND);
        QVERIFY2(reasonOf(status).contains("device not accessible (VXI-11 error 3)"),
                 qPrintable(reasonOf(status)));
    }

    void controls()
    {
        const auto client = open("inst1");
        QVERIFY(client);
        QCOMPARE(send(*client, "STB 5\n"), VI_SUCCESS);
        // The device runs its commands on a thread of its own, in order:
        // once a later query is answered, the status byte is set.
        QCOMPARE(query(*client, "*IDN?\n"), QByteArray("VISACOMM,SIMULATED INSTRUMENT,0,1.0\n"));
        ViUInt8 stb = 0;
        QCOMPARE(client->readStatusByte(stb, Deadline::after(Patience)), VI_SUCCESS);
        QCOMPARE(stb, ViUInt8(5));
        QCOMPARE(client->trigger(Deadline::after(Patience)), VI_SUCCESS);
        QCOMPARE(query(*client, "TRIGGERS?\n"), QByteArray("1\n"));
        QCOMPARE(client->remote(Deadline::after(Patience)), VI_SUCCESS);
        QCOMPARE(query(*client, "REMOTE?\n"), QByteArray("1\n"));
        QCOMPARE(client->local(Deadline::after(Patience)), VI_SUCCESS);
        QCOMPARE(query(*client, "REMOTE?\n"), QByteArray("0\n"));
        QCOMPARE(client->clear(Deadline::after(Patience)), VI_SUCCESS);
    }

    // The instrument's lock holds off another link, until it is let go.
    void locks()
    {
        const auto holder = open("inst2");
        const auto other = open("inst2");
        QVERIFY(holder && other);
        QCOMPARE(holder->lock(Deadline::after(Patience)), VI_SUCCESS);
        QCOMPARE(send(*other, "*IDN?\n"), VI_ERROR_RSRC_LOCKED);
        QCOMPARE(other->lock(Deadline::after(100)), VI_ERROR_RSRC_LOCKED);
        QCOMPARE(holder->unlock(Deadline::after(Patience)), VI_SUCCESS);
        QCOMPARE(holder->unlock(Deadline::after(Patience)), VI_ERROR_SESN_NLOCKED);
        QCOMPARE(other->lock(Deadline::after(Patience)), VI_SUCCESS);
        QCOMPARE(query(*other, "*IDN?\n"), QByteArray("VISACOMM,SIMULATED INSTRUMENT,0,1.0\n"));
    }

    // A reply later than the time-out: the instrument's own time-out (15),
    // and the link goes on; the late reply is read next.
    void timeOut()
    {
        const auto client = open("inst3");
        QVERIFY(client);
        QCOMPARE(send(*client, "DELAY 3000 late\n"), VI_SUCCESS);
        ViStatus status = VI_SUCCESS;
        failurereason::beginCall();
        QCOMPARE(receive(*client, status, 100), QByteArray());
        QCOMPARE(status, VI_ERROR_TMO);
        QVERIFY2(reasonOf(status).contains("VXI-11 error 15"), qPrintable(reasonOf(status)));
        QCOMPARE(receive(*client, status), QByteArray("late\n"));
        QCOMPARE(status, VI_SUCCESS);
    }

    // interrupt() from another thread ends a read long before its deadline.
    void interrupted()
    {
        const auto client = open("inst4");
        QVERIFY(client);
        QCOMPARE(send(*client, "DELAY 60000 never\n"), VI_SUCCESS);
        auto reading = std::async(std::launch::async, [&] {
            ViStatus status = VI_SUCCESS;
            receive(*client, status, 2 * Patience);
            return status;
        });
        // Whether or not the read is already waiting, it ends with the interrupt.
        client->interrupt();
        QCOMPARE(reading.wait_for(std::chrono::milliseconds(Patience)), std::future_status::ready);
        QCOMPARE(reading.get(), VI_ERROR_ABORT);
    }
};

QTEST_APPLESS_MAIN(TestVxi11Server)
#include "tst_vxi11server.moc"
