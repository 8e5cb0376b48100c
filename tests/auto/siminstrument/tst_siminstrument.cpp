// The simulated instrument itself, spoken to through its pseudo-terminal
// with plain system calls: it reports the line as the terminal holds it.
#include "setrate.h"
#include "siminstrument.h"

#include <QDeadlineTimer>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

const QByteArray Identification = "VISACOMM,SIMULATED INSTRUMENT,0,1.0\n";
// Generous: other builds run beside the tests.
const int ReplyMs = 10000;

// The instrument's end of the line, as a host sees it.
class Terminal
{
public:
    explicit Terminal(const std::string &path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~Terminal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    int fd() const { return m_fd; }

    bool send(const QByteArray &bytes)
    {
        QDeadlineTimer deadline(ReplyMs);
        for (qint64 sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.constData() + sent, std::size_t(bytes.size() - sent));
            if (n > 0)
                sent += n;
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            else if (!wait(POLLOUT, deadline))
                return false;
        }
        return true;
    }

    // Up to and including the next line feed, or whatever came before the
    // deadline.
    QByteArray readLine()
    {
        QDeadlineTimer deadline(ReplyMs);
        int end;
        while ((end = m_pending.indexOf('\n')) < 0) {
            if (!readSome(deadline))
                break;
        }
        const QByteArray line = end < 0 ? m_pending : m_pending.left(end + 1);
        m_pending.remove(0, line.size());
        return line;
    }

    // Waits for bytes and appends them; false on the deadline or a hang-up.
    bool readSome(QDeadlineTimer deadline)
    {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0) {
                m_pending.append(chunk, int(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR) || !wait(POLLIN, deadline))
                return false;
        }
    }

    QByteArray takePending()
    {
        QByteArray bytes;
        bytes.swap(m_pending);
        return bytes;
    }

private:
    bool wait(short events, QDeadlineTimer deadline)
    {
        pollfd fd = {m_fd, events, 0};
        const int ready = ::poll(&fd, 1, int(deadline.remainingTime()));
        return ready > 0 && (fd.revents & events);
    }

    int m_fd;
    QByteArray m_pending;
};

} // namespace

class tst_SimInstrument : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lineReportsTheRateTheTerminalHolds_data();
    void lineReportsTheRateTheTerminalHolds();

private:
    SimulatedInstrument m_instrument;
};

void tst_SimInstrument::init()
{
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
}

void tst_SimInstrument::cleanup()
{
    m_instrument.stop();
}

void tst_SimInstrument::lineReportsTheRateTheTerminalHolds_data()
{
    QTest::addColumn<bool>("termios2");
    QTest::addColumn<uint>("speed"); // a termios speed constant, or the rate for termios2
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("B50") << false << uint(B50) << QByteArray("50,8,N,1\n");
    QTest::newRow("B9600") << false << uint(B9600) << QByteArray("9600,8,N,1\n");
    QTest::newRow("B115200") << false << uint(B115200) << QByteArray("115200,8,N,1\n");
    QTest::newRow("31250 (MIDI)") << true << 31250u << QByteArray("31250,8,N,1\n");
    QTest::newRow("250000") << true << 250000u << QByteArray("250000,8,N,1\n");
    QTest::newRow("1234567") << true << 1234567u << QByteArray("1234567,8,N,1\n");
}

void tst_SimInstrument::lineReportsTheRateTheTerminalHolds()
{
    QFETCH(bool, termios2);
    QFETCH(uint, speed);
    QFETCH(QByteArray, line);
    Terminal terminal(m_instrument.devicePath());
    QVERIFY(terminal.fd() >= 0);
    if (termios2) {
        if (!setRateThroughTermios2(terminal.fd(), speed))
            QSKIP("this system sets no rate outside the termios table");
    } else {
        termios settings;
        QCOMPARE(tcgetattr(terminal.fd(), &settings), 0);
        QCOMPARE(cfsetospeed(&settings, speed_t(speed)), 0);
        QCOMPARE(cfsetispeed(&settings, speed_t(speed)), 0);
        QCOMPARE(tcsetattr(terminal.fd(), TCSANOW, &settings), 0);
    }
    QVERIFY(terminal.send("LINE?\n"));
    QCOMPARE(terminal.readLine(), line);
}

QTEST_GUILESS_MAIN(tst_SimInstrument)
#include "tst_siminstrument.moc"
