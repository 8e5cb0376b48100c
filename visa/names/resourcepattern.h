// SPDX-License-Identifier: MIT
#ifndef VISACOMM_VISA_RESOURCEPATTERN_H
#define VISACOMM_VISA_RESOURCEPATTERN_H

#include <visa.h>

#include <bitset>
#include <string>
#include <vector>

namespace visacomm::visa {

// A viFindRsrc search expression: ? any one character, * and + zero or
// more and one or more of what precedes, [list] and [^list] with ranges,
// \ for a literal, | between alternatives, ( ) to group. The whole name
// must match, without regard to case.
//
// Compiled to a Thompson automaton and run over all its states at once:
// no step recurses, and a match costs at most the name's length times the
// automaton's size, whatever the expression, so no caller's string can
// overflow the stack or make the search backtrack.
class ResourcePattern
{
public:
    // The longest expression taken: far above any real one, and it bounds
    // a search's memory and work.
    static constexpr std::size_t MaxLength = 4096;

    // VI_ERROR_INV_EXPR for an expression that is not well-formed, longer
    // than MaxLength, or with an attribute part ({...}), which this layer
    // does not evaluate.
    ViStatus compile(const char *expression);
    bool matches(const std::string &resourceName) const;

private:
    struct State
    {
        enum Kind { Byte, Split, Empty, Match } kind;
        int set;  // Byte: the bytes it takes, in m_sets
        int out;  // the next state; Split: the first of two
        int out1; // Split: the second
    };

    std::vector<State> m_states;
    std::vector<std::bitset<256>> m_sets;
    int m_start = -1;
};

} // namespace visacomm::visa

#endif
