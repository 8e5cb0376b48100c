// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TESTS_LINESPEEDS_H
#define VISACOMM_TESTS_LINESPEEDS_H

// The input and output rates a terminal holds, in baud, as the kernel
// reports them; false where it cannot say.
bool lineSpeeds(int fd, unsigned &input, unsigned &output);

#endif
