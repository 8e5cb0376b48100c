// SPDX-License-Identifier: MIT
// The outer project's own program, linked to visacomm built beside it.
#include <visaserialold.h>

int main()
{
    VISASerialOld serial;
    return serial.open(QStringLiteral("ASRL/nonexistent::INSTR")) ? 1 : 0;
}
