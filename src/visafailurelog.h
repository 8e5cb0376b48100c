// SPDX-License-Identifier: MIT
#ifndef VISAFAILURELOG_H
#define VISAFAILURELOG_H

#include <visa.h>

#include <QtCore/QLoggingCategory>

class QString;

// The classes' failed VISA calls, off by default; a host turns them on the
// usual Qt way, e.g. QT_LOGGING_RULES="visacomm.info=true".
Q_DECLARE_LOGGING_CATEGORY(lcVisaComm)

// Logs that call failed with status: the call, the resource (resourceName,
// or the name VISA holds for session) and the status with VISA's text for
// it. Costs nothing but the category check when logging is off.
void logVisaFailure(const char *call, ViSession session, ViStatus status,
                    const QString *resourceName = nullptr);

#endif
