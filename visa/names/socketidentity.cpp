// SPDX-License-Identifier: MIT
#include "socketidentity.h"

#ifdef _WIN32
#include <winsock2.h>

#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace visacomm::visa {

namespace {

// An address's one written form; false for a host that is not an address.
bool normalAddress(const std::string &host, std::string &written)
{
    char text[INET6_ADDRSTRLEN];
    in_addr v4;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        written = inet_ntop(AF_INET, &v4, text, sizeof text);
        return true;
    }
    const std::size_t zone = host.find('%');
    in6_addr v6;
    if (inet_pton(AF_INET6, host.substr(0, zone).c_str(), &v6) == 1) {
        written = "[" + std::string(inet_ntop(AF_INET6, &v6, text, sizeof text))
            + (zone == std::string::npos ? std::string() : host.substr(zone)) + "]";
        return true;
    }
    return false;
}

std::string lowerCase(std::string text)
{
    for (char &c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// A host as the system sees it: a name without case, an address by its value.
std::string hostIdentity(const std::string &given)
{
    std::string host;
    return normalAddress(given, host) ? host : lowerCase(given);
}

} // namespace

std::string socketIdentity(const SocketResource &resource)
{
    return "TCPIP" + std::to_string(resource.board) + "::" + hostIdentity(resource.host)
        + "::" + std::to_string(resource.port) + "::SOCKET";
}

std::string lanInstrumentIdentity(const LanInstrumentResource &resource)
{
    return "TCPIP" + std::to_string(resource.board) + "::" + hostIdentity(resource.host)
        + "::" + lowerCase(resource.deviceName) + "::INSTR";
}

} // namespace visacomm::visa
