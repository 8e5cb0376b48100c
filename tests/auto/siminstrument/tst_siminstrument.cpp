// SPDX-License-Identifier: MIT
// The simulated instrument itself, spoken to through its pseudo-terminal
// with plain system calls: it answers every command, good or bad, stops
// when told to, and reports the line as the terminal holds it.
#include "setrate.h"
#include "siminstrument.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

// Sends commands down a pseudo-terminal and checks the bytes that come back, with ten seconds
// allowed for a reply. A Terminal gathers what it reads in a buffer, and readLine() cuts one line
// at a time from it, so bytes that arrive early wait for the next call. The fixture starts its
// instrument before each data row and stops it afterwards, so a row's settings or half-sent reply
// do not reach the next. The hang-up test instead runs the standalone program as a child and
// learns each terminal's name from the lines it prints.
extern char **environ;

namespace {

// 36 bytes with the line feed. Tests ask for it after another command: an exact match shows that
// the instrument still serves and that no stray bytes came before it.
const QByteArray Identification = "VISACOMM,SIMULATED INSTRUMENT,0,1.0\n";
// Generous: other builds run beside the tests.
const int ReplyMs = 10000;
// 1073741824 bytes, the largest count the instrument takes: the out-of-range rows try 1073741825,
// one more.
const qint64 HugeReply = qint64(1) << 30;

// The instrument's end of the line, as a host sees it.
class Terminal
{
public:
    // Non-blocking, so that waiting happens in poll() under a deadline and not inside read() or
    // write(). O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. A
    // failed open leaves -1, which tests look for through fd().
    explicit Terminal(const std::string &path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
    }
    ~Terminal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    int fd() const { return m_fd; }

    bool send(const QByteArray &bytes)
    {
        // One deadline for the whole of the bytes, not one for each piece written.
        QDeadlineTimer deadline(ReplyMs);
        for (qint64 sent = 0; sent < bytes.size();) {
            const ssize_t n = ::write(m_fd, bytes.constData() + sent, std::size_t(bytes.size() - sent));
            // A short write moves on and tries again at once; only a full line or an interrupted
            // call goes to wait(). An error such as a hang-up gives up without waiting for the
            // deadline.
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
        // With "AB\nCD" pending this returns "AB\n" and leaves "CD" for the next call. When no
        // line feed came, the incomplete text is returned and taken out of the buffer, so a failed
        // comparison shows what did arrive.
        const QByteArray line = end < 0 ? m_pending : m_pending.left(end + 1);
        m_pending.remove(0, line.size());
        return line;
    }

    // Waits for bytes and appends them; false on the deadline or a hang-up.
    bool readSome(QDeadlineTimer deadline)
    {
        char chunk[65536];
        for (;;) {
            // Reading comes before waiting, so even a deadline that has already passed still
            // collects what the line holds; the final drain with QDeadlineTimer(0) depends on
            // this.
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0) {
                m_pending.append(chunk, int(n));
                return true;
            }
            // The order of the tests matters: errno means something only when n is negative, and
            // wait() is reached only when nothing was there yet or a signal cut the call short.
            if (n == 0 || (errno != EAGAIN && errno != EINTR) || !wait(POLLIN, deadline))
                return false;
        }
    }

    // The swap empties the buffer, so a reader that only counts bytes does not pile up a gigabyte
    // in memory.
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
        // An expired deadline gives 0, which makes poll() look once and return.
        const int ready = ::poll(&fd, 1, int(deadline.remainingTime()));
        // A hang-up can be reported without the event asked for; that counts as failure, or the
        // caller would go round its loop to no purpose.
        return ready > 0 && (fd.revents & events);
    }

    int m_fd;
    QByteArray m_pending;
};

// The standalone program, its standard output read line by line; killed
// at the end if it still runs.
class Standalone
{
public:
    // When the pipe or the spawn fails, m_out or m_pid stays at -1 and started() tells the test
    // so.
    Standalone()
    {
        int out[2];
        // Close-on-exec keeps both pipe ends out of the new program; the copy that adddup2 makes
        // as its standard output does not carry the flag and stays open.
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_adddup2(&files, out[1], 1);
        char program[] = SIMINSTRUMENT_PATH;
        char *argv[] = {program, nullptr};
        // posix_spawn returns an error number and may leave the pid unspecified, so m_pid is put
        // back to -1.
        if (posix_spawn(&m_pid, program, &files, nullptr, argv, environ) != 0)
            m_pid = -1;
        // The parent's write end is closed as well: while it stayed open, reading would not see
        // the end of the output when the program ends.
        posix_spawn_file_actions_destroy(&files);
        ::close(out[1]);
        m_out = out[0];
    }
    ~Standalone()
    {
        // The check matters beyond tidiness: kill() takes a pid of -1 as every process it may
        // signal. After terminate() there is nothing left to end here.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaps the killed child, which would otherwise remain as a zombie until the test
            // program ends.
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    Standalone(const Standalone &) = delete;
    Standalone &operator=(const Standalone &) = delete;

    bool started() const { return m_pid > 0 && m_out >= 0; }

    // The next line it printed, without its line feed; empty when none
    // came before the deadline.
    QByteArray readLine()
    {
        QDeadlineTimer deadline(ReplyMs);
        int end;
        while ((end = m_pending.indexOf('\n')) < 0) {
            pollfd fd = {m_out, POLLIN, 0};
            if (::poll(&fd, 1, int(deadline.remainingTime())) <= 0)
                return QByteArray();
            char chunk[512];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            // End of file means the program has closed its output, normally by ending, so no
            // further line can come.
            if (n == 0 || (n < 0 && errno != EINTR))
                return QByteArray();
            if (n > 0)
                m_pending.append(chunk, int(n));
        }
        const QByteArray line = m_pending.left(end);
        // Removes the line feed too, which left(end) kept out of the line; later lines stay for
        // the next call.
        m_pending.remove(0, end + 1);
        return line;
    }

    // Its exit status after SIGTERM; -1 when it did not end normally.
    int terminate()
    {
        // Needs a started program, since m_pid goes to kill() unchecked.
        kill(m_pid, SIGTERM);
        int status = 0;
        const pid_t ended = waitpid(m_pid, &status, 0);
        // Once reaped, the number may be given to another process, so the destructor must not
        // signal it.
        m_pid = -1;
        return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    QByteArray m_pending;
};

// Takes the path out of a resource name: "ASRL" is 4 characters and "::INSTR" 7, so the 21 of
// "ASRL/dev/pts/5::INSTR" leave the 10 of "/dev/pts/5". Anything else, the empty line of a
// timed-out readLine() included, gives an empty path.
std::string devicePathOf(const QByteArray &resource)
{
    if (!resource.startsWith("ASRL") || !resource.endsWith("::INSTR"))
        return std::string();
    return resource.mid(4, resource.size() - 11).toStdString();
}

} // namespace

class tst_SimInstrument : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void everyCommandIsAnsweredAndServingGoesOn_data();
    void everyCommandIsAnsweredAndServingGoesOn();
    void stopEndsAHugeReplyPromptly_data();
    void stopEndsAHugeReplyPromptly();
    void lineReportsTheRateTheTerminalHolds_data();
    void lineReportsTheRateTheTerminalHolds();
    void standaloneComesBackAfterAHangUp_data();
    void standaloneComesBackAfterAHangUp();

private:
    // One object for all rows, so start() has to work again after stop().
    SimulatedInstrument m_instrument;
};

void tst_SimInstrument::init()
{
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
}

void tst_SimInstrument::cleanup()
{
    // Also runs after the test that has already called stop() itself, so a second stop() must do
    // no harm.
    m_instrument.stop();
}

void tst_SimInstrument::everyCommandIsAnsweredAndServingGoesOn_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply"); // empty: nothing at all

    const QByteArray outOfRange = "-222,\"Data out of range\"\n";
    const QByteArray notANumber = "-104,\"Data type error\"\n";
    const QByteArray missing = "-109,\"Missing parameter\"\n";

    // Counts whose reply would take gigabytes, and delays that are no
    // time at all.
    QTest::newRow("DATA? of 3 GB") << QByteArray("DATA? 3000000000") << outOfRange;
    // Too large for a 64-bit integer, yet still a number: it must be refused as out of range, not
    // as a wrong type.
    QTest::newRow("DATA? past 64 bits") << QByteArray("DATA? 99999999999999999999999") << outOfRange;
    QTest::newRow("DATA? one past the ceiling") << QByteArray("DATA? 1073741825") << outOfRange;
    QTest::newRow("DATA? negative") << QByteArray("DATA? -1") << outOfRange;
    QTest::newRow("STREAM of 3 GB") << QByteArray("STREAM 3000000000") << outOfRange;
    QTest::newRow("STREAM negative") << QByteArray("STREAM -5") << outOfRange;
    QTest::newRow("LINES of 12 GB") << QByteArray("LINES 1000000000") << outOfRange;
    QTest::newRow("LINES past six digits") << QByteArray("LINES 1000000") << outOfRange;
    QTest::newRow("LINES negative") << QByteArray("LINES -3") << outOfRange;
    QTest::newRow("ECHORAW of 3 GB") << QByteArray("ECHORAW 3000000000") << outOfRange;
    QTest::newRow("ECHORAW negative") << QByteArray("ECHORAW -1") << outOfRange;
    QTest::newRow("DELAY negative") << QByteArray("DELAY -5 x") << outOfRange;
    QTest::newRow("DELAY of years") << QByteArray("DELAY 99999999999 x") << outOfRange;
    QTest::newRow("SPLIT negative delay") << QByteArray("SPLIT 2 -1 x") << outOfRange;
    QTest::newRow("SPLIT in no pieces") << QByteArray("SPLIT 0 5 x") << outOfRange;
    QTest::newRow("SPLIT in negative pieces") << QByteArray("SPLIT -2 5 x") << outOfRange;
    QTest::newRow("STALLHANGUP negative") << QByteArray("STALLHANGUP -1") << outOfRange;
    QTest::newRow("HANGUP negative") << QByteArray("HANGUP -1") << outOfRange;
    // One more than the 36 bytes of Identification.
    QTest::newRow("HANGUP longer than its reply") << QByteArray("HANGUP 37") << outOfRange;

    QTest::newRow("DATA? a word") << QByteArray("DATA? many") << notANumber;
    // Digits followed by letters must not be read as 12: the whole argument has to be a number.
    QTest::newRow("DATA? trailing letters") << QByteArray("DATA? 12abc") << notANumber;
    QTest::newRow("DATA? hexadecimal") << QByteArray("DATA? 0x10") << notANumber;
    QTest::newRow("DATA? a sign alone") << QByteArray("DATA? -") << notANumber;
    QTest::newRow("DELAY a fraction") << QByteArray("DELAY 1.5 x") << notANumber;
    QTest::newRow("SPLIT a word") << QByteArray("SPLIT two 5 x") << notANumber;
    QTest::newRow("STALLHANGUP a word") << QByteArray("STALLHANGUP soon") << notANumber;

    QTest::newRow("DATA? no count") << QByteArray("DATA?") << missing;
    QTest::newRow("SPLIT no delay") << QByteArray("SPLIT 2") << missing;
    QTest::newRow("HANGUP no count") << QByteArray("HANGUP") << missing;

    QTest::newRow("unknown command") << QByteArray("FROBNICATE 3")
                                     << QByteArray("-113,\"Undefined header\"\n");
    QTest::newRow("a line past 64 KiB") << QByteArray(70000, 'A') << QByteArray("-223,\"Too much data\"\n");

    // Good arguments still work, at both ends of their ranges.
    QTest::newRow("DATA? 5") << QByteArray("DATA? 5") << QByteArray("ABCD\n");
    QTest::newRow("DATA? with a plus") << QByteArray("DATA? +3") << QByteArray("AB\n");
    // The count includes the line feed, as "DATA? 5" giving four letters shows, so 0 leaves not
    // even an empty line.
    QTest::newRow("DATA? 0") << QByteArray("DATA? 0") << QByteArray();
    QTest::newRow("DELAY 20") << QByteArray("DELAY 20 on time") << QByteArray("on time\n");
    QTest::newRow("SPLIT 3 5") << QByteArray("SPLIT 3 5 in three") << QByteArray("in three\n");
    QTest::newRow("LINES 0") << QByteArray("LINES 0") << QByteArray();
}

void tst_SimInstrument::everyCommandIsAnsweredAndServingGoesOn()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    Terminal terminal(m_instrument.devicePath());
    QVERIFY(terminal.fd() >= 0);
    QVERIFY(terminal.send(command + '\n'));
    // An empty reply is not waited for, as that would use up the whole deadline. If something did
    // come, it would stand before the identification and fail the last comparison.
    if (!reply.isEmpty())
        QCOMPARE(terminal.readLine(), reply);
    QVERIFY(terminal.send("*IDN?\n"));
    QCOMPARE(terminal.readLine(), Identification);
}

void tst_SimInstrument::stopEndsAHugeReplyPromptly_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("drained");
    const QByteArray count = QByteArray::number(HugeReply);
    // Nobody reading leaves the instrument waiting for room on the line;
    // a host reading as fast as it can leaves it writing without a pause.
    QTest::newRow("STREAM, nobody reading") << "STREAM " + count << false;
    QTest::newRow("STREAM, read as it comes") << "STREAM " + count << true;
    QTest::newRow("DATA?, nobody reading") << "DATA? " + count << false;
    QTest::newRow("DATA?, read as it comes") << "DATA? " + count << true;
}

void tst_SimInstrument::stopEndsAHugeReplyPromptly()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, drained);
    Terminal terminal(m_instrument.devicePath());
    QVERIFY(terminal.fd() >= 0);
    QVERIFY(terminal.send(command + '\n'));
    // Makes sure that stop() falls in the middle of a reply and not before its start.
    QVERIFY2(terminal.readSome(QDeadlineTimer(ReplyMs)), "the reply never began");
    qint64 received = terminal.takePending().size();

    // Atomic because the two threads share it without a lock. The terminal and the byte count need
    // none: from the reader's start to its join, only the reader touches them.
    std::atomic<bool> stopped{false};
    std::thread reader;
    if (drained) {
        reader = std::thread([&] {
            while (!stopped) {
                // The short deadline brings the loop back to look at the flag even when no bytes
                // come.
                if (terminal.readSome(QDeadlineTimer(50)))
                    received += terminal.takePending().size();
            }
            // After the hang-up, as much as the line still held.
            while (terminal.readSome(QDeadlineTimer(0)))
                received += terminal.takePending().size();
        });
    }
    QElapsedTimer timer;
    timer.start();
    m_instrument.stop();
    const qint64 stopMs = timer.elapsed();
    // Set only after stop() has returned, so the host goes on reading for as long as stop() runs.
    stopped = true;
    if (reader.joinable())
        reader.join();

    // A gigabyte drains in seconds here, so stop() waiting for it would
    // show as the whole reply read, whatever the machine's speed.
    QVERIFY2(received < HugeReply, QByteArray::number(received).constData());
    QVERIFY2(stopMs < 30000, QByteArray::number(stopMs).constData());
}

void tst_SimInstrument::lineReportsTheRateTheTerminalHolds_data()
{
    QTest::addColumn<bool>("termios2");
    QTest::addColumn<uint>("speed"); // a termios speed constant, or the rate for termios2
    QTest::addColumn<QByteArray>("line");
    // A speed constant need not equal its rate (on Linux B50 is 1), so the expected text spells
    // the rate out.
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
        // Starts from the settings in force, so that only the speeds change and the reply still
        // ends in 8,N,1.
        QCOMPARE(tcgetattr(terminal.fd(), &settings), 0);
        QCOMPARE(cfsetospeed(&settings, speed_t(speed)), 0);
        QCOMPARE(cfsetispeed(&settings, speed_t(speed)), 0);
        QCOMPARE(tcsetattr(terminal.fd(), TCSANOW, &settings), 0);
    }
    QVERIFY(terminal.send("LINE?\n"));
    QCOMPARE(terminal.readLine(), line);
}

void tst_SimInstrument::standaloneComesBackAfterAHangUp_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::newRow("HANGUP 0") << QByteArray("HANGUP 0\n");
    QTest::newRow("HANGUP 5") << QByteArray("HANGUP 5\n");
    QTest::newRow("STALLHANGUP 0") << QByteArray("STALLHANGUP 0\n");
    QTest::newRow("STALLHANGUP 100") << QByteArray("STALLHANGUP 100\n");
}

// After a hang-up the program serves again, on a new terminal whose name
// it prints, twice in a row, and still ends when told to.
void tst_SimInstrument::standaloneComesBackAfterAHangUp()
{
    QFETCH(QByteArray, command);
    Standalone program;
    QVERIFY(program.started());
    QByteArray resource = program.readLine();
    // The second round starts from the name printed after the first hang-up, a terminal that a
    // host has already used and closed.
    for (int round = 0; round < 2; ++round) {
        const std::string path = devicePathOf(resource);
        QVERIFY2(!path.empty(), resource.constData());
        {
            Terminal terminal(path);
            QVERIFY(terminal.fd() >= 0);
            QVERIFY(terminal.send(command));
            // Read while the old terminal is still open, so the program has to move on without
            // waiting for the host to close its end.
            resource = program.readLine();
        }
        const std::string next = devicePathOf(resource);
        QVERIFY2(!next.empty(), "no new name after the hang-up");
        Terminal terminal(next);
        QVERIFY(terminal.fd() >= 0);
        QVERIFY(terminal.send("*IDN?\n"));
        QCOMPARE(terminal.readLine(), Identification);
    }
    // A program killed by the signal would give -1 here: 0 takes a normal exit after SIGTERM.
    QCOMPARE(program.terminate(), 0);
}

QTEST_GUILESS_MAIN(tst_SimInstrument)
#include "tst_siminstrument.moc"
