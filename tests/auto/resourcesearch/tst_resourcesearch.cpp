// SPDX-License-Identifier: MIT
// Finding and naming resources: VISA's search expressions, the sysfs scan
// (over a fake tree; the machine's own ports are listed, never opened),
// find lists as handles, and viParseRsrcEx agreeing with viOpen.
#include "portscan.h"
#include "resourcename.h"
#include "resourcepattern.h"

#include <visa.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

using visacomm::visa::ResourcePattern;

namespace {

#ifdef Q_OS_WIN
// A SERIALCOMM device map as a machine with these ports shows it, in a key
// of the test's own under HKEY_CURRENT_USER.
struct FakeMachine
{
    // The process id keeps test programs running at the same time out of each other's keys. parent
    // has to stay declared before key, because members are initialised in that order and key is
    // built from it.
    const std::string parent = "Software\\visacomm-tests-" + std::to_string(GetCurrentProcessId());
    const std::string key = parent + "\\SERIALCOMM";

    ~FakeMachine()
    {
        // The inner key goes first: RegDeleteKeyA refuses a key that still has subkeys.
        RegDeleteKeyA(HKEY_CURRENT_USER, key.c_str());
        RegDeleteKeyA(HKEY_CURRENT_USER, parent.c_str());
    }
    // What a driver enters: its device's name, and the port's COM name.
    void addPort(const char *device, const char *comName)
    {
        HKEY map = nullptr;
        // Creates the key together with its parent, or opens it when an earlier call already made
        // it, so that repeated calls collect their ports in one map.
        QCOMPARE(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &map,
                                 nullptr),
                 LONG(ERROR_SUCCESS));
        // The size of a REG_SZ value is in bytes and includes the closing zero: 5 for "COM1".
        QCOMPARE(RegSetValueExA(map, device, 0, REG_SZ, reinterpret_cast<const BYTE *>(comName),
                                static_cast<DWORD>(std::strlen(comName) + 1)),
                 LONG(ERROR_SUCCESS));
        RegCloseKey(map);
    }
    std::string path() const { return key; }
};
#else
// A sysfs and /dev tree as a machine with these ports shows it.
struct FakeMachine
{
    // Owns the whole tree and removes it from the disk when the FakeMachine goes out of scope.
    QTemporaryDir root;

    // uartType: empty for a port that is no UART slot (no type file).
    void addTty(const QString &name, bool hasDevice, const QString &uartType = QString())
    {
        const QString dir = root.filePath("sys/class/tty/" + name);
        QDir().mkpath(dir);
        // The link's target is never created. A symlink may dangle, so the scan has to go by the
        // link being there, not by what it leads to.
        if (hasDevice)
            QVERIFY(::symlink("../../devices/whatever", QFile::encodeName(dir + "/device").constData()) == 0);
        if (!uartType.isEmpty()) {
            QFile type(dir + "/type");
            QVERIFY(type.open(QIODevice::WriteOnly));
            // Files in sysfs end with a newline, so the scan must read "4\n" as type 4.
            type.write(uartType.toLatin1() + "\n");
        }
    }
    void addStableName(const QString &link, const QString &device)
    {
        QDir().mkpath(root.filePath("dev/serial/by-id"));
        // The target is relative, as udev writes it: two levels up from dev/serial/by-id is dev,
        // so ../../ttyUSB1 means dev/ttyUSB1. That file itself is not created; the target's name
        // is all that ties the link to its port.
        QVERIFY(::symlink(QFile::encodeName("../../" + device).constData(),
                          QFile::encodeName(root.filePath("dev/serial/by-id/" + link)).constData())
                == 0);
    }
    std::string path() const { return QFile::encodeName(root.path()).toStdString(); }
};
#endif

// As a QStringList, a failed QCOMPARE reports which entry differs.
QStringList toList(const std::vector<std::string> &names)
{
    QStringList list;
    for (const std::string &name : names)
        list << QString::fromStdString(name);
    return list;
}

} // namespace

class tst_ResourceSearch : public QObject
{
    Q_OBJECT

private slots:
    void expressions_data();
    void expressions();
    void malformedExpressions_data();
    void malformedExpressions();
    void scanFindsRealPortsOnly();
    void scanOfTheMachineOpensNothing();
    void findListsAreHandles();
    void parseAgreesWithOpen_data();
    void parseAgreesWithOpen();
};

// All expressions here are well formed; those that must not compile have a table of their own. A
// match has to cover the whole name, not just a part of it.
void tst_ResourceSearch::expressions_data()
{
    QTest::addColumn<QByteArray>("expression");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("matches");
    const QByteArray usb = "ASRL/dev/ttyUSB0::INSTR";
    // ? stands for any one character, while * and + repeat the element before them. So ?* is any
    // text at all, including none.
    QTest::newRow("?* any") << QByteArray("?*::INSTR") << usb << true;
    QTest::newRow("?* needs the class") << QByteArray("?*::INSTR") << QByteArray("ASRL1::SOCKET") << false;
    QTest::newRow("no case") << QByteArray("asrl?*instr") << usb << true;
    QTest::newRow("? is one character") << QByteArray("ASRL?::INSTR") << QByteArray("ASRL1::INSTR") << true;
    QTest::newRow("? not two") << QByteArray("ASRL?::INSTR") << QByteArray("ASRL12::INSTR") << false;
    // The * repeats only the 1 before it, and no 1 at all is enough.
    QTest::newRow("* may be none") << QByteArray("ASRL1*::INSTR") << QByteArray("ASRL::INSTR") << true;
    QTest::newRow("+ needs one") << QByteArray("ASRL1+::INSTR") << QByteArray("ASRL::INSTR") << false;
    QTest::newRow("+ takes many") << QByteArray("ASRL1+::INSTR") << QByteArray("ASRL111::INSTR") << true;
    QTest::newRow("[range]") << QByteArray("ASRL[1-3]::INSTR") << QByteArray("ASRL2::INSTR") << true;
    QTest::newRow("[range] outside") << QByteArray("ASRL[1-3]::INSTR") << QByteArray("ASRL4::INSTR") << false;
    QTest::newRow("[^list]") << QByteArray("ASRL[^1]::INSTR") << QByteArray("ASRL1::INSTR") << false;
    QTest::newRow("[list] of two") << QByteArray("ASRL[13]::INSTR") << QByteArray("ASRL3::INSTR") << true;
    QTest::newRow("| whole sides") << QByteArray("GPIB?*|ASRL1::INSTR") << QByteArray("ASRL1::INSTR") << true;
    QTest::newRow("| not a character") << QByteArray("VXI|GPIB") << QByteArray("VXGPIB") << false;
    QTest::newRow("(group)*") << QByteArray("ASRL(12)*::INSTR") << QByteArray("ASRL1212::INSTR") << true;
    QTest::newRow("\\ makes ? plain") << QByteArray("ASRL\\?::INSTR") << QByteArray("ASRL1::INSTR") << false;
    QTest::newRow("\\? matches ?") << QByteArray("ASRL\\?::INSTR") << QByteArray("ASRL?::INSTR") << true;
    // A dot or a dollar sign has no special meaning in these expressions, so neither may reach a
    // regular expression engine unescaped.
    QTest::newRow(". is plain") << QByteArray("ASRL/dev/tty.::INSTR") << QByteArray("ASRL/dev/ttyS::INSTR")
                                << false;
    QTest::newRow("$ is plain") << QByteArray("A$") << QByteArray("A$") << true;
    QTest::newRow("whole name only") << QByteArray("ASRL") << QByteArray("ASRL1::INSTR") << false;
    QTest::newRow("[range] in either case") << QByteArray("[A-Z]+1") << QByteArray("asrl1") << true;
    QTest::newRow("[^list] in either case") << QByteArray("ASRL[^i]") << QByteArray("ASRLI") << false;
    // A ] directly after the opening bracket is a member and does not close the list, so the
    // second one does. In the same way a - just before the end has no upper bound and stands for
    // itself.
    QTest::newRow("] first is a member") << QByteArray("A[]]") << QByteArray("A]") << true;
    QTest::newRow("- last is a member") << QByteArray("A[1-]") << QByteArray("A-") << true;
    QTest::newRow("\\ in a list") << QByteArray("A[\\\\]") << QByteArray("A\\") << true;
    QTest::newRow("empty alternative") << QByteArray("ASRL1(|::INSTR)") << QByteArray("ASRL1") << true;
    // The group can match without taking a character, so a matcher repeating it until it fails
    // must notice that it makes no progress.
    QTest::newRow("empty group repeated") << QByteArray("A()*B") << QByteArray("AB") << true;
    QTest::newRow("\\{ is plain") << QByteArray("A\\{") << QByteArray("A{") << true;
    // A caller's string never crashes or stalls a search: an expression
    // nested deep, or one a backtracking matcher takes ages over.
    const QByteArray deep = QByteArray(2000, '(') + "ASRL?*" + QByteArray(2000, ')');
    // 4,006 characters in all, which is still accepted; the table of malformed expressions has the
    // depth that is refused.
    QTest::newRow("2,000 nested ( )") << deep << usb << true;
    const QByteArray manyAny = QByteArray("?*").repeated(40);
    const QByteArray longName = "ASRL/dev/serial/by-id/" + QByteArray(150, 'a') + "::INSTR";
    // The name has no X, so the match must fail. A matcher that tried every way of sharing out
    // some 180 characters among 40 repeats would in practice never finish.
    QTest::newRow("40 ?* and a missing X") << manyAny + "X" << longName << false;
    QTest::newRow("40 ?* and the class") << manyAny + "::INSTR" << longName << true;
    // Here each level of repeats can match nothing or split the same text in many ways, and the
    // missing X again forces every way to fail.
    QTest::newRow("nested repeats") << QByteArray("((?*)*(a|?)+)*X") << longName << false;
}

void tst_ResourceSearch::expressions()
{
    QFETCH(QByteArray, expression);
    QFETCH(QByteArray, name);
    QFETCH(bool, matches);
    ResourcePattern pattern;
    QCOMPARE(pattern.compile(expression.constData()), VI_SUCCESS);
    QCOMPARE(pattern.matches(name.toStdString()), matches);
}

// Each of these must be refused by compile itself, so a caller hears of the mistake instead of
// getting an empty search.
void tst_ResourceSearch::malformedExpressions_data()
{
    QTest::addColumn<QByteArray>("expression");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("* first") << QByteArray("*ASRL");
    // Each side of | begins anew, so the + has nothing to repeat, just like a * at the very start.
    QTest::newRow("+ after |") << QByteArray("ASRL|+");
    QTest::newRow("** twice") << QByteArray("?**");
    QTest::newRow("open [") << QByteArray("ASRL[12");
    QTest::newRow("open (") << QByteArray("(ASRL");
    QTest::newRow("stray )") << QByteArray("ASRL)");
    QTest::newRow("\\ last") << QByteArray("ASRL\\");
    QTest::newRow("[reversed range]") << QByteArray("ASRL[3-1]");
    // An unescaped { opens VISA's attribute part, which is refused here and not matched as plain
    // text. Only \{ stands for the character.
    QTest::newRow("attribute expression") << QByteArray("?*{VI_ATTR_ASRL_BAUD==9600}");
    // Two characters repeated MaxLength times make twice MaxLength characters, so this stays too
    // long whatever the limit is set to.
    QTest::newRow("too long") << QByteArray("?*").repeated(int(ResourcePattern::MaxLength));
    QTest::newRow("20,000 nested ( )") << QByteArray(20000, '(') + "?*" + QByteArray(20000, ')');
}

void tst_ResourceSearch::malformedExpressions()
{
    QFETCH(QByteArray, expression);
    ResourcePattern pattern;
    QCOMPARE(pattern.compile(expression.constData()), VI_ERROR_INV_EXPR);
}

void tst_ResourceSearch::scanFindsRealPortsOnly()
{
#ifdef Q_OS_WIN
    FakeMachine machine;
    machine.addPort("\\Device\\Serial0", "COM1");
    machine.addPort("\\Device\\VCP0", "COM10"); // sorted by number, not by text
    machine.addPort("\\Device\\Serial1", "COM3");
    machine.addPort("\\Device\\Printer", "LPT1"); // no COM port
    const std::vector<std::string> found = visacomm::visa::findSerialResources(machine.path());
    // By number the order is 1, 3, 10; by text COM10 would come before COM3. LPT1 is entered in
    // the map but is no COM port, so it is left out.
    QCOMPARE(toList(found), QStringList({"ASRL1::INSTR", "ASRL3::INSTR", "ASRL10::INSTR"}));
    for (const std::string &name : found) {
        visacomm::visa::SerialResource resource;
        QCOMPARE(visacomm::visa::parseSerialResource(name.c_str(), resource), VI_SUCCESS);
        // The scan already lists names in their full form, so parsing one must give back the same
        // text.
        QCOMPARE(resource.expandedName, name);
        QCOMPARE(QByteArray::fromStdString(resource.devicePath),
                 "\\\\.\\COM" + QByteArray::number(resource.board));
    }
    // A key that does not exist, as on a machine without serial ports, gives an empty list and no
    // error.
    QVERIFY(visacomm::visa::findSerialResources(machine.path() + "-none").empty());
#else
    FakeMachine machine;
    QVERIFY(machine.root.isValid());
    machine.addTty("ttyS0", true, "4");  // a 16550A
    machine.addTty("ttyS1", true, "0");  // a slot with no UART
    machine.addTty("ttyS10", true, "4"); // sorted by number, not by text
    machine.addTty("ttyS2", true, "4");
    machine.addTty("ttyUSB0", true);
    machine.addTty("ttyUSB1", true);
    machine.addTty("ttyACM0", true);
    machine.addTty("tty3", false); // a virtual console
    machine.addTty("ptmx", false);
    machine.addStableName("usb-FTDI_FT232R_A1-if00-port0", "ttyUSB1");
    machine.addStableName("usb-Acme_12::34-if00", "ttyACM0"); // udev keeps a serial number's colons
    const std::vector<std::string> found = visacomm::visa::findSerialResources(machine.path());
    // Numbered ports come first: ttyS0, ttyS2 and ttyS10 are boards 1, 3 and 11, and ttyS1 is
    // dropped for its type 0. The others follow in the order of their devices, ttyACM0, ttyUSB0,
    // ttyUSB1. A port with a by-id link is listed once, under the link's name, which is why the
    // two by-id names are not neighbours.
    QCOMPARE(toList(found),
             QStringList({"ASRL1::INSTR", "ASRL3::INSTR", "ASRL11::INSTR",
                          "ASRL/dev/serial/by-id/usb-Acme_12::34-if00::INSTR", "ASRL/dev/ttyUSB0::INSTR",
                          "ASRL/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0::INSTR"}));
    // Every name listed is one viOpen takes, for the device it names.
    for (const std::string &name : found) {
        visacomm::visa::SerialResource resource;
        QCOMPARE(visacomm::visa::parseSerialResource(name.c_str(), resource), VI_SUCCESS);
        QCOMPARE(resource.expandedName, name);
    }

    // A root without any sys/class/tty below it must give an empty list, not a failure.
    QTemporaryDir empty;
    QVERIFY(visacomm::visa::findSerialResources(QFile::encodeName(empty.path()).toStdString()).empty());
#endif
}

// What is checked depends on the machine: without serial ports the loop has nothing to do and the
// test passes.
void tst_ResourceSearch::scanOfTheMachineOpensNothing()
{
    // Listing only: every name must be one viOpen would accept back.
    for (const std::string &name : visacomm::visa::findSerialResources()) {
        ViSession rm = VI_NULL;
        QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);
        ViUInt16 type = 0;
        ViUInt16 number = 0;
        QCOMPARE(viParseRsrc(rm, name.c_str(), &type, &number), VI_SUCCESS);
        QCOMPARE(type, ViUInt16(VI_INTF_ASRL));
        viClose(rm);
    }
}

void tst_ResourceSearch::findListsAreHandles()
{
    FakeMachine machine;
#ifdef Q_OS_WIN
    machine.addPort("\\Device\\Serial0", "COM1");
    machine.addPort("\\Device\\VCP0", "COM20");
    machine.addPort("\\Device\\VCP1", "COM21");
    // Takes COM20 and COM21 but not COM1, so the search must filter and not just list everything.
    const char *const twoOfThem = "ASRL2?*";
    const QByteArray firstName("ASRL20::INSTR");
    const QByteArray secondName("ASRL21::INSTR");
#else
    machine.addTty("ttyS0", true, "4");
    machine.addTty("ttyUSB0", true);
    machine.addTty("ttyUSB1", true);
    // Leaves out ttyS0, which is listed by number as ASRL1::INSTR and so has no /dev/ in its name.
    const char *const twoOfThem = "ASRL/dev/?*";
    const QByteArray firstName("ASRL/dev/ttyUSB0::INSTR");
    const QByteArray secondName("ASRL/dev/ttyUSB1::INSTR");
#endif
    // viFindRsrc has no argument for a root, so the fake tree has to be set before the first
    // search. The end of the test puts the real root back for whatever runs later in this process.
    visacomm::visa::setSerialScanRoot(machine.path());
    ViSession rm = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);

    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    ViChar name[VI_FIND_BUFLEN];
    // The first match comes back in name and the list supplies the rest. With a count of 2, one
    // viFindNext succeeds and the next reports that nothing is left.
    QCOMPARE(viFindRsrc(rm, twoOfThem, &list, &count, name), VI_SUCCESS);
    QCOMPARE(count, 2u);
    QCOMPARE(QByteArray(name), firstName);
    QVERIFY(list != VI_NULL && list != rm);
    QCOMPARE(viFindNext(list, name), VI_SUCCESS);
    QCOMPARE(QByteArray(name), secondName);
    QCOMPARE(viFindNext(list, name), VI_ERROR_RSRC_NFOUND);
    QCOMPARE(viClose(list), VI_SUCCESS);
    // A closed list is an unknown handle for every later call, a second viClose included.
    QCOMPARE(viFindNext(list, name), VI_ERROR_INV_OBJECT);
    QCOMPARE(viClose(list), VI_ERROR_INV_OBJECT);

    // Nothing found is no list; a bad expression neither; only a manager finds.
    list = 7;
    // list was just set to 7 and count is still 2 from the first search, so the zeros checked next
    // can only come from this call.
    QCOMPARE(viFindRsrc(rm, "GPIB?*", &list, &count, name), VI_ERROR_RSRC_NFOUND);
    QCOMPARE(list, ViFindList(VI_NULL));
    QCOMPARE(count, 0u);
    QCOMPARE(viFindRsrc(rm, "*", &list, &count, name), VI_ERROR_INV_EXPR);
    QCOMPARE(viFindRsrc(list, "?*", &list, &count, name), VI_ERROR_INV_SESSION);

    // A list goes with its manager.
    QCOMPARE(viFindRsrc(rm, "?*", &list, &count, name), VI_SUCCESS);
    // All three ports this time. The list is deliberately left open, to show that closing the
    // manager ends it too.
    QCOMPARE(count, 3u);
    QCOMPARE(viClose(rm), VI_SUCCESS);
    QCOMPARE(viFindNext(list, name), VI_ERROR_INV_OBJECT);
    visacomm::visa::setSerialScanRoot("/");
}

// Type, board and expanded name are compared only for accepted names; refused rows fill them with
// zeros and an empty string.
void tst_ResourceSearch::parseAgreesWithOpen_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("board");
    QTest::addColumn<QByteArray>("expanded");
    QTest::newRow("number") << QByteArray("ASRL4::INSTR") << int(VI_SUCCESS) << int(VI_INTF_ASRL) << 4
                            << QByteArray("ASRL4::INSTR");
    QTest::newRow("no class, lower case")
        << QByteArray("asrl7") << int(VI_SUCCESS) << int(VI_INTF_ASRL) << 7 << QByteArray("ASRL7::INSTR");
    // A port named by its path has no board number and reports 0, which cannot be mistaken for a
    // board since ASRL0 is refused.
    QTest::newRow("path") << QByteArray("ASRL/dev/ttyUSB0::instr") << int(VI_SUCCESS) << int(VI_INTF_ASRL)
                          << 0 << QByteArray("ASRL/dev/ttyUSB0::INSTR");
    QTest::newRow("board 0") << QByteArray("ASRL0::INSTR") << int(VI_ERROR_INV_RSRC_NAME) << 0 << 0
                             << QByteArray();
    QTest::newRow("other class") << QByteArray("ASRL1::SOCKET") << int(VI_ERROR_INV_RSRC_NAME) << 0 << 0
                                 << QByteArray();
    // Two refusals again: GPIB is an interface VISA knows but this library finds nothing on,
    // whereas "hello" is no resource name at all.
    QTest::newRow("other interface") << QByteArray("GPIB0::3::INSTR") << int(VI_ERROR_RSRC_NFOUND) << 0 << 0
                                     << QByteArray();
    QTest::newRow("nonsense") << QByteArray("hello") << int(VI_ERROR_INV_RSRC_NAME) << 0 << 0 << QByteArray();
    // Parsing fills in what the short name leaves out: board 0 and the device inst0.
    QTest::newRow("LAN instrument") << QByteArray("TCPIP::192.0.2.1::INSTR") << int(VI_SUCCESS)
                                    << int(VI_INTF_TCPIP) << 0
                                    << QByteArray("TCPIP0::192.0.2.1::inst0::INSTR");
    QTest::newRow("LAN gateway, lower case")
        << QByteArray("tcpip2::gw.lab::gpib0,5::instr") << int(VI_SUCCESS) << int(VI_INTF_TCPIP) << 2
        << QByteArray("TCPIP2::gw.lab::gpib0,5::INSTR");
    QTest::newRow("LAN gateway without address")
        << QByteArray("TCPIP::gw.lab::gpib0::INSTR") << int(VI_ERROR_INV_RSRC_NAME) << 0 << 0 << QByteArray();
}

void tst_ResourceSearch::parseAgreesWithOpen()
{
    QFETCH(QByteArray, name);
    QFETCH(int, status);
    QFETCH(int, type);
    QFETCH(int, board);
    QFETCH(QByteArray, expanded);
    ViSession rm = VI_NULL;
    QCOMPARE(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViUInt16 interfaceType = 0;
    // 99 is no row's board and "x" is not the empty alias expected, so an output the call fails to
    // write shows up in the comparisons.
    ViUInt16 number = 99;
    ViChar resourceClass[VI_FIND_BUFLEN] = "";
    ViChar unaliased[VI_FIND_BUFLEN] = "";
    ViChar alias[VI_FIND_BUFLEN] = "x";
    QCOMPARE(
        int(viParseRsrcEx(rm, name.constData(), &interfaceType, &number, resourceClass, unaliased, alias)),
        status);
    if (status == VI_SUCCESS) {
        QCOMPARE(int(interfaceType), type);
        QCOMPARE(int(number), board);
        QCOMPARE(QByteArray(resourceClass), QByteArray("INSTR"));
        QCOMPARE(QByteArray(unaliased), expanded);
        QCOMPARE(QByteArray(alias), QByteArray());
        QCOMPARE(viParseRsrc(rm, name.constData(), &interfaceType, &number), VI_SUCCESS);
        QCOMPARE(int(number), board);
    } else {
        // A name viParseRsrc refuses, viOpen refuses the same way.
        ViSession vi = VI_NULL;
        // Only refused names go to viOpen. An accepted one would need its port or instrument to be
        // there.
        QCOMPARE(int(viOpen(rm, name.constData(), VI_NULL, 0, &vi)), status);
    }
    // Run for every row, so a bad session must be reported even when the name is malformed too:
    // the session is what counts first.
    QCOMPARE(
        viParseRsrcEx(VI_NULL, name.constData(), &interfaceType, &number, resourceClass, unaliased, alias),
        VI_ERROR_INV_SESSION);
    viClose(rm);
}

// Runs the tests without creating a QCoreApplication, so nothing added here may rely on an event
// loop or an application object.
QTEST_APPLESS_MAIN(tst_ResourceSearch)
#include "tst_resourcesearch.moc"
