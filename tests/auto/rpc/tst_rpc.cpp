// SPDX-License-Identifier: MIT
// The layer's own ONC RPC pieces, without a network: XDR, record marking,
// the check of a reply's header, and the VXI-11 error table.
#include "failurereason.h"
#include "reasontext.h"
#include "recordmarking.h"
#include "rpcmessage.h"
#include "vxi11errors.h"
#include "xdr.h"

#include <QtTest>

#include <string>
#include <vector>

using namespace visacomm::visa;

// Checks the XDR, record-marking, reply-header and VXI-11 error code purely in memory, comparing
// bytes with hex written out by hand. Hex becomes raw bytes on the way in and raw bytes become hex
// on the way out, so a failed comparison prints readable text. Most tests pair a table of rows
// with a slot that runs once for each row, and every object under test is made anew there. The
// stages build on one another: a call header leaves room for the record mark, the record reader
// gives back whole records, and the reply check reads from an XDR reader that it leaves at the
// result.
Q_DECLARE_METATYPE(std::string)

namespace {

std::string bytes(const QByteArray &hex)
{
    const QByteArray raw = QByteArray::fromHex(hex);
    // The size is passed because the data is full of zero bytes; built from the pointer alone, the
    // string for "00000003" would end before its first byte.
    return std::string(raw.constData(), std::size_t(raw.size()));
}

QByteArray hexOf(const std::string &raw)
{
    return QByteArray(raw.data(), int(raw.size())).toHex();
}

} // namespace

// Qt Test runs the private slots as tests and calls the slot named with _data first to fill the
// table, so the two names must keep matching.
class TestRpc : public QObject
{
    Q_OBJECT

private slots:
    void xdrWrites_data()
    {
        // The kind decides which other column counts: opaque rows ignore the number, the rest
        // ignore the opaque bytes.
        QTest::addColumn<int>("kind"); // 0 uint32, 1 int32, 2 bool, 3 opaque
        QTest::addColumn<qint64>("number");
        QTest::addColumn<QByteArray>("opaque");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("uint32") << 0 << qint64(0x0607AF) << QByteArray() << QByteArray("000607af");
        // Held as a qint64 this is 4294967294, not -2, so reading it back also catches a sign
        // extension. The next row writes the same four bytes from a signed -2.
        QTest::newRow("uint32 top bit") << 0 << qint64(0xFFFFFFFE) << QByteArray() << QByteArray("fffffffe");
        QTest::newRow("int32 negative") << 1 << qint64(-2) << QByteArray() << QByteArray("fffffffe");
        QTest::newRow("true") << 2 << qint64(1) << QByteArray() << QByteArray("00000001");
        QTest::newRow("false") << 2 << qint64(0) << QByteArray() << QByteArray("00000000");
        QTest::newRow("opaque empty") << 3 << qint64(0) << QByteArray() << QByteArray("00000000");
        // One byte of data takes three zeros of padding to reach a multiple of four, while the
        // length word still says 1. Four bytes take no padding, and five take three again.
        QTest::newRow("opaque 1") << 3 << qint64(0) << QByteArray("A") << QByteArray("0000000141000000");
        QTest::newRow("opaque 3") << 3 << qint64(0) << QByteArray("ABC") << QByteArray("0000000341424300");
        QTest::newRow("opaque 4") << 3 << qint64(0) << QByteArray("inst") << QByteArray("00000004696e7374");
        QTest::newRow("opaque 5") << 3 << qint64(0) << QByteArray("inst0")
                                  << QByteArray("00000005696e737430000000");
    }
    void xdrWrites()
    {
        QFETCH(int, kind);
        QFETCH(qint64, number);
        QFETCH(QByteArray, opaque);
        QFETCH(QByteArray, expected);
        // The x is 0x78, the byte put before the expected hex below. It shows that the writer
        // appends, and the reader then starts one byte further on to pass over it.
        std::string out = "x"; // what was there stays
        XdrWriter writer(out);
        switch (kind) {
        case 0: writer.putUInt32(std::uint32_t(number)); break;
        case 1: writer.putInt32(std::int32_t(number)); break;
        case 2: writer.putBool(number != 0); break;
        default: writer.putOpaque(opaque.constData(), std::size_t(opaque.size()));
        }
        QCOMPARE(hexOf(out), QByteArray("78") + expected);
        // And back.
        XdrReader reader(out.data() + 1, out.size() - 1);
        std::uint32_t u = 0;
        std::int32_t i = 0;
        bool b = false;
        const char *data = nullptr;
        std::size_t size = 0;
        switch (kind) {
        case 0:
            QVERIFY(reader.getUInt32(u));
            QCOMPARE(qint64(u), number);
            break;
        case 1:
            QVERIFY(reader.getInt32(i));
            QCOMPARE(qint64(i), number);
            break;
        case 2:
            QVERIFY(reader.getBool(b));
            QCOMPARE(b, number != 0);
            break;
        // The bound of 64 is well above the longest row's five bytes, so it plays no part here.
        default: QVERIFY(reader.getOpaque(64, data, size)); QCOMPARE(QByteArray(data, int(size)), opaque);
        }
        // Nothing left means the padding was consumed too: after "A" the reader must also have
        // passed three zeros, or the next item would be read from the wrong place.
        QCOMPARE(reader.left(), std::size_t(0));
    }

    // What a reader must refuse, without reading past the end.
    void xdrRefuses_data()
    {
        QTest::addColumn<QByteArray>("hex");
        // Besides being the bound, this picks the read: 0 means an integer is read instead of an
        // opaque, unless asBool is set, which goes first.
        QTest::addColumn<int>("maxOpaque");
        QTest::addColumn<bool>("asBool");
        QTest::newRow("short int") << QByteArray("000000") << 0 << false;
        // All four bytes are there; it is the value that is refused, since an XDR bool is only 0
        // or 1.
        QTest::newRow("bool of 2") << QByteArray("00000002") << 0 << true;
        QTest::newRow("opaque over its bound") << QByteArray("0000000541424344450000") << 4 << false;
        // The length 8 is within the bound of 64, so only a comparison with the four bytes that
        // remain can refuse it.
        QTest::newRow("opaque longer than the record") << QByteArray("0000000841424344") << 64 << false;
        // The five data bytes are complete and the three of padding are missing, which must count
        // as a short record.
        QTest::newRow("opaque without its padding") << QByteArray("000000054142434445") << 64 << false;
        // The length is 4294967294 and the bound 2147483647. Rounded up to a multiple of four the
        // length becomes 2^32, which is 0 in 32 bits, so a check made after such a rounding would
        // let it through.
        QTest::newRow("length near 4 GiB") << QByteArray("fffffffe41424344") << 0x7FFFFFFF << false;
        QTest::newRow("empty") << QByteArray() << 64 << false;
    }
    void xdrRefuses()
    {
        QFETCH(QByteArray, hex);
        QFETCH(int, maxOpaque);
        QFETCH(bool, asBool);
        const std::string raw = bytes(hex);
        XdrReader reader(raw.data(), raw.size());
        bool ok = false;
        if (asBool) {
            bool b = false;
            ok = reader.getBool(b);
        } else if (maxOpaque) {
            const char *data = nullptr;
            std::size_t size = 0;
            ok = reader.getOpaque(std::size_t(maxOpaque), data, size);
        } else {
            std::uint32_t u = 0;
            ok = reader.getUInt32(u);
        }
        QVERIFY(!ok);
        QVERIFY(reader.failed());
        // Failed once, failed for good.
        std::uint32_t u = 0;
        // In the row with length 8, four bytes still follow the length. A reader that forgot its
        // failure could return them here as 0x41424344.
        QVERIFY(!reader.getUInt32(u));
    }

    void recordMarked()
    {
        // The room for the header comes first and markRecord fills it in place. In 80000005 the
        // top bit marks the last fragment and the other 31 bits hold the length, 5 for "hello";
        // the header's own four bytes are not counted.
        std::string message(RecordHeaderSize, '\0');
        message += "hello";
        markRecord(message);
        QCOMPARE(hexOf(message), QByteArray("8000000568656c6c6f"));
    }

    // A stream of record-marked bytes fed in pieces of every size.
    void recordReader_data()
    {
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QStringList>("records"); // hex of each complete record
        QTest::addColumn<bool>("refused");        // after the records
        QTest::addColumn<int>("maxSize");
        QTest::newRow("one fragment") << QByteArray("80000003414243") << QStringList{"414243"} << false << 64;
        // Only the third header has its top bit set, so the 1, 2 and 3 bytes join into a single
        // record of six.
        QTest::newRow("three fragments") << QByteArray("0000000141"
                                                       "000000024243"
                                                       "80000003444546")
                                         << QStringList{"414243444546"} << false << 64;
        // A zero length alone does not end a record. The final 80000000 adds no bytes but has the
        // top bit, and so completes the record "41".
        QTest::newRow("empty fragments between") << QByteArray("00000000"
                                                               "0000000141"
                                                               "00000000"
                                                               "80000000")
                                                 << QStringList{"41"} << false << 64;
        // An empty record is still a record: the list expects one empty entry, not an empty list.
        QTest::newRow("empty record") << QByteArray("80000000") << QStringList{""} << false << 64;
        // The second record is itself in two fragments, 43 and 44. Its expected "4344" fails if
        // anything of the first record is carried over.
        QTest::newRow("two records back to back") << QByteArray("800000024142"
                                                                "0000000143"
                                                                "8000000144")
                                                  << QStringList{"4142", "4344"} << false << 64;
        // A stream that merely stops is neither a record nor a refusal; the reader goes on
        // waiting.
        QTest::newRow("truncated in the bytes") << QByteArray("800000044142") << QStringList{} << false << 64;
        QTest::newRow("truncated in a header")
            << QByteArray("800000014180") << QStringList{"41"} << false << 64;
        QTest::newRow("truncated before the last fragment")
            << QByteArray("000000024142") << QStringList{} << false << 64;
        QTest::newRow("exactly the bound")
            << QByteArray("8000000441424344") << QStringList{"41424344"} << false << 4;
        QTest::newRow("one fragment over the bound")
            << QByteArray("800000054142434445") << QStringList{} << true << 4;
        // Without its top bit the header gives 2147483646 bytes against a bound of 1048576. Only
        // one byte follows, so the refusal has to come from the header and not from counting data
        // as it arrives.
        QTest::newRow("hostile length") << QByteArray("fffffffe41") << QStringList{} << true << 1024 * 1024;
        // Each fragment fits the bound of 4, but 3 + 2 = 5 does not: the bound is on the whole
        // record.
        QTest::newRow("fragments adding up over the bound") << QByteArray("00000003414243"
                                                                          "80000002444546")
                                                            << QStringList{} << true << 4;
        QTest::newRow("a record, then one too large") << QByteArray("8000000141"
                                                                    "ffffffff")
                                                      << QStringList{"41"} << true << 64;
    }
    void recordReader()
    {
        QFETCH(QByteArray, stream);
        QFETCH(QStringList, records);
        QFETCH(bool, refused);
        QFETCH(int, maxSize);
        const std::string raw = bytes(stream);
        // Pieces of one byte split every header over four calls, while the last size hands over
        // the whole stream at once, with several records in one call.
        for (std::size_t piece :
             {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(5), raw.size()}) {
            if (piece == 0)
                continue;
            RecordReader reader{std::size_t(maxSize)};
            QStringList seen;
            bool wasRefused = false;
            for (std::size_t at = 0; at < raw.size() && !wasRefused;) {
                const std::size_t count = std::min(piece, raw.size() - at);
                std::size_t offset = 0;
                // One piece may hold more than one record, so feeding resumes after the bytes
                // used. With the two records back to back fed whole, 16 bytes, the first call must
                // stop after 6 for the second header to be found.
                while (offset < count) {
                    std::size_t used = 0;
                    const auto result = reader.feed(raw.data() + at + offset, count - offset, used);
                    QVERIFY(used <= count - offset);
                    offset += used;
                    if (result == RecordReader::Result::Complete) {
                        seen << QString::fromLatin1(hexOf(reader.record()));
                    } else if (result == RecordReader::Result::TooLarge) {
                        wasRefused = true;
                        break;
                    } else {
                        // This also keeps the loop finite: a reader that used nothing and asked
                        // for more would otherwise be fed the same bytes for ever.
                        QCOMPARE(offset, count); // wants more only when it took everything
                    }
                }
                at += count;
            }
            QCOMPARE(seen, records);
            QCOMPARE(wasRefused, refused);
            // Checked after a refusal as well, so the fragment that breaks the bound must not have
            // been added to the record first.
            QVERIFY(reader.record().size() <= std::size_t(maxSize));
        }
    }

    // A reply after its xid and message type.
    void replyChecked_data()
    {
        QTest::addColumn<QByteArray>("hex");
        QTest::addColumn<ViStatus>("status");
        QTest::addColumn<bool>("malformed");
        QTest::addColumn<QString>("reason");
        const QByteArray accepted = "00000000"
                                    "00000000"
                                    "00000000"; // accepted, AUTH_NONE verifier
        // After the header come the accept status 0 and the procedure's result, 0x2a or 42, which
        // the check must leave for its caller to read.
        QTest::newRow("success") << accepted
                + "00000000"
                  "0000002a" << ViStatus(VI_SUCCESS)
                                 << false << "";
        // The verifier's three bytes are followed by one of padding. Skipping only the three would
        // put the accept status out of step. No result follows here.
        QTest::newRow("success, verifier with a body") << QByteArray("00000000"
                                                                     "00000001"
                                                                     "00000003"
                                                                     "61626300"
                                                                     "00000000")
                                                       << ViStatus(VI_SUCCESS) << false << "";
        QTest::newRow("PROG_UNAVAIL")
            << accepted + "00000001" << ViStatus(VI_ERROR_RSRC_NFOUND) << false << "PROG_UNAVAIL";
        QTest::newRow("PROG_MISMATCH") << accepted
                + "00000002"
                  "00000003"
                  "00000004" << ViStatus(VI_ERROR_RSRC_NFOUND)
                                       << false << "versions 3 to 4";
        QTest::newRow("PROC_UNAVAIL")
            << accepted + "00000003" << ViStatus(VI_ERROR_NSUP_OPER) << false << "PROC_UNAVAIL";
        QTest::newRow("GARBAGE_ARGS")
            << accepted + "00000004" << ViStatus(VI_ERROR_IO) << false << "GARBAGE_ARGS";
        QTest::newRow("SYSTEM_ERR") << accepted + "00000005" << ViStatus(VI_ERROR_IO) << false
                                    << "SYSTEM_ERR";
        QTest::newRow("denied, RPC version") << QByteArray("00000001"
                                                           "00000000"
                                                           "00000002"
                                                           "00000002")
                                             << ViStatus(VI_ERROR_IO) << false << "RPC version 2 to 2";
        QTest::newRow("denied, authentication")
            << QByteArray("00000001"
                          "00000001"
                          "00000005")
            << ViStatus(VI_ERROR_NPERMISSION) << false << "authentication error 5";
        QTest::newRow("unknown accept_stat")
            << accepted + "00000009" << ViStatus(VI_ERROR_IO) << true << "malformed";
        QTest::newRow("unknown reply_stat")
            << QByteArray("00000002") << ViStatus(VI_ERROR_IO) << true << "malformed";
        // The verifier claims eight bytes and two are there, so the accept status is never
        // reached.
        QTest::newRow("truncated verifier") << QByteArray("00000000"
                                                          "00000000"
                                                          "00000008"
                                                          "4142")
                                            << ViStatus(VI_ERROR_IO) << true << "malformed";
        // The status word is a known one, but the two version numbers it promises are absent,
        // which makes the reply malformed and not a missing program.
        QTest::newRow("PROG_MISMATCH without versions")
            << accepted + "00000002" << ViStatus(VI_ERROR_IO) << true << "malformed";
        QTest::newRow("empty") << QByteArray() << ViStatus(VI_ERROR_IO) << true << "malformed";
    }
    void replyChecked()
    {
        QFETCH(QByteArray, hex);
        QFETCH(ViStatus, status);
        QFETCH(bool, malformed);
        QFETCH(QString, reason);
        const std::string raw = bytes(hex);
        XdrReader reader(raw.data(), raw.size());
        failurereason::beginCall();
        // Starts as the opposite of what is expected, so a check that never sets it fails the
        // comparison.
        bool wasMalformed = !malformed;
        const ViStatus checked = rpc::checkReply(reader, "host:1", "the program", wasMalformed);
        QCOMPARE(checked, status);
        QCOMPARE(wasMalformed, malformed);
        if (status == VI_SUCCESS) {
            std::uint32_t result = 0;
            if (reader.left()) {
                QVERIFY(reader.getUInt32(result));
                QCOMPARE(result, 42u);
            }
            return;
        }
        const QString text = reasonOf(status);
        // The text must begin with the server name given to the check; the row's reason may stand
        // anywhere after it.
        QVERIFY2(text.startsWith("host:1: ") && text.contains(reason), qPrintable(text));
    }

    void callHeader()
    {
        // Unlike the XDR writer, which appends, beginCall must replace what the string held.
        std::string out = "left over";
        rpc::beginCall(out, 0x11223344, 0x0607AF, 1, 11);
        // The first four zero bytes are the room that markRecord fills later. Then come the xid, 0
        // for a call, RPC version 2, the program, its version 1 and procedure 11 (0x0b); the last
        // four words are an empty credential and an empty verifier, two words each.
        QCOMPARE(hexOf(out),
                 QByteArray("00000000"
                            "11223344"
                            "00000000"
                            "00000002"
                            "000607af"
                            "00000001"
                            "0000000b"
                            "00000000"
                            "00000000"
                            "00000000"
                            "00000000"));
    }

    void vxi11Errors_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<ViStatus>("status");
        QTest::addColumn<QString>("meaning");
        QTest::newRow("0") << 0 << ViStatus(VI_SUCCESS) << "no error";
        QTest::newRow("1") << 1 << ViStatus(VI_ERROR_INV_RSRC_NAME) << "syntax error";
        QTest::newRow("3") << 3 << ViStatus(VI_ERROR_RSRC_NFOUND) << "device not accessible";
        QTest::newRow("4") << 4 << ViStatus(VI_ERROR_CONN_LOST) << "invalid link identifier";
        QTest::newRow("5") << 5 << ViStatus(VI_ERROR_INV_PARAMETER) << "parameter error";
        QTest::newRow("6") << 6 << ViStatus(VI_ERROR_IO) << "channel not established";
        QTest::newRow("8") << 8 << ViStatus(VI_ERROR_NSUP_OPER) << "operation not supported";
        QTest::newRow("9") << 9 << ViStatus(VI_ERROR_RSRC_BUSY) << "out of resources";
        QTest::newRow("11") << 11 << ViStatus(VI_ERROR_RSRC_LOCKED) << "device locked by another link";
        QTest::newRow("12") << 12 << ViStatus(VI_ERROR_SESN_NLOCKED) << "no lock held by this link";
        QTest::newRow("15") << 15 << ViStatus(VI_ERROR_TMO) << "I/O timeout";
        QTest::newRow("17") << 17 << ViStatus(VI_ERROR_IO) << "I/O error";
        QTest::newRow("21") << 21 << ViStatus(VI_ERROR_RSRC_NFOUND) << "invalid address";
        QTest::newRow("23") << 23 << ViStatus(VI_ERROR_ABORT) << "abort";
        QTest::newRow("29") << 29 << ViStatus(VI_ERROR_IO) << "channel already established";
        // A code with no entry must still come out as an error, never as success.
        QTest::newRow("2, undefined") << 2 << ViStatus(VI_ERROR_IO) << "unknown error";
        // The code is signed, so a lookup that used it directly as an index would reach before the
        // table's start.
        QTest::newRow("negative") << -1 << ViStatus(VI_ERROR_IO) << "unknown error";
    }
    void vxi11Errors()
    {
        QFETCH(int, code);
        QFETCH(ViStatus, status);
        QFETCH(QString, meaning);
        const Vxi11Error error = vxi11Error(code);
        QCOMPARE(error.status, status);
        // The meaning is compared as well because statuses repeat: 6, 17, 29 and the unknown codes
        // all give VI_ERROR_IO and differ only in text.
        QCOMPARE(QString::fromLatin1(error.meaning), meaning);
    }
};

// No application object is made; the tests are plain calls that need no event loop.
QTEST_APPLESS_MAIN(TestRpc)
#include "tst_rpc.moc"
