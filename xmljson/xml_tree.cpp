#include "xml_tree.h"

#include <sys/mman.h>

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

namespace xmljson {
namespace {

// The parser splits the text exactly where rapidxml does, with rapidxml's own character classes.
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

char *skipWhitespace(char *p)
{
    while (isWhitespace(*p))
        ++p;
    return p;
}

char *skipNameChars(char *p)
{
    while (isNameChar(*p))
        ++p;
    return p;
}

// Where a run of character data or an attribute value ends, and where it may need rewriting.
struct TextStops
{
    static bool ends(char c) { return Tables::lookup_text[static_cast<unsigned char>(c)] == 0; }
    static bool plain(char c)
    {
        return Tables::lookup_text_pure_no_ws[static_cast<unsigned char>(c)] != 0;
    }
};

struct SingleQuotedStops
{
    static bool ends(char c)
    {
        return Tables::lookup_attribute_data_1[static_cast<unsigned char>(c)] == 0;
    }
    static bool plain(char c)
    {
        return Tables::lookup_attribute_data_1_pure[static_cast<unsigned char>(c)] != 0;
    }
};

struct DoubleQuotedStops
{
    static bool ends(char c)
    {
        return Tables::lookup_attribute_data_2[static_cast<unsigned char>(c)] == 0;
    }
    static bool plain(char c)
    {
        return Tables::lookup_attribute_data_2_pure[static_cast<unsigned char>(c)] != 0;
    }
};

constexpr unsigned char kNotADigit = 0xFF;
constexpr unsigned long kLargestCodePoint = 0x10FFFF;

// Surrogates and the two noncharacters U+FFFE and U+FFFF are no XML characters; a surrogate
// written as UTF-8 would not even be UTF-8.
bool isCharacter(unsigned long code)
{
    return code <= kLargestCodePoint && !(code >= 0xD800 && code <= 0xDFFF) && code != 0xFFFE &&
           code != 0xFFFF;
}

char *writeUtf8(char *out, unsigned long code)
{
    if (code < 0x80) {
        *out++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

bool startsWith(const char *p, std::string_view prefix)
{
    return std::strncmp(p, prefix.data(), prefix.size()) == 0;
}

struct Entity
{
    std::string_view name; // with its ';'
    char replacement;
};

constexpr Entity kEntities[] = {
    {"amp;", '&'}, {"apos;", '\''}, {"quot;", '"'}, {"gt;", '>'}, {"lt;", '<'}};

// A parse_error keeps only a pointer to its message, so each limit's message is made once and
// kept.
const char *nestingLimitMessage(std::size_t maxDepth)
{
    static std::mutex mutex;
    static std::map<std::size_t, std::string> messages;
    const std::lock_guard lock(mutex);
    std::string &message = messages[maxDepth];
    if (message.empty())
        message = "elements nested more than " + std::to_string(maxDepth) + " levels deep";
    return message.c_str();
}

} // namespace

class XmlTree::Parser
{
public:
    Parser(XmlTree &tree, char *text, std::size_t maxDepth)
        : tree_(tree)
        , text_(text)
        , maxDepth_(maxDepth)
    {}

    void parse()
    {
        char *p = text_;
        if (startsWith(p, "\xEF\xBB\xBF"))
            p += 3;
        while (true) {
            if (open_.empty()) {
                p = skipWhitespace(p);
                if (*p == '\0')
                    break;
                if (*p != '<')
                    fail("expected <", p);
                p = markup(p + 1);
                continue;
            }
            p = content(p);
        }
        if (colonError_)
            throw rapidxml::parse_error(colonError_, colonWhere_);
    }

private:
    [[noreturn]] static void fail(const char *what, char *where)
    {
        throw rapidxml::parse_error(what, where);
    }

    std::uint32_t offset(const char *p) const { return static_cast<std::uint32_t>(p - text_); }

    Index add(std::uint32_t first, std::uint32_t second, std::uint32_t third)
    {
        tree_.nodes_[tree_.size_] = {first, second, third};
        return tree_.size_++;
    }

    static std::uint32_t kindBits(Kind kind)
    {
        return static_cast<std::uint32_t>(kind) << kKindShift;
    }

    // Inside an element: one run of character data, an end tag or a piece of markup.
    char *content(char *p)
    {
        char *start = p;
        p = skipWhitespace(p);
        if (*p != '<' && *p != '\0')
            p = characterData(start);
        if (*p == '\0')
            fail("unexpected end of data", p);
        if (p[1] != '/')
            return markup(p + 1);
        // The name in an end tag is not compared with the start tag's.
        p = skipWhitespace(skipNameChars(p + 2));
        if (*p != '>')
            fail("expected >", p);
        tree_.nodes_[open_.back()].second = tree_.size_;
        open_.pop_back();
        return p + 1;
    }

    char *characterData(char *p)
    {
        char *value = p;
        char *end = expandReferences<TextStops>(p);
        add(offset(value), static_cast<std::uint32_t>(end - value), kindBits(Kind::Text));
        return p;
    }

    // `p` is just past '<'.
    char *markup(char *p)
    {
        if (*p == '?')
            return processingInstruction(p + 1);
        if (*p == '!')
            return exclamationMarkup(p);
        return element(p);
    }

    // The XML declaration is skipped like any other processing instruction.
    static char *processingInstruction(char *p)
    {
        while (p[0] != '?' || p[1] != '>') {
            if (*p == '\0')
                fail("unexpected end of data", p);
            ++p;
        }
        return p + 2;
    }

    // `p` is at the '!'.
    char *exclamationMarkup(char *p)
    {
        if (startsWith(p + 1, "--"))
            return skipPast(p + 3, "-->");
        if (startsWith(p + 1, "[CDATA["))
            return cdata(p + 8);
        if (startsWith(p + 1, "DOCTYPE") && isWhitespace(p[8]))
            return doctype(p + 9);
        return skipPast(p + 1, ">");
    }

    static char *skipPast(char *p, std::string_view terminator)
    {
        while (!startsWith(p, terminator)) {
            if (*p == '\0')
                fail("unexpected end of data", p);
            ++p;
        }
        return p + terminator.size();
    }

    char *cdata(char *p)
    {
        char *value = p;
        char *end = skipPast(p, "]]>") - 3;
        add(offset(value), static_cast<std::uint32_t>(end - value), kindBits(Kind::Cdata));
        return end + 3;
    }

    // Brackets of an internal subset nest; rapidxml counts them without looking at quotes.
    static char *doctype(char *p)
    {
        while (*p != '>') {
            if (*p == '\0')
                fail("unexpected end of data", p);
            if (*p++ != '[')
                continue;
            for (int depth = 1; depth > 0; ++p) {
                if (*p == '\0')
                    fail("unexpected end of data", p);
                depth += *p == '[' ? 1 : *p == ']' ? -1 : 0;
            }
        }
        return p + 1;
    }

    char *element(char *p)
    {
        if (open_.size() + 1 > maxDepth_)
            fail(nestingLimitMessage(maxDepth_), p);
        char *name = p;
        p = skipNameChars(p);
        if (p == name)
            fail("expected element name", p);
        noteColonError(name, p);
        const Index element = add(offset(name), 0, kindBits(Kind::Element));
        p = attributes(skipWhitespace(p), element);
        if (*p == '>') {
            open_.push_back(element);
            return p + 1;
        }
        if (*p != '/')
            fail("expected >", p);
        if (p[1] != '>')
            fail("expected >", p + 1);
        tree_.nodes_[element].second = tree_.size_;
        return p + 2;
    }

    // The tree keeps qualified names and the conversion drops the prefix, so the colon rules of
    // a namespace-aware parser are checked here. They are reported only once the whole document
    // has parsed, as a conversion of the parsed tree would find them.
    void noteColonError(char *name, char *nameEnd)
    {
        if (colonError_)
            return;
        if (*name == ':') {
            colonError_ = "expected element name or prefix";
            colonWhere_ = name;
        } else if (nameEnd[-1] == ':' && std::memchr(name, ':', nameEnd - name) == nameEnd - 1) {
            colonError_ = "expected element local name";
            colonWhere_ = nameEnd;
        }
    }

    char *attributes(char *p, Index element)
    {
        std::uint32_t count = 0;
        while (isAttributeNameChar(*p)) {
            char *name = p;
            while (isAttributeNameChar(*p))
                ++p;
            p = skipWhitespace(p);
            if (*p != '=')
                fail("expected =", p);
            p = skipWhitespace(p + 1);
            const char quote = *p;
            if (quote != '\'' && quote != '"')
                fail("expected ' or \"", p);
            char *value = ++p;
            char *end = quote == '\'' ? expandReferences<SingleQuotedStops>(p)
                                      : expandReferences<DoubleQuotedStops>(p);
            if (*p != quote)
                fail("expected ' or \"", p);
            add(offset(name), offset(value), static_cast<std::uint32_t>(end - value));
            ++count;
            p = skipWhitespace(p + 1);
        }
        tree_.nodes_[element].third |= count;
        return p;
    }

    // Replaces the predefined entities and character references up to the end of the run, in
    // place; any other '&' stays. Leaves `p` at the byte that ends the run and returns the end
    // of the rewritten text.
    template <typename Stops> static char *expandReferences(char *&p)
    {
        while (Stops::plain(*p))
            ++p;
        char *out = p;
        while (!Stops::ends(*p)) {
            if (*p == '&' && p[1] == '#') {
                out = characterReference(p, out);
                continue;
            }
            if (*p == '&' && expandEntity(p, out))
                continue;
            *out++ = *p++;
        }
        return out;
    }

    static bool expandEntity(char *&p, char *&out)
    {
        for (const Entity &entity : kEntities) {
            if (startsWith(p + 1, entity.name)) {
                *out++ = entity.replacement;
                p += 1 + entity.name.size();
                return true;
            }
        }
        return false;
    }

    // rapidxml reads the digits of decimal references with the same table as hexadecimal ones,
    // and its sum wraps around; here a sum beyond 10FFFF stays beyond it.
    static char *characterReference(char *&p, char *out)
    {
        char *ampersand = p;
        const bool hexadecimal = p[2] == 'x';
        const unsigned long base = hexadecimal ? 16 : 10;
        unsigned long code = 0;
        for (p += hexadecimal ? 3 : 2;; ++p) {
            const unsigned char digit = Tables::lookup_digits[static_cast<unsigned char>(*p)];
            if (digit == kNotADigit)
                break;
            if (code <= kLargestCodePoint)
                code = code * base + digit;
        }
        if (!isCharacter(code))
            fail("invalid numeric character entity", ampersand);
        out = writeUtf8(out, code);
        if (*p != ';')
            fail("expected ;", p);
        ++p;
        return out;
    }

    XmlTree &tree_;
    char *text_;
    std::size_t maxDepth_;
    std::vector<Index> open_;
    const char *colonError_ = nullptr;
    char *colonWhere_ = nullptr;
};

XmlTree::XmlTree(char *text, std::size_t length, std::size_t maxDepth)
    : text_(text)
{
    // Every node takes at least two bytes of text, so this is room for all of them. Only the
    // pages written are ever backed by memory.
    reservedBytes_ = (length / 2 + 2) * sizeof(Node);
    void *nodes = ::mmap(nullptr, reservedBytes_, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (nodes == MAP_FAILED)
        throw std::bad_alloc();
    // Large pages take a few hundred page faults where small ones take a hundred thousand.
    ::madvise(nodes, reservedBytes_, MADV_HUGEPAGE);
    nodes_ = static_cast<Node *>(nodes);
    try {
        Parser(*this, text, maxDepth).parse();
    } catch (...) {
        ::munmap(nodes_, reservedBytes_);
        throw;
    }
}

XmlTree::~XmlTree()
{
    ::munmap(nodes_, reservedBytes_);
}

std::string_view XmlTree::name(Index element) const
{
    const char *name = text_ + nodes_[element].first;
    const char *end = name;
    while (isNameChar(*end))
        ++end;
    return {name, static_cast<std::size_t>(end - name)};
}

std::string_view XmlTree::attributeName(Index attribute) const
{
    const char *name = text_ + nodes_[attribute].first;
    const char *end = name;
    while (isAttributeNameChar(*end))
        ++end;
    return {name, static_cast<std::size_t>(end - name)};
}

} // namespace xmljson
