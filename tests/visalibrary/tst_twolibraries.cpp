// SPDX-License-Identifier: MIT
// The Qt library (its own VISA layer linked in, hidden) and the standalone
// VISA library in one process, the way a host that mixes them loads them:
// each keeps its own sessions and handles, and the two still respect each
// other's hold on a port.
#include "siminstrument.h"

#include <visa.h>
#include <visaserialold.h>

#include <QtTest>

#include <dlfcn.h>

namespace {

// The standalone library's functions, looked up as pyvisa does, so that
// nothing else linked into this test can stand in for them.
struct VisaLibrary
{
    void *handle = nullptr;
    decltype(&viOpenDefaultRM) openDefaultRM = nullptr;
    decltype(&viOpen) open = nullptr;
    decltype(&viClose) close = nullptr;
    decltype(&viWrite) write = nullptr;
    decltype(&viRead) read = nullptr;

    bool load()
    {
        handle = ::dlopen(VISACOMM_VISA_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return false;
        openDefaultRM = reinterpret_cast<decltype(openDefaultRM)>(::dlsym(handle, "viOpenDefaultRM"));
        open = reinterpret_cast<decltype(open)>(::dlsym(handle, "viOpen"));
        close = reinterpret_cast<decltype(close)>(::dlsym(handle, "viClose"));
        write = reinterpret_cast<decltype(write)>(::dlsym(handle, "viWrite"));
        read = reinterpret_cast<decltype(read)>(::dlsym(handle, "viRead"));
        return openDefaultRM && open && close && write && read;
    }

    QByteArray query(ViSession vi, const QByteArray &command)
    {
        ViUInt32 count = 0;
        if (write(vi, reinterpret_cast<ViConstBuf>(command.constData()), ViUInt32(command.size()), &count)
            != VI_SUCCESS)
            return "write failed";
        char reply[256];
        if (read(vi, reinterpret_cast<ViPBuf>(reply), sizeof reply, &count) != VI_SUCCESS)
            return "read failed";
        return QByteArray(reply, int(count));
    }
};

} // namespace

class tst_TwoLibraries : public QObject
{
    Q_OBJECT

private slots:
    void bothInOneProcess();
};

void tst_TwoLibraries::bothInOneProcess()
{
    SimulatedInstrument forQt;
    SimulatedInstrument forC;
    QVERIFY(forQt.start());
    QVERIFY(forC.start());
    VisaLibrary visa;
    QVERIFY2(visa.load(), ::dlerror());

    VISASerialOld meter;
    QVERIFY(meter.open(QString::fromStdString(forQt.resourceName())));
    ViSession rm = VI_NULL;
    ViSession vi = VI_NULL;
    QCOMPARE(visa.openDefaultRM(&rm), VI_SUCCESS);
    QCOMPARE(visa.open(rm, forC.resourceName().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);

    for (int round = 0; round < 20; ++round) {
        const QByteArray text = "round " + QByteArray::number(round);
        QByteArray reply;
        QCOMPARE(meter.readData("ECHO qt " + text + "\n", reply), int(text.size()) + 4);
        QCOMPARE(reply, "qt " + text + "\n");
        QCOMPARE(visa.query(vi, "ECHO c " + text + "\n"), "c " + text + "\n");
    }

    // The port the Qt object holds is busy for the other library too.
    ViSession second = VI_NULL;
    QCOMPARE(visa.open(rm, forQt.resourceName().c_str(), VI_NULL, 0, &second), VI_ERROR_RSRC_BUSY);

    // Each library numbers its own handles: closing the standalone
    // library's manager (and its session) leaves the Qt object's alone.
    QCOMPARE(visa.close(rm), VI_SUCCESS);
    QByteArray reply;
    QVERIFY(meter.readData("*IDN?\n", reply) > 0);
    QCOMPARE(reply, QByteArray("VISACOMM,SIMULATED INSTRUMENT,0,1.0\n"));
    meter.close();

    // And the port the standalone library let go is free again.
    QCOMPARE(visa.openDefaultRM(&rm), VI_SUCCESS);
    QCOMPARE(visa.open(rm, forC.resourceName().c_str(), VI_NULL, 0, &vi), VI_SUCCESS);
    QCOMPARE(visa.query(vi, "*IDN?\n"), QByteArray("VISACOMM,SIMULATED INSTRUMENT,0,1.0\n"));
    QCOMPARE(visa.close(rm), VI_SUCCESS);
    // Not unloaded: like any VISA, the library keeps its session table for
    // the life of the process.
}

QTEST_APPLESS_MAIN(tst_TwoLibraries)
#include "tst_twolibraries.moc"
