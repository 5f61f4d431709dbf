#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// An OSC 1.0 address pattern, compiled once and matched against many addresses. Matching goes
// part by part between the '/': `*` matches any run of characters within a part, `?` one
// character, `[a-z]` and `[!a-z]` one character in or outside a set (a '-' first or last is
// itself), `{deck1,deck2}` any one of the texts. Every other character matches only itself.
class OscAddressPattern
{
public:
    explicit OscAddressPattern(QStringView pattern);

    bool isValid() const { return reason.isEmpty(); }
    // Why the pattern is not valid, naming the character's position; empty when it is valid.
    const QString &errorText() const { return reason; }
    const QString &pattern() const { return text; }

    // Always false for a pattern that is not valid.
    bool matches(QStringView address) const;

private:
    struct Range
    {
        char16_t first;
        char16_t last;
    };

    struct Token
    {
        enum Kind { Literal, AnyCharacter, AnyRun, Set, Choice };
        Kind kind = Literal;
        QString literal;
        std::vector<Range> ranges;
        bool negated = false;
        std::vector<QString> alternatives;
    };

    struct Part
    {
        std::vector<Token> tokens;
        // A part without wildcards is compared as a whole.
        bool isLiteral = true;
    };

    bool compile();
    bool compilePart(QStringView part, qsizetype partStart, Part &compiled);
    bool compileSet(QStringView part, qsizetype &i, qsizetype partStart, Token &token);
    bool compileChoice(QStringView part, qsizetype &i, qsizetype partStart, Token &token);
    bool fail(qsizetype position, const QString &why);
    static bool partMatches(const Part &part, QStringView address);

    QString text;
    QString reason;
    std::vector<Part> parts;
};
