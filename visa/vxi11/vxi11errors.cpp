// SPDX-License-Identifier: MIT
#include "vxi11errors.h"

namespace visacomm::visa {

Vxi11Error vxi11Error(std::int32_t code)
{
    switch (code) {
    case 0: return {VI_SUCCESS, "no error"};
    // Given for a device name the instrument cannot take apart.
    case 1: return {VI_ERROR_INV_RSRC_NAME, "syntax error"};
    case 3: return {VI_ERROR_RSRC_NFOUND, "device not accessible"};
    // The instrument no longer knows the link: nothing more goes over it.
    case 4: return {VI_ERROR_CONN_LOST, "invalid link identifier"};
    case 5: return {VI_ERROR_INV_PARAMETER, "parameter error"};
    case 6: return {VI_ERROR_IO, "channel not established"};
    case 8: return {VI_ERROR_NSUP_OPER, "operation not supported"};
    // The instrument's resources, not this process's.
    case 9: return {VI_ERROR_RSRC_BUSY, "out of resources"};
    case 11: return {VI_ERROR_RSRC_LOCKED, "device locked by another link"};
    case 12: return {VI_ERROR_SESN_NLOCKED, "no lock held by this link"};
    case 15: return {VI_ERROR_TMO, "I/O timeout"};
    case 17: return {VI_ERROR_IO, "I/O error"};
    // An address behind a gateway that is not there.
    case 21: return {VI_ERROR_RSRC_NFOUND, "invalid address"};
    case 23: return {VI_ERROR_ABORT, "abort"};
    case 29: return {VI_ERROR_IO, "channel already established"};
    default: return {VI_ERROR_IO, "unknown error"};
    }
}

} // namespace visacomm::visa
