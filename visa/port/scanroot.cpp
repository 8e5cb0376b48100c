// SPDX-License-Identifier: MIT
// Where the port scan looks, for every system's scan alike.
#include "portscan.h"

namespace visacomm::visa {

namespace {

std::string &scanRoot()
{
    // Made on first use: loading the library runs no code of ours.
    static std::string *root = new std::string("/");
    return *root;
}

} // namespace

const std::string &serialScanRoot()
{
    return scanRoot();
}

void setSerialScanRoot(const std::string &root)
{
    scanRoot() = root;
}

} // namespace visacomm::visa
