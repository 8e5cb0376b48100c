// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_VISACALLS_H
#define VISACOMM_TESTS_VISACALLS_H

#include <visa.h>

#include <QByteArray>
#include <QElapsedTimer>
#include <QThread>

// The VISA calls the layer's tests make, with QByteArray in and out.
namespace visacalls {

inline ViStatus send(ViSession vi, const QByteArray &bytes, ViUInt32 *sent = nullptr)
{
    ViUInt32 count = 0;
    const ViStatus status =
        viWrite(vi, reinterpret_cast<ViConstBuf>(bytes.constData()), ViUInt32(bytes.size()), &count);
    if (sent)
        *sent = count;
    return status;
}

struct Received
{
    ViStatus status;
    QByteArray bytes;
};

inline Received receive(ViSession vi, ViUInt32 count)
{
    QByteArray buffer(int(count), '\0');
    ViUInt32 stored = 0xDEAD;
    const ViStatus status = viRead(vi, reinterpret_cast<ViPBuf>(buffer.data()), count, &stored);
    return {status, buffer.left(int(stored))};
}

// An attribute's value, or a value no attribute takes when the get fails.
inline ViUInt32 attribute32(ViSession vi, ViAttr attribute)
{
    ViUInt32 value = 0;
    return viGetAttribute(vi, attribute, &value) == VI_SUCCESS ? value : 0xDEADBEEF;
}

inline ViUInt16 attribute16(ViSession vi, ViAttr attribute)
{
    ViUInt16 value = 0;
    return viGetAttribute(vi, attribute, &value) == VI_SUCCESS ? value : 0xBEEF;
}

// A text attribute, or "(failed)".
inline QByteArray textAttribute(ViSession vi, ViAttr attribute)
{
    ViChar text[256] = "";
    if (viGetAttribute(vi, attribute, text) != VI_SUCCESS)
        return "(failed)";
    return QByteArray(text);
}

inline QByteArray statusText(ViObject vi, ViStatus status)
{
    ViChar text[256];
    viStatusDesc(vi, status, text);
    return QByteArray(text);
}

// Waits, as long as a busy machine may need, until count bytes wait on vi.
inline bool waitForPending(ViSession vi, ViUInt32 count, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        ViUInt32 waiting = 0;
        if (viGetAttribute(vi, VI_ATTR_ASRL_AVAIL_NUM, &waiting) == VI_SUCCESS && waiting >= count)
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(1);
    }
}

} // namespace visacalls

#endif
