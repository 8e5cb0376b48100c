// SPDX-License-Identifier: MIT
// Unloading the library while a name lookup it gave up on still runs: the
// unload waits for the lookup, and no thread runs the library's code once
// it is gone. The test itself answers the lookups of a reserved name (its
// getaddrinfo stands in for the system's, for the loaded library too) and
// holds them until it lets go; no lookup leaves the process.
#include <visa.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netdb.h>
#include <thread>

namespace {

constexpr const char *HostName = "instrument.invalid";
// Long enough for any busy machine; only a broken layer waits this long.
constexpr int PatienceMs = 30000;

struct StandIn
{
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    int asked = 0;
    int answered = 0;
};

StandIn &standIn()
{
    static StandIn state;
    return state;
}

template<typename Condition>
bool within(int ms, Condition condition)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QThread::msleep(5);
    }
    return true;
}

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

bool isMapped(const QByteArray &path)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(path);
}

} // namespace

// The name is never found; while held, its lookup waits.
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints, addrinfo **found)
{
    using Real = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (!node || std::strcmp(node, HostName) != 0)
        return real(node, service, hints, found);
    if (hints && (hints->ai_flags & AI_NUMERICHOST))
        return EAI_NONAME;
    std::unique_lock<std::mutex> lock(standIn().mutex);
    ++standIn().asked;
    standIn().released.wait(lock, [] { return !standIn().held; });
    ++standIn().answered;
    return EAI_NONAME;
}

class tst_Unload : public QObject
{
    Q_OBJECT

private slots:
    void unloadWaitsForALookup_data();
    void unloadWaitsForALookup();
};

void tst_Unload::unloadWaitsForALookup_data()
{
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<bool>("plugin");
    QTest::newRow("libvisacomm-visa") << QByteArray(VISA_LIBRARY_PATH) << false;
    // VISASerialOld's open gives the connection 2 s.
    QTest::newRow("libvisacomm through a plug-in") << QByteArray(PLUGIN_PATH) << true;
}

void tst_Unload::unloadWaitsForALookup()
{
    QFETCH(QByteArray, library);
    QFETCH(bool, plugin);
    const QByteArray resource = "TCPIP::" + QByteArray(HostName) + "::5025::SOCKET";
    const int threadsBefore = threadCount();
    {
        std::lock_guard<std::mutex> lock(standIn().mutex);
        standIn().held = true;
        standIn().asked = standIn().answered = 0;
    }
    const auto release = [] {
        std::lock_guard<std::mutex> lock(standIn().mutex);
        standIn().held = false;
        standIn().released.notify_all();
    };

    void *handle = dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, dlerror());
    bool opened = true;
    if (plugin) {
        using Opens = bool (*)(const char *);
        const auto opens = reinterpret_cast<Opens>(dlsym(handle, "visacommPluginOpens"));
        QVERIFY(opens);
        opened = opens(resource.constData());
    } else {
        // Declared by the library's header, found in the loaded library.
        const auto openDefaultRM =
            reinterpret_cast<decltype(&viOpenDefaultRM)>(dlsym(handle, "viOpenDefaultRM"));
        const auto open = reinterpret_cast<decltype(&viOpen)>(dlsym(handle, "viOpen"));
        const auto close = reinterpret_cast<decltype(&viClose)>(dlsym(handle, "viClose"));
        QVERIFY(openDefaultRM && open && close);
        ViSession rm = VI_NULL;
        ViSession vi = VI_NULL;
        QCOMPARE(openDefaultRM(&rm), VI_SUCCESS);
        const ViStatus status = open(rm, resource.constData(), VI_NULL, 300, &vi);
        QCOMPARE(status, VI_ERROR_TMO);
        opened = status >= VI_SUCCESS;
        close(rm);
    }
    int asked = 0;
    {
        std::lock_guard<std::mutex> lock(standIn().mutex);
        asked = standIn().asked;
    }

    // Unloaded while the lookup still runs; let go only once the unload has
    // returned, or has had time to, so that a lookup left running would go
    // back into a library no longer there.
    std::atomic<bool> unloaded{false};
    int closed = -1;
    std::thread unloader([&] {
        closed = dlclose(handle);
        unloaded = true;
    });
    within(500, [&] { return unloaded.load(); });
    release();
    unloader.join();
    const bool threadsGone = within(PatienceMs, [&] { return threadCount() <= threadsBefore; });

    QVERIFY(!opened);
    QCOMPARE(asked, 1);
    QCOMPARE(closed, 0);
    QVERIFY2(!isMapped(library), "the library is still mapped after dlclose");
    QVERIFY2(threadsGone, "a thread of the library outlived it");
    std::lock_guard<std::mutex> lock(standIn().mutex);
    QCOMPARE(standIn().answered, 1);
}

QTEST_GUILESS_MAIN(tst_Unload)

#include "tst_unload.moc"
