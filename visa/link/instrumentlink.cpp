// SPDX-License-Identifier: MIT
#include "instrumentlink.h"

namespace visacomm::visa {

// A kind that does not override this refuses the call and leaves statusByte unwritten.
ViStatus Link::readStatusByte(ViUInt16, ViUInt16 &, const Deadline &)
{
    return VI_ERROR_NSUP_OPER;
}

ViStatus Link::clear(ViUInt16, const Deadline &)
{
    return VI_ERROR_NSUP_OPER;
}

ViStatus Link::assertTrigger(ViUInt16, ViUInt16, const Deadline &)
{
    return VI_ERROR_NSUP_OPER;
}

ViStatus Link::remoteLocal(ViUInt16, const Deadline &)
{
    return VI_ERROR_NSUP_OPER;
}

// Succeeds by default, so a kind without a lock of its own need not override it.
ViStatus Link::lockAcquired(const Deadline &)
{
    return VI_SUCCESS;
}

const LinkAttribute *Link::attribute(ViAttr attribute) const
{
    // A linear search; the result points into the table itself, not at a copy.
    for (std::size_t i = 0; i < m_attributeCount; ++i)
        if (m_attributes[i].attribute == attribute)
            return &m_attributes[i];
    return nullptr;
}

} // namespace visacomm::visa
