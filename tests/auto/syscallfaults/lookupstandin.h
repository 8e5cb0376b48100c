// SPDX-License-Identifier: MIT
#ifndef VISACOMM_TEST_LOOKUPSTANDIN_H
#define VISACOMM_TEST_LOOKUPSTANDIN_H

#include <vector>

// Answers the name lookups of one reserved host name in place of the name
// services, for every thread of the process: the layer's lookup thread as
// much as the test's. The name is under the reserved .invalid domain, so
// nothing real could answer it, and no lookup of it leaves the process.
//
// It answers the loopback address at the ports the test gives, in their
// order, and, while held, keeps the lookup waiting until released.
namespace lookupstandin {

constexpr const char *HostName = "instrument.invalid";

// The ports of 127.0.0.1 the next lookups answer (none: the name is not found).
void answer(const std::vector<unsigned short> &ports);
// Lookups that begin from now on wait until release().
void hold();
void release();
// Lookups asked for and answered so far, and how many of their lists are
// not freed yet.
int asked();
int answered();
int unfreed();
// Released, answering nothing, counts at zero.
void reset();

// For the wrappers: whether the call is one the stand-in answers, its answer
// (a getaddrinfo result code), and a list being freed.
bool serves(const char *node, const void *hints);
int lookUp(const void *hints, void **found);
void freeing(const void *list);

} // namespace lookupstandin

#endif
