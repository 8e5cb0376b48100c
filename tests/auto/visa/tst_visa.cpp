// SPDX-License-Identifier: MIT
// The VISA functions of the built-in layer, on a pseudo-terminal with the
// simulated instrument at its far end.
#include "peer.h"
#include "siminstrument.h"
#include "visacalls.h"

#include <visa.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace visacalls;

namespace {

// Gives the line as the instrument's end sees it, for example "9600,8,N,1". Tests compare it with
// what the session reports, so a setting that is only remembered and never applied shows up.
QByteArray lineOf(const SimulatedInstrument &instrument)
{
    const SimulatedInstrument::LineState s = instrument.lineState();
    return QByteArray::number(qulonglong(s.baud)) + ',' + QByteArray::number(s.dataBits) + ',' + s.parity
        + ',' + QByteArray::number(s.stopBits);
}

// What a session reports for an attribute, whatever its width.
unsigned long long attributeValue(ViSession vi, ViAttr attribute)
{
    // The variable handed to viGetAttribute must have the attribute's own width: 32 bits for the
    // time-out and the rate, 8 for the termination character, 16 for the others used here. An
    // attribute of another width needs its own case.
    switch (attribute) {
    case VI_ATTR_TMO_VALUE:
    case VI_ATTR_ASRL_BAUD: return attribute32(vi, attribute);
    case VI_ATTR_TERMCHAR: {
        ViUInt8 value = 0;
        viGetAttribute(vi, attribute, &value);
        return value;
    }
    default: return attribute16(vi, attribute);
    }
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so a test starts
// with a new manager in m_rm and a new session in m_vi. The instrument is started once and shared
// by them all. A test that closes either handle and goes on must store the replacement in the same
// member, since the later steps and cleanup() use it.
class tst_Visa : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void handles();
    void openFailures_data();
    void openFailures();
    void portHeldElsewhereIsBusy();
    void openNeedsAnOpenManagerAndAKnownMode();
    void resourceManagerHasNoIo();
    void managersCloseOnlyTheirOwnSessions();
    void managerClosedWhileOpening();
    void newSessionStartsAtDefaults_data();
    void newSessionStartsAtDefaults();
    void settingsReachTheLine_data();
    void settingsReachTheLine();
    void refusedSettingsChangeNothing_data();
    void refusedSettingsChangeNothing();
    void settingsInTurnKeepSessionAndLineAgreed_data();
    void settingsInTurnKeepSessionAndLineAgreed();
    void readOnlyAttributes();
    void resourceNameIsCanonical_data();
    void resourceNameIsCanonical();
    void bufferMasks_data();
    void bufferMasks();
    void readEndsOnCountOrTermination();
    void readTermCharWithoutEndIn();
    void readTimesOutOnTime();
    void immediateTimeOut();
    void everyByteValuePasses();
    void hangUpIsAnIoError();
    void bytesLeftByAReadAreReadAfterAWrite_data();
    void bytesLeftByAReadAreReadAfterAWrite();
    void answerOnItsWayIsNoTimeOut();
    void writeTimesOutWhenNobodyReads();

private:
    SimulatedInstrument m_instrument;
    ViSession m_rm = VI_NULL;
    ViSession m_vi = VI_NULL;
};

// If the instrument does not start, Qt Test runs none of the test functions.
void tst_Visa::initTestCase()
{
    std::string error;
    QVERIFY2(m_instrument.start(&error), error.c_str());
}

// Also called directly by tests that have closed both handles and need a new pair. The QCOMPARE on
// viOpen shows as well that the port can be opened again after the test before.
void tst_Visa::init()
{
    QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, m_instrument.resourceName().c_str(), VI_NULL, 0, &m_vi), VI_SUCCESS);
}

// Closing the manager is enough: it ends the sessions opened through it, including those a test
// left open when a check failed halfway.
void tst_Visa::cleanup()
{
    viClose(m_rm);
}

void tst_Visa::handles()
{
    ViSession other = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&other), VI_SUCCESS);
    QVERIFY(other != m_rm && other != m_vi && other != VI_NULL);
    // The first close ends the handle and the second finds nothing under that number. The null
    // handle is a case of its own and gives a warning, not an error.
    QCOMPARE(viClose(other), VI_SUCCESS);
    QCOMPARE(viClose(other), VI_ERROR_INV_OBJECT);
    QCOMPARE(viClose(VI_NULL), VI_WARN_NULL_OBJECT);

    // Closing the manager closes the instrument session opened through it.
    QCOMPARE(viClose(m_rm), VI_SUCCESS);
    // m_vi was never closed itself, yet each kind of call on it must now report a dead object, the
    // close included.
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_ERROR_INV_OBJECT);
    QCOMPARE(receive(m_vi, 10).status, VI_ERROR_INV_OBJECT);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 10), VI_ERROR_INV_OBJECT);
    QCOMPARE(viClose(m_vi), VI_ERROR_INV_OBJECT);

    // The port is free again, and no handle comes back.
    const QList<ViSession> before{m_rm, m_vi, other};
    // Fills m_rm and m_vi anew, which is why the old numbers were saved first.
    init();
    // A number handed out twice would let a caller holding a stale handle reach somebody else's
    // session.
    QVERIFY(!before.contains(m_rm));
    QVERIFY(!before.contains(m_vi));
}

// %FILE% and %DIR% stand for paths that exist only while openFailures() runs, and are filled in
// there. A name that cannot be parsed gives VI_ERROR_INV_RSRC_NAME; a well-formed one with no
// usable port behind it gives VI_ERROR_RSRC_NFOUND.
void tst_Visa::openFailures_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("status");
    QTest::newRow("malformed") << "ASRL::INSTR" << int(VI_ERROR_INV_RSRC_NAME);
    QTest::newRow("no such device") << "ASRL/dev/no-such-port::INSTR" << int(VI_ERROR_RSRC_NFOUND);
    QTest::newRow("regular file") << "ASRL%FILE%::INSTR" << int(VI_ERROR_RSRC_NFOUND);
    QTest::newRow("directory") << "ASRL%DIR%::INSTR" << int(VI_ERROR_RSRC_NFOUND);
    QTest::newRow("device that is no terminal") << "ASRL/dev/null::INSTR" << int(VI_ERROR_RSRC_NFOUND);
    QTest::newRow("other interface") << "GPIB0::1::INSTR" << int(VI_ERROR_RSRC_NFOUND);
}

void tst_Visa::openFailures()
{
    QFETCH(QString, name);
    QFETCH(int, status);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.txt"));
    {
        // The inner scope closes the file, so its contents are written out before the modification
        // time is read below.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    // The owner may read and write the file, so a refusal comes from what the file is and not from
    // its permissions.
    QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner);
    const QDateTime modified = QFileInfo(file).lastModified();
    name.replace(QLatin1String("%FILE%"), file).replace(QLatin1String("%DIR%"), dir.path());

    // Starts as something other than null, so the check after the call proves that a failing
    // viOpen sets the handle to VI_NULL itself.
    ViSession vi = 0xDEAD;
    QCOMPARE(int(viOpen(m_rm, name.toLatin1().constData(), VI_NULL, 0, &vi)), status);
    QCOMPARE(vi, ViSession(VI_NULL));

    // Trying to open a regular file as a port must leave it alone: same contents, same
    // modification time.
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("precious\n"));
    QCOMPARE(QFileInfo(file).lastModified(), modified);
}

void tst_Visa::portHeldElsewhereIsBusy()
{
    // A second session of this process joins the port.
    ViSession second = VI_NULL;
    // Closing the second session must not take the port from m_vi, which is still open and whose
    // hold on the port is tested next.
    QCOMPARE(viOpen(m_rm, m_instrument.resourceName().c_str(), VI_NULL, 0, &second), VI_SUCCESS);
    QCOMPARE(viClose(second), VI_SUCCESS);

    // Another process is kept out.
    const int fd = ::open(m_instrument.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) { // only root gets past the terminal's exclusive mode
        // A flock belongs to the open file description, not to the process. This separate open()
        // therefore meets the session's lock just as another process would, and LOCK_NB makes the
        // call fail instead of waiting.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), -1);
        ::close(fd);
    }

    // With its last session closed the port can be opened again. The new handle goes into m_vi, so
    // the member names a live session once more.
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, m_instrument.resourceName().c_str(), VI_NULL, 0, &second), VI_SUCCESS);
    m_vi = second;
}

void tst_Visa::openNeedsAnOpenManagerAndAKnownMode()
{
    // resourceName() returns a copy: keep it alive for the calls below.
    const std::string resource = m_instrument.resourceName();
    const char *name = resource.c_str();
    ViSession vi = VI_NULL;
    // An instrument session is a valid handle but no manager, and the number in the next call
    // belongs to no handle; both give the same status.
    QCOMPARE(viOpen(m_vi, name, VI_NULL, 0, &vi), VI_ERROR_INV_SESSION);
    QCOMPARE(viOpen(0xFFFFFF, name, VI_NULL, 0, &vi), VI_ERROR_INV_SESSION);
    // This call and the two after it have one bad argument each, so the status tells which
    // argument was turned down.
    QCOMPARE(viOpen(m_rm, name, 0x100, 0, &vi), VI_ERROR_INV_ACC_MODE);
    QCOMPARE(viOpen(m_rm, nullptr, VI_NULL, 0, &vi), VI_ERROR_INV_RSRC_NAME);
    QCOMPARE(viOpen(m_rm, name, VI_NULL, 0, nullptr), VI_ERROR_INV_PARAMETER);
}

// The manager's handle is valid but of the wrong kind, so the calls answer "not supported" and not
// VI_ERROR_INV_OBJECT. Attributes have a status of their own for this.
void tst_Visa::resourceManagerHasNoIo()
{
    QCOMPARE(send(m_rm, "x"), VI_ERROR_NSUP_OPER);
    QCOMPARE(receive(m_rm, 1).status, VI_ERROR_NSUP_OPER);
    QCOMPARE(viSetBuf(m_rm, VI_IO_IN_BUF, 10), VI_ERROR_NSUP_OPER);
    QCOMPARE(viSetAttribute(m_rm, VI_ATTR_TMO_VALUE, 10), VI_ERROR_NSUP_ATTR);
}

void tst_Visa::managersCloseOnlyTheirOwnSessions()
{
    // The second manager needs a port of its own, so that the release of that port can be told
    // apart from the state of m_instrument's.
    SimulatedInstrument other;
    std::string error;
    QVERIFY2(other.start(&error), error.c_str());
    ViSession otherRm = VI_NULL;
    ViSession otherVi = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&otherRm), VI_SUCCESS);
    QCOMPARE(viOpen(otherRm, other.resourceName().c_str(), VI_NULL, 0, &otherVi), VI_SUCCESS);

    // Closing a session leaves its manager open for the next one.
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    // Succeeds only if closing m_vi left m_rm open.
    QCOMPARE(viOpen(m_rm, m_instrument.resourceName().c_str(), VI_NULL, 0, &m_vi), VI_SUCCESS);

    // Closing a manager ends its own sessions, releases their ports, and
    // leaves every other session working.
    QCOMPARE(viClose(otherRm), VI_SUCCESS);
    QCOMPARE(send(otherVi, "*IDN?\n"), VI_ERROR_INV_OBJECT);
    QCOMPARE(viClose(otherVi), VI_ERROR_INV_OBJECT);
    // A full exchange, not just a valid handle: the session under m_rm must still write and read
    // after the other manager is gone.
    QCOMPARE(send(m_vi, "ECHO still here\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 64).bytes, QByteArray("still here\n"));
    // Opening the other port through m_rm shows that closing otherRm released it. This session
    // belongs to m_rm and ends with it.
    QCOMPARE(viOpen(m_rm, other.resourceName().c_str(), VI_NULL, 0, &otherVi), VI_SUCCESS);
}

void tst_Visa::managerClosedWhileOpening()
{
    // One thread opens through a manager while another closes it: the open
    // either fails or its session ends with the manager; the port is free
    // afterwards every time.
    QCOMPARE(viClose(m_rm), VI_SUCCESS);
    // resourceName() returns a copy, so it is kept here for as long as the opener threads use its
    // c_str().
    const std::string name = m_instrument.resourceName();
    for (int round = 0; round < 200; ++round) {
        ViSession rm = VI_NULL;
        QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);
        ViSession vi = VI_NULL;
        ViStatus opened = VI_SUCCESS;
        // The thread writes opened and vi, and this function reads neither before join().
        std::thread opener([&] { opened = viOpen(rm, name.c_str(), VI_NULL, 0, &vi); });
        const ViStatus closed = viClose(rm);
        opener.join();
        // Checked only after join(): a failing QCOMPARE returns at once, and destroying a
        // std::thread that is still joinable ends the whole process.
        QCOMPARE(closed, VI_SUCCESS);
        QVERIFY2(opened == VI_SUCCESS || opened == VI_ERROR_INV_SESSION,
                 QByteArray::number(qlonglong(opened), 16));
        // If the open won the race, its session has already ended with the manager, so closing it
        // finds a dead object. If it lost, vi is still null and the close gives the null warning.
        // A success here would mean a session had outlived its manager.
        QCOMPARE(viClose(vi), opened == VI_SUCCESS ? VI_ERROR_INV_OBJECT : VI_WARN_NULL_OBJECT);

        // Opening the port again in each of the 200 rounds shows that no round left it held.
        QCOMPARE(viOpenDefaultRM(&m_rm), VI_SUCCESS);
        QCOMPARE(viOpen(m_rm, name.c_str(), VI_NULL, 0, &m_vi), VI_SUCCESS);
        QCOMPARE(viClose(m_rm), VI_SUCCESS);
    }
    // The last round closed m_rm, so a new pair is opened for cleanup() to close.
    init();
}

void tst_Visa::newSessionStartsAtDefaults_data()
{
    // Values are widened to 64 bits so that one column serves attributes of 8, 16 and 32 bits;
    // attributeValue() widens what the session reports in the same way.
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<qulonglong>("value");
    QTest::newRow("time-out") << uint(VI_ATTR_TMO_VALUE) << 2000ull;
    QTest::newRow("baud") << uint(VI_ATTR_ASRL_BAUD) << 9600ull;
    QTest::newRow("data bits") << uint(VI_ATTR_ASRL_DATA_BITS) << 8ull;
    QTest::newRow("parity") << uint(VI_ATTR_ASRL_PARITY) << qulonglong(VI_ASRL_PAR_NONE);
    QTest::newRow("stop bits") << uint(VI_ATTR_ASRL_STOP_BITS) << qulonglong(VI_ASRL_STOP_ONE);
    QTest::newRow("flow control") << uint(VI_ATTR_ASRL_FLOW_CNTRL) << qulonglong(VI_ASRL_FLOW_NONE);
    QTest::newRow("termination character") << uint(VI_ATTR_TERMCHAR) << 0x0Aull;
    QTest::newRow("termination enabled") << uint(VI_ATTR_TERMCHAR_EN) << qulonglong(VI_FALSE);
    QTest::newRow("end in") << uint(VI_ATTR_ASRL_END_IN) << qulonglong(VI_ASRL_END_TERMCHAR);
    QTest::newRow("end out") << uint(VI_ATTR_ASRL_END_OUT) << qulonglong(VI_ASRL_END_NONE);
    QTest::newRow("interface") << uint(VI_ATTR_INTF_TYPE) << qulonglong(VI_INTF_ASRL);
}

void tst_Visa::newSessionStartsAtDefaults()
{
    QFETCH(uint, attribute);
    QFETCH(qulonglong, value);

    // Leave the port far from the defaults, then open it afresh.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
    // Data bits and parity are not moved with the rest, because a pseudo-terminal may refuse to
    // change them.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 5), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, '\r'), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    // Proves that the line really left its defaults. Without this the last check could pass on a
    // port that was never changed.
    QCOMPARE(lineOf(m_instrument), QByteArray("19200,8,N,2"));
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, m_instrument.resourceName().c_str(), VI_NULL, 0, &m_vi), VI_SUCCESS);

    QCOMPARE(attributeValue(m_vi, attribute), value);
    // Checked for each row, whichever attribute it names: opening must write the defaults to the
    // line and not just report them.
    QCOMPARE(lineOf(m_instrument), QByteArray("9600,8,N,1"));
}

void tst_Visa::settingsReachTheLine_data()
{
    // The line column is what lineOf() must give once the setting is accepted, starting from
    // "9600,8,N,1".
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<QByteArray>("line");
    // Linux pseudo-terminals hold 8 data bits and no parity whatever they are
    // told; such a row passes either way as long as status and line agree.
    QTest::addColumn<bool>("terminalMayRefuse");
    QTest::newRow("115200 baud") << uint(VI_ATTR_ASRL_BAUD) << 115200ull << QByteArray("115200,8,N,1")
                                 << false;
    QTest::newRow("50 baud") << uint(VI_ATTR_ASRL_BAUD) << 50ull << QByteArray("50,8,N,1") << false;
#ifdef __linux__
    QTest::newRow("non-standard 12345 baud")
        << uint(VI_ATTR_ASRL_BAUD) << 12345ull << QByteArray("12345,8,N,1") << false;
#endif
    QTest::newRow("two stop bits") << uint(VI_ATTR_ASRL_STOP_BITS) << qulonglong(VI_ASRL_STOP_TWO)
                                   << QByteArray("9600,8,N,2") << false;
    // lineOf() does not show flow control, so the line reads as before and the row rests on the
    // attribute being reported back. The time-out row below works the same way, as a time-out is
    // no property of the line.
    QTest::newRow("XON/XOFF") << uint(VI_ATTR_ASRL_FLOW_CNTRL) << qulonglong(VI_ASRL_FLOW_XON_XOFF)
                              << QByteArray("9600,8,N,1") << false;
    QTest::newRow("time-out infinite")
        << uint(VI_ATTR_TMO_VALUE) << qulonglong(VI_TMO_INFINITE) << QByteArray("9600,8,N,1") << false;
    QTest::newRow("7 data bits") << uint(VI_ATTR_ASRL_DATA_BITS) << 7ull << QByteArray("9600,7,N,1") << true;
    QTest::newRow("5 data bits") << uint(VI_ATTR_ASRL_DATA_BITS) << 5ull << QByteArray("9600,5,N,1") << true;
    QTest::newRow("odd parity") << uint(VI_ATTR_ASRL_PARITY) << qulonglong(VI_ASRL_PAR_ODD)
                                << QByteArray("9600,8,O,1") << true;
    QTest::newRow("even parity") << uint(VI_ATTR_ASRL_PARITY) << qulonglong(VI_ASRL_PAR_EVEN)
                                 << QByteArray("9600,8,E,1") << true;
#ifdef CMSPAR
    // CMSPAR is the terminal flag for mark and space parity. It is not defined on every system,
    // hence the guard.
    QTest::newRow("mark parity") << uint(VI_ATTR_ASRL_PARITY) << qulonglong(VI_ASRL_PAR_MARK)
                                 << QByteArray("9600,8,M,1") << true;
#endif
}

void tst_Visa::settingsReachTheLine()
{
    QFETCH(uint, attribute);
    QFETCH(qulonglong, value);
    QFETCH(QByteArray, line);
    QFETCH(bool, terminalMayRefuse);
    // Read before the change, so that a refusal can be checked against it.
    const unsigned long long before = attributeValue(m_vi, attribute);
    const ViStatus status = viSetAttribute(m_vi, attribute, ViAttrState(value));
    // Only the flagged rows may be refused, and only with this status. For 7 data bits, a refusal
    // must leave 8 in the session and "9600,8,N,1" on the line, while a success must give 7 and
    // "9600,7,N,1". A success with the old line fails below.
    if (terminalMayRefuse && status == VI_ERROR_NSUP_ATTR_STATE) {
        // Refused by the device: the session and the line are as they were.
        QCOMPARE(attributeValue(m_vi, attribute), before);
        QCOMPARE(lineOf(m_instrument), QByteArray("9600,8,N,1"));
        return;
    }
    QCOMPARE(status, VI_SUCCESS);
    QCOMPARE(attributeValue(m_vi, attribute), value);
    QCOMPARE(lineOf(m_instrument), line);
}

void tst_Visa::refusedSettingsChangeNothing_data()
{
    // The two statuses differ in what was turned down: VI_ERROR_NSUP_ATTR_STATE means a known
    // attribute with a value it does not take, VI_ERROR_NSUP_ATTR an attribute this kind of
    // session does not have.
    QTest::addColumn<uint>("attribute");
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<int>("status");
    const int refused = VI_ERROR_NSUP_ATTR_STATE;
    QTest::newRow("baud 0 would hang up") << uint(VI_ATTR_ASRL_BAUD) << 0ull << refused;
    QTest::newRow("4 data bits") << uint(VI_ATTR_ASRL_DATA_BITS) << 4ull << refused;
    QTest::newRow("9 data bits") << uint(VI_ATTR_ASRL_DATA_BITS) << 9ull << refused;
    // The parities used in this file run from 0 to 4, so 5 is the first value past them.
    QTest::newRow("unknown parity") << uint(VI_ATTR_ASRL_PARITY) << 5ull << refused;
    QTest::newRow("1.5 stop bits") << uint(VI_ATTR_ASRL_STOP_BITS) << qulonglong(VI_ASRL_STOP_ONE5)
                                   << refused;
    QTest::newRow("DTR/DSR") << uint(VI_ATTR_ASRL_FLOW_CNTRL) << qulonglong(VI_ASRL_FLOW_DTR_DSR) << refused;
    QTest::newRow("end in break") << uint(VI_ATTR_ASRL_END_IN) << qulonglong(VI_ASRL_END_BREAK) << refused;
    QTest::newRow("end out of no such mode") << uint(VI_ATTR_ASRL_END_OUT) << 4ull << refused;
    // Cut to 8 bits, 256 would become 0 and look like a valid character, so the range must be
    // checked on the full value.
    QTest::newRow("termination character 256") << uint(VI_ATTR_TERMCHAR) << 256ull << refused;
    QTest::newRow("termination enabled 2") << uint(VI_ATTR_TERMCHAR_EN) << 2ull << refused;
    // 0x10008 cut to 16 bits is 8, a valid number of data bits. The row passes only if the value
    // is checked before it is narrowed.
    QTest::newRow("16-bit overflow") << uint(VI_ATTR_ASRL_DATA_BITS) << 0x10008ull << refused;
    // VI_ATTR_GPIB_PRIMARY_ADDR
    QTest::newRow("attribute of another interface") << uint(0x3FFF0172) << 1ull << int(VI_ERROR_NSUP_ATTR);
    QTest::newRow("a socket's attribute") << uint(VI_ATTR_TCPIP_NODELAY) << 1ull << int(VI_ERROR_NSUP_ATTR);
}

void tst_Visa::refusedSettingsChangeNothing()
{
    QFETCH(uint, attribute);
    QFETCH(qulonglong, value);
    QFETCH(int, status);
    const unsigned long long before = attributeValue(m_vi, attribute);
    QCOMPARE(int(viSetAttribute(m_vi, attribute, ViAttrState(value))), status);
    QCOMPARE(attributeValue(m_vi, attribute), before);
    QCOMPARE(lineOf(m_instrument), QByteArray("9600,8,N,1"));
    // A query and its reply show that the refusal left the session usable, beyond its attributes
    // being unchanged.
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).status, VI_SUCCESS);
}

void tst_Visa::settingsInTurnKeepSessionAndLineAgreed_data()
{
    // Steps "ATTRIBUTE value", one after another on the same session; the
    // port skips a setting the line already holds, so none may be skipped
    // that the line does not hold.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QByteArray>("rate");
    // The second step asks for what the line already holds, so it may be skipped, but it must
    // still report success or a refusal and leave 19200 in place.
    QTest::newRow("same rate twice") << QStringList{"BAUD 19200", "BAUD 19200"} << QByteArray("19200");
    QTest::newRow("two stop bits and back") << QStringList{"STOP 20", "STOP 10"} << QByteArray("9600");
    // On a terminal that refuses 7 data bits, the rate that follows must go out with the 8 bits
    // still in force and not with the refused value.
    QTest::newRow("refused data bits, then a rate")
        << QStringList{"DATA 7", "BAUD 19200"} << QByteArray("19200");
    QTest::newRow("refused parity, then the same rate")
        << QStringList{"PARITY 1", "BAUD 9600"} << QByteArray("9600");
#ifdef __linux__
    QTest::newRow("custom rate and back") << QStringList{"BAUD 12345", "BAUD 9600"} << QByteArray("9600");
    // The third step repeats the first, but the line has changed in between, so comparing with the
    // last custom rate alone would wrongly skip it.
    QTest::newRow("custom, standard, custom")
        << QStringList{"BAUD 12345", "BAUD 9600", "BAUD 12345"} << QByteArray("12345");
    // The custom rate sits on the same placeholder code as 38400.
    QTest::newRow("custom, then 38400") << QStringList{"BAUD 12345", "BAUD 38400"} << QByteArray("38400");
#endif
}

void tst_Visa::settingsInTurnKeepSessionAndLineAgreed()
{
    QFETCH(QStringList, steps);
    QFETCH(QByteArray, rate);
    // Maps the words used in the steps to attributes; a word missing here would yield attribute 0.
    const QMap<QString, ViAttr> attributes{{"BAUD", VI_ATTR_ASRL_BAUD},
                                           {"DATA", VI_ATTR_ASRL_DATA_BITS},
                                           {"PARITY", VI_ATTR_ASRL_PARITY},
                                           {"STOP", VI_ATTR_ASRL_STOP_BITS}};
    for (const QString &step : steps) {
        const QStringList parts = step.split(' ');
        const ViStatus status = viSetAttribute(m_vi, attributes.value(parts[0]), parts[1].toULongLong());
        // A step may be refused, since that depends on the terminal. What counts is that session
        // and line agree after the last one.
        QVERIFY2(status == VI_SUCCESS || status == VI_ERROR_NSUP_ATTR_STATE, qPrintable(step));
    }
    // Indexed by the VISA parity value: 0 none, 1 odd, 2 even, 3 mark, 4 space. These are the
    // letters lineOf() is compared with.
    const char parities[] = "NOEMS";
    const ViUInt16 parity = attribute16(m_vi, VI_ATTR_ASRL_PARITY);
    // Builds the text from the session's own answers in the format of lineOf(), for example
    // "19200,8,N,1", so the two can be compared whole.
    const QByteArray session = QByteArray::number(qulonglong(attribute32(m_vi, VI_ATTR_ASRL_BAUD))) + ','
        + QByteArray::number(attribute16(m_vi, VI_ATTR_ASRL_DATA_BITS)) + ','
        + (parity < 5 ? parities[parity] : '?') + ','
        + (attribute16(m_vi, VI_ATTR_ASRL_STOP_BITS) == VI_ASRL_STOP_TWO ? '2' : '1');
    QCOMPARE(lineOf(m_instrument), session);
    // Agreement alone would also hold if both sides kept a wrong rate. The comma ends the number:
    // without it, "9600" would also match "96000,8,N,1".
    QVERIFY2(session.startsWith(rate + ','), session.constData());
    QCOMPARE(send(m_vi, "*IDN?\n"), VI_SUCCESS);
    QCOMPARE(receive(m_vi, 255).status, VI_SUCCESS);
}

// %PATH% is filled in by the test, as the device path is known only once the instrument runs.
void tst_Visa::resourceNameIsCanonical_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::newRow("as listed") << QByteArray("ASRL%PATH%::INSTR");
    QTest::newRow("lower case") << QByteArray("asrl%PATH%::instr");
    QTest::newRow("mixed case") << QByteArray("AsRl%PATH%::InStR");
    QTest::newRow("no class") << QByteArray("asrl%PATH%");
}

void tst_Visa::resourceNameIsCanonical()
{
    // The name viParseRsrcEx expands, however the name was typed.
    QFETCH(QByteArray, typed);
    typed.replace("%PATH%", QByteArray::fromStdString(m_instrument.devicePath()));
    // Only the interface and class words are brought to upper case. The path stays as it is,
    // because file names are case-sensitive.
    const QByteArray canonical = "ASRL" + QByteArray::fromStdString(m_instrument.devicePath()) + "::INSTR";
    ViChar expanded[VI_FIND_BUFLEN] = {};
    // The results that are not wanted are passed as null pointers, which the call has to accept.
    QCOMPARE(viParseRsrcEx(m_rm, typed.constData(), nullptr, nullptr, nullptr, expanded, nullptr),
             VI_SUCCESS);
    QCOMPARE(QByteArray(expanded), canonical);
    // The open session is replaced by one opened under the typed name, so that the attribute read
    // below comes from that spelling.
    QCOMPARE(viClose(m_vi), VI_SUCCESS);
    QCOMPARE(viOpen(m_rm, typed.constData(), VI_NULL, 0, &m_vi), VI_SUCCESS);
    ViChar name[VI_FIND_BUFLEN] = {};
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    QCOMPARE(QByteArray(name), canonical);
}

void tst_Visa::readOnlyAttributes()
{
    for (ViAttr attribute : {VI_ATTR_ASRL_AVAIL_NUM, VI_ATTR_INTF_TYPE, VI_ATTR_RSRC_NAME})
        QCOMPARE(viSetAttribute(m_vi, attribute, 1), VI_ERROR_ATTR_READONLY);

    ViChar name[256] = {};
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_RSRC_NAME, name), VI_SUCCESS);
    QCOMPARE(QByteArray(name), QByteArray::fromStdString(m_instrument.resourceName()));
    // A null destination is reported as VI_ERROR_USER_BUF.
    QCOMPARE(viGetAttribute(m_vi, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_USER_BUF);

    QCOMPARE(attribute32(m_vi, VI_ATTR_ASRL_AVAIL_NUM), ViUInt32(0));
    QCOMPARE(send(m_vi, "BURST one two three\n"), VI_SUCCESS);
    // BURST answers with one line per word: "one\n", "two\n" and "three\n" make 4 + 4 + 6 = 14
    // bytes. Waiting for them all fixes the count checked below: 14 less the 4 read leaves 10.
    QVERIFY(waitForPending(m_vi, 14));
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("one\n"));
    // What the layer holds back counts as well as what the system holds.
    QCOMPARE(attribute32(m_vi, VI_ATTR_ASRL_AVAIL_NUM), ViUInt32(10));
}

void tst_Visa::bufferMasks_data()
{
    QTest::addColumn<int>("mask");
    QTest::addColumn<uint>("size");
    QTest::addColumn<int>("status");
    QTest::newRow("receive") << int(VI_IO_IN_BUF) << 1024u << int(VI_SUCCESS);
    QTest::newRow("receive of one byte") << int(VI_IO_IN_BUF) << 1u << int(VI_SUCCESS);
    QTest::newRow("transmit") << int(VI_IO_OUT_BUF) << 1024u << int(VI_SUCCESS);
    QTest::newRow("formatted read") << int(VI_READ_BUF) << 1024u << int(VI_SUCCESS);
    QTest::newRow("formatted write") << int(VI_WRITE_BUF) << 1024u << int(VI_SUCCESS);
    // The masks are bits, so one call can size both buffers.
    QTest::newRow("both low-level") << int(VI_IO_IN_BUF | VI_IO_OUT_BUF) << 64u << int(VI_SUCCESS);
    // A size that cannot be had gives a warning, not an error, while a mask that names no buffer
    // to size gives an error.
    QTest::newRow("receive too large") << int(VI_IO_IN_BUF) << 0xFFFFFFFFu << int(VI_WARN_NSUP_BUF);
    QTest::newRow("no mask") << 0 << 1024u << int(VI_ERROR_INV_MASK);
    QTest::newRow("discard mask") << int(VI_IO_IN_BUF_DISCARD) << 1024u << int(VI_ERROR_INV_MASK);
}

void tst_Visa::bufferMasks()
{
    QFETCH(int, mask);
    QFETCH(uint, size);
    QFETCH(int, status);
    QCOMPARE(int(viSetBuf(m_vi, ViUInt16(mask), size)), status);
    // Whatever the buffer's size, replies come through whole and in order.
    QCOMPARE(send(m_vi, "BURST first second\n"), VI_SUCCESS);
    // The count of 255 leaves room for both lines, but the read ends at the first newline and must
    // keep "second\n" for the next call. This runs for the refused rows too.
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("first\n"));
    QCOMPARE(receive(m_vi, 255).bytes, QByteArray("second\n"));
}

void tst_Visa::readEndsOnCountOrTermination()
{
    // The reply is 20 bytes long, 19 letters and a newline. The first read stops at its count of
    // 10 and says so with VI_SUCCESS_MAX_CNT; the second gets the other 10 and ends on the
    // newline.
    QCOMPARE(send(m_vi, "DATA? 20\n"), VI_SUCCESS);
    const Received first = receive(m_vi, 10);
    QCOMPARE(first.status, VI_SUCCESS_MAX_CNT);
    QCOMPARE(first.bytes, QByteArray("ABCDEFGHIJ"));
    const Received rest = receive(m_vi, 255);
    QCOMPARE(rest.status, VI_SUCCESS);
    QCOMPARE(rest.bytes, QByteArray("KLMNOPQRS\n"));

    // A count that ends on the termination character is a whole message.
    QCOMPARE(send(m_vi, "ECHO abc\n"), VI_SUCCESS);
    // "abc\n" is exactly 4 bytes, so count and termination are met by the same byte, and
    // termination decides the status.
    const Received exact = receive(m_vi, 4);
    QCOMPARE(exact.status, VI_SUCCESS);
    QCOMPARE(exact.bytes, QByteArray("abc\n"));
}

void tst_Visa::readTermCharWithoutEndIn()
{
    // Termination is disabled on a new session, so with the end-in mode off as well a newline no
    // longer ends a read.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO hi\n"), VI_SUCCESS);
    const Received unterminated = receive(m_vi, 255);
    // The read asks for 255 bytes and gets 3, so it runs into its time-out. The bytes that did
    // arrive are still handed over with the error.
    QCOMPARE(unterminated.status, VI_ERROR_TMO);
    QCOMPARE(unterminated.bytes, QByteArray("hi\n"));

    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    // A character other than the newline shows that the attribute itself is obeyed: "hi\n" is cut
    // after "i". This way of ending has its own status, unlike the plain VI_SUCCESS of the end-in
    // mode.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TERMCHAR, 'i'), VI_SUCCESS);
    QCOMPARE(send(m_vi, "ECHO hi\n"), VI_SUCCESS);
    const Received terminated = receive(m_vi, 255);
    QCOMPARE(terminated.status, VI_SUCCESS_TERM_CHAR);
    QCOMPARE(terminated.bytes, QByteArray("hi"));
}

void tst_Visa::readTimesOutOnTime()
{
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    // Started before the command, so the 100 ms between the pieces all fall inside it.
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(send(m_vi, "SPLIT 2 100 late\n"), VI_SUCCESS);
    // The first piece arrives at once, the second 100 ms later: one deadline covers both.
    const Received split = receive(m_vi, 255);
    QCOMPARE(split.bytes, QByteArray("late\n"));
    // The read must not end with the first piece. The bound lies 10 ms under the pause to leave
    // room for timer granularity.
    QVERIFY(timer.elapsed() >= 90);

    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, 300), VI_SUCCESS);
    QCOMPARE(send(m_vi, "SILENT\n"), VI_SUCCESS);
    // Restarted after the command has gone out, so that only the read is measured.
    timer.restart();
    const Received silent = receive(m_vi, 255);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(silent.status, VI_ERROR_TMO);
    QVERIFY(silent.bytes.isEmpty());
    // Short of the 2000 ms default, with room for a busy machine.
    QVERIFY2(elapsed >= 300 && elapsed < 1800, QByteArray::number(elapsed).constData());
}

void tst_Visa::immediateTimeOut()
{
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    QElapsedTimer timer;
    timer.start();
    // Nothing has been asked for, so the read finds nothing and must return without waiting.
    QCOMPARE(receive(m_vi, 255).status, VI_ERROR_TMO);
    QVERIFY(timer.elapsed() < 1000); // not the 2000 ms default, even on a busy machine

    QCOMPARE(send(m_vi, "ECHO ready\n"), VI_SUCCESS);
    // A read that does not wait would miss a reply still being made, so the test waits until the 6
    // bytes of "ready\n" have arrived.
    QVERIFY(waitForPending(m_vi, 6));
    const Received ready = receive(m_vi, 255);
    QCOMPARE(ready.status, VI_SUCCESS);
    QCOMPARE(ready.bytes, QByteArray("ready\n"));
}

void tst_Visa::everyByteValuePasses()
{
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    // The data contains byte 10, which would otherwise end the read early. With the mode off, the
    // count of 256 ends it.
    QCOMPARE(viSetAttribute(m_vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
    ViUInt32 sent = 0;
    // The values include 13, 17 and 19, carriage return and the XON and XOFF characters, which a
    // terminal not in raw mode may translate or swallow.
    QCOMPARE(send(m_vi, "ECHORAW 256\n" + all, &sent), VI_SUCCESS);
    // The command "ECHORAW 256\n" is 12 bytes long, and the 256 data bytes follow it in the same
    // write.
    QCOMPARE(sent, ViUInt32(12 + 256));
    const Received echoed = receive(m_vi, 256);
    QCOMPARE(echoed.status, VI_SUCCESS_MAX_CNT);
    QCOMPARE(echoed.bytes, all);

    QCOMPARE(send(m_vi, "BYTES?\n"), VI_SUCCESS);
    // The same 256 bytes once more, this time produced by the instrument itself, so the receiving
    // direction is tested alone.
    QCOMPARE(receive(m_vi, 256).bytes, all);
}

void tst_Visa::hangUpIsAnIoError()
{
    // An instrument of its own, because it hangs up and the shared one must stay usable for the
    // tests that follow.
    SimulatedInstrument leaving;
    QVERIFY(leaving.start());
    ViSession vi = VI_NULL;
    QCOMPARE(viOpen(m_rm, leaving.resourceName().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    // A time-out far beyond the bound below: only noticing the hang-up can pass.
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    QCOMPARE(send(vi, "HANGUP 5\n"), VI_SUCCESS);
    QElapsedTimer timer;
    timer.start();
    const Received cut = receive(vi, 255);
    QCOMPARE(cut.status, VI_ERROR_IO);
    // Bytes sent just before the hang-up may or may not get through, so only the upper limit is
    // fixed.
    QVERIFY(cut.bytes.size() <= 5);
    QVERIFY(timer.elapsed() < 10000);
    // The error lasts: later reads and writes fail as well, yet the session can still be closed
    // normally.
    QCOMPARE(receive(vi, 255).status, VI_ERROR_IO);
    QCOMPARE(send(vi, "*IDN?\n"), VI_ERROR_IO);
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

void tst_Visa::bytesLeftByAReadAreReadAfterAWrite_data()
{
    // Both rows run the same exchange. The reply said is queued whole, the first read takes first,
    // and the second read, after another write, must return rest with the same status.
    QTest::addColumn<bool>("canonical");
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<ViUInt32>("count");
    QTest::addColumn<ViStatus>("status");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("rest");
    // A read that fills its count leaves the rest queued.
    QTest::newRow("a full read") << false << QByteArray("0123456789abcdefghij") << ViUInt32(10)
                                 << ViStatus(VI_SUCCESS_MAX_CNT) << QByteArray("0123456789")
                                 << QByteArray("abcdefghij");
    // A line discipline put in canonical mode behind the session's back
    // hands out a line per read, however much more waits.
    QTest::newRow("a line in canonical mode")
        << true << QByteArray("first\nsecond\n") << ViUInt32(255) << ViStatus(VI_SUCCESS)
        << QByteArray("first\n") << QByteArray("second\n");
}

void tst_Visa::bytesLeftByAReadAreReadAfterAWrite()
{
    // Bytes left on the port by the last read, with nothing more arriving:
    // the read after the next write still finds them at once.
    QFETCH(bool, canonical);
    QFETCH(QByteArray, said);
    QFETCH(ViUInt32, count);
    QFETCH(ViStatus, status);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, rest);
    // The test plays the far end itself: nothing is answered unless say() is called, so it decides
    // exactly which bytes are queued and when.
    Peer peer;
    QVERIFY(!peer.resource().isEmpty());
    ViSession vi = VI_NULL;
    QCOMPARE(viOpen(m_rm, peer.resource().constData(), VI_NULL, 0, &vi), VI_SUCCESS);
    // In this row only the count may end a read: 20 bytes are queued and taken as 10 and 10. The
    // canonical row keeps the default end-in mode, where the newline ends each read.
    if (!canonical) {
        QCOMPARE(viSetAttribute(vi, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
        QCOMPARE(viSetAttribute(vi, VI_ATTR_TERMCHAR_EN, VI_FALSE), VI_SUCCESS);
    }
    // A time-out far beyond the bound below: only finding the bytes at once can pass.
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 20000), VI_SUCCESS);
    // Done after the last attribute change, so that no later setting touches the line's mode.
    if (canonical)
        QVERIFY(peer.setCanonical());

    QCOMPARE(send(vi, "FIRST?"), VI_SUCCESS);
    peer.say(said);
    QTRY_COMPARE(attribute32(vi, VI_ATTR_ASRL_AVAIL_NUM),
                 ViUInt32(said.size())); // all queued before the read
    const Received received = receive(vi, count);
    QCOMPARE(received.status, status);
    QCOMPARE(received.bytes, first);

    // Nothing is said in answer to this write. The second read can only return what the first left
    // behind, and no new arrival will announce those bytes.
    QCOMPARE(send(vi, "SECOND?"), VI_SUCCESS);
    QElapsedTimer timer;
    timer.start();
    const Received left = receive(vi, count);
    QCOMPARE(left.status, status);
    QCOMPARE(left.bytes, rest);
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

void tst_Visa::answerOnItsWayIsNoTimeOut()
{
    // The far end's write returns before the terminal has taken the bytes
    // in: a read with no time to wait still finds them. The terminal takes
    // them in on a worker of its own, so one round may pass by luck alone;
    // two hundred do not.
    Peer peer;
    QVERIFY(!peer.resource().isEmpty());
    ViSession vi = VI_NULL;
    QCOMPARE(viOpen(m_rm, peer.resource().constData(), VI_NULL, 0, &vi), VI_SUCCESS);
    // The first exchange runs with the default time-out, before waiting is switched off.
    QCOMPARE(send(vi, "FIRST?\n"), VI_SUCCESS);
    peer.say("a\n");
    QCOMPARE(receive(vi, 255).bytes, QByteArray("a\n"));

    QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, VI_TMO_IMMEDIATE), VI_SUCCESS);
    for (int round = 0; round < 200; ++round) {
        QCOMPARE(send(vi, "NEXT?\n"), VI_SUCCESS);
        peer.say("bcd\n");
        // The read follows say() directly, with no waitForPending() in between. A time-out here
        // would mean that bytes already written by the far end were missed.
        const Received answer = receive(vi, 255);
        QCOMPARE(answer.status, VI_SUCCESS);
        QCOMPARE(answer.bytes, QByteArray("bcd\n"));
    }
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

void tst_Visa::writeTimesOutWhenNobodyReads()
{
    // A terminal whose far end never reads: its queue fills, then the write waits out its time-out.
    Peer peer;
    QVERIFY(!peer.resource().isEmpty());
    ViSession vi = VI_NULL;
    QCOMPARE(viOpen(m_rm, peer.resource().constData(), VI_NULL, 0, &vi), VI_SUCCESS);
    QCOMPARE(viSetAttribute(vi, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);

    // 4 << 20 is 4194304 bytes, far more than a terminal queues, so the write is bound to stall.
    const QByteArray flood(4 << 20, 'x');
    ViUInt32 sent = 0;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(send(vi, flood, &sent), VI_ERROR_TMO);
    // The lower bound shows that the write waited its full 200 ms, the upper one that it did not
    // fall back on the 2000 ms default.
    QVERIFY(timer.elapsed() >= 200 && timer.elapsed() < 2000);
    // A write that times out still reports how much was taken: more than nothing, as the queue was
    // empty at first, but less than the whole.
    QVERIFY(sent > 0 && sent < ViUInt32(flood.size()));
    QCOMPARE(viClose(vi), VI_SUCCESS);
}

// Runs the tests without a GUI application, so no display is needed. The class is declared in this
// source file, so the generated moc file has to be included after it.
QTEST_GUILESS_MAIN(tst_Visa)
#include "tst_visa.moc"
