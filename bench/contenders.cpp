// SPDX-License-Identifier: MIT
#include "contenders.h"

#include "librarycontender.h"
#include "rawcontender.h"
#ifdef VISACOMM_BENCH_QSERIALPORT
#include "qserialportcontender.h"
#endif

// Builds the contenders in an order that callers index by: measurements divide entry 0 by the
// others, and the open and close section takes entry 1 as the raw loop, so additions go last.
std::vector<std::unique_ptr<Contender>> makeContenders()
{
    std::vector<std::unique_ptr<Contender>> contenders;
    contenders.emplace_back(new LibraryContender);
    contenders.emplace_back(new RawContender);
#ifdef VISACOMM_BENCH_QSERIALPORT
    contenders.emplace_back(new QSerialPortContender);
#endif
    return contenders;
}
