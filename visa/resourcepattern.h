// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_RESOURCEPATTERN_H
#define VISACOMM_VISA_RESOURCEPATTERN_H

#include <visa.h>

#include <regex>
#include <string>

namespace visacomm::visa {

// A viFindRsrc search expression: ? any one character, * and + zero or
// more and one or more of what precedes, [list] and [^list] with ranges,
// \ for a literal, | between alternatives, ( ) to group. The whole name
// must match, without regard to case.
class ResourcePattern
{
public:
    // VI_ERROR_INV_EXPR for an expression that is not well-formed.
    ViStatus compile(const char *expression);
    bool matches(const std::string &resourceName) const;

private:
    std::regex m_regex;
};

} // namespace visacomm::visa

#endif
