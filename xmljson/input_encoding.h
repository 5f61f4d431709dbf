#pragma once

#include "populated_memory.h"

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace xmljson {

// The encoding a file names through its byte-order mark or, failing that, its XML declaration.
// Without either it is UTF-8.
struct Encoding
{
    std::string name;          // as the file names it; empty for UTF-8
    std::size_t markBytes = 0; // the byte-order mark, which the converted text leaves out
    std::size_t unitBytes = 1; // how many bytes one line feed takes in the file
    // Where the declaration names the encoding, and whether it was read as single bytes.
    std::size_t nameOffset = 0;
    bool declaredInSingleBytes = false;

    bool isUtf8() const { return name.empty(); }
};

Encoding detectEncoding(std::string_view file);

// A file that cannot be converted; `offset` is where in the file the problem lies.
class EncodingError : public std::runtime_error
{
public:
    EncodingError(const std::string &message, std::size_t offset)
        : std::runtime_error(message)
        , offset(offset)
    {}

    std::size_t offset;
};

struct Utf8Text
{
    PopulatedBuffer bytes; // NUL-terminated
    std::size_t size = 0;
};

// Converts the file's text after its byte-order mark to UTF-8 with the C library's iconv. Throws
// EncodingError for a name iconv does not know, for bytes that are not text in the encoding and
// for a declaration that does not read back as one in the encoding it names.
Utf8Text convertToUtf8(std::string_view file, const Encoding &encoding);

// Where in the file the character stands that begins at `utf8Offset` in the converted text.
std::size_t fileOffset(std::string_view file, const Encoding &encoding, std::size_t utf8Offset);

} // namespace xmljson
