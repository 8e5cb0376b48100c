// SPDX-License-Identifier: MIT
// VISA's expressions are a small regular-expression dialect. An expression
// is read once, left to right, into postfix order (groups kept on a stack
// of their own, not on the call stack), then built into a Thompson
// automaton; a match follows every state the name could be in at once.
#include "resourcepattern.h"

#include <cstring>
#include <utility>

namespace visacomm::visa {

namespace {

using ByteSet = std::bitset<256>;

// One step of the expression in postfix order.
struct Token
{
    enum Op { Bytes, Empty, Concat, Alternative, Star, Plus } op;
    int set = -1; // Bytes: in the list of sets
};

unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

unsigned char upper(unsigned char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

// Names match without regard to case: a set holds both cases of a letter.
void addBothCases(ByteSet &set, unsigned char c)
{
    set.set(c);
    set.set(lower(c));
    set.set(upper(c));
}

// Reads [list] or [^list] from p, just past its '['; leaves p on the ']'.
// A ']' first in the list is a member, a '-' first or last too; \ makes the
// next character a member; a range's end starts no further range.
bool readList(const char *&p, ByteSet &set)
{
    bool negated = false;
    if (*p == '^') {
        negated = true;
        ++p;
    }
    bool empty = true;
    int rangeStart = -1;
    for (; *p && (*p != ']' || empty); ++p) {
        if (*p == '-' && rangeStart >= 0 && p[1] && p[1] != ']') {
            ++p;
            if (*p == '\\' && p[1])
                ++p;
            const int rangeEnd = static_cast<unsigned char>(*p);
            if (rangeEnd < rangeStart)
                return false;
            for (int c = rangeStart; c <= rangeEnd; ++c)
                addBothCases(set, static_cast<unsigned char>(c));
            rangeStart = -1;
            continue;
        }
        if (*p == '\\' && p[1])
            ++p;
        const unsigned char member = static_cast<unsigned char>(*p);
        addBothCases(set, member);
        rangeStart = member;
        empty = false;
    }
    if (*p != ']')
        return false;
    if (negated)
        set.flip();
    return true;
}

// Rewrites expression in postfix order; false where it is not well-formed
// in VISA's terms. Implicit concatenation becomes an operator, an empty
// alternative or group an operand of its own.
bool toPostfix(const char *expression, std::vector<Token> &postfix, std::vector<ByteSet> &sets)
{
    // Per open group: its alternatives so far, and operands not yet joined.
    struct Group
    {
        int alternatives;
        int operands;
    };
    std::vector<Group> groups;
    int alternatives = 0;
    int operands = 0;
    bool canRepeat = false; // * and + need something before them

    const auto joinPending = [&] {
        if (operands > 1) {
            --operands;
            postfix.push_back({Token::Concat});
        }
    };
    const auto addBytes = [&](const ByteSet &set) {
        joinPending();
        sets.push_back(set);
        postfix.push_back({Token::Bytes, static_cast<int>(sets.size() - 1)});
        ++operands;
        canRepeat = true;
    };
    const auto endAlternative = [&] {
        if (operands == 0) {
            postfix.push_back({Token::Empty});
            operands = 1;
        }
        while (--operands > 0)
            postfix.push_back({Token::Concat});
    };
    const auto endGroup = [&] {
        endAlternative();
        for (; alternatives > 0; --alternatives)
            postfix.push_back({Token::Alternative});
    };

    for (const char *p = expression; *p; ++p) {
        switch (*p) {
        case '?': addBytes(ByteSet().set()); break;
        case '*':
        case '+':
            if (!canRepeat)
                return false;
            postfix.push_back({*p == '*' ? Token::Star : Token::Plus});
            canRepeat = false;
            break;
        case '\\': {
            if (!p[1])
                return false;
            ByteSet set;
            addBothCases(set, static_cast<unsigned char>(*++p));
            addBytes(set);
            break;
        }
        case '|':
            endAlternative();
            ++alternatives;
            canRepeat = false;
            break;
        case '(':
            joinPending();
            groups.push_back({alternatives, operands});
            alternatives = operands = 0;
            canRepeat = false;
            break;
        case ')':
            if (groups.empty())
                return false;
            endGroup();
            alternatives = groups.back().alternatives;
            operands = groups.back().operands + 1;
            groups.pop_back();
            canRepeat = true;
            break;
        case '[': {
            ByteSet set;
            if (!readList(++p, set))
                return false;
            addBytes(set);
            break;
        }
        case '{': return false; // an attribute expression
        default: {
            ByteSet set;
            addBothCases(set, static_cast<unsigned char>(*p));
            addBytes(set);
            break;
        }
        }
    }
    if (!groups.empty())
        return false;
    endGroup();
    return true;
}

} // namespace

ViStatus ResourcePattern::compile(const char *expression)
{
    m_states.clear();
    m_sets.clear();
    m_start = -1;
    if (!expression || !*expression || std::strlen(expression) > MaxLength)
        return VI_ERROR_INV_EXPR;
    std::vector<Token> postfix;
    if (!toPostfix(expression, postfix, m_sets))
        return VI_ERROR_INV_EXPR;

    // A piece of the automaton: where it starts, and the exits still to be
    // joined to what follows (as state * 2, + 1 for a split's second exit).
    struct Fragment
    {
        int start;
        std::vector<int> exits;
    };
    std::vector<Fragment> operands;
    const auto addState = [this](State::Kind kind, int set, int out) {
        m_states.push_back({kind, set, out, -1});
        return static_cast<int>(m_states.size() - 1);
    };
    const auto join = [this](const std::vector<int> &exits, int target) {
        for (const int exit : exits) {
            State &state = m_states[static_cast<std::size_t>(exit / 2)];
            (exit % 2 ? state.out1 : state.out) = target;
        }
    };
    const auto pop = [&operands] {
        Fragment top = std::move(operands.back());
        operands.pop_back();
        return top;
    };
    for (const Token &token : postfix) {
        const std::size_t needed = token.op == Token::Bytes || token.op == Token::Empty ? 0
            : token.op == Token::Concat || token.op == Token::Alternative               ? 2
                                                                                        : 1;
        if (operands.size() < needed)
            return VI_ERROR_INV_EXPR; // cannot happen for what toPostfix writes
        switch (token.op) {
        case Token::Bytes:
        case Token::Empty: {
            const int state = addState(token.op == Token::Bytes ? State::Byte : State::Empty, token.set, -1);
            operands.push_back({state, {state * 2}});
            break;
        }
        case Token::Concat: {
            Fragment second = pop();
            Fragment first = pop();
            join(first.exits, second.start);
            operands.push_back({first.start, std::move(second.exits)});
            break;
        }
        case Token::Alternative: {
            Fragment second = pop();
            Fragment first = pop();
            const int split = addState(State::Split, -1, first.start);
            m_states[static_cast<std::size_t>(split)].out1 = second.start;
            if (first.exits.size() < second.exits.size())
                std::swap(first.exits, second.exits);
            first.exits.insert(first.exits.end(), second.exits.begin(), second.exits.end());
            operands.push_back({split, std::move(first.exits)});
            break;
        }
        case Token::Star:
        case Token::Plus: {
            Fragment repeated = pop();
            const int split = addState(State::Split, -1, repeated.start);
            join(repeated.exits, split);
            operands.push_back({token.op == Token::Star ? split : repeated.start, {split * 2 + 1}});
            break;
        }
        }
    }
    if (operands.size() != 1)
        return VI_ERROR_INV_EXPR;
    join(operands.back().exits, addState(State::Match, -1, -1));
    m_start = operands.back().start;
    return VI_SUCCESS;
}

bool ResourcePattern::matches(const std::string &resourceName) const
{
    if (m_start < 0)
        return false;
    // The states the name so far can be in, each once: marked with the
    // number of the step that reached it.
    std::vector<unsigned> reachedAt(m_states.size(), 0);
    std::vector<int> current;
    std::vector<int> next;
    std::vector<int> pending;
    unsigned step = 1;
    const auto reach = [&](int first, std::vector<int> &into) {
        pending.push_back(first);
        while (!pending.empty()) {
            const int index = pending.back();
            pending.pop_back();
            if (reachedAt[static_cast<std::size_t>(index)] == step)
                continue;
            reachedAt[static_cast<std::size_t>(index)] = step;
            const State &state = m_states[static_cast<std::size_t>(index)];
            switch (state.kind) {
            case State::Split:
                pending.push_back(state.out1);
                pending.push_back(state.out);
                break;
            case State::Empty: pending.push_back(state.out); break;
            case State::Byte:
            case State::Match: into.push_back(index); break;
            }
        }
    };
    reach(m_start, current);
    for (const char c : resourceName) {
        ++step;
        next.clear();
        for (const int index : current) {
            const State &state = m_states[static_cast<std::size_t>(index)];
            if (state.kind == State::Byte
                && m_sets[static_cast<std::size_t>(state.set)].test(static_cast<unsigned char>(c)))
                reach(state.out, next);
        }
        current.swap(next);
        if (current.empty())
            return false;
    }
    for (const int index : current) {
        if (m_states[static_cast<std::size_t>(index)].kind == State::Match)
            return true;
    }
    return false;
}

} // namespace visacomm::visa
