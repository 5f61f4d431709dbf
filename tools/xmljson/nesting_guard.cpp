#include "nesting_guard.h"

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

const char *skipAttributes(const char *p)
{
    while (isAttributeNameChar(*p)) {
        while (isAttributeNameChar(*p))
            ++p;
        p = skipWhitespace(p);
        if (*p != '=')
            return nullptr;
        p = skipWhitespace(p + 1);
        const char quote = *p;
        if (quote != '"' && quote != '\'')
            return nullptr;
        p = std::strchr(p + 1, quote);
        if (p == nullptr)
            return nullptr;
        p = skipWhitespace(p + 1);
    }
    return p;
}

struct StartTag
{
    const char *next = nullptr; // nullptr where the parser stops with an error
    bool opensContent = false;  // false for an empty-element tag
};

// `p` is at the element name, just past "<".
StartTag readStartTag(const char *p)
{
    const char *nameEnd = skipNameChars(p);
    if (nameEnd == p)
        return {};
    p = skipAttributes(skipWhitespace(nameEnd));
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

const char *findElementDeeperThan(const char *text, std::size_t maxDepth)
{
    std::size_t depth = 0;
    const char *p = skipByteOrderMark(text);
    while (p != nullptr) {
        p = depth > 0 ? std::strchr(p, '<') : skipWhitespace(p);
        if (p == nullptr || *p != '<')
            return nullptr;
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
                return p;
            const StartTag tag = readStartTag(p);
            p = tag.next;
            if (tag.opensContent)
                ++depth;
        }
    }
    return nullptr;
}

} // namespace xmljson
