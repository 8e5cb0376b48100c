// SPDX-License-Identifier: MIT
#include "resourcename.h"

#include <QtTest>

// Runs three name parsers over tables of names: serial ports, TCPIP sockets and TCPIP instruments.
// Each method ending in _data fills the table that Qt Test then feeds, row by row, to the method
// of the same name. A row holds the name, the outcome expected and the parts the parser should
// hand back; those parts are compared only where the parser accepts the name. The two TCPIP checks
// also ask the functions that tell the kinds of name apart, so a name must be sorted to the right
// parser as well as read correctly.
class tst_ResourceName : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void nullName();
    void parseSocket_data();
    void parseSocket();
    void parseLanInstrument_data();
    void parseLanInstrument();
};

// Two refusals are kept apart. A name that breaks the serial syntax is malformed; one of another
// interface, or with a board number too big to exist, is not found. The path column is read only
// for accepted names, so refused rows leave it empty.
void tst_ResourceName::parse_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("path");

    // Held as int because the status column is int: Qt Test checks the type of each value streamed
    // into a row against its column, and ViStatus need not be int.
    const int ok = VI_SUCCESS;
    const int malformed = VI_ERROR_INV_RSRC_NAME;
    const int notFound = VI_ERROR_RSRC_NFOUND;
#ifdef Q_OS_WIN
    // COM<n> by the device namespace's name, which COM10 and above need.
    QTest::newRow("board 1") << QByteArray("ASRL1::INSTR") << ok << QByteArray("\\\\.\\COM1");
    // Windows keeps the number as it is: board 12 is COM12. The doubled backslashes are C++
    // escapes, so the path itself reads \\.\COM12.
    QTest::newRow("board 12, no class") << QByteArray("ASRL12") << ok << QByteArray("\\\\.\\COM12");
    QTest::newRow("leading zero") << QByteArray("ASRL01::INSTR") << ok << QByteArray("\\\\.\\COM1");
    QTest::newRow("any case") << QByteArray("asrl3::instr") << ok << QByteArray("\\\\.\\COM3");
#else
    // Boards count from 1 but the kernel's ttyS ports from 0, so the path takes the number less
    // one: board 1 is ttyS0, board 3 ttyS2, board 12 ttyS11.
    QTest::newRow("board 1") << QByteArray("ASRL1::INSTR") << ok << QByteArray("/dev/ttyS0");
    QTest::newRow("board 12, no class") << QByteArray("ASRL12") << ok << QByteArray("/dev/ttyS11");
    QTest::newRow("leading zero") << QByteArray("ASRL01::INSTR") << ok << QByteArray("/dev/ttyS0");
    QTest::newRow("any case") << QByteArray("asrl3::instr") << ok << QByteArray("/dev/ttyS2");
#endif
    QTest::newRow("device path") << QByteArray("ASRL/dev/ttyUSB0::INSTR") << ok << QByteArray("/dev/ttyUSB0");
    QTest::newRow("path without class") << QByteArray("ASRL/dev/pts/3") << ok << QByteArray("/dev/pts/3");
    // Only the interface and class words ignore case. The path is handed on letter for letter,
    // since file names on Linux differ by case.
    QTest::newRow("path keeps its case") << QByteArray("asrl/dev/serial/by-id/usb-FTDI_X-if00::Instr") << ok
                                         << QByteArray("/dev/serial/by-id/usb-FTDI_X-if00");
    QTest::newRow("empty") << QByteArray("") << malformed << QByteArray();
    QTest::newRow("interface only") << QByteArray("ASRL") << malformed << QByteArray();
    QTest::newRow("no board") << QByteArray("ASRL::INSTR") << malformed << QByteArray();
    // Serial boards start at 1, so 0 is refused. TCPIP names differ: there board 0 is valid and is
    // what a missing number means.
    QTest::newRow("board 0") << QByteArray("ASRL0::INSTR") << malformed << QByteArray();
    QTest::newRow("negative board") << QByteArray("ASRL-1::INSTR") << malformed << QByteArray();
    // What follows ASRL must be a number or an absolute path; without the leading slash this is
    // neither.
    QTest::newRow("relative path") << QByteArray("ASRLdev/ttyS0") << malformed << QByteArray();
    // The interface is the right one but the class is not, so the name counts as malformed rather
    // than not found.
    QTest::newRow("other class") << QByteArray("ASRL1::SOCKET") << malformed << QByteArray();
    QTest::newRow("class prefix") << QByteArray("ASRL1::INSTRX") << malformed << QByteArray();
    QTest::newRow("trailing separator") << QByteArray("ASRL1::INSTR::") << malformed << QByteArray();
    // udev keeps the colons of a serial number: the class follows the last ::.
    QTest::newRow("separator inside a path")
        << QByteArray("ASRL/dev/a::b::INSTR") << ok << QByteArray("/dev/a::b");
    QTest::newRow("serial number with ::")
        << QByteArray("ASRL/dev/serial/by-id/usb-Acme_12::34:56-if00-port0::INSTR") << ok
        << QByteArray("/dev/serial/by-id/usb-Acme_12::34:56-if00-port0");
    // The text after the last :: is read as the class, here "b", which is not INSTR. A path that
    // itself contains :: therefore has to spell out its class.
    QTest::newRow("separator inside a path, no class")
        << QByteArray("ASRL/dev/a::b") << malformed << QByteArray();
    // Only a path may contain ::. Once the class is taken off, "1::2" remains, which is no board
    // number.
    QTest::newRow("separator after a board") << QByteArray("ASRL1::2::INSTR") << malformed << QByteArray();
    QTest::newRow("not VISA at all") << QByteArray("/dev/ttyS0") << malformed << QByteArray();
    // 99999999999 is more than 32 bits hold (4294967295). The digits are well formed, so the
    // overflow must end as not found and not wrap round to some smaller board.
    QTest::newRow("huge board") << QByteArray("ASRL99999999999::INSTR") << notFound << QByteArray();
    QTest::newRow("GPIB") << QByteArray("GPIB0::12::INSTR") << notFound << QByteArray();
    QTest::newRow("TCPIP") << QByteArray("TCPIP::192.0.2.1::INSTR") << notFound << QByteArray();
    QTest::newRow("USB") << QByteArray("USB0::0x1234::0x5678::SN::INSTR") << notFound << QByteArray();
}

void tst_ResourceName::parse()
{
    QFETCH(QByteArray, name);
    QFETCH(int, status);
    QFETCH(QByteArray, path);

    // Starts with a value no row expects, so a success that never writes the path fails the
    // comparison.
    std::string device = "untouched";
    QCOMPARE(int(visacomm::visa::parseSerialResourceName(name.constData(), device)), status);
    if (status == VI_SUCCESS)
        QCOMPARE(QByteArray::fromStdString(device), path);
}

void tst_ResourceName::nullName()
{
    std::string device;
    // A null name gets the same status as an empty one and must not be dereferenced.
    QCOMPARE(int(visacomm::visa::parseSerialResourceName(nullptr, device)), int(VI_ERROR_INV_RSRC_NAME));
}

// Every name here, malformed ones included, starts with TCPIP and ends in the SOCKET class,
// because the test first requires namesSocketResource to claim it.
void tst_ResourceName::parseSocket_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("canonical");

    const int ok = VI_SUCCESS;
    const int malformed = VI_ERROR_INV_RSRC_NAME;
    QTest::newRow("IPv4") << QByteArray("TCPIP::192.0.2.1::5025::SOCKET") << ok << QByteArray("192.0.2.1")
                          << 5025 << QByteArray("TCPIP0::192.0.2.1::5025::SOCKET");
    // The canonical name has interface and class in capitals and the board written out, but leaves
    // the host's case alone: tcpip3 becomes TCPIP3 while Scope-1.lab stays.
    QTest::newRow("board and any case")
        << QByteArray("tcpip3::Scope-1.lab::5025::socket") << ok << QByteArray("Scope-1.lab") << 5025
        << QByteArray("TCPIP3::Scope-1.lab::5025::SOCKET");
    // The brackets belong to the name and not to the address: host comes back without them, the
    // canonical name keeps them. 65535 is the highest port there is.
    QTest::newRow("IPv6") << QByteArray("TCPIP0::[fe80::1%eth0]::65535::SOCKET") << ok
                          << QByteArray("fe80::1%eth0") << 65535
                          << QByteArray("TCPIP0::[fe80::1%eth0]::65535::SOCKET");
    QTest::newRow("no port") << QByteArray("TCPIP::host::SOCKET") << malformed << QByteArray() << 0
                             << QByteArray();
    QTest::newRow("port 0") << QByteArray("TCPIP::host::0::SOCKET") << malformed << QByteArray() << 0
                            << QByteArray();
    QTest::newRow("port not a number")
        << QByteArray("TCPIP::host::50x::SOCKET") << malformed << QByteArray() << 0 << QByteArray();
    // Without brackets the address's own :: cannot be told from the separators between the parts
    // of the name.
    QTest::newRow("IPv6 unbracketed")
        << QByteArray("TCPIP::::1::5025::SOCKET") << malformed << QByteArray() << 0 << QByteArray();
    QTest::newRow("brackets, no IPv6")
        << QByteArray("TCPIP::[host]::5025::SOCKET") << malformed << QByteArray() << 0 << QByteArray();
    QTest::newRow("IPv6 loopback") << QByteArray("TCPIP::[::1]::5025::SOCKET") << ok << QByteArray("::1")
                                   << 5025 << QByteArray("TCPIP0::[::1]::5025::SOCKET");
    QTest::newRow("IPv6 unspecified") << QByteArray("TCPIP::[::]::5025::SOCKET") << ok << QByteArray("::")
                                      << 5025 << QByteArray("TCPIP0::[::]::5025::SOCKET");
    QTest::newRow("IPv6, eight groups") << QByteArray("TCPIP::[2001:db8:0:0:0:0:0:1]::5025::SOCKET") << ok
                                        << QByteArray("2001:db8:0:0:0:0:0:1") << 5025
                                        << QByteArray("TCPIP0::[2001:db8:0:0:0:0:0:1]::5025::SOCKET");
    // A dotted IPv4 tail stands for the last two of the eight groups.
    QTest::newRow("IPv6 with IPv4 tail")
        << QByteArray("TCPIP::[::ffff:192.0.2.1]::5025::SOCKET") << ok << QByteArray("::ffff:192.0.2.1")
        << 5025 << QByteArray("TCPIP0::[::ffff:192.0.2.1]::5025::SOCKET");
    // Brackets that hold no address.
    for (const char *host : {"[1::2::3]", "[:]", "[:::]", "[1:2]", "[1:2:3:4:5:6:7:8:9]",
                             "[1:2:3:4:5:6:7::8]", "[12345::1]", "[:1::2]", "[1::2:]", "[::g]", "[::1.2.3]",
                             "[::1.2.3.256]", "[::01.2.3.4]", "[1.2.3.4::]", "[::1%]"}) {
        const QByteArray name = "TCPIP::" + QByteArray(host) + "::5025::SOCKET";
        QTest::newRow(host) << name << malformed << QByteArray() << 0 << QByteArray();
    }
    // 65536 is one more than 16 bits hold. Here a board out of range is malformed, unlike the huge
    // serial board, which is not found.
    QTest::newRow("board too large") << QByteArray("TCPIP65536::host::5025::SOCKET") << malformed
                                     << QByteArray() << 0 << QByteArray();
    QTest::newRow("class only") << QByteArray("tcpip::socket") << malformed << QByteArray() << 0
                                << QByteArray();
    QTest::newRow("extra part") << QByteArray("TCPIP::host::inst0::5025::SOCKET") << malformed << QByteArray()
                                << 0 << QByteArray();
}

void tst_ResourceName::parseSocket()
{
    QFETCH(QByteArray, name);
    QFETCH(int, status);
    QFETCH(QByteArray, host);
    QFETCH(int, port);
    QFETCH(QByteArray, canonical);

    // Asked before parsing and for refused rows too: a broken socket name must still be known as
    // one, so that it is this parser which reports the error.
    QVERIFY(visacomm::visa::namesSocketResource(name.constData()));
    visacomm::visa::SocketResource resource;
    QCOMPARE(int(visacomm::visa::parseSocketResource(name.constData(), resource)), status);
    if (status != VI_SUCCESS)
        return;
    QCOMPARE(QByteArray::fromStdString(resource.host), host);
    QCOMPARE(int(resource.port), port);
    QCOMPARE(QByteArray::fromStdString(resource.canonicalName), canonical);
}

// There is no status column: an empty canonical name marks a row whose name must be refused.
void tst_ResourceName::parseLanInstrument_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<bool>("hislip");
    QTest::addColumn<QByteArray>("canonical"); // empty: malformed

    // A missing device name becomes inst0, both in deviceName and in the canonical name, so a
    // short and a full spelling end up the same.
    QTest::newRow("host only") << QByteArray("TCPIP::192.0.2.1::INSTR") << QByteArray("192.0.2.1")
                               << QByteArray("inst0") << false
                               << QByteArray("TCPIP0::192.0.2.1::inst0::INSTR");
    QTest::newRow("no class") << QByteArray("TCPIP::scope.lab") << QByteArray("scope.lab")
                              << QByteArray("inst0") << false
                              << QByteArray("TCPIP0::scope.lab::inst0::INSTR");
    QTest::newRow("board, device, any case")
        << QByteArray("tcpip3::Meter-2::inst1::instr") << QByteArray("Meter-2") << QByteArray("inst1")
        << false << QByteArray("TCPIP3::Meter-2::inst1::INSTR");
    // After a gpib device come a primary address and, optionally, a secondary one. The whole text,
    // commas included, remains the device name.
    QTest::newRow("gateway") << QByteArray("TCPIP::gw::gpib0,5::INSTR") << QByteArray("gw")
                             << QByteArray("gpib0,5") << false << QByteArray("TCPIP0::gw::gpib0,5::INSTR");
    QTest::newRow("gateway, secondary")
        << QByteArray("TCPIP::gw::gpib0,30,2") << QByteArray("gw") << QByteArray("gpib0,30,2") << false
        << QByteArray("TCPIP0::gw::gpib0,30,2::INSTR");
    // No part of the name states the protocol outright: the flag follows from the device name,
    // true for hislip0 and false for inst0, gpib0,5 or com1.
    QTest::newRow("HiSLIP") << QByteArray("TCPIP::10.0.0.3::hislip0::INSTR") << QByteArray("10.0.0.3")
                            << QByteArray("hislip0") << true
                            << QByteArray("TCPIP0::10.0.0.3::hislip0::INSTR");
    // For hislip the number after the comma is a port. It stays part of deviceName and is not cut
    // off.
    QTest::newRow("HiSLIP with port")
        << QByteArray("TCPIP::h::hislip0,4880::INSTR") << QByteArray("h") << QByteArray("hislip0,4880")
        << true << QByteArray("TCPIP0::h::hislip0,4880::INSTR");
    QTest::newRow("IPv6") << QByteArray("TCPIP::[fe80::1%eth0]::inst0::INSTR") << QByteArray("fe80::1%eth0")
                          << QByteArray("inst0") << false
                          << QByteArray("TCPIP0::[fe80::1%eth0]::inst0::INSTR");
    QTest::newRow("IPv6, host only") << QByteArray("TCPIP::[::1]") << QByteArray("::1") << QByteArray("inst0")
                                     << false << QByteArray("TCPIP0::[::1]::inst0::INSTR");
    QTest::newRow("other device name") << QByteArray("TCPIP::h::com1::INSTR") << QByteArray("h")
                                       << QByteArray("com1") << false << QByteArray("TCPIP0::h::com1::INSTR");
    // The numbers after a device name have limits of their own: gpib0 needs an address, 31 is past
    // the highest primary address of 30, and three numbers are one too many. hislip0 takes a
    // single port of at most 65535, while inst0 and a take no number at all.
    for (const char *bad :
         {"TCPIP::INSTR", "TCPIP", "TCPIP::", "TCPIP::::INSTR", "TCPIP::host::::INSTR",
          "TCPIP::host::inst0::extra::INSTR", "TCPIP::[::1::INSTR", "TCPIP::[::1]x::INSTR",
          "TCPIP::[host]::INSTR", "TCPIP::ho st::INSTR", "TCPIP::host::gpib0::INSTR",
          "TCPIP::host::gpib0,31::INSTR", "TCPIP::host::gpib0,1,2,3::INSTR", "TCPIP::host::inst0,1::INSTR",
          "TCPIP::host::hislip0,65536::INSTR", "TCPIP::host::hislip0,4880,1::INSTR",
          "TCPIP::host::a,b::INSTR", "TCPIP65536::host::INSTR", "TCPIPx::host::INSTR"})
        QTest::newRow(bad) << QByteArray(bad) << QByteArray() << QByteArray() << false << QByteArray();
}

void tst_ResourceName::parseLanInstrument()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, device);
    QFETCH(bool, hislip);
    QFETCH(QByteArray, canonical);

    // Holds for every row, the malformed ones too: a name without the SOCKET class must not be
    // sent to the socket parser.
    QVERIFY(!visacomm::visa::namesSocketResource(name.constData()));
    visacomm::visa::LanInstrumentResource resource;
    QCOMPARE(int(visacomm::visa::parseLanInstrument(name.constData(), resource)),
             canonical.isEmpty() ? int(VI_ERROR_INV_RSRC_NAME) : int(VI_SUCCESS));
    if (canonical.isEmpty())
        return;
    // Asked only once the name has parsed, as the table does not say what the answer is for a
    // malformed one.
    QVERIFY(visacomm::visa::namesLanInstrument(name.constData()));
    QCOMPARE(QByteArray::fromStdString(resource.host), host);
    QCOMPARE(QByteArray::fromStdString(resource.deviceName), device);
    QCOMPARE(resource.hislip, hislip);
    QCOMPARE(QByteArray::fromStdString(resource.canonicalName), canonical);
    // The reverse case, the same for each row: a socket name must not pass for a LAN instrument.
    QCOMPARE(visacomm::visa::namesLanInstrument("TCPIP::host::5025::SOCKET"), false);
}

QTEST_GUILESS_MAIN(tst_ResourceName)
#include "tst_resourcename.moc"
