#pragma once

#include "populated_memory.h"
#include "xml_parser.h"

#include <rapidjson/document.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace xmljson {

// Deeper documents are refused before parsing: see parse_guard.h.
inline constexpr std::size_t kMaxNestingDepth = 10000;

using JsonAllocator = rapidjson::MemoryPoolAllocator<PopulatedAllocator>;
using JsonValue = rapidjson::GenericValue<rapidjson::UTF8<>, JsonAllocator>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator>;
using XmlNode = rapidxml::xml_node<char>;

// The JSON document's pool, plus what building a tree from it needs besides memory.
class JsonPool
{
public:
    explicit JsonPool(JsonAllocator &allocator);

    JsonAllocator &allocator() { return allocator_; }

    // rapidjson 1.1 gives an object room for 16 members on its first AddMember and has no call
    // to reserve members, which makes a tree of small objects several times larger than it needs
    // to be. A document built through its handler interface sizes each object exactly, and
    // RemoveAllMembers keeps that capacity, so `object` becomes an empty object with room for
    // exactly `count` members.
    void makeObjectWithRoom(JsonValue &object, rapidjson::SizeType count);

private:
    JsonAllocator &allocator_;
    JsonDocument sizer_;
};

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
// converted, so a document that throws produces no output at all; an exception thrown by
// `output` ends the writing.
void writeJson(char *text, const std::function<void(std::string_view)> &output);

// Converts one element, text or CDATA node into `out`, recursing over child elements. The JSON
// strings refer to the names and texts inside the parsed input text rather than copying them, so
// that text must outlive `out`.
void nodeToJson(const XmlNode &node, JsonValue &out, JsonPool &pool);

// Appends one string member per attribute of `element` to `object`, in document order.
void addAttributes(const XmlNode &element, JsonValue &object, JsonPool &pool);

// Merges `value` into `object` under `key`, which an earlier child (or an attribute) of the same
// element already holds: the first member with the key is taken out, gathered with `value` into
// an array and appended again at the end. `expectedSize` is how many values the key's array may
// end up with, so that a new array is allocated once.
void appendRepeatedMember(std::string_view key, JsonValue &object, JsonValue &value, JsonPool &pool,
                          rapidjson::SizeType expectedSize);

} // namespace xmljson
