// SPDX-License-Identifier: MIT
// VISAComm's byte exchange, checked call by call against the recording VISA.
#include "serialprobe.h"

#include <recordingvisa.h>

#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <cerrno>
#include <climits>
#include <functional>
#include <limits>

#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// A sanitizer reserves address space far beyond any limit a test could set.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VISACOMM_TEST_RESERVES_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Compilers that announce their sanitizers through __has_feature arrive here. The test is nested
// because a preprocessor without __has_feature could not parse it on the same line as the
// defined() check.
#define VISACOMM_TEST_RESERVES_ADDRESS_SPACE 1
#endif
#endif

using recordingvisa::callsTo;
using recordingvisa::ReadReply;

// Lets QTest carry a ReadReply in a data column and hand it back through QFETCH. The macro has to
// stand at global scope, ahead of the first use of the type in addColumn.
Q_DECLARE_METATYPE(recordingvisa::ReadReply)
using ReadReplies = QList<recordingvisa::ReadReply>;
using MaxLens = QList<unsigned long>;
using Counts = QList<unsigned long long>;

namespace {

// Sees what readData asks of the virtual write and read.
class Intercepting : public SerialProbe
{
public:
    // Answers without touching VISA. A test clears writeResult to see what readData does after a
    // failed write.
    bool write(const QByteArray &data) override
    {
        log << "write:" + data;
        return writeResult;
    }
    int read(QByteArray &data, unsigned long maxLen) override
    {
        // The cast picks one overload: Qt 5's QByteArray::number has none for unsigned long, so
        // the bare value would be ambiguous.
        log << "read:" + QByteArray::number(qulonglong(maxLen));
        data = "intercepted";
        // The length of "intercepted", so that count and data agree as they would after a real
        // read.
        return 11;
    }
    // Holds the calls in the order they came, so one comparison checks both their arguments and
    // that the write precedes the read.
    QList<QByteArray> log;
    bool writeResult = true;
};

// Builds one scripted viRead outcome. With reportedCount left at -1 the tests expect VISA's count
// to match the bytes; a row passes its own count to make VISA claim more than it delivers, such as
// 1000 for "abcdefgh".
ReadReply reply(ViStatus status, const QByteArray &bytes, long long reportedCount = -1)
{
    ReadReply r;
    r.status = status;
    // Goes by size rather than by terminator, so replies with NUL bytes inside arrive whole.
    r.bytes = bytes.toStdString();
    r.reportedCount = reportedCount;
    return r;
}

// Whether count is the largest one read may ask for: INT_MAX, less a Qt 5
// array's header.
bool isNearlyIntMax(unsigned long long count)
{
    // Accepts 2147479552 up to 2147483647. The 4096 bytes of slack cover the array header without
    // tying the test to its exact size.
    return count <= static_cast<unsigned long long>(INT_MAX)
        && count > static_cast<unsigned long long>(INT_MAX) - 4096;
}

// Why the address space cannot be limited here; empty when it can.
QByteArray addressLimitUnavailable()
{
#ifdef VISACOMM_TEST_RESERVES_ADDRESS_SPACE
    return "the sanitizer reserves more address space than any limit allows";
#elif defined(Q_OS_WIN)
    return "Windows has no fork and no setrlimit to limit a child's address space";
#else
    if (qEnvironmentVariable("LD_PRELOAD").contains(QLatin1String("vgpreload")))
        return "valgrind manages the address space itself";
    // inChildWithAddressLimit computes its limit from this file, so a system without it, such as
    // macOS, has to skip.
    if (!QFile::exists(QStringLiteral("/proc/self/statm")))
        return "no /proc/self/statm to learn the address space in use";
    return QByteArray();
#endif
}

// Runs check in a child process whose address space may grow by no more
// than headroom bytes; returns what the child found wrong, empty when
// nothing. The rest of the suite keeps its own address space.
QByteArray inChildWithAddressLimit(unsigned long long headroom, const std::function<QByteArray()> &check)
{
#ifdef Q_OS_WIN
    Q_UNUSED(headroom)
    Q_UNUSED(check)
    return "no child processes with a limited address space on Windows";
#else
    // The child writes its complaint to channel[1] and the parent reads it from channel[0]. Each
    // side closes the end it does not use.
    int channel[2];
    if (pipe(channel) != 0)
        return "pipe failed";
    // The child starts with a copy of the parent's memory, so check sees the objects, scripts and
    // recorded calls as they stood here. Nothing it changes comes back; only the complaint and the
    // exit status do.
    const pid_t child = fork();
    if (child < 0)
        return "fork failed";
    if (child == 0) {
        ::close(channel[0]);
        QByteArray complaint;
        // The first field of statm is the total program size in pages. If the file cannot be
        // opened or parsed, pagesInUse stays 0 and the child complains instead of setting a limit
        // that is too low.
        QFile statm(QStringLiteral("/proc/self/statm"));
        unsigned long long pagesInUse = 0;
        if (statm.open(QIODevice::ReadOnly))
            pagesInUse = statm.readAll().split(' ').value(0).toULongLong();
        rlimit limit;
        if (pagesInUse == 0 || getrlimit(RLIMIT_AS, &limit) != 0) {
            complaint = "could not learn the address space in use";
        } else {
            // The limit counts the whole address space, so what is already in use is added to the
            // headroom. With 50000 pages of 4096 bytes and 256 MiB of headroom it becomes
            // 204800000 + 268435456 = 473235456 bytes. Only the soft limit changes; rlim_max keeps
            // the value getrlimit gave.
            limit.rlim_cur = static_cast<rlim_t>(
                pagesInUse * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)) + headroom);
            if (setrlimit(RLIMIT_AS, &limit) != 0)
                complaint = "setrlimit failed";
            else
                complaint = check();
        }
        (void)!::write(channel[1], complaint.constData(), static_cast<std::size_t>(complaint.size()));
        // _exit rather than exit: the child must not run the exit handlers and static destructors
        // inherited from the test program, nor flush its copy of buffered output a second time.
        _exit(complaint.isEmpty() ? 0 : 1);
    }
    ::close(channel[1]);
    // The parent had to close its own write end first. read reports end of file only when no
    // process holds one open, and the loop below would otherwise wait forever.
    QByteArray complaint;
    char chunk[512];
    // Reads until end of file, which is 0. An interrupted read is tried again and any other error
    // ends the loop. Reading comes before waitpid because a child blocked on a full pipe would
    // never exit.
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) != 0;) {
        if (n > 0)
            complaint.append(chunk, static_cast<int>(n));
        else if (errno != EINTR)
            break;
    }
    ::close(channel[0]);
    // Collects the child so that it does not linger as a zombie, trying again when a signal
    // interrupts the wait.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // A child killed by a signal, for instance by abort after an uncaught std::bad_alloc, never
    // reaches _exit. The number shown is the raw wait status, not an exit code.
    if (!WIFEXITED(status))
        return "the child ended abnormally: " + QByteArray::number(status) + ' ' + complaint;
    // Callers take an empty result as success, so a failure whose text did not get through needs
    // words of its own.
    if (WEXITSTATUS(status) != 0 && complaint.isEmpty())
        return "the child failed without a word";
    return complaint;
#endif
}

} // namespace

// QTest runs each private slot as a test, apart from init and the slots ending in _data, which
// supply the rows for the test of the same name. All tests share m_comm, and init gives each of
// them a newly opened connection, so a test that alters the open flag or the sessions must leave
// them in a state init can deal with.
class tst_VISAComm : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void openFlagIsTheCallersToSet();
    void write_data();
    void write();
    void writeRefusesWhatOneVisaWriteCannotCarry();
    void read_data();
    void read();
    void readKeepsBufferWhenVisaFails();
    void readKeepsWhatAFailedReadReceived_data();
    void readKeepsWhatAFailedReadReceived();
    void keptBytesGoAtClose_data();
    void keptBytesGoAtClose();
    void keptBytesGoWithTheirObject();
    void keptBytesBeforeHugeMaxLenUnderAddressLimit();
    void readLeavesKeptRepliesAlone_data();
    void readLeavesKeptRepliesAlone();
    void readCapsHugeMaxLen_data();
    void readCapsHugeMaxLen();
    void readHugeMaxLenUnderAddressLimit_data();
    void readHugeMaxLenUnderAddressLimit();
    void readDataQueriesAtMost255Bytes();
    void readDataStopsWhenWriteFails();
    void readDataGoesThroughVirtuals();
    void closeForgetsBothSessions();
    void callsAfterCloseReachNoSession();
    void metaObject();
    void signalIsDeclaredNotEmitted();
    void parentOwnsAndDestructionClosesNothing();

private:
    // Lives as long as the test object, so its flag and sessions pass from one test to the next
    // until init renews them.
    SerialProbe m_comm;
};

// Runs before each test function and again before each data row, so rows do not build on one
// another.
void tst_VISAComm::init()
{
    // Goes by the open flag alone. Tests that close the sessions through VISAComm::close therefore
    // clear the flag themselves, or this would close a second time.
    if (m_comm.actived())
        m_comm.close();
    recordingvisa::reset();
    QVERIFY(m_comm.open(QStringLiteral("ASRL1::INSTR")));
    // Drops the calls made by open, so that a test finds only its own in the record. Several tests
    // count calls or expect none.
    recordingvisa::forgetCalls();
    // The tests compare recorded sessions with instrument(). Were it VI_NULL, those comparisons
    // could not tell an open connection from a closed one.
    QVERIFY(m_comm.instrument() != VI_NULL);
}

// The flag is plain state: setting it on an object that never opened a connection neither opens
// one nor makes any VISA call.
void tst_VISAComm::openFlagIsTheCallersToSet()
{
    VISASerialOld fresh;
    QVERIFY(!fresh.actived());
    fresh.setActived(true);
    QVERIFY(fresh.actived());
    fresh.setActived(false);
    QVERIFY(!fresh.actived());
    QVERIFY(recordingvisa::calls().empty());
}

void tst_VISAComm::write_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("result");

    // Covers all 256 values, including NUL, line ends and bytes above 127, so any text conversion
    // on the way to VISA would show.
    QByteArray everyByte(256, '\0');
    for (int i = 0; i < 256; ++i)
        everyByte[i] = char(i);
    QTest::newRow("command") << QByteArray("*IDN?\n") << int(VI_SUCCESS) << true;
    // The explicit length 4 is needed, since the constructor taking only a pointer would stop at
    // the first NUL and leave "a".
    QTest::newRow("embedded NUL") << QByteArray("a\0b\0", 4) << int(VI_SUCCESS) << true;
    QTest::newRow("every byte value") << everyByte << int(VI_SUCCESS) << true;
    QTest::newRow("empty") << QByteArray() << int(VI_SUCCESS) << true;
    // VISA warnings are positive and errors negative, so write has to test the sign rather than
    // compare with VI_SUCCESS.
    QTest::newRow("warning is success") << QByteArray("x") << int(VI_WARN_NSUP_BUF) << true;
    QTest::newRow("time-out") << QByteArray("x") << int(VI_ERROR_TMO) << false;
    QTest::newRow("I/O error") << QByteArray("x") << int(VI_ERROR_IO) << false;
}

void tst_VISAComm::write()
{
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    QFETCH(bool, result);

    // Has to come before the write, which gets this status from viWrite and reduces it to true or
    // false.
    recordingvisa::scriptStatus("viWrite", status);
    QCOMPARE(m_comm.write(data), result);

    const auto writes = callsTo("viWrite");
    QCOMPARE(writes.size(), std::size_t(1));
    QCOMPARE(writes[0].session, m_comm.instrument());
    // Exactly the array's bytes: the NUL that QByteArray keeps after them is not sent.
    QCOMPARE(writes[0].values.at(0), static_cast<unsigned long long>(data.size()));
    QCOMPARE(QByteArray::fromStdString(writes[0].bytes), data);
    // Matters for the "empty" row: its null QByteArray is still sent, as one viWrite with a count
    // of 0.
    QVERIFY(!writes[0].nullBytes);
}

void tst_VISAComm::writeRefusesWhatOneVisaWriteCannotCarry()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    if (sizeof(qsizetype) <= 4)
        QSKIP("a QByteArray cannot exceed a VISA count here");
    // Never read: the size alone decides, so a stand-in for 4 GiB will do.
    const char byte = 'x';
    // The size is 4294967297, which cut to 32 bits would be 1. A write that merely truncated the
    // count would send the single byte and report success, and this test would catch it.
    const QByteArray huge = QByteArray::fromRawData(&byte, (qsizetype(1) << 32) + 1);
    QVERIFY(!m_comm.write(huge));
    QVERIFY(callsTo("viWrite").empty());
#else
    QSKIP("a Qt 5 QByteArray always fits one VISA write");
#endif
}

// Each row pairs one scripted viRead with what read must return: the number of bytes handed out,
// or -1 on failure. The rows of several thousand bytes repeat the small cases where the reply no
// longer fits the stack buffer.
void tst_VISAComm::read_data()
{
    QTest::addColumn<ReadReply>("script");
    QTest::addColumn<unsigned long>("maxLen");
    QTest::addColumn<int>("result");
    QTest::addColumn<QByteArray>("data");

    QTest::newRow("line") << reply(VI_SUCCESS, "1.234\n") << 255ul << 6 << QByteArray("1.234\n");
    QTest::newRow("exactly maxLen") << reply(VI_SUCCESS_MAX_CNT, "0123456789") << 10ul << 10
                                    << QByteArray("0123456789");
    QTest::newRow("termination character")
        << reply(VI_SUCCESS_TERM_CHAR, "ok\r") << 64ul << 3 << QByteArray("ok\r");
    QTest::newRow("embedded NUL") << reply(VI_SUCCESS, QByteArray("\0\1\0", 3)) << 16ul << 3
                                  << QByteArray("\0\1\0", 3);
    QTest::newRow("large, short of maxLen")
        << reply(VI_SUCCESS, QByteArray(5000, 'x')) << 8192ul << 5000 << QByteArray(5000, 'x');
    QTest::newRow("large, exactly maxLen")
        << reply(VI_SUCCESS_MAX_CNT, QByteArray(65536, 'y')) << 65536ul << 65536 << QByteArray(65536, 'y');
    // VISA claims 1048576 bytes for a read of 2000. The result is cut to maxLen, so nothing past
    // the requested range is handed out.
    QTest::newRow("large, count beyond maxLen")
        << reply(VI_SUCCESS, QByteArray(3000, 'z'), 1 << 20) << 2000ul << 2000 << QByteArray(2000, 'z');
    QTest::newRow("count beyond maxLen is not trusted")
        << reply(VI_SUCCESS, "abcdefgh", 1000) << 4ul << 4 << QByteArray("abcd");
    QTest::newRow("zero bytes") << reply(VI_SUCCESS, "") << 255ul << 0 << QByteArray();
    QTest::newRow("maxLen 0") << reply(VI_SUCCESS_MAX_CNT, "") << 0ul << 0 << QByteArray();
    // A failed read returns -1 and no data even though 7 bytes came;
    // readKeepsWhatAFailedReadReceived follows where they go.
    QTest::newRow("time-out after early bytes")
        << reply(VI_ERROR_TMO, "partial") << 255ul << -1 << QByteArray();
    QTest::newRow("I/O error") << reply(VI_ERROR_IO, "") << 255ul << -1 << QByteArray();
}

void tst_VISAComm::read()
{
    QFETCH(ReadReply, script);
    QFETCH(unsigned long, maxLen);
    QFETCH(int, result);
    QFETCH(QByteArray, data);

    recordingvisa::scriptRead(script);
    // Old content shows that read replaces the array on every outcome, failure included, instead
    // of appending to it or leaving it alone.
    QByteArray received("stale bytes from before");
    QCOMPARE(m_comm.read(received, maxLen), result);
    QCOMPARE(received, data);
    // Checked apart from the contents because QByteArray's == treats null and empty as equal. Both
    // a failure and a read of no bytes must give a null array.
    QCOMPARE(received.isNull(), result <= 0);

    const auto reads = callsTo("viRead");
    QCOMPARE(reads.size(), std::size_t(1));
    QCOMPARE(reads[0].session, m_comm.instrument());
    QCOMPARE(reads[0].values.at(0), static_cast<unsigned long long>(maxLen));
    // After a failure the buffer is not this read's data; readKeepsBufferWhenVisaFails checks that
    // it keeps the last good reply.
    if (result >= 0) {
        QCOMPARE(m_comm.readBuffer(), data);
        // A read of no bytes leaves an empty buffer, not a null one.
        QVERIFY(!m_comm.readBuffer().isNull());
    }
}

// A failed read clears the caller's array but not the object's buffer: data becomes null while
// readBuffer() still gives "first\n".
void tst_VISAComm::readKeepsBufferWhenVisaFails()
{
    recordingvisa::scriptRead(reply(VI_SUCCESS, "first\n"));
    recordingvisa::scriptRead(reply(VI_ERROR_TMO, "sec"));
    QByteArray data;
    QCOMPARE(m_comm.read(data, 255), 6);
    QCOMPARE(m_comm.read(data, 255), -1);
    QVERIFY(data.isNull());
    QCOMPARE(m_comm.readBuffer(), QByteArray("first\n"));
}

// The lists in maxLens, results, replies and pending run in step, one entry per read. asked has an
// entry per viRead instead and can be shorter, as kept bytes alone may satisfy a read.
void tst_VISAComm::readKeepsWhatAFailedReadReceived_data()
{
    QTest::addColumn<ReadReplies>("scripts");
    QTest::addColumn<MaxLens>("maxLens"); // one read each
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QByteArrayList>("replies");
    QTest::addColumn<QByteArrayList>("pending"); // after each read
    QTest::addColumn<Counts>("asked");           // of VISA, one viRead each

    const QByteArray none;
    // The first read fails with 4 bytes in hand. The second puts them in front and asks VISA only
    // for the remaining 255 - 4 = 251, so the joined reply still respects maxLen.
    QTest::newRow("a slow reply whole, not its tail")
        << ReadReplies{reply(VI_ERROR_TMO, "12.3"), reply(VI_SUCCESS, "45 V\n")} << MaxLens{255, 255}
        << QList<int>{-1, 9} << QByteArrayList{none, "12.345 V\n"} << QByteArrayList{"12.3", none}
        << Counts{255, 251};
    // Each failure adds to what is kept, so the counts shrink from 255 to 253 to 251, and the
    // third read returns 2 + 2 + 3 = 7 bytes.
    QTest::newRow("failures in a row add up")
        << ReadReplies{reply(VI_ERROR_TMO, "ab"), reply(VI_ERROR_TMO, "cd"), reply(VI_SUCCESS, "ef\n")}
        << MaxLens{255, 255, 255} << QList<int>{-1, -1, 7} << QByteArrayList{none, none, "abcdef\n"}
        << QByteArrayList{"ab", "abcd", none} << Counts{255, 253, 251};
    QTest::newRow("any failure, not only a time-out")
        << ReadReplies{reply(VI_ERROR_IO, "xy"), reply(VI_SUCCESS, "z\n")} << MaxLens{255, 255}
        << QList<int>{-1, 4} << QByteArrayList{none, "xyz\n"} << QByteArrayList{"xy", none}
        << Counts{255, 253};
    QTest::newRow("a failure with no bytes keeps nothing")
        << ReadReplies{reply(VI_ERROR_TMO, ""), reply(VI_SUCCESS, "ok\n")} << MaxLens{255, 255}
        << QList<int>{-1, 3} << QByteArrayList{none, "ok\n"} << QByteArrayList{none, none}
        << Counts{255, 255};
    // Ten bytes are kept. Two reads of 4 take "0123" and "4567" without calling VISA; the read of
    // 10 then takes the last 2 and asks for 10 - 2 = 8 more.
    QTest::newRow("kept bytes that fill maxLen need no viRead")
        << ReadReplies{reply(VI_ERROR_TMO, "0123456789"), reply(VI_SUCCESS, "!\n")} << MaxLens{255, 4, 4, 10}
        << QList<int>{-1, 4, 4, 4} << QByteArrayList{none, "0123", "4567", "89!\n"}
        << QByteArrayList{"0123456789", "456789", "89", none} << Counts{255, 8};
    QTest::newRow("kept bytes of exactly maxLen")
        << ReadReplies{reply(VI_ERROR_TMO, "abcd"), reply(VI_SUCCESS, "next\n")} << MaxLens{255, 4, 255}
        << QList<int>{-1, 4, 5} << QByteArrayList{none, "abcd", "next\n"}
        << QByteArrayList{"abcd", none, none} << Counts{255, 255};
    // With bytes kept, a read of 0 returns 0 without a viRead and leaves them in place. With
    // nothing kept, the "maxLen 0" row of read_data expects a viRead with count 0.
    QTest::newRow("maxLen 0 leaves them")
        << ReadReplies{reply(VI_ERROR_TMO, "ab"), reply(VI_SUCCESS, "c\n")} << MaxLens{255, 0, 255}
        << QList<int>{-1, 0, 4} << QByteArrayList{none, none, "abc\n"} << QByteArrayList{"ab", "ab", none}
        << Counts{255, 253};
    // A success with no new bytes still completes the reply, so the result is the 3 kept bytes,
    // not 0.
    QTest::newRow("VISA completes with no bytes after them")
        << ReadReplies{reply(VI_ERROR_TMO, "abc"), reply(VI_SUCCESS, "")} << MaxLens{255, 255}
        << QList<int>{-1, 3} << QByteArrayList{none, "abc"} << QByteArrayList{"abc", none}
        << Counts{255, 252};
    // The claimed 1000 is cut to the room there was: 4 bytes are kept from the first read, and the
    // second takes only 6 - 4 = 2 of the five scripted.
    QTest::newRow("a count beyond the buffer is not trusted")
        << ReadReplies{reply(VI_ERROR_TMO, "abcdefgh", 1000), reply(VI_SUCCESS, "e\nfgh", 1000)}
        << MaxLens{4, 6} << QList<int>{-1, 6} << QByteArrayList{none, "abcde\n"}
        << QByteArrayList{"abcd", none} << Counts{4, 2};
    // Past the stack buffer, the reply lands in an array of its own.
    QTest::newRow("large kept bytes, large read")
        << ReadReplies{reply(VI_ERROR_TMO, QByteArray(3000, 'x')), reply(VI_SUCCESS, "y\n")}
        << MaxLens{8192, 8192} << QList<int>{-1, 3002} << QByteArrayList{none, QByteArray(3000, 'x') + "y\n"}
        << QByteArrayList{QByteArray(3000, 'x'), none} << Counts{8192, 5192};
    // The kept bytes must also be put in front when the reply does not go through the stack
    // buffer: 5000 - 2 = 4998 are asked for, and 2 + 4000 are returned.
    QTest::newRow("small kept bytes, large read")
        << ReadReplies{reply(VI_ERROR_TMO, "ab"), reply(VI_SUCCESS, QByteArray(4000, 'c'))}
        << MaxLens{255, 5000} << QList<int>{-1, 4002} << QByteArrayList{none, "ab" + QByteArray(4000, 'c')}
        << QByteArrayList{"ab", none} << Counts{255, 4998};
    // The small read takes 255 of the 2000 kept bytes and leaves 1745. The last read asks for 4096
    // - 1745 = 2351 and gets one byte, making 1746.
    QTest::newRow("large kept bytes, small reads")
        << ReadReplies{reply(VI_ERROR_TMO, QByteArray(2000, 'k')), reply(VI_SUCCESS, "\n")}
        << MaxLens{4096, 255, 4096} << QList<int>{-1, 255, 1746}
        << QByteArrayList{none, QByteArray(255, 'k'), QByteArray(1745, 'k') + '\n'}
        << QByteArrayList{QByteArray(2000, 'k'), QByteArray(1745, 'k'), none} << Counts{4096, 2351};
    // Only the bytes received are kept, not the room set aside: the second read asks for 100000 -
    // 3 = 99997, and 5 bytes remain after it.
    QTest::newRow("a large failed read keeps only what came")
        << ReadReplies{reply(VI_ERROR_TMO, "few"), reply(VI_ERROR_TMO, "er")} << MaxLens{100000, 100000}
        << QList<int>{-1, -1} << QByteArrayList{none, none} << QByteArrayList{"few", "fewer"}
        << Counts{100000, 99997};
}

// Bytes that came with a failure are the start of the next read's reply,
// never dropped; the failed read itself still hands out nothing.
void tst_VISAComm::readKeepsWhatAFailedReadReceived()
{
    QFETCH(ReadReplies, scripts);
    QFETCH(MaxLens, maxLens);
    QFETCH(QList<int>, results);
    QFETCH(QByteArrayList, replies);
    QFETCH(QByteArrayList, pending);
    QFETCH(Counts, asked);

    // The whole script is queued before the first read, and each viRead takes the next entry. A
    // read served from kept bytes takes none, so there may be fewer scripts than reads.
    for (const ReadReply &script : std::as_const(scripts))
        recordingvisa::scriptRead(script);
    for (int i = 0; i < maxLens.size(); ++i) {
        const QByteArray bufferBefore = m_comm.readBuffer();
        QByteArray data("stale bytes from before");
        QCOMPARE(m_comm.read(data, maxLens[i]), results[i]);
        QCOMPARE(data, replies[i]);
        QCOMPARE(data.isNull(), results[i] <= 0);
        QCOMPARE(m_comm.pendingData(), pending[i]);
        // A failure leaves the buffer as it was. Any success, even one of 0 bytes, sets it to the
        // full reply including the kept part.
        if (results[i] < 0)
            QCOMPARE(m_comm.readBuffer(), bufferBefore);
        else
            QCOMPARE(m_comm.readBuffer(), replies[i]);
    }
    // Comparing whole lists checks the number of viRead calls along with their counts, so a
    // needless extra call fails too.
    Counts counts;
    for (const auto &call : callsTo("viRead")) {
        QCOMPARE(call.session, m_comm.instrument());
        counts << call.values.at(0);
    }
    QCOMPARE(counts, asked);
}

// The number picks the branch in the test: closing through the object's own close, through the
// base class, or with the open flag already cleared.
void tst_VISAComm::keptBytesGoAtClose_data()
{
    QTest::addColumn<int>("how");
    QTest::newRow("VISASerialOld::close") << 0;
    QTest::newRow("VISAComm::close") << 1;
    QTest::newRow("VISASerialOld::close of an object marked closed") << 2;
}

// A new session starts clean: what a failed read kept is let go at close.
void tst_VISAComm::keptBytesGoAtClose()
{
    QFETCH(int, how);
    recordingvisa::scriptRead(reply(VI_ERROR_TMO, "stale"));
    QByteArray data;
    QCOMPARE(m_comm.read(data, 255), -1);
    QCOMPARE(m_comm.pendingData(), QByteArray("stale"));

    if (how == 0) {
        m_comm.close();
    } else if (how == 1) {
        // The base class close does not touch the flag, so it is cleared here before the
        // connection is opened again.
        m_comm.VISAComm::close();
        m_comm.setActived(false);
    } else {
        // The sessions stay open under a flag the host cleared itself.
        m_comm.setActived(false);
        m_comm.close();
        QVERIFY(callsTo("viClose").empty());
        // Puts the flag back to match the sessions, which are still open, so that init closes them
        // before the next test.
        m_comm.setActived(true);
    }
    QVERIFY(m_comm.pendingData().isNull());
    if (how != 2)
        QVERIFY(m_comm.open(QStringLiteral("ASRL1::INSTR")));
    recordingvisa::scriptRead(reply(VI_SUCCESS, "fresh\n"));
    QCOMPARE(m_comm.read(data, 255), 6);
    QCOMPARE(data, QByteArray("fresh\n"));
    // The full 255 shows that nothing was kept: with "stale" still held, the read would ask for
    // only 250.
    QCOMPARE(callsTo("viRead").back().values.at(0), 255ull);
}

// An object destroyed with bytes kept leaves none to a later object in
// the same place.
void tst_VISAComm::keptBytesGoWithTheirObject()
{
    // Placing both objects in one buffer guarantees the same address, so anything kept per address
    // rather than in the object would turn up in the second. alignas is needed because a plain
    // char array need not be aligned for the class.
    alignas(SerialProbe) unsigned char storage[sizeof(SerialProbe)];
    auto *first = new (storage) SerialProbe;
    QVERIFY(first->open(QStringLiteral("ASRL2::INSTR")));
    recordingvisa::scriptRead(reply(VI_ERROR_TMO, "stale"));
    QByteArray data;
    QCOMPARE(first->read(data, 255), -1);
    QCOMPARE(first->pendingData(), QByteArray("stale"));
    // Has to be saved now, since first may not be used once its destructor has run.
    const ViSession session = first->instrument();
    first->~SerialProbe();

    // The same address and, as the VISA may hand it out again, the same
    // session number.
    auto *second = new (storage) SerialProbe;
    second->setInstrument(session);
    QVERIFY(second->pendingData().isNull());
    recordingvisa::scriptRead(reply(VI_SUCCESS, "fresh\n"));
    QCOMPARE(second->read(data, 255), 6);
    QCOMPARE(data, QByteArray("fresh\n"));
    second->setInstrument(VI_NULL);
    // Placement new gives nothing to delete, so the destructor is called by hand, as for first.
    second->~SerialProbe();
}

// Memory short of a huge maxLen: the read asks for what it could have,
// kept bytes still in front.
void tst_VISAComm::keptBytesBeforeHugeMaxLenUnderAddressLimit()
{
    const QByteArray unavailable = addressLimitUnavailable();
    if (!unavailable.isEmpty())
        QSKIP(unavailable.constData());
    // Both replies are scripted before the fork. The failing read runs in the parent, so the child
    // inherits the kept bytes and has only the second read to make.
    recordingvisa::scriptRead(reply(VI_ERROR_TMO, "start of a reply, "));
    recordingvisa::scriptRead(reply(VI_SUCCESS, "its end\n"));
    QByteArray data;
    QCOMPARE(m_comm.read(data, 255), -1);
    // The child may grow by 268435456 bytes while the read asks for 1073741824. The check returns
    // its complaint as text because a QTest macro failing in the child would be recorded only in
    // the child's copy of the test.
    const QByteArray complaint = inChildWithAddressLimit(256ull << 20, [&]() -> QByteArray {
        QByteArray reply;
        const int result = m_comm.read(reply, 1ul << 30);
        if (reply != "start of a reply, its end\n" || result != reply.size())
            return "read returned " + QByteArray::number(result) + ": " + reply;
        // back() is needed because the record copied from the parent already holds the first
        // viRead.
        const unsigned long long count = callsTo("viRead").back().values.at(0);
        if (count >= (1ull << 30) || count < 1024)
            return "viRead asked for " + QByteArray::number(count) + " bytes";
        return QByteArray();
    });
    QVERIFY2(complaint.isEmpty(), complaint.constData());
}

// The second reply is shorter than, longer than or as long as the first, or empty, so an array
// reused in place would have to shrink, grow, be overwritten or be emptied.
void tst_VISAComm::readLeavesKeptRepliesAlone_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    QTest::newRow("shorter") << QByteArray("first reply\n") << QByteArray("2nd\n");
    QTest::newRow("longer") << QByteArray("1st\n") << QByteArray("a longer second reply\n");
    QTest::newRow("same size") << QByteArray("one\n") << QByteArray("two\n");
    QTest::newRow("then nothing") << QByteArray("one\n") << QByteArray();
}

// Small replies may reuse the last reply's array; no copy a caller kept,
// of the reply or of the buffer, may change with the next read.
void tst_VISAComm::readLeavesKeptRepliesAlone()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);

    // Each reply is scripted twice, for four reads. The first pair gives the object a chance to
    // reuse its array before any copy is kept.
    for (const QByteArray &bytes : {first, first, second, second})
        recordingvisa::scriptRead(reply(VI_SUCCESS, bytes));
    QByteArray data;
    QCOMPARE(m_comm.read(data, 255), first.size());
    QCOMPARE(m_comm.read(data, 255), first.size());
    // These copies share their data with the object and with data, so a read that wrote into that
    // array without detaching would change them as well.
    const QByteArray keptReply = data;
    const QByteArray keptBuffer = m_comm.readBuffer();
    QCOMPARE(m_comm.read(data, 255), second.size());
    QCOMPARE(keptReply, first);
    QCOMPARE(keptBuffer, first);
    QCOMPARE(data, second);
    QCOMPARE(m_comm.readBuffer(), second);
    // Nobody holds the last reply now but the object and data.
    data.clear();
    QCOMPARE(m_comm.read(data, 255), second.size());
    QCOMPARE(m_comm.readBuffer(), second);
    QVERIFY(!m_comm.readBuffer().isNull());
}

void tst_VISAComm::readCapsHugeMaxLen_data()
{
    QTest::addColumn<unsigned long>("maxLen");
    QTest::newRow("largest") << std::numeric_limits<unsigned long>::max();
    QTest::newRow("INT_MAX + 1") << static_cast<unsigned long>(INT_MAX) + 1ul;
    // Cut to 32 bits, 4294967301 would become 5. Where unsigned long has only 32 bits the value
    // does not exist, so the row is left out.
    if (sizeof(unsigned long) > 4)
        QTest::newRow("2^32 + 5, not 5") << static_cast<unsigned long>((1ull << 32) + 5);
}

void tst_VISAComm::readCapsHugeMaxLen()
{
    QFETCH(unsigned long, maxLen);
    recordingvisa::scriptRead(reply(VI_SUCCESS, "small reply\n"));
    QByteArray data("stale");
    const int result = m_comm.read(data, maxLen);

    const auto reads = callsTo("viRead");
    QCOMPARE(reads.size(), std::size_t(1));
    // The largest count that one VISA read, one QByteArray and the int result
    // all carry. A 32-bit process may not find that much address space in
    // one piece; then the read asks for what it could have.
    const unsigned long long count = reads[0].values.at(0);
    if (sizeof(void *) > 4)
        QVERIFY2(isNearlyIntMax(count), QByteArray::number(count).constData());
    else
        QVERIFY2(count > 1024 && count <= static_cast<unsigned long long>(INT_MAX),
                 QByteArray::number(count).constData());
    // The length of "small reply\n": capping the request must not change what is returned.
    QCOMPARE(result, 12);
    QCOMPARE(data, QByteArray("small reply\n"));
}

void tst_VISAComm::readHugeMaxLenUnderAddressLimit_data()
{
    // Skipping here, before any row exists, skips the whole test instead of each row in turn.
    const QByteArray unavailable = addressLimitUnavailable();
    if (!unavailable.isEmpty())
        QSKIP(unavailable.constData());
    QTest::addColumn<unsigned long>("maxLen");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("reportedCount");

    // Larger than the stack buffer, so the reply lands in an array of its own.
    QByteArray reply(100001, '\n');
    // Leaves the final '\n' in place and fills the rest with the repeating alphabet, so lost or
    // shifted bytes show up in the comparison.
    for (int i = 0; i + 1 < reply.size(); ++i)
        reply[i] = char('a' + i % 26);
    const int all = reply.size();
    QTest::newRow("largest") << std::numeric_limits<unsigned long>::max() << reply << all;
    QTest::newRow("INT_MAX") << static_cast<unsigned long>(INT_MAX) << reply << all;
    QTest::newRow("INT_MAX + 1") << static_cast<unsigned long>(INT_MAX) + 1ul << reply << all;
    QTest::newRow("1 GiB") << (1ul << 30) << reply << all;
    if (sizeof(unsigned long) > 4)
        QTest::newRow("2^32 + 5") << static_cast<unsigned long>((1ull << 32) + 5) << reply << all;
    // The read's buffer fits; a right-sized copy of the 100 MiB that VISA
    // reports beside it does not, and the bytes must not be lost.
    QTest::newRow("no room to copy the reply")
        << (200ul << 20) << QByteArray("start of a long reply") << (100 << 20);
}

void tst_VISAComm::readHugeMaxLenUnderAddressLimit()
{
    QFETCH(unsigned long, maxLen);
    QFETCH(QByteArray, bytes);
    QFETCH(int, reportedCount);
    recordingvisa::scriptRead(reply(VI_SUCCESS, bytes, reportedCount));
    // Less room than maxLen asks for, and enough for the reply.
    const unsigned long long headroom = 256ull << 20;
    const QByteArray complaint = inChildWithAddressLimit(headroom, [&]() -> QByteArray {
        QByteArray data("stale");
        const int result = m_comm.read(data, maxLen);
        const auto reads = callsTo("viRead");
        if (reads.size() != 1)
            return "viRead was called " + QByteArray::number(qulonglong(reads.size())) + " times";
        const unsigned long long count = reads[0].values.at(0);
        // No more than asked for, and room for the reply: within the limit,
        // what was had rather than all that was asked for.
        if (count > std::min<unsigned long long>(maxLen, INT_MAX)
            || count < static_cast<unsigned long long>(reportedCount))
            return "viRead asked for " + QByteArray::number(count) + " bytes";
        if (result != reportedCount)
            return "read returned " + QByteArray::number(result);
        // startsWith is used because the last row scripts a few bytes yet reports 100 MiB, so only
        // the beginning is known. In the other rows the sizes match, which makes this a comparison
        // of the whole reply.
        if (data.size() != reportedCount || !data.startsWith(bytes))
            return "the reply came back as " + QByteArray::number(data.size()) + " other bytes";
        return QByteArray();
    });
    QVERIFY2(complaint.isEmpty(), complaint.constData());
}

void tst_VISAComm::readDataQueriesAtMost255Bytes()
{
    // More is on offer than readData asks for, so the answer shows the limit at work: 255 of the
    // 300 bytes.
    recordingvisa::scriptRead(reply(VI_SUCCESS_MAX_CNT, QByteArray(300, 'r')));
    QByteArray answer;
    QCOMPARE(m_comm.readData("MEAS?\n", answer), 255);
    QCOMPARE(answer, QByteArray(255, 'r'));

    const auto &calls = recordingvisa::calls();
    // Exactly one write and one read: readData does not go back for the rest of a longer reply.
    QCOMPARE(calls.size(), std::size_t(2));
    QCOMPARE(calls[0].function, std::string("viWrite"));
    QCOMPARE(calls[0].bytes, std::string("MEAS?\n"));
    QCOMPARE(calls[1].function, std::string("viRead"));
    QCOMPARE(calls[1].values.at(0), 255ull);
}

void tst_VISAComm::readDataStopsWhenWriteFails()
{
    recordingvisa::scriptStatus("viWrite", VI_ERROR_IO);
    // A failed write leaves the caller's array untouched, whereas a failed read makes it null. The
    // old content tells the two apart.
    QByteArray answer("kept as it was");
    QCOMPARE(m_comm.readData("MEAS?\n", answer), -1);
    QCOMPARE(answer, QByteArray("kept as it was"));
    QVERIFY(callsTo("viRead").empty());
}

void tst_VISAComm::readDataGoesThroughVirtuals()
{
    // Never opened, as the overrides answer for it. The empty call record at the end proves that
    // readData did not go round them.
    Intercepting comm;
    QByteArray answer;
    QCOMPARE(comm.readData("CMD", answer), 11);
    QCOMPARE(answer, QByteArray("intercepted"));
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(comm.log, (QList<QByteArray>{"write:CMD", "read:255"}));

    comm.writeResult = false;
    comm.log.clear();
    answer = "untouched";
    QCOMPARE(comm.readData("CMD", answer), -1);
    QCOMPARE(answer, QByteArray("untouched"));
    QCOMPARE(comm.log, QList<QByteArray>{"write:CMD"});
    QVERIFY(recordingvisa::calls().empty());
}

void tst_VISAComm::closeForgetsBothSessions()
{
    // Both numbers are taken beforehand, because close resets them to VI_NULL.
    const ViSession instrument = m_comm.instrument();
    const ViSession manager = m_comm.resourceManager();
    m_comm.VISAComm::close();

    const auto closes = callsTo("viClose");
    QCOMPARE(closes.size(), std::size_t(2));
    // The instrument goes first: closing a VISA resource manager session also closes the sessions
    // opened through it, which would leave the instrument's number stale.
    QCOMPARE(closes[0].session, instrument);
    QCOMPARE(closes[1].session, manager);
    QCOMPARE(m_comm.instrument(), ViSession(VI_NULL));
    QCOMPARE(m_comm.resourceManager(), ViSession(VI_NULL));
    // The base class leaves the open flag to its subclass.
    QVERIFY(m_comm.actived());
    // Both sessions are gone, so the flag is cleared to stop init from closing them again.
    m_comm.setActived(false);
}

void tst_VISAComm::callsAfterCloseReachNoSession()
{
    m_comm.close();
    // A later connection may be handed the numbers just closed.
    VISASerialOld other;
    QVERIFY(other.open(QStringLiteral("ASRL2::INSTR")));
    // Forgets what other.open did, so the check below covers only the calls made through the
    // closed object.
    recordingvisa::forgetCalls();

    QByteArray data("x");
    QVERIFY(!m_comm.write("stray"));
    QCOMPARE(m_comm.read(data, 10), -1);
    QCOMPARE(m_comm.readData("stray", data), -1);
    m_comm.VISAComm::close();
    for (const auto &call : recordingvisa::calls())
        QCOMPARE(call.session, ViSession(VI_NULL));
    // Without this the loop would also pass when no call was recorded. The closed object does call
    // VISA, but with VI_NULL rather than a session that may now belong to other.
    QVERIFY(!recordingvisa::calls().empty());
    other.close();
}

void tst_VISAComm::metaObject()
{
    const QMetaObject *meta = &VISAComm::staticMetaObject;
    QCOMPARE(meta->className(), "VISAComm");
    QCOMPARE(meta->superClass(), &QObject::staticMetaObject);
    // methodOffset() skips what QObject declares, leaving the class's own entries. Only the signal
    // is among them; the read and write that talk to VISA are ordinary functions unknown to the
    // meta-object.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 1);
    QCOMPARE(meta->method(meta->methodOffset()).methodSignature(), QByteArray("read(QByteArray)"));
    QCOMPARE(meta->method(meta->methodOffset()).methodType(), QMetaMethod::Signal);
    // Equal values mean that the class adds no properties of its own.
    QCOMPARE(meta->propertyCount(), meta->propertyOffset());

    QObject *object = &m_comm;
    QCOMPARE(qobject_cast<VISAComm *>(object), static_cast<VISAComm *>(&m_comm));
    QVERIFY(object->inherits("VISAComm"));
    QVERIFY(object->inherits("QObject"));
    QVERIFY(!object->inherits("QIODevice"));
    QObject plain;
    QVERIFY(!qobject_cast<VISAComm *>(&plain));
}

void tst_VISAComm::signalIsDeclaredNotEmitted()
{
    // The string form selects the signal by its signature, where the bare name read would also
    // match the function that reads from VISA.
    QSignalSpy spy(&m_comm, SIGNAL(read(QByteArray)));
    QVERIFY(spy.isValid());
    recordingvisa::scriptRead(reply(VI_SUCCESS, "reply\n"));
    QByteArray data;
    QCOMPARE(m_comm.readData("Q\n", data), 6);
    // A successful readData delivers its reply through the argument and the result only, so a host
    // must not wait for the signal.
    QCOMPARE(spy.count(), 0);

    // Hosts may emit it themselves and connect to it like any signal.
    emit m_comm.read(QByteArray("by hand"));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toByteArray(), QByteArray("by hand"));
}

void tst_VISAComm::parentOwnsAndDestructionClosesNothing()
{
    // QPointer turns null when its object is destroyed, which is how the test learns that the
    // parent deleted the child.
    QPointer<VISASerialOld> child;
    {
        QObject parent;
        child = new VISASerialOld(&parent);
        QCOMPARE(child->parent(), &parent);
        QVERIFY(child->open(QStringLiteral("ASRL3::INSTR")));
        // Clears the calls made by open before the scope ends and the parent takes the child with
        // it.
        recordingvisa::forgetCalls();
    }
    QVERIFY(child.isNull());
    // Destroying an object with an open connection sends no viClose, so whoever opened it must
    // call close first if the sessions are to end.
    QVERIFY(callsTo("viClose").empty());
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included after
// it because the class with Q_OBJECT is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(tst_VISAComm)
#include "tst_visacomm.moc"
