// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TEST_SETRATE_H
#define VISACOMM_TEST_SETRATE_H

// Puts any rate, standard or not, on a terminal through termios2, leaving
// every other setting as it is; false where the system has no such call.
bool setRateThroughTermios2(int fd, unsigned long baud);

#endif
