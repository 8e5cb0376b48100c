// SPDX-License-Identifier: MIT
// Arbitrary bytes as a search expression and a name (split at the first
// NUL): compiling and matching never crash and always end, and answers
// agree with what the expression's form implies.
#include "resourcepattern.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using visacomm::visa::ResourcePattern;

namespace {

void expect(bool condition)
{
    if (!condition)
        std::abort();
}

bool compiles(const std::string &expression, ResourcePattern &pattern)
{
    return pattern.compile(expression.c_str()) == VI_SUCCESS;
}

std::string flipCase(std::string text)
{
    for (char &c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    const std::string expression(bytes.c_str());
    const std::string name =
        expression.size() < bytes.size() ? std::string(bytes.c_str() + expression.size() + 1) : std::string();
    ResourcePattern pattern;
    if (compiles(expression, pattern)) {
        const bool matched = pattern.matches(name);
        // A group around an expression, or an alternative that can never
        // match beside it, changes nothing; a repeated one takes it twice.
        ResourcePattern grouped;
        if (compiles("(" + expression + ")", grouped))
            expect(grouped.matches(name) == matched);
        ResourcePattern alternative;
        if (compiles("(" + expression + ")|[^\x01-\xff]", alternative)) // takes only NUL
            expect(alternative.matches(name) == matched);
        ResourcePattern repeated;
        if (matched && compiles("(" + expression + ")+", repeated))
            expect(repeated.matches(name + name));
    }

    // The name made literal matches itself in either case, and nothing longer.
    if (!name.empty() && name.size() * 2 <= ResourcePattern::MaxLength) {
        std::string literal;
        for (const char c : name)
            literal += std::string("\\") + c;
        ResourcePattern exact;
        expect(compiles(literal, exact));
        expect(exact.matches(name));
        expect(exact.matches(flipCase(name)));
        expect(!exact.matches(name + "x"));
    }
    return 0;
}
