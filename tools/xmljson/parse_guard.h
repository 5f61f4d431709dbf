#pragma once

#include <cstddef>

namespace xmljson {

// What the parser must not be given, found by walking the markup the way rapidxml (parse flags 0)
// will, without recursing:
// - an element nested deeper than the limit: rapidxml and the conversion both recurse once per
//   level, so a deep enough document would overflow the stack;
// - a numeric character reference above 10FFFF: rapidxml adds up its digits in an integer that
//   wraps around, so a long enough one would come out as a small, valid code point instead of
//   being refused;
// - a numeric character reference to a surrogate (D800 to DFFF), FFFE or FFFF, which are no XML
//   characters; rapidxml would write a surrogate as bytes that are not UTF-8.
// The walk ends where rapidxml would stop with an error, so it never goes further than the parser.
struct ParseHazard
{
    enum class Kind { None, TooDeep, InvalidCharacterReference };

    Kind kind = Kind::None;
    // The name of the element too deep (a root element is at depth 1), or the reference's '&'.
    const char *where = nullptr;
};

ParseHazard findParseHazard(const char *text, std::size_t maxDepth);

} // namespace xmljson
