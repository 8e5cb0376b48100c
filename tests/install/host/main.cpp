// A host built against the installed package: opens the instrument named
// on the command line, asks for its identification and prints it.
#include <visaserialold.h>

#include <QByteArray>
#include <QString>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: host RESOURCE\n");
        return 2;
    }
    VISASerialOld serial;
    serial.setBaudrate(115200);
    serial.setTimeout(1000);
    if (!serial.open(QString::fromLocal8Bit(argv[1])))
        return 1;
    QByteArray reply;
    const int received = serial.readData("*IDN?\n", reply);
    serial.close();
    if (received <= 0)
        return 1;
    std::fwrite(reply.constData(), 1, static_cast<std::size_t>(reply.size()), stdout);
    return 0;
}
