// SPDX-License-Identifier: MIT
#ifndef VISACOMM_BENCH_CONTENDERS_H
#define VISACOMM_BENCH_CONTENDERS_H

#include "contender.h"

#include <memory>
#include <vector>

// Every contender built in, visacomm first; a new set each call, so each
// thread can have its own.
std::vector<std::unique_ptr<Contender>> makeContenders();

#endif
