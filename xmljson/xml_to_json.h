#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace xmljson {

// Deeper documents are refused: the conversion recurses once per level.
inline constexpr std::size_t kMaxNestingDepth = 10000;

// Converts a whole XML document into one line of JSON text. `text` must be writable and
// NUL-terminated; the document ends at its first NUL byte and is parsed in place, so the buffer
// is changed and must stay alive until this returns. Throws rapidxml::parse_error, whose where()
// points into `text`, for malformed XML, for bytes that are not UTF-8, for a tag name that breaks
// the colon rules, for elements nested deeper than kMaxNestingDepth and for character references
// to what is no XML character (above 10FFFF, a surrogate, FFFE or FFFF); no JSON text is produced
// then.
std::string xmlToJson(char *text);

// Converts as xmlToJson does, but hands the JSON text to `output` in blocks of up to 64 KiB
// instead of gathering it in memory. `output` is first called once the whole document has been
// parsed and checked, so a document that throws produces no output at all; an exception thrown
// by `output` ends the writing.
void writeJson(char *text, const std::function<void(std::string_view)> &output);

} // namespace xmljson
