// visaquery: sends each command to a serial instrument as one query and
// prints each reply. With no resource named, it asks a simulated
// instrument of its own.
#include <visaserialold.h>

#include "listresources.h"
#include "siminstrument.h"

#include <QtCore/QByteArray>
#include <QtCore/QStringList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const char Usage[] = "usage: visaquery [--baud N] [--timeout MS] [RESOURCE] [COMMAND...]\n"
                     "       visaquery --list   the serial resources found, none of them opened\n"
                     "  RESOURCE  a serial VISA resource, e.g. ASRL/dev/ttyUSB0::INSTR or ASRL1::INSTR;\n"
                     "            without one, a simulated instrument answers\n"
                     "  COMMAND   sent as one query each, a line feed added when missing;\n"
                     "            *IDN? when none is given\n";

int fail(int code, const QByteArray &message)
{
    std::fprintf(stderr, "visaquery: %s\n", message.constData());
    return code;
}

bool parseNumber(const char *text, unsigned long max, unsigned long &value)
{
    if (!text || *text < '0' || *text > '9')
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long parsed = std::strtoull(text, &end, 10);
    if (errno || *end || parsed > max)
        return false;
    value = static_cast<unsigned long>(parsed);
    return true;
}

bool looksLikeResource(const QString &argument)
{
    return argument.startsWith(QLatin1String("ASRL"), Qt::CaseInsensitive)
        || argument.contains(QLatin1String("::"));
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long baud = 9600;
    unsigned long timeout = 2000;
    QStringList positional;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "--help" || argument == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (argument == "--list")
            return listResources();
        if (argument == "--baud" || argument == "--timeout") {
            const bool isBaud = argument == "--baud";
            unsigned long value = 0;
            if (!parseNumber(i + 1 < argc ? argv[i + 1] : nullptr, isBaud ? INT_MAX : ULONG_MAX, value)
                || (isBaud && value == 0))
                return fail(2, argument + " needs a " + (isBaud ? "positive " : "") + "whole number (see --help)");
            (isBaud ? baud : timeout) = value;
            ++i;
        } else if (argument.startsWith("--")) {
            return fail(2, "unknown option " + argument + " (see --help)");
        } else {
            positional << QString::fromLocal8Bit(argument);
        }
    }

    SimulatedInstrument simulated;
    QString resource;
    if (!positional.isEmpty() && looksLikeResource(positional.first())) {
        resource = positional.takeFirst();
    } else {
        std::string error;
        if (!simulated.start(&error))
            return fail(1, "cannot start the simulated instrument: " + QByteArray::fromStdString(error));
        resource = QString::fromStdString(simulated.resourceName());
    }
    if (positional.isEmpty())
        positional << QStringLiteral("*IDN?");

    VISASerialOld instrument;
    instrument.setBaudrate(static_cast<int>(baud));
    instrument.setTimeout(timeout);
    if (!instrument.open(resource))
        return fail(1, "cannot open " + resource.toLocal8Bit());

    int status = 0;
    for (const QString &command : std::as_const(positional)) {
        QByteArray query = command.toLocal8Bit();
        if (!query.endsWith('\n'))
            query += '\n';
        QByteArray reply;
        const int received = instrument.readData(query, reply);
        if (received < 0) {
            status = fail(1, "no reply to " + command.toLocal8Bit() + " within " + QByteArray::number(qulonglong(timeout)) + " ms");
            break;
        }
        std::fwrite(reply.constData(), 1, static_cast<std::size_t>(reply.size()), stdout);
        if (!reply.endsWith('\n'))
            std::fputc('\n', stdout);
    }
    instrument.close();
    return status;
}
