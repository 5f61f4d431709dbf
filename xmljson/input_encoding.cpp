#include "input_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace xmljson {
namespace {

struct Signature
{
    std::string_view bytes;
    const char *name;
    std::size_t markBytes;
    std::size_t unitBytes;
};

// Byte-order marks, longest first, then the start of a declaration in an encoding of wide units
// written without a mark (XML 1.0, appendix F).
constexpr Signature kSignatures[] = {
    {{"\x00\x00\xFE\xFF", 4}, "UTF-32BE", 4, 4},
    {{"\xFF\xFE\x00\x00", 4}, "UTF-32LE", 4, 4},
    {"\xEF\xBB\xBF", "", 3, 1},
    {"\xFE\xFF", "UTF-16BE", 2, 2},
    {"\xFF\xFE", "UTF-16LE", 2, 2},
    {{"\x00\x00\x00<", 4}, "UTF-32BE", 0, 4},
    {{"<\x00\x00\x00", 4}, "UTF-32LE", 0, 4},
    {{"\x00<\x00?", 4}, "UTF-16BE", 0, 2},
    {{"<\x00?\x00", 4}, "UTF-16LE", 0, 2},
};

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skipSpaces(std::string_view text, std::size_t at)
{
    while (at < text.size() && isSpace(text[at]))
        ++at;
    return at;
}

bool equalIgnoringCase(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

bool namesUtf8(std::string_view name)
{
    return equalIgnoringCase(name, "UTF-8") || equalIgnoringCase(name, "UTF8");
}

// Reads encoding="…" from a declaration written in single bytes at the start of the file.
Encoding declaredEncoding(std::string_view file)
{
    Encoding encoding;
    if (!file.starts_with("<?xml") || file.size() < 6 || !isSpace(file[5]))
        return encoding;
    const std::string_view declaration = file.substr(0, file.find("?>"));
    const std::size_t keyword = declaration.find("encoding");
    if (keyword == std::string_view::npos)
        return encoding;
    std::size_t at = skipSpaces(declaration, keyword + 8);
    if (at >= declaration.size() || declaration[at] != '=')
        return encoding;
    at = skipSpaces(declaration, at + 1);
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return encoding;
    const std::size_t close = declaration.find(declaration[at], at + 1);
    if (close == std::string_view::npos)
        return encoding;
    const std::string_view name = declaration.substr(at + 1, close - at - 1);
    if (!namesUtf8(name)) {
        encoding.name = name;
        encoding.nameOffset = at + 1;
        encoding.declaredInSingleBytes = true;
    }
    return encoding;
}

class Converter
{
public:
    explicit Converter(const Encoding &encoding)
        : descriptor_(::iconv_open("UTF-8", encoding.name.c_str()))
    {
        if (descriptor_ == reinterpret_cast<iconv_t>(-1))
            throw EncodingError("unknown encoding \"" + encoding.name + "\"", encoding.nameOffset);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    ~Converter() { ::iconv_close(descriptor_); }

    // Converts as much of `in` as fits into `out`, advancing both. Returns 0 or the errno value
    // with which iconv stopped.
    int convert(std::string_view &in, char *&out, std::size_t &outLeft)
    {
        char *inPointer = const_cast<char *>(in.data());
        std::size_t inLeft = in.size();
        const std::size_t result = ::iconv(descriptor_, &inPointer, &inLeft, &out, &outLeft);
        in = std::string_view(inPointer, inLeft);
        return result == static_cast<std::size_t>(-1) ? errno : 0;
    }

private:
    iconv_t descriptor_;
};

// A first guess that fits most texts, so that the buffer seldom has to grow: wide units mostly
// shrink to single bytes, single bytes above 7F grow to two or three.
std::size_t estimatedUtf8Size(std::size_t size, const Encoding &encoding)
{
    return size / encoding.unitBytes + size / 8 + 64 * 1024;
}

void grow(Utf8Text &text, std::size_t &capacity)
{
    const std::size_t larger = capacity + capacity / 2;
    PopulatedBuffer bytes = allocatePopulatedBuffer(larger);
    std::memcpy(bytes.get(), text.bytes.get(), text.size);
    text.bytes = std::move(bytes);
    capacity = larger;
}

// A declaration read as single bytes reads the same once converted, unless the encoding it names
// is not the file's (UTF-16 in a file of single bytes, say).
void refuseForeignDeclaration(const Utf8Text &text, const Encoding &encoding)
{
    const std::string_view converted(text.bytes.get(), text.size);
    if (encoding.declaredInSingleBytes && !converted.starts_with("<?xml"))
        throw EncodingError("the file is not in the encoding it declares, \"" + encoding.name +
                                "\"",
                            encoding.nameOffset);
}

} // namespace

Encoding detectEncoding(std::string_view file)
{
    for (const Signature &signature : kSignatures) {
        if (file.starts_with(signature.bytes)) {
            if (signature.name[0] == '\0')
                return Encoding{"", signature.markBytes};
            return Encoding{signature.name, signature.markBytes, signature.unitBytes};
        }
    }
    return declaredEncoding(file);
}

Utf8Text convertToUtf8(std::string_view file, const Encoding &encoding)
{
    Converter converter(encoding);
    std::string_view in = file.substr(encoding.markBytes);
    // Room for the terminator is always kept.
    std::size_t capacity = estimatedUtf8Size(in.size(), encoding) + 1;
    Utf8Text text{allocatePopulatedBuffer(capacity), 0};
    while (!in.empty()) {
        char *out = text.bytes.get() + text.size;
        std::size_t outLeft = capacity - 1 - text.size;
        const int error = converter.convert(in, out, outLeft);
        text.size = static_cast<std::size_t>(out - text.bytes.get());
        if (error == E2BIG) {
            grow(text, capacity);
        } else if (error != 0) {
            refuseForeignDeclaration(text, encoding);
            throw EncodingError("invalid " + encoding.name, file.size() - in.size());
        }
    }
    text.bytes[text.size] = '\0';
    refuseForeignDeclaration(text, encoding);
    return text;
}

std::size_t fileOffset(std::string_view file, const Encoding &encoding, std::size_t utf8Offset)
{
    Converter converter(encoding);
    std::string_view in = file.substr(encoding.markBytes);
    char scratch[64 * 1024];
    // iconv stops before a character that does not fit, so the last round, whose room is exactly
    // what is left, stops right at the character sought.
    while (utf8Offset > 0 && !in.empty()) {
        char *out = scratch;
        std::size_t outLeft = std::min(utf8Offset, sizeof scratch);
        const int error = converter.convert(in, out, outLeft);
        const auto converted = static_cast<std::size_t>(out - scratch);
        utf8Offset -= converted;
        if ((error != 0 && error != E2BIG) || converted == 0)
            break;
    }
    return file.size() - in.size();
}

} // namespace xmljson
