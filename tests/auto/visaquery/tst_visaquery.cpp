// SPDX-License-Identifier: MIT
// The visaquery example as a user runs it: a process of its own, talking
// to a simulated instrument on a pseudo-terminal. It is started with
// posix_spawn so that its arguments reach it byte for byte, which QProcess
// would pass through the locale's encoding.
#include "siminstrument.h"

#include "portscan.h"
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <visa.h>

#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const QByteArray Identification = "VISACOMM,SIMULATED INSTRUMENT,0,1.0\n";

struct Run
{
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs visaquery to its end, or kills it after a minute.
Run runVisaquery(const QByteArrayList &arguments, const QString &folder)
{
    Run run;
    const QByteArray outPath = QFile::encodeName(folder + QStringLiteral("/stdout"));
    const QByteArray errPath = QFile::encodeName(folder + QStringLiteral("/stderr"));
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, outPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    QByteArray program = VISAQUERY_PATH;
    std::vector<char *> argv{program.data()};
    QByteArrayList copies = arguments;
    for (QByteArray &argument : copies)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.constData(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0)
        return run;

    int status = 0;
    QDeadlineTimer deadline(60000); // a busy machine, not the program, sets this
    pid_t ended;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired())
        QThread::msleep(10);
    if (ended == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return run;
    }
    run.finished = ended == child && WIFEXITED(status);
    run.exitCode = run.finished ? WEXITSTATUS(status) : -1;
    QFile out(QFile::decodeName(outPath));
    QFile err(QFile::decodeName(errPath));
    if (out.open(QIODevice::ReadOnly))
        run.out = out.readAll();
    if (err.open(QIODevice::ReadOnly))
        run.err = err.readAll();
    return run;
}

// The layer's own name and text for a status, as visaquery quotes it.
QByteArray status(ViStatus status)
{
    ViChar text[256];
    viStatusDesc(VI_NULL, status, text);
    return text;
}

QByteArray letters(int count, char first = 'A')
{
    QByteArray text;
    for (int i = 0; i < count; ++i)
        text += char(first + i % 26);
    return text;
}

} // namespace

class tst_Visaquery : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void run_data();
    void run();
    void listPrintsWhatTheLayerFinds();

private:
    SimulatedInstrument m_instrument;
    QTemporaryDir m_folder;
    QByteArray m_link;
};

void tst_Visaquery::init()
{
    QVERIFY(m_folder.isValid());
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
    const QByteArray link = QFile::encodeName(m_folder.path()) + "/tty-caf\xc3\xa9-\xff";
    QCOMPARE(::symlink(m_instrument.devicePath().c_str(), link.constData()), 0);
    m_link = link;
}

void tst_Visaquery::cleanup()
{
    m_instrument.stop();
    if (!m_link.isEmpty())
        ::unlink(m_link.constData());
    m_link.clear();
}

// In arguments, @RESOURCE@ stands for the simulated instrument, @LINKED@
// for the same under a name holding bytes that are no UTF-8, and @ABSENT@
// for a device path that does not exist.
void tst_Visaquery::run_data()
{
    QTest::addColumn<QByteArrayList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    // Longer than one 255-byte query read, then another command: each
    // reply whole, against its own command.
    QTest::newRow("reply past 255 bytes, then another")
        << QByteArrayList{"@RESOURCE@", "DATA? 1000", "*IDN?"} << 0 << letters(999) + '\n' + Identification
        << QByteArray();
    QTest::newRow("reply of 256 bytes: its line feed alone is left over")
        << QByteArrayList{"@RESOURCE@", "DATA? 256", "ECHO next"} << 0 << letters(255) + "\nnext\n"
        << QByteArray();
    QTest::newRow("reply of 200000 bytes") << QByteArrayList{"@RESOURCE@", "DATA? 200000", "*IDN?"} << 0
                                           << letters(199999) + '\n' + Identification << QByteArray();
    QTest::newRow("reply of 255 bytes fits one read")
        << QByteArrayList{"@RESOURCE@", "DATA? 255", "*IDN?"} << 0 << letters(254) + '\n' + Identification
        << QByteArray();

    // Bytes that are no UTF-8 go out and come back as they are.
    QTest::newRow("not UTF-8") << QByteArrayList{"@RESOURCE@", "ECHO \xff\xfe"} << 0
                               << QByteArray("\xff\xfe\n") << QByteArray();
    QTest::newRow("Latin-1 and a lone continuation byte")
        << QByteArrayList{"@RESOURCE@", "ECHO caf\xe9 \x80!"} << 0 << QByteArray("caf\xe9 \x80!\n")
        << QByteArray();
    QTest::newRow("command ending in its own line feed")
        << QByteArrayList{"@RESOURCE@", "ECHO once\n"} << 0 << QByteArray("once\n") << QByteArray();
    QTest::newRow("device path that is no UTF-8")
        << QByteArrayList{"@LINKED@", "*IDN?"} << 0 << Identification << QByteArray();
    QTest::newRow("no resource: its own simulated instrument")
        << QByteArrayList{} << 0 << Identification << QByteArray();

    // A query that fails ends the run with 1.
    QTest::newRow("no reply") << QByteArrayList{"--timeout", "300", "@RESOURCE@", "SILENT", "*IDN?"} << 1
                              << QByteArray() << QByteArray("visaquery: no reply to SILENT within 300 ms\n");
    // The first 300 bytes come at once, the rest a minute later.
    const QByteArray split = "SPLIT 2 60000 " + letters(599);
    QTest::newRow("reply that breaks off past 255 bytes")
        << QByteArrayList{"--timeout", "3000", "@RESOURCE@", split, "*IDN?"} << 1 << letters(300) + '\n'
        << "visaquery: the reply to " + split + " broke off: no line feed within 3000 ms\n";
    // What came before the time-out or the hang-up is printed, and called
    // a reply that broke off.
    QTest::newRow("reply with no line feed")
        << QByteArrayList{"--timeout", "3000", "@RESOURCE@", "STREAM 100", "*IDN?"} << 1
        << letters(100, 'a') + '\n'
        << QByteArray("visaquery: the reply to STREAM 100 broke off: no line feed within 3000 ms\n");
    // Its first 5 bytes at once, the rest a minute later.
    QTest::newRow("slow reply") << QByteArrayList{"--timeout", "3000", "@RESOURCE@", "SPLIT 2 60000 12.345 V"}
                                << 1 << QByteArray("12.34\n")
                                << QByteArray("visaquery: the reply to SPLIT 2 60000 12.345 V broke off: "
                                              "no line feed within 3000 ms\n");
    // No bytes before the hang-up: whether the terminal hands over any that
    // the instrument sent just before it hangs up is the kernel's race.
    QTest::newRow("line lost before the reply")
        << QByteArrayList{"@RESOURCE@", "HANGUP 0"} << 1 << QByteArray()
        << "visaquery: the line was lost before the reply to HANGUP 0: " + status(VI_ERROR_IO)
            + ": @DEVICE@: the line was hung up\n";
    // Why a port does not open is said in the system's words.
    QTest::newRow("port that is not there") << QByteArrayList{"@ABSENT@", "*IDN?"} << 1 << QByteArray()
                                            << "visaquery: cannot open @ABSENT@: "
            + status(VI_ERROR_RSRC_NFOUND) + ": @ABSENT_PATH@: No such file or directory\n";
    QTest::newRow("device that is no terminal")
        << QByteArrayList{"ASRL/dev/null::INSTR", "*IDN?"} << 1 << QByteArray()
        << "visaquery: cannot open ASRL/dev/null::INSTR: " + status(VI_ERROR_RSRC_NFOUND)
            + ": /dev/null: not a terminal but a device of class mem\n";

    // Bad arguments: 2, and nothing is sent.
    const QByteArray badBaud = "visaquery: --baud needs a positive whole number (see --help)\n";
    const QByteArray badTimeout = "visaquery: --timeout needs a whole number (see --help)\n";
    QTest::newRow("--baud without a number") << QByteArrayList{"--baud"} << 2 << QByteArray() << badBaud;
    QTest::newRow("--baud 0") << QByteArrayList{"--baud", "0", "@RESOURCE@"} << 2 << QByteArray() << badBaud;
    QTest::newRow("--baud a word") << QByteArrayList{"--baud", "fast", "@RESOURCE@"} << 2 << QByteArray()
                                   << badBaud;
    QTest::newRow("--baud past int") << QByteArrayList{"--baud", "2147483648"} << 2 << QByteArray()
                                     << badBaud;
    QTest::newRow("--timeout negative")
        << QByteArrayList{"--timeout", "-1"} << 2 << QByteArray() << badTimeout;
    QTest::newRow("--timeout with letters")
        << QByteArrayList{"--timeout", "10s"} << 2 << QByteArray() << badTimeout;
    QTest::newRow("unknown option") << QByteArrayList{"--colour", "@RESOURCE@"} << 2 << QByteArray()
                                    << QByteArray("visaquery: unknown option --colour (see --help)\n");
}

void tst_Visaquery::run()
{
    QFETCH(QByteArrayList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    const QByteArray resource = QByteArray::fromStdString(m_instrument.resourceName());
    const QByteArray linked = "ASRL" + m_link + "::INSTR";
    const QByteArray absent = "ASRL" + QFile::encodeName(m_folder.path()) + "/absent::INSTR";
    for (QByteArray &argument : arguments)
        argument.replace("@RESOURCE@", resource).replace("@LINKED@", linked).replace("@ABSENT@", absent);
    err.replace("@ABSENT_PATH@", absent.mid(4, absent.size() - 11)).replace("@ABSENT@", absent);
    err.replace("@DEVICE@", QByteArray::fromStdString(m_instrument.devicePath()));

    const Run run = runVisaquery(arguments, m_folder.path());
    QVERIFY2(run.finished, "visaquery did not finish");
    QCOMPARE(run.err, err);
    QCOMPARE(run.out, out);
    QCOMPARE(run.exitCode, exitCode);
}

void tst_Visaquery::listPrintsWhatTheLayerFinds()
{
    // The machine's own ports: listed, never opened. What the scan finds
    // on a given sysfs tree is the layer's test; this is the listing of it.
    QByteArray expected;
    for (const std::string &name : visacomm::visa::findSerialResources())
        expected += QByteArray::fromStdString(name) + '\n';
    const Run run = runVisaquery({"--list"}, m_folder.path());
    QVERIFY2(run.finished, "visaquery did not finish");
    QCOMPARE(run.out, expected);
    QCOMPARE(run.err,
             expected.isEmpty() ? QByteArray("visaquery: no serial resource found\n") : QByteArray());
    QCOMPARE(run.exitCode, 0);
}

QTEST_GUILESS_MAIN(tst_Visaquery)
#include "tst_visaquery.moc"
