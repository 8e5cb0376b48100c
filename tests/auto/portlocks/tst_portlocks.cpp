// SPDX-License-Identifier: MIT
// The locks of one port's sessions when memory runs out: a request that
// cannot be granted for want of it changes nothing, and leaves nothing in
// the way of the requests after it. The allocator of this program fails
// on request, on the one thread that asks.
#include "portwait.h"
#include "sharedport.h"

#include <QtTest>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace {

thread_local bool allocationsFail = false;

} // namespace

void *operator new(std::size_t size)
{
    if (allocationsFail)
        throw std::bad_alloc();
    if (void *memory = std::malloc(size ? size : 1))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

using visacomm::visa::SharedPort;

namespace {

// Distinct owners, as sessions are told apart by their addresses.
const int owners[3] = {};
const void *const first = &owners[0];
const void *const second = &owners[1];
const void *const third = &owners[2];

} // namespace

class tst_PortLocks : public QObject
{
    Q_OBJECT

private slots:
    void requestOutOfMemoryLeavesNoTrace_data();
    void requestOutOfMemoryLeavesNoTrace();
};

void tst_PortLocks::requestOutOfMemoryLeavesNoTrace_data()
{
    QTest::addColumn<bool>("queueHasRoom");
    QTest::addColumn<int>("type");
    // Where an earlier wait left room in the queue, the request is queued
    // and fails only as it is granted.
    QTest::newRow("queued, exclusive") << true << int(VI_EXCLUSIVE_LOCK);
    QTest::newRow("queued, shared") << true << int(VI_SHARED_LOCK);
    QTest::newRow("not even queued, exclusive") << false << int(VI_EXCLUSIVE_LOCK);
    QTest::newRow("not even queued, shared") << false << int(VI_SHARED_LOCK);
}

void tst_PortLocks::requestOutOfMemoryLeavesNoTrace()
{
    QFETCH(bool, queueHasRoom);
    QFETCH(int, type);
    SharedPort port("TCPIP0::instrument::5025::SOCKET");
    const std::atomic<bool> open{false};
    char key[256] = "";
    QCOMPARE(port.lock(first, open, VI_EXCLUSIVE_LOCK, VI_TMO_IMMEDIATE, nullptr, key), VI_SUCCESS);
    if (queueHasRoom)
        QCOMPARE(port.lock(second, open, ViAccessMode(type), 1, nullptr, key), VI_ERROR_TMO);

    std::atomic<long> task{0};
    std::atomic<bool> threw{false};
    std::atomic<ViStatus> status{VI_SUCCESS};
    std::thread requester([&] {
        char ownKey[256] = "";
        task = currentThreadId();
        allocationsFail = true;
        try {
            status = port.lock(second, open, ViAccessMode(type), VI_TMO_INFINITE, nullptr, ownKey);
        } catch (const std::bad_alloc &) {
            threw = true;
        }
        allocationsFail = false;
    });
    if (queueHasRoom) {
        // Waiting for the holder, queued; then the holder lets go.
        QTRY_VERIFY_WITH_TIMEOUT(task && waitsForAnotherSession(task), 30000);
        QCOMPARE(port.unlock(first), VI_SUCCESS);
    }
    requester.join();
    QVERIFY(threw);
    if (!queueHasRoom)
        QCOMPARE(port.unlock(first), VI_SUCCESS);

    // Nothing is held, nothing stands in the way.
    QCOMPARE(port.lockState(), ViAccessMode(VI_NO_LOCK));
    QCOMPARE(port.unlock(second), VI_ERROR_SESN_NLOCKED);
    QCOMPARE(port.lock(third, open, ViAccessMode(type), VI_TMO_IMMEDIATE, nullptr, key), VI_SUCCESS);
    QCOMPARE(port.lockState(), ViAccessMode(type));
    QCOMPARE(port.unlock(third), VI_SUCCESS);
    // And the one that failed may ask again.
    QCOMPARE(port.lock(second, open, ViAccessMode(type), VI_TMO_IMMEDIATE, nullptr, key), VI_SUCCESS);
    QCOMPARE(port.unlock(second), VI_SUCCESS);
}

QTEST_GUILESS_MAIN(tst_PortLocks)
#include "tst_portlocks.moc"
