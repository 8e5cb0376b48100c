// SPDX-License-Identifier: MIT
// How VISASerialOld opens, configures and closes a serial resource, checked
// call by call against the recording VISA.
#include "serialprobe.h"

#include <recordingvisa.h>

#include <QtTest>

#include <limits>

using recordingvisa::Call;
using recordingvisa::callsTo;

namespace {

// Only viOpen's text is shown, quoted, ahead of the values, as in viOpen("ASRL1::INSTR",0x0,0x0).
// The session is left out, so a test that cares which session a call went to must compare
// call.session itself.
QString describe(const Call &call)
{
    QString text = QString::fromStdString(call.function) + QLatin1Char('(');
    QStringList arguments;
    if (call.function == "viOpen")
        arguments << QLatin1Char('"') + QString::fromStdString(call.bytes) + QLatin1Char('"');
    // Lower-case hex without padding: 1024 comes out as 0x400. Expected strings must be written in
    // the same form.
    for (unsigned long long value : call.values)
        arguments << QStringLiteral("0x%1").arg(value, 0, 16);
    return text + arguments.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Everything open() must ask of VISA after the instrument session exists.
QStringList configuration(unsigned long long timeout, unsigned long long baud)
{
    // The order is part of what is checked, and one test cuts this list by position: entries 0 and
    // 1 are the time-out and the baud rate, entries 5 to 8 the buffers. An entry added in between
    // shifts those cuts. With 2000 and 9600 the first two values read 0x7d0 and 0x2580.
    return {QStringLiteral("viSetAttribute(0x3fff001a,0x%1)").arg(timeout, 0, 16),
            QStringLiteral("viSetAttribute(0x3fff0021,0x%1)").arg(baud, 0, 16),
            QStringLiteral("viSetAttribute(0x3fff0022,0x8)"),
            QStringLiteral("viSetAttribute(0x3fff0023,0x0)"),
            QStringLiteral("viSetAttribute(0x3fff0024,0xa)"),
            QStringLiteral("viSetBuf(0x10,0x400)"),
            QStringLiteral("viSetBuf(0x20,0x400)"),
            QStringLiteral("viSetBuf(0x1,0x400)"),
            QStringLiteral("viSetBuf(0x2,0x400)")};
}

// What the classes log, while a test listens.
struct LogCapture
{
    // Qt takes a plain function as its message handler, one for the whole process, so the state
    // lives in statics rather than in the object. Captures must not nest: a second one would save
    // keep() as the previous handler, and keep() would then stay installed.
    LogCapture()
    {
        // The list outlives each capture, so what an earlier one kept has to go first.
        messages().clear();
        previous() = qInstallMessageHandler(&LogCapture::keep);
    }
    // Being a destructor, this also runs when a failed check returns early from the test.
    ~LogCapture() { qInstallMessageHandler(previous()); }
    static QStringList &messages()
    {
        static QStringList kept;
        return kept;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    static void keep(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        // Messages of other categories are dropped here, not handed on to the previous handler.
        if (context.category && qstrcmp(context.category, "visacomm") == 0)
            messages() << message;
    }
};

// After a successful open, the first two entries are viOpenDefaultRM and viOpen; tests skip them
// with mid(2) to compare the rest with configuration().
QStringList describeAll()
{
    QStringList calls;
    for (const Call &call : recordingvisa::calls())
        calls << describe(call);
    return calls;
}

} // namespace

// Each test scripts the statuses it wants from the recording VISA, drives one serial object, then
// reads back the calls that were recorded. SerialProbe is used where a test needs the object's
// session handles or its flag, plain VISASerialOld elsewhere.
class tst_VISASerialOld : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this before each data row too. The tests count on it: they expect an empty call
    // list at the start and the same session numbers in each row.
    void init() { recordingvisa::reset(); }
    void openConfiguresTheSession_data();
    void openConfiguresTheSession();
    void resourceNameReachesVisaAsLatin1_data();
    void resourceNameReachesVisaAsLatin1();
    void openFailsWithoutResourceManager();
    void openFailsOnUnknownResource();
    void secondOpenTouchesNothing();
    void refusedSettingsGoUnnoticed();
    void noLineSettingsMeansReadsEndAtTheTermChar_data();
    void noLineSettingsMeansReadsEndAtTheTermChar();
    void settingsReachOnlyTheNextOpen();
    void closeInEachState();
    void reopenGetsFreshSessions();
    void failedCallsAreLoggedWhenAsked_data();
    void failedCallsAreLoggedWhenAsked();
    void nothingIsLoggedByDefault();
};

// The first three columns are what the host sets, the last two what VISA must receive. A baud of 0
// means the setter is not called; the time-out needs a flag of its own, because 0 is a value worth
// testing there.
void tst_VISASerialOld::openConfiguresTheSession_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("setTimeout");
    QTest::addColumn<unsigned long>("timeout");
    QTest::addColumn<unsigned long long>("baudValue");
    QTest::addColumn<unsigned long long>("timeoutValue");

    QTest::newRow("defaults") << 0 << false << 0ul << 9600ull << 2000ull;
    QTest::newRow("115200 baud, 500 ms") << 115200 << true << 500ul << 115200ull << 500ull;
    QTest::newRow("time-out 0") << 0 << true << 0ul << 9600ull << 0ull;
    QTest::newRow("32-bit time-out") << 0 << true << 0xFFFFFFFFul << 9600ull << 0xFFFFFFFFull;
    // -1 as a 32-bit two's complement number is 0xFFFFFFFF.
    QTest::newRow("negative baud passes as VISA's 32 bits") << -1 << false << 0ul << 0xFFFFFFFFull << 2000ull;
    // Where unsigned long has 32 bits, 2^32 would turn into 0 before it reached the setter, so
    // these rows make sense only with a wider type.
    if (sizeof(unsigned long) > 4) {
        // Wider than VISA's time-out: as good as infinite, never truncated.
        QTest::newRow("2^32 ms") << 0 << true << static_cast<unsigned long>(1ull << 32) << 9600ull
                                 << 0xFFFFFFFFull;
        // Cutting this value to 32 bits would give 0xFFFFFFFF as well; it is the 2^32 row, which
        // would be cut to 0, that tells limiting from truncating.
        QTest::newRow("largest") << 0 << true << std::numeric_limits<unsigned long>::max() << 9600ull
                                 << 0xFFFFFFFFull;
    }
}

void tst_VISASerialOld::openConfiguresTheSession()
{
    QFETCH(int, baud);
    QFETCH(bool, setTimeout);
    QFETCH(unsigned long, timeout);
    QFETCH(unsigned long long, baudValue);
    QFETCH(unsigned long long, timeoutValue);

    SerialProbe serial;
    QVERIFY(!serial.actived());
    if (baud)
        serial.setBaudrate(baud);
    if (setTimeout)
        serial.setTimeout(timeout);
    // The setters only store their values; nothing reaches VISA before open().
    QVERIFY(recordingvisa::calls().empty());

    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    QVERIFY(serial.actived());
    const auto &calls = recordingvisa::calls();
    // One viOpenDefaultRM, one viOpen and the nine calls of configuration(). A mismatch returns
    // here, so the indexing below stays in range.
    QCOMPARE(calls.size(), std::size_t(11));
    QCOMPARE(describe(calls[0]), QStringLiteral("viOpenDefaultRM()"));
    QCOMPARE(calls[1].session, serial.resourceManager());
    // No lock, no lock time-out.
    QCOMPARE(describe(calls[1]), QStringLiteral("viOpen(\"ASRL1::INSTR\",0x0,0x0)"));
    QCOMPARE(describeAll().mid(2), configuration(timeoutValue, baudValue));
    // The descriptions compared above carry no session, so this checks that each setting went to
    // the instrument and not to the manager.
    for (std::size_t i = 2; i < calls.size(); ++i)
        QCOMPARE(calls[i].session, serial.instrument());
    serial.close();
}

void tst_VISASerialOld::resourceNameReachesVisaAsLatin1_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("device path") << QStringLiteral("ASRL/dev/ttyUSB0::INSTR")
                                 << QByteArray("ASRL/dev/ttyUSB0::INSTR");
    // The two UTF-8 bytes c3 a9 are one character, which Latin-1 writes as the single byte e9.
    QTest::newRow("Latin-1") << QString::fromUtf8("ASRL/dev/caf\xc3\xa9") << QByteArray("ASRL/dev/caf\xe9");
    // The euro sign has no place in Latin-1 and is sent as a question mark.
    QTest::newRow("outside Latin-1") << QString::fromUtf8("ASRL/dev/\xe2\x82\xac")
                                     << QByteArray("ASRL/dev/?");
    // A null QString must still reach viOpen as an empty string and not as a null pointer, which
    // the nullBytes check tells apart.
    QTest::newRow("empty") << QString() << QByteArray("");
}

void tst_VISASerialOld::resourceNameReachesVisaAsLatin1()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, sent);
    VISASerialOld serial;
    // The name is recorded even though the open is refused, and no session is left to close.
    recordingvisa::scriptStatus("viOpen", VI_ERROR_RSRC_NFOUND);
    QVERIFY(!serial.open(name));
    const auto opens = callsTo("viOpen");
    QCOMPARE(opens.size(), std::size_t(1));
    QVERIFY(!opens[0].nullBytes);
    QCOMPARE(QByteArray::fromStdString(opens[0].bytes), sent);
}

void tst_VISASerialOld::openFailsWithoutResourceManager()
{
    SerialProbe serial;
    recordingvisa::scriptStatus("viOpenDefaultRM", VI_ERROR_SYSTEM_ERROR);
    QVERIFY(!serial.open(QStringLiteral("ASRL1::INSTR")));
    QVERIFY(!serial.actived());
    // With no manager there is nothing to open the resource on and nothing to close, so the first
    // call is also the last.
    QCOMPARE(describeAll(), QStringList{QStringLiteral("viOpenDefaultRM()")});
    QCOMPARE(serial.resourceManager(), ViSession(VI_NULL));

    serial.close();
    // Still the one call from the failed open: close() adds none.
    QCOMPARE(recordingvisa::calls().size(), std::size_t(1));
}

void tst_VISASerialOld::openFailsOnUnknownResource()
{
    SerialProbe serial;
    // The status serves one viOpen only, which is why the second open further down succeeds.
    recordingvisa::scriptStatus("viOpen", VI_ERROR_RSRC_NFOUND);
    QVERIFY(!serial.open(QStringLiteral("ASRL9::INSTR")));
    QVERIFY(!serial.actived());
    const auto &calls = recordingvisa::calls();
    // The manager had already been opened when viOpen failed, so open() must close it again:
    // viOpenDefaultRM, viOpen, viClose.
    QCOMPARE(calls.size(), std::size_t(3));
    QCOMPARE(calls[2].function, std::string("viClose"));
    // calls[1] is the viOpen, whose session is the manager's.
    QCOMPARE(calls[2].session, calls[1].session);
    QVERIFY(!recordingvisa::isOpen(calls[1].session));
    QCOMPARE(serial.resourceManager(), ViSession(VI_NULL));
    QCOMPARE(serial.instrument(), ViSession(VI_NULL));

    // Nothing is left behind: the same object opens at the next try.
    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    QVERIFY(serial.actived());
    serial.close();
}

void tst_VISASerialOld::secondOpenTouchesNothing()
{
    SerialProbe serial;
    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    const ViSession instrument = serial.instrument();
    // Drops the calls of the first open, so that the list shows only what the second one does.
    recordingvisa::forgetCalls();

    QVERIFY(!serial.open(QStringLiteral("ASRL2::INSTR")));
    QVERIFY(recordingvisa::calls().empty());
    QVERIFY(serial.actived());
    QCOMPARE(serial.instrument(), instrument);
    // The refused open must leave the first session usable, not just its handle unchanged.
    QVERIFY(serial.write("still works\n"));
    QCOMPARE(callsTo("viWrite").at(0).session, instrument);
    serial.close();
}

void tst_VISASerialOld::refusedSettingsGoUnnoticed()
{
    VISASerialOld serial;
    // One refusal for each of the five viSetAttribute calls. This status refuses the value;
    // VI_ERROR_NSUP_ATTR, which refuses the attribute itself, takes open() down another path,
    // tested below.
    for (int i = 0; i < 5; ++i)
        recordingvisa::scriptStatus("viSetAttribute", VI_ERROR_NSUP_ATTR_STATE);
    // The first buffer call gets a warning and the second an error; neither may stop the remaining
    // two.
    recordingvisa::scriptStatus("viSetBuf", VI_WARN_NSUP_BUF);
    recordingvisa::scriptStatus("viSetBuf", VI_ERROR_SYSTEM_ERROR);
    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    QVERIFY(serial.actived());
    QCOMPARE(callsTo("viSetBuf").size(), std::size_t(4));
    serial.close();
}

// Both rows expect the same calls, so the fallback cannot come to depend on whether logging is on.
void tst_VISASerialOld::noLineSettingsMeansReadsEndAtTheTermChar_data()
{
    QTest::addColumn<bool>("logging");
    QTest::newRow("logging on") << true;
    QTest::newRow("logging off") << false;
}

// A resource without serial line settings (a socket) refuses the baud rate
// as an attribute it does not have: the other line settings are not tried,
// the termination character ends reads, and the log says so once.
void tst_VISASerialOld::noLineSettingsMeansReadsEndAtTheTermChar()
{
    QFETCH(bool, logging);
    if (logging)
        QLoggingCategory::setFilterRules(QStringLiteral("visacomm.info=true"));
    LogCapture capture;
    // Statuses are used in order: the first goes to the time-out, which is accepted, the second to
    // the baud rate, which is refused.
    recordingvisa::scriptStatus("viSetAttribute", VI_SUCCESS);
    recordingvisa::scriptStatus("viSetAttribute", VI_ERROR_NSUP_ATTR);
    SerialProbe serial;
    const bool opened = serial.open(QStringLiteral("TCPIP::192.0.2.1::5025::SOCKET"));
    // Put back before the first check, since a failed check returns at once and would leave
    // logging on for later tests.
    QLoggingCategory::setFilterRules(QString());
    QVERIFY(opened);
    QStringList expected = configuration(2000, 9600).mid(0, 2);
    // Time-out and refused baud rate, then the termination character in place of the three other
    // line settings, then the four buffers: seven calls in all.
    expected << QStringLiteral("viSetAttribute(0x3fff0038,0x1)") << configuration(2000, 9600).mid(5);
    QCOMPARE(describeAll().mid(2), expected);
    if (logging) {
        QCOMPARE(capture.messages().size(), 1);
        QVERIFY2(capture.messages().constFirst().contains(QLatin1String("VI_ATTR_ASRL_BAUD")),
                 qPrintable(capture.messages().constFirst()));
        QVERIFY2(capture.messages().constFirst().contains(QLatin1String("TCPIP::192.0.2.1::5025::SOCKET")),
                 qPrintable(capture.messages().constFirst()));
    } else {
        QVERIFY(capture.messages().isEmpty());
    }
    serial.close();
}

void tst_VISASerialOld::settingsReachOnlyTheNextOpen()
{
    VISASerialOld serial;
    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    recordingvisa::forgetCalls();
    serial.setBaudrate(19200);
    serial.setTimeout(250);
    // An open session is not changed by the setters.
    QVERIFY(recordingvisa::calls().empty());

    serial.close();
    recordingvisa::forgetCalls();
    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    // The stored values are taken up by the reopen: 250 arrives as 0xfa and 19200 as 0x4b00.
    QCOMPARE(describeAll().mid(2), configuration(250, 19200));
    serial.close();
}

void tst_VISASerialOld::closeInEachState()
{
    SerialProbe serial;
    serial.close();
    // Closing an object that was never opened makes no call.
    QVERIFY(recordingvisa::calls().empty());

    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    // Both handles are copied first, to be compared with the recorded calls once close() has run.
    const ViSession instrument = serial.instrument();
    const ViSession manager = serial.resourceManager();
    recordingvisa::forgetCalls();
    serial.close();
    QVERIFY(!serial.actived());
    const auto &calls = recordingvisa::calls();
    QCOMPARE(calls.size(), std::size_t(2));
    // The instrument is closed before the manager it was opened on.
    QCOMPARE(calls[0].session, instrument);
    QCOMPARE(calls[1].session, manager);
    QVERIFY(!recordingvisa::isOpen(instrument));
    QVERIFY(!recordingvisa::isOpen(manager));

    recordingvisa::forgetCalls();
    serial.close();
    QVERIFY(recordingvisa::calls().empty());

    // A host that sets the flag by hand gets a close of null handles, nothing worse.
    serial.setActived(true);
    serial.close();
    // Holds with no calls at all too: what matters is that no old handle is closed a second time.
    for (const Call &call : recordingvisa::calls())
        QCOMPARE(call.session, ViSession(VI_NULL));
    QVERIFY(!serial.actived());
}

void tst_VISASerialOld::reopenGetsFreshSessions()
{
    SerialProbe serial;
    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    const ViSession firstInstrument = serial.instrument();
    const ViSession firstManager = serial.resourceManager();
    serial.close();
    QVERIFY(serial.open(QStringLiteral("ASRL1::INSTR")));
    // Counts both opens: the manager is opened anew each time, not kept across close().
    QCOMPARE(callsTo("viOpenDefaultRM").size(), std::size_t(2));
    QVERIFY(serial.instrument() != firstInstrument);
    QVERIFY(serial.resourceManager() != firstManager);
    QVERIFY(recordingvisa::isOpen(serial.instrument()));
    serial.close();
}

// Each row names the function that fails once and the single message this must produce. The
// session at the end of the message is the one the failing call was made on: none yet for
// viOpenDefaultRM, the manager for viOpen, the instrument for the others.
void tst_VISASerialOld::failedCallsAreLoggedWhenAsked_data()
{
    QTest::addColumn<QString>("failing");
    QTest::addColumn<QString>("expected");
    // The recording VISA hands out 0x110 to the manager, then 0x120 to the
    // instrument, and describes a status with the session it was asked on.
    const QString failed = QStringLiteral(" on ASRL7::INSTR failed: recorded status 0xBFFF003E on session ");
    QTest::newRow("viOpenDefaultRM") << "viOpenDefaultRM"
                                     << "viOpenDefaultRM" + failed + "0x0";
    QTest::newRow("viOpen") << "viOpen"
                            << "viOpen" + failed + "0x110";
    QTest::newRow("viSetAttribute") << "viSetAttribute"
                                    << "viSetAttribute" + failed + "0x120";
    QTest::newRow("viSetBuf") << "viSetBuf"
                              << "viSetBuf" + failed + "0x120";
    QTest::newRow("viWrite") << "viWrite"
                             << "viWrite" + failed + "0x120";
    QTest::newRow("viRead") << "viRead"
                            << "viRead" + failed + "0x120";
    // A session that failed to close has no name left to tell.
    QTest::newRow("viClose")
        << "viClose"
        << "viClose on session 0x120 failed: recorded status 0xBFFF003E on session 0x120";
}

void tst_VISASerialOld::failedCallsAreLoggedWhenAsked()
{
    QFETCH(QString, failing);
    QFETCH(QString, expected);
    QLoggingCategory::setFilterRules(QStringLiteral("visacomm.info=true"));
    LogCapture capture;
    recordingvisa::scriptStatus(failing.toStdString(), VI_ERROR_IO);
    // A read takes its outcome from scriptRead. In the other rows it has to succeed, or it would
    // add a second message to the one expected.
    if (failing == QLatin1String("viRead"))
        recordingvisa::scriptRead({VI_ERROR_IO, "", -1});
    else
        recordingvisa::scriptRead({VI_SUCCESS, "REPLY\n", -1});

    SerialProbe serial;
    // In the viOpenDefaultRM and viOpen rows open() fails and the body is skipped; the other rows
    // pass through write, read and close, so each function is reached at least once.
    if (serial.open(QStringLiteral("ASRL7::INSTR"))) {
        QByteArray reply;
        serial.readData("*IDN?\n", reply);
        serial.close();
    }
    // Only after close(), whose own failure has to be logged in the viClose row, and before the
    // checks, which may return early.
    QLoggingCategory::setFilterRules(QString());

    // Exactly one message: a failure must be neither missed nor told twice. If the count is off,
    // the test prints all that was logged.
    QVERIFY2(capture.messages().size() == 1, qPrintable(capture.messages().join(QLatin1Char('\n'))));
    QCOMPARE(capture.messages().constFirst(), expected);
}

void tst_VISASerialOld::nothingIsLoggedByDefault()
{
    // No filter rule is set here, so the category keeps its default level.
    LogCapture capture;
    recordingvisa::scriptStatus("viOpen", VI_ERROR_RSRC_NFOUND);
    SerialProbe serial;
    QVERIFY(!serial.open(QStringLiteral("ASRL7::INSTR")));
    QVERIFY(capture.messages().isEmpty());
    // Not even a description is asked of VISA.
    QVERIFY(callsTo("viStatusDesc").empty());
}

// A core application is enough, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_VISASerialOld)
#include "tst_visaserialold.moc"
