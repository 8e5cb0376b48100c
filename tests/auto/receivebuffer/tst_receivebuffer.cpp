// SPDX-License-Identifier: MIT
// The read engine: where reads end, what they report, and that no byte is
// lost, repeated or reordered whatever the source's chunks look like.
#include "chunkedsource.h"
#include "readreference.h"
#include "receivebuffer.h"

#include <QRandomGenerator>
#include <QtTest>


using visacomm::visa::ReceiveBuffer;
using visacomm::visa::Termination;

namespace {

// Feeds scripted chunks to a ReceiveBuffer and checks the status, the bytes and the fetch sizes
// that come out. A test fills a ChunkedSource, reads through readFrom() with a Termination and a
// count, and compares the Result. Bytes fetched beyond the end of one read stay in the buffer, so
// successive reads on the same buffer depend on each other. A source that has run out answers with
// a time-out unless it was given another failure. Fixed cases pin down the rules, and a seeded
// random run compares the engine with ReadReference.
Termination endAt(char character, ViStatus status = VI_SUCCESS)
{
    Termination termination;
    termination.enabled = true;
    termination.character = ViByte(character);
    termination.status = status;
    return termination;
}

// Uses the same types as the data columns, int and QByteArray, so QCOMPARE can compare them
// directly and print them.
struct Result
{
    int status;
    QByteArray bytes;
};

// The conversion goes by length, not up to a NUL, so binary replies reach the comparison whole.
Result readFrom(ReceiveBuffer &buffer, ChunkedSource &source, const Termination &termination, ViUInt32 count)
{
    const ReadReference::Result result = readInto(buffer, source, termination, count);
    return {int(result.status), QByteArray::fromStdString(result.bytes)};
}

} // namespace

// Lets a Termination be stored as a test data column; it has to stand outside the namespace.
Q_DECLARE_METATYPE(Termination)

class tst_ReceiveBuffer : public QObject
{
    Q_OBJECT

private slots:
    void statuses_data();
    void statuses();
    void keepsBytesAfterTheTerminationForLaterReads();
    void fetchesInChunksOfTheCapacityWhenTerminating();
    void fetchesStraightIntoTheCallerWithoutTermination();
    void capacityChangeKeepsBufferedBytes();
    void matchesByteByByteReference();
};

void tst_ReceiveBuffer::statuses_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<int>("failure");
    QTest::addColumn<Termination>("termination");
    QTest::addColumn<uint>("count");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("stored");

    // Left as constructed, it ends no read: only the count or a failure does.
    const Termination none;
    const Termination lineFeed = endAt('\n');
    QTest::newRow("count reached") << QByteArrayList{"abc", "def"} << 0 << none << 6u
                                   << int(VI_SUCCESS_MAX_CNT) << QByteArray("abcdef");
    QTest::newRow("termination character")
        << QByteArrayList{"ab\ncd"} << 0 << lineFeed << 255u << int(VI_SUCCESS) << QByteArray("ab\n");
    // Count and character are met by the same byte. The character wins, so the status is
    // VI_SUCCESS and not VI_SUCCESS_MAX_CNT.
    QTest::newRow("count-th byte ends the message")
        << QByteArrayList{"abc\n"} << 0 << lineFeed << 4u << int(VI_SUCCESS) << QByteArray("abc\n");
    QTest::newRow("count reached before the character")
        << QByteArrayList{"abcd\n"} << 0 << lineFeed << 3u << int(VI_SUCCESS_MAX_CNT) << QByteArray("abc");
    QTest::newRow("TERMCHAR_EN status")
        << QByteArrayList{"ok\rmore"} << 0 << endAt('\r', VI_SUCCESS_TERM_CHAR) << 64u
        << int(VI_SUCCESS_TERM_CHAR) << QByteArray("ok\r");
    // The explicit lengths keep the bytes from the NUL on, which a plain literal would lose. NUL
    // is an ordinary termination character here, not a sign for "none".
    QTest::newRow("NUL as termination") << QByteArrayList{QByteArray("a\0b", 3)} << 0 << endAt('\0') << 9u
                                        << int(VI_SUCCESS) << QByteArray("a\0", 2);
    // With failure 0 the source runs dry after "ab", and the read ends in a time-out that still
    // hands over those two bytes.
    QTest::newRow("time-out reports what was stored")
        << QByteArrayList{"ab"} << 0 << lineFeed << 5u << int(VI_ERROR_TMO) << QByteArray("ab");
    QTest::newRow("I/O error reports what was stored")
        << QByteArrayList{"ab"} << int(VI_ERROR_IO) << none << 5u << int(VI_ERROR_IO) << QByteArray("ab");
    QTest::newRow("count 0 asks for nothing")
        << QByteArrayList{} << 0 << lineFeed << 0u << int(VI_SUCCESS_MAX_CNT) << QByteArray();
}

void tst_ReceiveBuffer::statuses()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(int, failure);
    QFETCH(Termination, termination);
    QFETCH(uint, count);
    QFETCH(int, status);
    QFETCH(QByteArray, stored);

    ChunkedSource source;
    for (const QByteArray &chunk : chunks)
        source.add(chunk.toStdString());
    // The failure is reported only after the chunks: the I/O error row still expects "ab".
    if (failure)
        source.fail(failure);
    ReceiveBuffer buffer(16);
    const Result result = readFrom(buffer, source, termination, count);
    QCOMPARE(result.status, status);
    QCOMPARE(result.bytes, stored);
    // A read of nothing must not touch the source, where it could wait for bytes nobody asked for.
    if (count == 0)
        QVERIFY(source.asked.empty());
}

void tst_ReceiveBuffer::keepsBytesAfterTheTerminationForLaterReads()
{
    ChunkedSource source;
    source.add("one\ntwo\nthr");
    source.add("ee\n");
    ReceiveBuffer buffer(64);
    const Termination lineFeed = endAt('\n');
    QCOMPARE(readFrom(buffer, source, lineFeed, 255).bytes, QByteArray("one\n"));
    // The first fetch brought the whole 11-byte chunk; 4 bytes were handed out, so "two\nthr" is
    // left.
    QCOMPARE(buffer.buffered(), std::size_t(7));
    QCOMPARE(readFrom(buffer, source, lineFeed, 255).bytes, QByteArray("two\n"));
    // Two source calls so far: the buffered "thr" needed the rest.
    const Result third = readFrom(buffer, source, lineFeed, 255);
    QCOMPARE(third.status, int(VI_SUCCESS));
    QCOMPARE(third.bytes, QByteArray("three\n"));
    QCOMPARE(source.asked.size(), std::size_t(2));
    QCOMPARE(readFrom(buffer, source, lineFeed, 255).status, int(VI_ERROR_TMO));
}

void tst_ReceiveBuffer::fetchesInChunksOfTheCapacityWhenTerminating()
{
    ChunkedSource source;
    QByteArray stream;
    for (int i = 0; i < 100; ++i)
        stream += char('a' + i % 26);
    source.add((stream + "\nnext\n").toStdString());
    ReceiveBuffer buffer(8);
    // A terminated read may fetch more than the caller wants. At 8 bytes a fetch, 50 bytes take
    // seven fetches or 56 bytes, and the 6 extra ones must wait in the buffer.
    const Result first = readFrom(buffer, source, endAt('\n'), 50);
    QCOMPARE(first.status, int(VI_SUCCESS_MAX_CNT));
    QCOMPARE(first.bytes, stream.left(50));
    for (std::size_t asked : source.asked)
        QCOMPARE(asked, std::size_t(8));

    // Starts with those leftovers and continues from the source: the remaining 50 letters and the
    // line feed. "next" must stay behind for the last read.
    const Result rest = readFrom(buffer, source, endAt('\n'), 255);
    QCOMPARE(rest.bytes, stream.mid(50) + '\n');
    QCOMPARE(readFrom(buffer, source, endAt('\n'), 255).bytes, QByteArray("next\n"));
}

// With no character to look for, nothing beyond the count needs fetching. The source is asked once
// for the full 4096 bytes, although the buffer holds only 8.
void tst_ReceiveBuffer::fetchesStraightIntoTheCallerWithoutTermination()
{
    ChunkedSource source;
    source.add(std::string(5000, 'x'));
    ReceiveBuffer buffer(8);
    const Result result = readFrom(buffer, source, Termination(), 4096);
    QCOMPARE(result.bytes, QByteArray(4096, 'x'));
    QCOMPARE(source.asked, std::vector<std::size_t>{4096});
}

void tst_ReceiveBuffer::capacityChangeKeepsBufferedBytes()
{
    ChunkedSource source;
    source.add("a\nbcdefghij\n");
    ReceiveBuffer buffer(64);
    QCOMPARE(readFrom(buffer, source, endAt('\n'), 255).bytes, QByteArray("a\n"));
    // After "a\n" 10 of the 12 bytes are still buffered, so the capacity goes down to 10 and not
    // to 2; a smaller one would drop bytes.
    buffer.setCapacity(2);
    QCOMPARE(buffer.capacity(), std::size_t(10));
    buffer.setCapacity(0);
    QCOMPARE(readFrom(buffer, source, endAt('\n'), 255).bytes, QByteArray("bcdefghij\n"));
    // Now the buffer is empty and the lower bound shows: a request for 0 gives a capacity of 1.
    buffer.setCapacity(0);
    QCOMPARE(buffer.capacity(), std::size_t(1));
}

// The reference knows only the stream and the termination. Chunk sizes and buffer capacity are
// chosen at random beside it, so a result that depends on either of them shows up as a difference.
void tst_ReceiveBuffer::matchesByteByByteReference()
{
    // The fixed seed gives the same rounds on each run, so a failure can be repeated.
    QRandomGenerator random(20261222);
    for (int round = 0; round < 3000; ++round) {
        QByteArray stream;
        const int length = random.bounded(200);
        // About one byte in five is a line feed, so that many reads end at the character; evenly
        // spread bytes would rarely contain one.
        for (int i = 0; i < length; ++i)
            stream += random.bounded(5) == 0 ? '\n' : char(random.bounded(256));

        ChunkedSource source;
        for (int at = 0; at < stream.size();) {
            // Chunks of 1 to 40 bytes; mid() shortens the last one to what is left.
            const int size = 1 + random.bounded(40);
            source.add(stream.mid(at, size).toStdString());
            at += size;
        }
        Termination termination;
        // About a third of the rounds keep the termination off and so take the path straight into
        // the caller's memory.
        if (random.bounded(3))
            termination = endAt('\n', random.bounded(2) ? VI_SUCCESS : VI_SUCCESS_TERM_CHAR);
        ReceiveBuffer buffer(std::size_t(1 + random.bounded(64)));

        ReadReference reference(stream.toStdString(), termination);
        for (;;) {
            // From 0 to 99, so reads of nothing are mixed in and must not disturb the ones that
            // follow.
            const ViUInt32 count = ViUInt32(random.bounded(100));
            const ReadReference::Result expected = reference.read(count);
            const Result result = readFrom(buffer, source, termination, count);
            QCOMPARE(result.bytes, QByteArray::fromStdString(expected.bytes));
            QCOMPARE(result.status, int(expected.status));
            // Checked after the comparisons, so the bytes stored by the final, timed-out read are
            // compared too.
            if (expected.status == VI_ERROR_TMO)
                break;
        }
    }
}

QTEST_GUILESS_MAIN(tst_ReceiveBuffer)
#include "tst_receivebuffer.moc"
