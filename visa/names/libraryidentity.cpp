// SPDX-License-Identifier: MIT
#include "libraryidentity.h"

#include <cstring>

namespace visacomm::visa {

namespace {

constexpr const char *ManufacturerName = "visacomm";
// VXI manufacturer ids are assigned; this one is the top of the range,
// where no registered vendor sits.
constexpr ViUInt16 ManufacturerId = 0x3FFF;
// VISA's version layout: major in bits 20-31, minor in 8-19, sub-minor 0-7.
constexpr ViVersion ImplementationVersion = 0x00100000; // 1.0.0

} // namespace

ViStatus getLibraryAttribute(ViAttr attribute, void *value)
{
    switch (attribute) {
    case VI_ATTR_RSRC_MANF_NAME:
        std::memcpy(value, ManufacturerName, std::strlen(ManufacturerName) + 1);
        return VI_SUCCESS;
    case VI_ATTR_RSRC_MANF_ID: std::memcpy(value, &ManufacturerId, sizeof ManufacturerId); return VI_SUCCESS;
    case VI_ATTR_RSRC_IMPL_VERSION:
        std::memcpy(value, &ImplementationVersion, sizeof ImplementationVersion);
        return VI_SUCCESS;
    case VI_ATTR_RSRC_SPEC_VERSION: {
        const ViVersion version = VI_SPEC_VERSION;
        std::memcpy(value, &version, sizeof version);
        return VI_SUCCESS;
    }
    default: return VI_ERROR_NSUP_ATTR;
    }
}

} // namespace visacomm::visa
