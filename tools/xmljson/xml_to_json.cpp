#include "xml_to_json.h"

#include "parse_guard.h"
#include "utf8.h"

#include <rapidjson/writer.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

namespace xmljson {
namespace {

constexpr std::string_view kTextKey = "title";

// The JSON tree's pool takes memory in chunks of this size, the same as the XML tree's blocks.
constexpr std::size_t kJsonChunkBytes = RAPIDXML_DYNAMIC_POOL_SIZE;

// Beyond this many distinct keys among one element's children a linear search per child would
// make wide elements quadratic.
constexpr std::size_t kLinearSearchLimit = 16;

rapidjson::SizeType jsonSize(std::size_t size)
{
    return static_cast<rapidjson::SizeType>(size);
}

std::string_view tagName(const XmlNode &element)
{
    return {element.name(), element.name_size()};
}

std::string_view textOf(const XmlNode &node)
{
    return {node.value(), node.value_size()};
}

bool isText(const XmlNode &node)
{
    return node.type() == rapidxml::node_data || node.type() == rapidxml::node_cdata;
}

// The tree holds qualified names; the prefix is dropped here, so the colon rules of a
// namespace-aware parser are checked here as well.
void checkTagName(const XmlNode &element)
{
    const std::string_view name = tagName(element);
    if (name.front() == ':')
        throw rapidxml::parse_error("expected element name or prefix", element.name());
    if (name.find(':') == name.size() - 1)
        throw rapidxml::parse_error("expected element local name", element.name() + name.size());
}

std::string_view localName(const XmlNode &element)
{
    const std::string_view name = tagName(element);
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view childKey(const XmlNode &child)
{
    return child.type() == rapidxml::node_element ? localName(child) : kTextKey;
}

// Only a CDATA section can stand outside the elements; it has no name.
std::string_view topLevelKey(const XmlNode &node)
{
    return node.type() == rapidxml::node_element ? localName(node) : std::string_view("");
}

// Names and texts stay where the parser left them, in the input text, which outlives the JSON
// tree: copying them would touch as much fresh memory again as the text itself.
JsonValue textValue(std::string_view text)
{
    return JsonValue(rapidjson::StringRef(text.data(), jsonSize(text.size())));
}

// The count table of one element. All children are counted up front, which tells how many
// members the element's object will have and how long each repeated key's array gets; `meet`
// then replays the running count in document order.
class CountTable
{
public:
    struct Entry
    {
        std::string_view key;
        rapidjson::SizeType total = 0;
        rapidjson::SizeType seen = 0;
    };

    explicit CountTable(const XmlNode &element)
    {
        for (const XmlNode *child = element.first_node(); child; child = child->next_sibling()) {
            Entry &entry = entries_[entryIndex(childKey(*child))];
            ++entry.total;
        }
    }

    std::size_t distinctKeys() const { return entries_.size(); }

    Entry &meet(std::size_t childIndex)
    {
        Entry &entry = entries_[entryOfChild_[childIndex]];
        ++entry.seen;
        return entry;
    }

private:
    std::uint32_t entryIndex(std::string_view key)
    {
        const std::uint32_t index = findOrAdd(key);
        entryOfChild_.push_back(index);
        return index;
    }

    std::uint32_t findOrAdd(std::string_view key)
    {
        if (byKey_.empty()) {
            for (std::uint32_t i = 0; i < entries_.size(); ++i) {
                if (entries_[i].key == key)
                    return i;
            }
            if (entries_.size() < kLinearSearchLimit)
                return add(key);
            for (std::uint32_t i = 0; i < entries_.size(); ++i)
                byKey_.emplace(entries_[i].key, i);
        }
        const auto [slot, added] = byKey_.emplace(key, static_cast<std::uint32_t>(entries_.size()));
        if (added)
            add(key);
        return slot->second;
    }

    std::uint32_t add(std::string_view key)
    {
        entries_.push_back({key});
        return static_cast<std::uint32_t>(entries_.size() - 1);
    }

    std::vector<Entry> entries_;
    std::vector<std::uint32_t> entryOfChild_;
    std::unordered_map<std::string_view, std::uint32_t> byKey_;
};

// The element's only child, when that child is a text (not CDATA) node.
const XmlNode *singleTextChild(const XmlNode &element)
{
    const XmlNode *first = element.first_node();
    if (first && first->type() == rapidxml::node_data && !first->next_sibling())
        return first;
    return nullptr;
}

rapidjson::SizeType countAttributes(const XmlNode &element)
{
    rapidjson::SizeType count = 0;
    for (auto *attribute = element.first_attribute(); attribute;
         attribute = attribute->next_attribute())
        ++count;
    return count;
}

void addChildMembers(const XmlNode &element, JsonValue &object, JsonPool &pool, CountTable &table)
{
    std::size_t index = 0;
    for (const XmlNode *child = element.first_node(); child;
         child = child->next_sibling(), ++index) {
        CountTable::Entry &entry = table.meet(index);
        JsonValue value;
        nodeToJson(*child, value, pool);
        if (entry.seen >= 2)
            appendRepeatedMember(entry.key, object, value, pool, entry.total);
        else
            object.AddMember(textValue(entry.key), value, pool.allocator());
    }
}

void convertElement(const XmlNode &element, JsonValue &out, JsonPool &pool)
{
    checkTagName(element);
    const XmlNode *onlyText = singleTextChild(element);
    const rapidjson::SizeType attributes = countAttributes(element);
    if (attributes == 0 && !element.first_node()) {
        out.SetNull();
    } else if (attributes == 0 && onlyText) {
        out = textValue(textOf(*onlyText));
    } else if (onlyText) {
        pool.makeObjectWithRoom(out, attributes + 1);
        out.AddMember(textValue(kTextKey), textValue(textOf(*onlyText)), pool.allocator());
        addAttributes(element, out, pool);
    } else {
        CountTable table(element);
        pool.makeObjectWithRoom(out, attributes + jsonSize(table.distinctKeys()));
        addAttributes(element, out, pool);
        addChildMembers(element, out, pool, table);
    }
}

// An object of `count` null members, built through the handler interface so that it is sized
// exactly.
struct NullMembers
{
    rapidjson::SizeType count;

    bool operator()(JsonDocument &handler) const
    {
        handler.StartObject();
        for (rapidjson::SizeType i = 0; i < count; ++i) {
            handler.Key("", 0, false);
            handler.Null();
        }
        return handler.EndObject(count);
    }
};

void convertDocument(const rapidxml::xml_document<> &xml, JsonDocument &json, JsonPool &pool)
{
    rapidjson::SizeType topLevelNodes = 0;
    for (const XmlNode *node = xml.first_node(); node; node = node->next_sibling())
        ++topLevelNodes;
    pool.makeObjectWithRoom(json, topLevelNodes);
    for (const XmlNode *node = xml.first_node(); node; node = node->next_sibling()) {
        JsonValue value;
        nodeToJson(*node, value, pool);
        const std::string_view key = topLevelKey(*node);
        json.AddMember(textValue(key), value, pool.allocator());
    }
}

// rapidjson's output stream: bytes gather in a block that is handed on whole, so that neither a
// second copy of the whole text nor per-byte bookkeeping is needed.
class BlockOutput
{
public:
    using Ch = char;

    explicit BlockOutput(const std::function<void(std::string_view)> &output)
        : output_(output)
    {}

    void Put(char c)
    {
        if (used_ == sizeof block_)
            Flush();
        block_[used_++] = c;
    }

    void Flush()
    {
        output_({block_, used_});
        used_ = 0;
    }

private:
    const std::function<void(std::string_view)> &output_;
    std::size_t used_ = 0;
    char block_[64 * 1024];
};

void serialise(const JsonDocument &json, const std::function<void(std::string_view)> &output)
{
    auto blocks = std::make_unique<BlockOutput>(output);
    rapidjson::Writer<BlockOutput> writer(*blocks);
    json.Accept(writer);
    blocks->Flush();
}

const char *nestingLimitMessage()
{
    static const std::string message =
        "elements nested more than " + std::to_string(kMaxNestingDepth) + " levels deep";
    return message.c_str();
}

// The parse_error's position points into the text, as the parser's own errors do.
void refuseParseHazards(char *text)
{
    const ParseHazard hazard = findParseHazard(text, kMaxNestingDepth);
    if (hazard.kind == ParseHazard::Kind::None)
        return;
    char *where = text + (hazard.where - text);
    if (hazard.kind == ParseHazard::Kind::TooDeep)
        throw rapidxml::parse_error(nestingLimitMessage(), where);
    throw rapidxml::parse_error("invalid numeric character entity", where);
}

void refuseInvalidUtf8(char *text)
{
    const char *end = text + std::strlen(text);
    if (const char *invalid = findInvalidUtf8(text, end))
        throw rapidxml::parse_error("invalid UTF-8", text + (invalid - text));
}

} // namespace

JsonPool::JsonPool(JsonAllocator &allocator)
    : allocator_(allocator)
    , sizer_(&allocator)
{}

void JsonPool::makeObjectWithRoom(JsonValue &object, rapidjson::SizeType count)
{
    NullMembers members{count};
    sizer_.Populate(members);
    object.Swap(sizer_);
    object.RemoveAllMembers();
}

void addAttributes(const XmlNode &element, JsonValue &object, JsonPool &pool)
{
    for (auto *attribute = element.first_attribute(); attribute;
         attribute = attribute->next_attribute()) {
        object.AddMember(textValue({attribute->name(), attribute->name_size()}),
                         textValue({attribute->value(), attribute->value_size()}),
                         pool.allocator());
    }
}

void appendRepeatedMember(std::string_view key, JsonValue &object, JsonValue &value, JsonPool &pool,
                          rapidjson::SizeType expectedSize)
{
    const JsonValue name(rapidjson::StringRef(key.data(), jsonSize(key.size())));
    const auto first = object.FindMember(name);
    JsonValue gathered;
    gathered.Swap(first->value);
    if (!gathered.IsArray()) {
        JsonValue array(rapidjson::kArrayType);
        array.Reserve(expectedSize, pool.allocator());
        array.PushBack(gathered, pool.allocator());
        gathered = array;
    }
    gathered.PushBack(value, pool.allocator());
    JsonValue movedKey;
    movedKey.Swap(first->name);
    object.RemoveMember(first);
    object.AddMember(movedKey, gathered, pool.allocator());
}

void nodeToJson(const XmlNode &node, JsonValue &out, JsonPool &pool)
{
    if (isText(node))
        out = textValue(textOf(node));
    else
        convertElement(node, out, pool);
}

void writeJson(char *text, const std::function<void(std::string_view)> &output)
{
    refuseInvalidUtf8(text);
    refuseParseHazards(text);
    auto xml = std::make_unique<rapidxml::xml_document<>>();
    xml->set_allocator(allocatePopulated, releasePopulated);
    xml->parse<0>(text);
    JsonAllocator allocator(kJsonChunkBytes);
    JsonPool pool(allocator);
    JsonDocument json(&allocator);
    convertDocument(*xml, json, pool);
    // The JSON tree refers only to the text, so the XML tree's memory can go before the text is
    // written.
    xml.reset();
    serialise(json, output);
}

std::string xmlToJson(char *text)
{
    // The JSON text is usually somewhat shorter than the XML; reserving the XML's length makes
    // one allocation of which only the pages written are ever touched. The length is taken before
    // parsing, which writes NUL bytes into the text.
    std::string json;
    json.reserve(std::strlen(text));
    writeJson(text, [&json](std::string_view block) { json.append(block); });
    return json;
}

} // namespace xmljson
