// SPDX-License-Identifier: MIT
// A plug-in that uses the library, as a host's plug-in would: loaded and
// unloaded by the test, it takes libvisacomm in and out with it.
#include <visaserialold.h>

#include <QString>

extern "C" Q_DECL_EXPORT bool visacommPluginOpens(const char *resourceName)
{
    VISASerialOld instrument;
    if (!instrument.open(QString::fromLatin1(resourceName)))
        return false;
    instrument.close();
    return true;
}
