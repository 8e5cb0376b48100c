// SPDX-License-Identifier: MIT
#ifndef VISACOMM_SIMINSTRUMENT_LINESPEED_H
#define VISACOMM_SIMINSTRUMENT_LINESPEED_H

// The output baud rate a terminal holds, read by the simulator itself so
// that it checks the serial layer instead of repeating it. 0 when the
// terminal cannot tell.
unsigned long terminalBaudRate(int fd);

#endif
