// SPDX-License-Identifier: MIT
#ifndef VISAQUERY_LISTRESOURCES_H
#define VISAQUERY_LISTRESOURCES_H

// Prints every resource viFindRsrc finds for ?*::INSTR, one a line;
// returns the exit status.
int listResources();

#endif
