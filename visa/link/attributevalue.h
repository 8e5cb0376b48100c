// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_ATTRIBUTEVALUE_H
#define VISACOMM_VISA_ATTRIBUTEVALUE_H

#include <visa.h>

#include <cstddef>
#include <cstring>

namespace visacomm::visa {

// VISA's text attributes fill a caller's buffer of 256 characters.
constexpr std::size_t TextAttributeSize = 256;

inline bool fitsUInt16(ViAttrState value)
{
    return value <= 0xFFFF;
}

// Templated so that where ViAttrState is itself 32 bits the test vanishes
// without a warning about a comparison that is always true.
template<typename State>
bool fitsUInt32(State value)
{
    if constexpr (sizeof(State) > sizeof(ViUInt32))
        return value <= 0xFFFFFFFFu;
    else
        return true;
}

// A 16-bit signed attribute's value, whether the caller widened it with
// its sign to ViAttrState, to 32 bits only (pyvisa 1.11 declares
// ViAttrState 32 bits wide), or not at all; 0 (never a valid value where
// this is used) for any other.
inline ViInt16 asInt16(ViAttrState value)
{
    constexpr ViAttrState AllOnes = ~ViAttrState(0);
    const auto low16 = static_cast<ViInt16>(static_cast<ViUInt16>(value & 0xFFFF));
    if (value <= 0xFFFF || value >= AllOnes - 0x7FFF || (value >= 0xFFFF8000u && fitsUInt32(value)))
        return low16;
    return 0;
}

// A boolean attribute's new value into target; anything but VI_TRUE and
// VI_FALSE is refused, and target stays.
inline ViStatus setBoolean(ViAttrState value, bool &target)
{
    if (value != VI_TRUE && value != VI_FALSE)
        return VI_ERROR_NSUP_ATTR_STATE;
    target = value == VI_TRUE;
    return VI_SUCCESS;
}

// Stores an attribute's value where the caller asked for it.
template<typename Value>
ViStatus putValue(void *out, Value value)
{
    std::memcpy(out, &value, sizeof value);
    return VI_SUCCESS;
}

} // namespace visacomm::visa

#endif
