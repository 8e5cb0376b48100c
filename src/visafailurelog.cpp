// SPDX-License-Identifier: MIT
#include "visafailurelog.h"

#include <QtCore/QString>

// Turns a failed VISA call into one informational log line. The category's threshold is warning,
// so nothing is written until a host enables info.
Q_LOGGING_CATEGORY(lcVisaComm, "visacomm", QtWarningMsg)

void logVisaFailure(const char *call, ViSession session, ViStatus status, const QString *resourceName)
{
    if (!lcVisaComm().isInfoEnabled())
        return;
    // VISA fills at most 256 characters of each.
    ViChar text[256] = "";
    viStatusDesc(session, status, text);
    QString resource;
    if (resourceName) {
        resource = *resourceName;
    } else {
        ViChar name[256] = "";
        if (session != VI_NULL && viGetAttribute(session, VI_ATTR_RSRC_NAME, name) >= VI_SUCCESS)
            resource = QString::fromLatin1(name);
    }
    // A name that is empty or could not be read falls back to the handle in hexadecimal: session
    // 26 is logged as session 0x1a.
    if (resource.isEmpty())
        resource = session == VI_NULL ? QStringLiteral("no session")
                                      : QStringLiteral("session 0x%1").arg(session, 0, 16);
    qCInfo(lcVisaComm, "%s on %s failed: %s", call, qPrintable(resource), text);
}
