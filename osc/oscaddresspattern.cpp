/*
 * Turns a pattern text into parts, one for each stretch between slashes, and later tests addresses
 * against them. Construction does all the parsing: the text is cut at each '/', each stretch
 * becomes a list of tokens, and the helpers for sets and choices consume a bracketed piece and
 * move the caller's index to its end. The first error sets the reason that makes the pattern
 * invalid. Matching walks the parts and the address in step and changes nothing in the object.
 */
#include "oscaddresspattern.h"

#include <QVarLengthArray>

#include <algorithm>

namespace {

// The closing brackets count too, so that a stray one is an error in compilePart() and not a
// literal.
bool isWildcard(QChar c)
{
    return c == u'*' || c == u'?' || c == u'[' || c == u']' || c == u'{' || c == u'}';
}

} // namespace

OscAddressPattern::OscAddressPattern(QStringView pattern)
    : text(pattern.toString())
{
    // A failure can leave some parts compiled; clearing them makes matches() refuse every address
    // through its parts.empty() test.
    if (!compile()) {
        parts.clear();
    }
}

// `position` counts from 0 in the whole pattern, not in the part. The constant false lets the
// compile steps write `return fail(...)`.
bool OscAddressPattern::fail(qsizetype position, const QString &why)
{
    reason = QStringLiteral("at position %1: %2").arg(position).arg(why);
    return false;
}

bool OscAddressPattern::compile()
{
    if (text.isEmpty()) {
        reason = QStringLiteral("the pattern is empty");
        return false;
    }
    if (!text.startsWith(u'/')) {
        return fail(0, QStringLiteral("a pattern starts with '/'"));
    }
    // "/a//b" gives the parts "a", "" and "b", and "/" gives one empty part. An empty part has no
    // tokens and matches only an empty stretch of an address.
    qsizetype partStart = 1;
    while (true) {
        qsizetype partEnd = text.indexOf(u'/', partStart);
        if (partEnd < 0) {
            partEnd = text.size();
        }
        if (!compilePart(QStringView(text).sliced(partStart, partEnd - partStart), partStart,
                         parts.emplace_back())) {
            return false;
        }
        if (partEnd == text.size()) {
            return true;
        }
        partStart = partEnd + 1;
    }
}

bool OscAddressPattern::compilePart(QStringView part, qsizetype partStart, Part &compiled)
{
    for (qsizetype i = 0; i < part.size(); ++i) {
        const QChar c = part.at(i);
        if (!isWildcard(c)) {
            // Neighbouring ordinary characters share one token: `ab*c` becomes Literal "ab",
            // AnyRun, Literal "c".
            if (compiled.tokens.empty() || compiled.tokens.back().kind != Token::Literal) {
                compiled.tokens.emplace_back();
            }
            compiled.tokens.back().literal += c;
            continue;
        }
        compiled.isLiteral = false;
        Token &token = compiled.tokens.emplace_back();
        if (c == u'*') {
            token.kind = Token::AnyRun;
        } else if (c == u'?') {
            token.kind = Token::AnyCharacter;
        } else if (c == u'[') {
            // Leaves `i` at the ']', so the loop's own step goes on with the character after it;
            // compileChoice() does the same with the '}'.
            if (!compileSet(part, i, partStart, token)) {
                return false;
            }
        } else if (c == u'{') {
            if (!compileChoice(part, i, partStart, token)) {
                return false;
            }
        } else {
            return fail(partStart + i, QStringLiteral("'%1' closes nothing").arg(c));
        }
    }
    return true;
}

// On entry `i` is at the '['; on success it is left at the matching ']'.
bool OscAddressPattern::compileSet(QStringView part, qsizetype &i, qsizetype partStart,
                                   Token &token)
{
    const qsizetype opening = i;
    // The first ']' ends the set, so a set cannot contain one, while '*' or '{' in it is an
    // ordinary member.
    const qsizetype closing = part.indexOf(u']', opening + 1);
    if (closing < 0) {
        return fail(partStart + opening, QStringLiteral("'[' is not closed within its part"));
    }
    token.kind = Token::Set;
    qsizetype j = opening + 1;
    if (j < closing && part.at(j) == u'!') {
        token.negated = true;
        ++j;
    }
    if (j == closing) {
        return fail(partStart + opening, QStringLiteral("the character set is empty"));
    }
    for (; j < closing; ++j) {
        const char16_t first = part.at(j).unicode();
        // A range needs a character on both sides of the '-' before the ']'. In `[a-f]` the ']' is
        // at 4 and 1 + 2 < 4 holds; in `[a-]` it is at 3, so 'a' and '-' become two single
        // members.
        const bool isRange = j + 2 < closing && part.at(j + 1) == u'-';
        if (!isRange) {
            token.ranges.push_back({first, first});
            continue;
        }
        const char16_t last = part.at(j + 2).unicode();
        if (last < first) {
            return fail(partStart + j,
                        QStringLiteral("the range '%1' is reversed").arg(part.sliced(j, 3)));
        }
        token.ranges.push_back({first, last});
        j += 2;
    }
    i = closing;
    return true;
}

// On entry `i` is at the '{'; on success it is left at the matching '}'.
bool OscAddressPattern::compileChoice(QStringView part, qsizetype &i, qsizetype partStart,
                                      Token &token)
{
    const qsizetype opening = i;
    token.kind = Token::Choice;
    QString alternative;
    for (qsizetype j = opening + 1; j < part.size(); ++j) {
        const QChar c = part.at(j);
        if (c == u'}') {
            // The text since the last comma. `{a,}` gives "a" and "", and `{}` gives just "",
            // which matches without consuming anything.
            token.alternatives.push_back(alternative);
            i = j;
            return true;
        }
        if (c == u',') {
            token.alternatives.push_back(std::exchange(alternative, QString()));
            continue;
        }
        if (isWildcard(c)) {
            return fail(partStart + j, QStringLiteral("'%1' inside '{...}'").arg(c));
        }
        alternative += c;
    }
    return fail(partStart + opening, QStringLiteral("'{' is not closed within its part"));
}

bool OscAddressPattern::matches(QStringView address) const
{
    if (parts.empty() || !address.startsWith(u'/')) {
        return false;
    }
    qsizetype partStart = 1;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        qsizetype partEnd = address.indexOf(u'/', partStart);
        const bool lastPart = n + 1 == parts.size();
        if ((partEnd < 0) != lastPart) {
            return false;
        }
        if (partEnd < 0) {
            partEnd = address.size();
        }
        if (!partMatches(parts[n], address.sliced(partStart, partEnd - partStart))) {
            return false;
        }
        partStart = partEnd + 1;
    }
    return true;
}

// Follows every way the tokens can consume the address part at once, as the set of positions
// reached so far: a pattern full of `*` and `{…}` costs tokens × characters, never more.
bool OscAddressPattern::partMatches(const Part &part, QStringView address)
{
    // Such a part has one token at most, since only a wildcard makes compilePart() start a second
    // one.
    if (part.isLiteral) {
        return part.tokens.empty() ? address.isEmpty() : address == part.tokens.front().literal;
    }

    const qsizetype length = address.size();
    // Index p stands for "the first p characters are consumed", hence one entry more than there
    // are characters. For `a*b` on "axb" the set goes from {0} to {1}, then {1,2,3}, then {3},
    // which is the full length: a match.
    QVarLengthArray<bool, 128> reached(length + 1, false);
    QVarLengthArray<bool, 128> next(length + 1, false);
    reached[0] = true;
    for (const Token &token : part.tokens) {
        std::fill(next.begin(), next.end(), false);
        bool any = false;
        for (qsizetype p = 0; p <= length; ++p) {
            if (!reached[p]) {
                continue;
            }
            const QStringView rest = address.sliced(p);
            switch (token.kind) {
            case Token::Literal:
                if (rest.startsWith(token.literal)) {
                    next[p + token.literal.size()] = any = true;
                }
                break;
            case Token::AnyCharacter:
                if (p < length) {
                    next[p + 1] = any = true;
                }
                break;
            case Token::AnyRun:
                // A `*` may take nothing, so p itself is included. The lowest reached position
                // covers all that later ones could add, so setting p to the length ends the loop.
                std::fill(next.begin() + p, next.end(), true);
                any = true;
                p = length;
                break;
            case Token::Set:
                if (p < length) {
                    const char16_t c = address.at(p).unicode();
                    const bool inSet =
                        std::any_of(token.ranges.begin(), token.ranges.end(),
                                    [c](Range r) { return c >= r.first && c <= r.last; });
                    if (inSet != token.negated) {
                        next[p + 1] = any = true;
                    }
                }
                break;
            case Token::Choice:
                for (const QString &alternative : token.alternatives) {
                    if (rest.startsWith(alternative)) {
                        // `{a,ab}` can mark both p + 1 and p + 2, so the order of the alternatives
                        // does not matter.
                        next[p + alternative.size()] = any = true;
                    }
                }
                break;
            }
        }
        if (!any) {
            return false;
        }
        std::swap(reached, next);
    }
    return reached[length];
}
