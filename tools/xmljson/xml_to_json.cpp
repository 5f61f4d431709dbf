#include "xml_to_json.h"

#include "utf8.h"
#include "xml_tree.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xmljson {
namespace {

using Index = XmlTree::Index;
using Kind = XmlTree::Kind;

constexpr std::string_view kTextKey = "title";

// Beyond this many distinct keys among one element's children a linear search per child would
// make wide elements quadratic.
constexpr std::size_t kLinearSearchLimit = 16;

std::string_view localName(std::string_view name)
{
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// How each byte is written inside a JSON string: as itself (0), with a backslash and a letter, or
// as \u00XX (u): the escapes of rapidjson's Writer, which wrote the output before.
constexpr std::array<char, 256> makeEscapes()
{
    std::array<char, 256> escapes{};
    for (int byte = 0; byte < 0x20; ++byte)
        escapes[byte] = 'u';
    escapes['\b'] = 'b';
    escapes['\t'] = 't';
    escapes['\n'] = 'n';
    escapes['\f'] = 'f';
    escapes['\r'] = 'r';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    return escapes;
}

constexpr std::array<char, 256> kEscapes = makeEscapes();

// Bytes gather in a block that is handed on whole, so that the text is never held whole.
class BlockOutput
{
public:
    explicit BlockOutput(const std::function<void(std::string_view)> &output)
        : output_(output)
    {}

    void put(char c)
    {
        if (used_ == kBlockBytes)
            flush();
        block_[used_++] = c;
    }

    void put(std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (used_ == kBlockBytes)
                flush();
            const std::size_t part = std::min(bytes.size(), kBlockBytes - used_);
            std::memcpy(block_ + used_, bytes.data(), part);
            used_ += part;
            bytes.remove_prefix(part);
        }
    }

    void putString(std::string_view text)
    {
        put('"');
        const char *run = text.data();
        const char *end = run + text.size();
        for (const char *p = run; p != end; ++p) {
            const char escape = kEscapes[static_cast<unsigned char>(*p)];
            if (escape == 0)
                continue;
            put(std::string_view(run, static_cast<std::size_t>(p - run)));
            run = p + 1;
            put('\\');
            put(escape);
            if (escape == 'u')
                putUnicodeEscapeDigits(static_cast<unsigned char>(*p));
        }
        put(std::string_view(run, static_cast<std::size_t>(end - run)));
        put('"');
    }

    void flush()
    {
        output_({block_, used_});
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    void putUnicodeEscapeDigits(unsigned char byte)
    {
        constexpr char kHex[] = "0123456789ABCDEF";
        put("00");
        put(kHex[byte >> 4]);
        put(kHex[byte & 0xF]);
    }

    const std::function<void(std::string_view)> &output_;
    std::size_t used_ = 0;
    char block_[kBlockBytes];
};

// One member of an element's object while its order is worked out: its key and its values, one
// (a plain member) or more (an array gathered from repeats), as a list through `Value::next`.
struct Member
{
    std::string_view key;
    std::uint32_t firstValue;
    std::uint32_t lastValue;
    std::uint32_t valueCount;
};

struct Value
{
    Index node;
    bool isAttribute;
    std::uint32_t next;
};

// The count table of one element: how many children with each key have been met so far. The
// first keys are kept in place, so that the usual element costs no allocation.
class CountTable
{
public:
    std::uint32_t meet(std::string_view key)
    {
        if (byKey_.empty()) {
            for (std::size_t i = 0; i < used_; ++i) {
                if (counts_[i].first == key)
                    return ++counts_[i].second;
            }
            if (used_ < counts_.size()) {
                counts_[used_++] = {key, 1};
                return 1;
            }
            for (const auto &[known, count] : counts_)
                byKey_.emplace(known, count);
        }
        return ++byKey_[key];
    }

private:
    std::array<std::pair<std::string_view, std::uint32_t>, kLinearSearchLimit> counts_;
    std::size_t used_ = 0;
    std::unordered_map<std::string_view, std::uint32_t> byKey_;
};

class JsonWriter
{
public:
    JsonWriter(const XmlTree &tree, BlockOutput &out)
        : tree_(tree)
        , out_(out)
    {}

    // Top-level nodes are members of the document in order, without a count table, so two roots
    // of the same name give two members of the same key. Only a CDATA section can stand outside
    // the elements; it has no name.
    void writeDocument()
    {
        out_.put('{');
        for (Index node = 0; node != tree_.end(); node = tree_.next(node)) {
            if (node != 0)
                out_.put(',');
            const bool isElement = tree_.kind(node) == Kind::Element;
            out_.putString(isElement ? localName(tree_.name(node)) : std::string_view());
            out_.put(':');
            writeNode(node);
        }
        out_.put('}');
    }

private:
    void writeNode(Index node)
    {
        if (tree_.kind(node) == Kind::Element)
            writeElement(node);
        else
            out_.putString(tree_.value(node));
    }

    // The element's only child, when that child is a text (not CDATA) node.
    bool hasSingleText(Index element) const
    {
        const Index first = tree_.firstChild(element);
        return first != tree_.childrenEnd(element) && tree_.kind(first) == Kind::Text &&
               first + 1 == tree_.childrenEnd(element);
    }

    void writeElement(Index element)
    {
        const Index attributes = tree_.attributeCount(element);
        const bool hasChildren = tree_.firstChild(element) != tree_.childrenEnd(element);
        if (attributes == 0 && !hasChildren) {
            out_.put("null");
        } else if (hasSingleText(element)) {
            const std::string_view text = tree_.value(tree_.firstChild(element));
            if (attributes == 0) {
                out_.putString(text);
                return;
            }
            out_.put('{');
            writeKey(kTextKey);
            out_.putString(text);
            for (Index a = tree_.firstAttribute(element); a != tree_.firstChild(element); ++a) {
                out_.put(',');
                writeAttribute(a);
            }
            out_.put('}');
        } else {
            writeObject(element);
        }
    }

    void writeKey(std::string_view key)
    {
        out_.putString(key);
        out_.put(':');
    }

    void writeAttribute(Index attribute)
    {
        writeKey(tree_.attributeName(attribute));
        out_.putString(tree_.attributeValue(attribute));
    }

    std::string_view childKey(Index child) const
    {
        return tree_.kind(child) == Kind::Element ? localName(tree_.name(child)) : kTextKey;
    }

    std::uint32_t addValue(Index node, bool isAttribute)
    {
        values_.push_back({node, isAttribute, 0});
        return static_cast<std::uint32_t>(values_.size() - 1);
    }

    void addMember(std::string_view key, Index node, bool isAttribute)
    {
        const std::uint32_t value = addValue(node, isAttribute);
        members_.push_back({key, value, value, 1});
    }

    // The first member with the key takes the value into its array, then trades places with the
    // last member: removing a member moves the last one into its slot, and appending puts the
    // array at the end.
    void appendRepeated(std::size_t firstMember, std::string_view key, Index child)
    {
        std::size_t found = firstMember;
        while (members_[found].key != key)
            ++found;
        const std::uint32_t value = addValue(child, false);
        Member &member = members_[found];
        values_[member.lastValue].next = value;
        member.lastValue = value;
        ++member.valueCount;
        std::swap(members_[found], members_.back());
    }

    // Attribute members first, then the children's, gathered by key. The members and values of
    // every element being written share two stacks, each element using the part above its
    // parent's.
    void writeObject(Index element)
    {
        const std::size_t firstMember = members_.size();
        const std::size_t firstValue = values_.size();
        for (Index a = tree_.firstAttribute(element); a != tree_.firstChild(element); ++a)
            addMember(tree_.attributeName(a), a, true);
        CountTable counts;
        for (Index child = tree_.firstChild(element); child != tree_.childrenEnd(element);
             child = tree_.next(child)) {
            const std::string_view key = childKey(child);
            if (counts.meet(key) == 1)
                addMember(key, child, false);
            else
                appendRepeated(firstMember, key, child);
        }
        out_.put('{');
        for (std::size_t m = firstMember; m != members_.size(); ++m) {
            if (m != firstMember)
                out_.put(',');
            writeMember(members_[m]);
        }
        out_.put('}');
        members_.resize(firstMember);
        values_.resize(firstValue);
    }

    // `member` is copied: writing a child's object grows the stacks it lives in.
    void writeMember(Member member)
    {
        writeKey(member.key);
        if (member.valueCount > 1)
            out_.put('[');
        std::uint32_t value = member.firstValue;
        for (std::uint32_t i = 0; i < member.valueCount; ++i) {
            if (i != 0)
                out_.put(',');
            const Value current = values_[value];
            if (current.isAttribute)
                out_.putString(tree_.attributeValue(current.node));
            else
                writeNode(current.node);
            value = current.next;
        }
        if (member.valueCount > 1)
            out_.put(']');
    }

    const XmlTree &tree_;
    BlockOutput &out_;
    std::vector<Member> members_;
    std::vector<Value> values_;
};

// The parse_error's position points into the text, as the parser's own errors do.
void refuseInvalidUtf8(char *text, std::size_t length)
{
    if (const char *invalid = findInvalidUtf8(text, text + length))
        throw rapidxml::parse_error("invalid UTF-8", text + (invalid - text));
}

} // namespace

void writeJson(char *text, const std::function<void(std::string_view)> &output)
{
    const std::size_t length = std::strlen(text);
    refuseInvalidUtf8(text, length);
    const XmlTree tree(text, length, kMaxNestingDepth);
    auto blocks = std::make_unique<BlockOutput>(output);
    JsonWriter(tree, *blocks).writeDocument();
    blocks->flush();
}

std::string xmlToJson(char *text)
{
    std::string json;
    writeJson(text, [&json](std::string_view block) { json.append(block); });
    return json;
}

} // namespace xmljson
