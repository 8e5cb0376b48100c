// SPDX-License-Identifier: MIT
// visaquery: sends each command to a serial instrument as one query and
// prints each reply whole, up to its line feed. With no resource named, it
// asks a simulated instrument of its own (where one can run: not on
// Windows, which has no pseudo-terminals).
#include <visaserialold.h>

#include "listresources.h"
#ifdef VISAQUERY_SIMULATOR
#include "siminstrument.h"
#endif

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QString>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

const char Usage[] = "usage: visaquery [--baud N] [--timeout MS] [RESOURCE] [COMMAND...]\n"
                     "       visaquery --list   the serial resources found, none of them opened\n"
#ifdef VISAQUERY_SIMULATOR
                     "  RESOURCE  a serial VISA resource, e.g. ASRL/dev/ttyUSB0::INSTR or ASRL1::INSTR,\n"
                     "            or a raw socket, TCPIP::HOST::PORT::SOCKET;\n"
                     "            without one, a simulated instrument answers\n"
#else
                     "  RESOURCE  a serial VISA resource, e.g. ASRL1::INSTR (COM1)\n"
#endif
                     "  COMMAND   sent byte for byte as one query each, a line feed added when\n"
                     "            missing; *IDN? when none is given. Each reply is printed\n"
                     "            whole, up to its line feed, however long\n"
                     "exit status: 0 done, 1 the port did not open or a query failed,\n"
                     "             2 bad arguments\n";

int fail(int code, const QByteArray &message)
{
    std::fprintf(stderr, "visaquery: %s\n", message.constData());
    return code;
}

// The library logs each failed VISA call through its "visacomm" category,
// with the status's name and text and the system's reason; visaquery
// keeps the last of them to say why it failed. They are printed as well
// when the user asked for logging.
QByteArray lastVisaFailure;
QByteArray lastVisaCall; // the function that failed last, e.g. viWrite
QtMessageHandler defaultHandler = nullptr;

void keepVisaFailures(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && qstrcmp(context.category, "visacomm") == 0) {
        // "viOpen on NAME failed: VI_ERROR_... (text): reason"
        const int at = message.indexOf(QLatin1String(" failed: VI_"));
        lastVisaFailure = at < 0 ? message.toLocal8Bit() : message.mid(at + 9).toLocal8Bit();
        lastVisaCall = at < 0 ? QByteArray() : message.left(message.indexOf(QLatin1Char(' '))).toLatin1();
        if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            return;
    }
    defaultHandler(type, context, message);
}

void listenToVisaFailures()
{
    QLoggingCategory::setFilterRules(QStringLiteral("visacomm.info=true"));
    defaultHandler = qInstallMessageHandler(keepVisaFailures);
}

enum class Failure { SimulatorDidNotStart, OpenFailed, NotSent, NoReply, ReplyBrokeOff };

bool lineWasLost(const QByteArray &visaFailure)
{
    return visaFailure.startsWith("VI_ERROR_IO ") || visaFailure.startsWith("VI_ERROR_CONN_LOST ");
}

// A socket's far end that closed or reset the connection (ser2net with
// its port taken says why first, as data, and closes; what is sent after
// the close is answered with a reset).
bool serverClosed(const QByteArray &visaFailure)
{
    return visaFailure.startsWith("VI_ERROR_CONN_LOST ")
        && (visaFailure.contains("closed the connection") || visaFailure.contains("reset the connection"));
}

// Every message for a failure to reach the instrument, in one place.
QByteArray failureMessage(Failure failure, const QByteArray &subject, unsigned long timeout = 0)
{
    const QByteArray why = lastVisaFailure.isEmpty() ? QByteArray() : ": " + lastVisaFailure;
    const QByteArray within = " within " + QByteArray::number(qulonglong(timeout)) + " ms";
    switch (failure) {
    case Failure::SimulatorDidNotStart: return "cannot start the simulated instrument: " + subject;
    case Failure::OpenFailed: return "cannot open " + subject + why;
    case Failure::NotSent:
        if (serverClosed(lastVisaFailure))
            return "the server closed the connection before " + subject + " was sent" + why;
        return "cannot send " + subject + why;
    case Failure::NoReply:
        if (serverClosed(lastVisaFailure))
            return "the server closed the connection before the reply to " + subject + why;
        if (lineWasLost(lastVisaFailure))
            return "the line was lost before the reply to " + subject + why;
        if (lastVisaFailure.startsWith("VI_ERROR_TMO "))
            return "no reply to " + subject + within;
        return "no reply to " + subject + why;
    case Failure::ReplyBrokeOff:
        if (serverClosed(lastVisaFailure))
            return "the server closed the connection in the middle of the reply to " + subject + why;
        if (lineWasLost(lastVisaFailure))
            return "the line was lost in the middle of the reply to " + subject + why;
        return "the reply to " + subject + " broke off: no line feed" + within;
    }
    return subject;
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

bool looksLikeResource(const QByteArray &argument)
{
    return argument.left(4).toUpper() == "ASRL" || argument.contains("::");
}

void print(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
}

// A reply ends at its line feed: readData stops at 255 bytes, so a longer
// reply is read on until the line feed comes, lest its rest be taken for
// the next command's reply. The built-in layer ends each read there. Each
// piece is printed as it comes, so no reply is held whole in memory; what
// came before a failure (the object keeps it for its next read) is
// printed too. False when the reply fails; printed tells how much of it
// came, sent whether the query went out.
bool printReply(VISASerialOld &instrument, const QByteArray &query, qint64 &printed, bool &sent)
{
    QByteArray piece;
    int received = instrument.readData(query, piece);
    printed = 0;
    sent = !(received < 0 && lastVisaCall == "viWrite");
    if (!sent) {
        // A server that closed the connection may have said why first (ser2net:
        // "Port already in use"): what it sent is printed as it came.
        if (serverClosed(lastVisaFailure)) {
            while (instrument.read(piece, 65536) > 0)
                print(piece);
            print(instrument.pendingData());
        }
        return false;
    }
    while (received > 0) {
        print(piece);
        printed += received;
        if (piece.endsWith('\n'))
            return true;
        received = instrument.read(piece, 65536);
    }
    if (received < 0) {
        const QByteArray beforeTheFailure = instrument.pendingData();
        print(beforeTheFailure);
        printed += beforeTheFailure.size();
        // A VISA whose socket reads end only at the count or the time-out
        // (the standard's default, where the class could not turn the
        // termination character on): a whole line that came before the
        // time-out is the reply, taken out so the next command's read
        // starts clean.
        if (beforeTheFailure.endsWith('\n')) {
            instrument.read(piece, static_cast<unsigned long>(beforeTheFailure.size()));
            return true;
        }
    }
    // A reply that came to an end without a line feed still gets one.
    if (received == 0 || printed > 0)
        std::fputc('\n', stdout);
    return received == 0;
}

} // namespace

int main(int argc, char **argv)
{
    unsigned long baud = 9600;
    unsigned long timeout = 2000;
    // Commands go out byte for byte as given, whatever their encoding.
    QList<QByteArray> positional;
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
                return fail(
                    2, argument + " needs a " + (isBaud ? "positive " : "") + "whole number (see --help)");
            (isBaud ? baud : timeout) = value;
            ++i;
        } else if (argument.startsWith("--")) {
            return fail(2, "unknown option " + argument + " (see --help)");
        } else {
            positional << argument;
        }
    }

    listenToVisaFailures();
#ifdef VISAQUERY_SIMULATOR
    SimulatedInstrument simulated;
#endif
    QByteArray resource;
    if (!positional.isEmpty() && looksLikeResource(positional.first())) {
        resource = positional.takeFirst();
    } else {
#ifdef VISAQUERY_SIMULATOR
        std::string error;
        if (!simulated.start(&error))
            return fail(1, failureMessage(Failure::SimulatorDidNotStart, QByteArray::fromStdString(error)));
        resource = QByteArray::fromStdString(simulated.resourceName());
#else
        return fail(2, "name a resource, e.g. ASRL1::INSTR for COM1 (see --help)");
#endif
    }
    if (positional.isEmpty())
        positional << QByteArray("*IDN?");

    VISASerialOld instrument;
    instrument.setBaudrate(static_cast<int>(baud));
    instrument.setTimeout(timeout);
    // The library hands the name to VISA as Latin-1, so Latin-1 here keeps
    // its bytes as they were.
    if (!instrument.open(QString::fromLatin1(resource)))
        return fail(1, failureMessage(Failure::OpenFailed, resource));

    int status = 0;
    for (const QByteArray &command : std::as_const(positional)) {
        QByteArray query = command;
        if (!query.endsWith('\n'))
            query += '\n';
        qint64 printed = 0;
        bool sent = true;
        if (!printReply(instrument, query, printed, sent)) {
            const Failure failure = !sent ? Failure::NotSent
                : printed > 0             ? Failure::ReplyBrokeOff
                                          : Failure::NoReply;
            status = fail(1, failureMessage(failure, command, timeout));
            break;
        }
    }
    instrument.close();
    return status;
}
