// SPDX-License-Identifier: MIT
// Unloading the library while a name lookup it gave up on still runs: the
// unload does not wait for the lookup, the lookup's thread ends in code
// that is still there, and a library no lookup outlived is unmapped as
// before. The test itself answers the lookups of a reserved name (its
// getaddrinfo stands in for the system's, for the loaded library too) and
// holds them until it lets go; no lookup leaves the process.
#include "within.h"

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

// Opens the stand-in's name through the loaded library (directly, or
// through the plug-in's VISASerialOld, which gives the connection 2 s); the
// open fails either way.
ViStatus openThrough(void *handle, bool plugin, const QByteArray &resource)
{
    if (plugin) {
        using Opens = bool (*)(const char *);
        const auto opens = reinterpret_cast<Opens>(dlsym(handle, "visacommPluginOpens"));
        if (!opens)
            return VI_ERROR_SYSTEM_ERROR;
        return opens(resource.constData()) ? VI_SUCCESS : VI_ERROR_RSRC_NFOUND;
    }
    // Declared by the library's header, found in the loaded library.
    const auto openDefaultRM = reinterpret_cast<decltype(&viOpenDefaultRM)>(dlsym(handle, "viOpenDefaultRM"));
    const auto open = reinterpret_cast<decltype(&viOpen)>(dlsym(handle, "viOpen"));
    const auto close = reinterpret_cast<decltype(&viClose)>(dlsym(handle, "viClose"));
    if (!openDefaultRM || !open || !close)
        return VI_ERROR_SYSTEM_ERROR;
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    if (openDefaultRM(&rm) != VI_SUCCESS)
        return VI_ERROR_SYSTEM_ERROR;
    const ViStatus status = open(rm, resource.constData(), VI_NULL, 300, &vi);
    close(rm);
    return status;
}

const QByteArray Resource = "TCPIP::" + QByteArray(HostName) + "::5025::SOCKET";

void hold(bool held)
{
    std::lock_guard<std::mutex> lock(standIn().mutex);
    standIn().held = held;
    if (held)
        standIn().asked = standIn().answered = 0;
    standIn().released.notify_all();
}

int asked()
{
    std::lock_guard<std::mutex> lock(standIn().mutex);
    return standIn().asked;
}

int answered()
{
    std::lock_guard<std::mutex> lock(standIn().mutex);
    return standIn().answered;
}

class tst_Unload : public QObject
{
    Q_OBJECT

private slots:
    // First: once a lookup is given up on, the library that ran it stays.
    void unloadWithNoLookupLeftUnmaps_data();
    void unloadWithNoLookupLeftUnmaps();
    void unloadDuringALookupLeavesNoThread_data();
    void unloadDuringALookupLeavesNoThread();
};

void tst_Unload::unloadWithNoLookupLeftUnmaps_data()
{
    QTest::addColumn<QByteArray>("library");
    QTest::addColumn<bool>("plugin");
    QTest::addColumn<QByteArray>("layer");
    QTest::newRow("libvisacomm-visa")
        << QByteArray(VISA_LIBRARY_PATH) << false << QByteArray(VISA_LIBRARY_PATH);
    QTest::newRow("libvisacomm through a plug-in")
        << QByteArray(PLUGIN_PATH) << true << QByteArray(VISACOMM_LIBRARY_PATH);
}

// The lookup answers at once, so no thread is left when the library goes.
void tst_Unload::unloadWithNoLookupLeftUnmaps()
{
    QFETCH(QByteArray, library);
    QFETCH(bool, plugin);
    QFETCH(QByteArray, layer);
    hold(true);
    hold(false);

    void *handle = dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, dlerror());
    const ViStatus status = openThrough(handle, plugin, Resource);
    const int closed = dlclose(handle);

    QCOMPARE(status, VI_ERROR_RSRC_NFOUND);
    QCOMPARE(asked(), 1);
    QCOMPARE(answered(), 1);
    QCOMPARE(closed, 0);
    QVERIFY2(!isMapped(library), "the library is still mapped after dlclose");
    QVERIFY2(!isMapped(layer), "the layer is still mapped after dlclose");
}

void tst_Unload::unloadDuringALookupLeavesNoThread_data()
{
    unloadWithNoLookupLeftUnmaps_data();
}

// Unloaded while the lookup still runs: the unload does not wait for it,
// and the object whose code the lookup's thread runs stays mapped for good,
// so the thread ends there once let go, and nothing is left running.
void tst_Unload::unloadDuringALookupLeavesNoThread()
{
    QFETCH(QByteArray, library);
    QFETCH(bool, plugin);
    QFETCH(QByteArray, layer);
    const int threadsBefore = threadCount();
    hold(true);

    void *handle = dlopen(library.constData(), RTLD_NOW | RTLD_LOCAL);
    QVERIFY2(handle, dlerror());
    const ViStatus status = openThrough(handle, plugin, Resource);
    const int lookups = asked();

    std::atomic<bool> unloaded{false};
    int closed = -1;
    std::thread unloader([&] {
        closed = dlclose(handle);
        unloaded = true;
    });
    const bool unloadedWhileHeld = within(PatienceMs, [&] { return unloaded.load(); });
    const int answeredWhileHeld = answered();
    hold(false);
    unloader.join();
    const bool threadsGone = within(PatienceMs, [&] { return threadCount() <= threadsBefore; });

    QCOMPARE(status, plugin ? VI_ERROR_RSRC_NFOUND : VI_ERROR_TMO);
    QCOMPARE(lookups, 1);
    QVERIFY2(unloadedWhileHeld, "the unload waited for the lookup");
    QCOMPARE(answeredWhileHeld, 0);
    QCOMPARE(closed, 0);
    if (plugin)
        QVERIFY2(!isMapped(library), "the plug-in, which runs no lookup, is still mapped after dlclose");
    QVERIFY2(isMapped(layer), "the code a lookup left running was unmapped");
    QVERIFY2(threadsGone, "the lookup's thread never ended");
    QCOMPARE(answered(), 1);
}

QTEST_GUILESS_MAIN(tst_Unload)

#include "tst_unload.moc"
