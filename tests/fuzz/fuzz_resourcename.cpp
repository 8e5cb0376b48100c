// SPDX-License-Identifier: MIT
// Arbitrary bytes as a resource name: the parsers never crash, every
// serial name accepted leads to the device that the name itself spells
// out, and every socket name accepted has a canonical form that parses to
// the same host and port; a LAN instrument name likewise.
#include "resourcename.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string upper(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Worked out apart from the parser: the device an accepted name names.
void expectDevice(const std::string &name, const std::string &path)
{
    const std::string upperName = upper(name);
    if (upperName.compare(0, 4, "ASRL") != 0)
        std::abort();
    std::string board = name.substr(4);
    const bool hasClass =
        upperName.size() >= 11 && upperName.compare(upperName.size() - 7, 7, "::INSTR") == 0;
    if (hasClass)
        board.resize(board.size() - 7);
    // The class follows the last ::, so only a path with its class may hold one.
    if (board.empty() || (board.find("::") != std::string::npos && (!hasClass || board[0] != '/')))
        std::abort();
    if (board[0] == '/') {
        if (path != board)
            std::abort();
        return;
    }
    unsigned long long number = 0;
    for (char c : board) {
        if (c < '0' || c > '9')
            std::abort();
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || path != "/dev/ttyS" + std::to_string(number - 1))
        std::abort();
}

// A socket name's canonical form is itself, and the same resource.
void expectSameSocket(const visacomm::visa::SocketResource &resource)
{
    visacomm::visa::SocketResource again;
    if (visacomm::visa::parseSocketResource(resource.canonicalName.c_str(), again) != VI_SUCCESS
        || again.host != resource.host || again.port != resource.port || again.board != resource.board
        || again.canonicalName != resource.canonicalName || resource.port == 0 || resource.host.empty())
        std::abort();
}

// A LAN instrument's canonical form is itself, and the same instrument.
void expectSameInstrument(const visacomm::visa::LanInstrumentResource &resource)
{
    visacomm::visa::LanInstrumentResource again;
    if (visacomm::visa::parseLanInstrument(resource.canonicalName.c_str(), again) != VI_SUCCESS
        || again.host != resource.host || again.deviceName != resource.deviceName
        || again.board != resource.board || again.hislip != resource.hislip
        || again.canonicalName != resource.canonicalName || resource.host.empty()
        || resource.deviceName.empty())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // viOpen takes a C string: it ends at the first NUL.
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string name(bytes.c_str());
    std::string path;
    const ViStatus status = visacomm::visa::parseSerialResourceName(name.c_str(), path);
    if (status == VI_SUCCESS)
        expectDevice(name, path);
    else if (status != VI_ERROR_INV_RSRC_NAME && status != VI_ERROR_RSRC_NFOUND)
        std::abort();
    visacomm::visa::SocketResource socket;
    const ViStatus socketStatus = visacomm::visa::parseSocketResource(name.c_str(), socket);
    if (socketStatus == VI_SUCCESS)
        expectSameSocket(socket);
    else if (socketStatus != VI_ERROR_INV_RSRC_NAME)
        std::abort();
    visacomm::visa::LanInstrumentResource instrument;
    const ViStatus instrumentStatus = visacomm::visa::parseLanInstrument(name.c_str(), instrument);
    if (instrumentStatus == VI_SUCCESS)
        expectSameInstrument(instrument);
    else if (instrumentStatus != VI_ERROR_INV_RSRC_NAME)
        std::abort();
    return 0;
}
