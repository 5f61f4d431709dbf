#include "parse_guard.h"

#include "xml_parser.h"

#include <cstring>

namespace xmljson {
namespace {

// The walk must split the text exactly where rapidxml does, so it uses rapidxml's own character
// classes.
using Tables = rapidxml::internal::lookup_tables<0>;

bool isWhitespace(char c)
{
    return Tables::lookup_whitespace[static_cast<unsigned char>(c)];
}
bool isNameChar(char c)
{
    return Tables::lookup_node_name[static_cast<unsigned char>(c)];
}
bool isAttributeNameChar(char c)
{
    return Tables::lookup_attribute_name[static_cast<unsigned char>(c)];
}

constexpr unsigned char kNotADigit = 0xFF;
constexpr unsigned long kLargestCodePoint = 0x10FFFF;

// rapidxml reads the digits of decimal references with the same table as hexadecimal ones.
unsigned char digitValue(char c)
{
    return Tables::lookup_digits[static_cast<unsigned char>(c)];
}

// Surrogates and the two noncharacters U+FFFE and U+FFFF are no XML characters, and rapidxml would
// write a surrogate as bytes that are not UTF-8.
bool isRefusedCodePoint(unsigned long code)
{
    return (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF;
}

bool isInvalidReference(const char *ampersand)
{
    const bool hexadecimal = ampersand[2] == 'x';
    const unsigned long base = hexadecimal ? 16 : 10;
    unsigned long code = 0;
    for (const char *p = ampersand + (hexadecimal ? 3 : 2); digitValue(*p) != kNotADigit; ++p) {
        code = code * base + digitValue(*p);
        if (code > kLargestCodePoint)
            return true;
    }
    return isRefusedCodePoint(code);
}

// Texts and attribute values are where the parser replaces character references.
const char *findInvalidReference(const char *begin, const char *end)
{
    for (const char *p = begin;
         (p = static_cast<const char *>(std::memchr(p, '&', end - p))) != nullptr; ++p) {
        if (p[1] == '#' && isInvalidReference(p))
            return p;
    }
    return nullptr;
}

const char *skipWhitespace(const char *p)
{
    while (isWhitespace(*p))
        ++p;
    return p;
}

const char *skipNameChars(const char *p)
{
    while (isNameChar(*p))
        ++p;
    return p;
}

// Returns the position just past `terminator`, or nullptr at the end of the text. The walk goes
// through the whole document, so it leans on the C library's fast searches.
const char *skipPast(const char *p, const char *terminator)
{
    const char *found = std::strstr(p, terminator);
    return found ? found + std::strlen(terminator) : nullptr;
}

bool startsWith(const char *p, const char *prefix)
{
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// Brackets of an internal subset nest; rapidxml counts them without looking at quotes.
const char *skipDoctype(const char *p)
{
    while (*p != '>') {
        if (*p == '\0')
            return nullptr;
        if (*p != '[') {
            ++p;
            continue;
        }
        ++p;
        for (int depth = 1; depth > 0; ++p) {
            if (*p == '\0')
                return nullptr;
            if (*p == '[')
                ++depth;
            else if (*p == ']')
                --depth;
        }
    }
    return p + 1;
}

// `p` is just past "<!".
const char *skipExclamationMarkup(const char *p)
{
    if (startsWith(p, "--"))
        return skipPast(p + 2, "-->");
    if (startsWith(p, "[CDATA["))
        return skipPast(p + 7, "]]>");
    if (startsWith(p, "DOCTYPE") && isWhitespace(p[7]))
        return skipDoctype(p + 8);
    return skipPast(p, ">");
}

struct Walk
{
    const char *next = nullptr; // nullptr where the parser stops with an error
    const char *invalidReference = nullptr;
};

Walk skipAttributes(const char *p)
{
    while (isAttributeNameChar(*p)) {
        while (isAttributeNameChar(*p))
            ++p;
        p = skipWhitespace(p);
        if (*p != '=')
            return {};
        p = skipWhitespace(p + 1);
        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return {};
        const char *valueEnd = std::strchr(p + 1, quote);
        if (valueEnd == nullptr)
            return {};
        if (const char *reference = findInvalidReference(p + 1, valueEnd))
            return {valueEnd, reference};
        p = skipWhitespace(valueEnd + 1);
    }
    return {p};
}

struct StartTag
{
    const char *next = nullptr; // nullptr where the parser stops with an error
    bool opensContent = false;  // false for an empty-element tag
    const char *invalidReference = nullptr;
};

// `p` is at the element name, just past "<".
StartTag readStartTag(const char *p)
{
    const char *nameEnd = skipNameChars(p);
    if (nameEnd == p)
        return {};
    const Walk attributes = skipAttributes(skipWhitespace(nameEnd));
    if (attributes.invalidReference)
        return {nullptr, false, attributes.invalidReference};
    p = attributes.next;
    if (p == nullptr)
        return {};
    if (*p == '>')
        return {p + 1, true};
    if (p[0] == '/' && p[1] == '>')
        return {p + 2, false};
    return {};
}

// `p` is just past "</".
const char *skipEndTag(const char *p)
{
    p = skipWhitespace(skipNameChars(p));
    return *p == '>' ? p + 1 : nullptr;
}

const char *skipByteOrderMark(const char *p)
{
    return startsWith(p, "\xEF\xBB\xBF") ? p + 3 : p;
}

} // namespace

ParseHazard findParseHazard(const char *text, std::size_t maxDepth)
{
    using Kind = ParseHazard::Kind;
    std::size_t depth = 0;
    const char *p = skipByteOrderMark(text);
    while (p != nullptr) {
        const char *markup = depth > 0 ? std::strchr(p, '<') : skipWhitespace(p);
        const char *textEnd = markup != nullptr ? markup : p + std::strlen(p);
        if (const char *reference = depth > 0 ? findInvalidReference(p, textEnd) : nullptr)
            return {Kind::InvalidCharacterReference, reference};
        p = markup;
        if (p == nullptr || *p != '<')
            return {};
        if (depth > 0 && p[1] == '/') {
            p = skipEndTag(p + 2);
            --depth;
            continue;
        }
        ++p;
        if (*p == '?') {
            p = skipPast(p + 1, "?>");
        } else if (*p == '!') {
            p = skipExclamationMarkup(p + 1);
        } else {
            if (depth + 1 > maxDepth)
                return {Kind::TooDeep, p};
            const StartTag tag = readStartTag(p);
            if (tag.invalidReference)
                return {Kind::InvalidCharacterReference, tag.invalidReference};
            p = tag.next;
            if (tag.opensContent)
                ++depth;
        }
    }
    return {};
}

} // namespace xmljson
