// SPDX-License-Identifier: MIT
// VISA's expressions are a small regular-expression dialect: each one is
// rewritten to an ECMAScript expression with the same meaning, every
// character outside the dialect's own made literal.
#include "resourcepattern.h"

#include <cstring>

namespace visacomm::visa {

namespace {

// c must not be the null character, which strchr would find at the end of the list; translate()
// never passes it.
bool isEcmaSpecial(char c)
{
    return std::strchr("^$\\.*+?()[]{}|/-", c) != nullptr;
}

void appendLiteral(std::string &out, char c)
{
    if (isEcmaSpecial(c))
        out += '\\';
    out += c;
}

// Rewrites expression; false where it is not well-formed in VISA's terms.
bool translate(const char *expression, std::string &out)
{
    int depth = 0;
    bool canRepeat = false; // * and + need something before them
    for (const char *p = expression; *p; ++p) {
        const char c = *p;
        switch (c) {
        case '?':
            // ECMAScript would take ? as a repeat, so "GPIB?*" has to become "GPIB.*".
            out += '.';
            canRepeat = true;
            break;
        case '*':
        case '+':
            if (!canRepeat)
                return false;
            out += c;
            // Repeats do not stack: "a*+" is refused.
            canRepeat = false;
            break;
        case '\\':
            if (!p[1])
                return false;
            // Stepping over the escaped character keeps the switch from reading it as an operator.
            appendLiteral(out, *++p);
            canRepeat = true;
            break;
        case '|':
            out += '|';
            canRepeat = false;
            break;
        case '(':
            out += '(';
            ++depth;
            canRepeat = false;
            break;
        case ')':
            // Checked here because ")(" would otherwise end with depth back at zero and pass.
            if (depth == 0)
                return false;
            out += ')';
            --depth;
            canRepeat = true;
            break;
        case '[': {
            out += '[';
            ++p;
            if (*p == '^') {
                out += '^';
                ++p;
            }
            bool empty = true;
            // A ] in first place is a member, not the end: "[]a]" becomes "[\]a]".
            for (; *p && (*p != ']' || empty); ++p) {
                // A - makes a range only between two members; elsewhere it is literal, so "[a-]"
                // becomes "[a\-]".
                if (*p == '-' && !empty && p[1] && p[1] != ']')
                    out += '-'; // a range
                else if (*p == '\\' && p[1])
                    appendLiteral(out, *++p);
                else
                    appendLiteral(out, *p);
                empty = false;
            }
            // The list was never closed and p is at the terminating null; returning also keeps the
            // outer loop from stepping past it.
            if (*p != ']')
                return false;
            out += ']';
            canRepeat = true;
            break;
        }
        default:
            appendLiteral(out, c);
            canRepeat = true;
            break;
        }
    }
    // Refuses an unclosed group and an empty expression.
    return depth == 0 && !out.empty();
}

} // namespace

ViStatus ResourcePattern::compile(const char *expression)
{
    if (!expression)
        return VI_ERROR_INV_EXPR;
    std::string ecma;
    if (!translate(expression, ecma))
        return VI_ERROR_INV_EXPR;
    // translate() does not compare the ends of a range, so "[z-a]" gets this far and is rejected
    // by the regex compiler.
    try {
        m_regex.assign(ecma, std::regex::ECMAScript | std::regex::icase | std::regex::nosubs);
    } catch (const std::regex_error &) {
        return VI_ERROR_INV_EXPR;
    }
    return VI_SUCCESS;
}

bool ResourcePattern::matches(const std::string &resourceName) const
{
    return std::regex_match(resourceName, m_regex);
}

} // namespace visacomm::visa
