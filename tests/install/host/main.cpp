// SPDX-License-Identifier: MIT
// A host built against the installed package: opens the instrument named
// on the command line, asks for its identification and prints it. With
// --runtime it prints the Qt it runs on and the Qt and visacomm libraries
// mapped into it instead, so a test can see that it loaded the right ones.
#include <visaserialold.h>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

namespace {

int printRuntime()
{
    VISASerialOld serial; // the library must be loaded, not only linked
    std::printf("qt %s\n", qVersion());
    std::set<std::string> libraries;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        const std::string name = path.substr(path.rfind('/') + 1);
        if (name.rfind("libQt", 0) == 0 || name.rfind("libvisacomm", 0) == 0)
            libraries.insert(name);
    }
    for (const std::string &name : libraries)
        std::printf("mapped %s\n", name.c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: host RESOURCE | host --runtime\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--runtime") == 0)
        return printRuntime();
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
