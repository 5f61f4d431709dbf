#include "xml_to_json.h"

#include "utf8.h"
#include "xml_tree.h"

#include <rapidjson/writer.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace xmljson {
namespace {

using Index = XmlTree::Index;
using Kind = XmlTree::Kind;

constexpr std::string_view kTextKey = "title";

// Up to this many members of one element's object a scan finds a key sooner than a hash table;
// beyond it the scans would make wide elements quadratic.
constexpr std::size_t kLinearSearchLimit = 16;

std::string_view localName(std::string_view name)
{
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The output stream rapidjson's Writer puts its bytes into, one at a time: they gather in a block
// that is handed on whole, so that the JSON text is never held whole.
class BlockStream
{
public:
    using Ch = char;

    explicit BlockStream(const std::function<void(std::string_view)> &output)
        : output_(output)
    {}

    void Put(char c)
    {
        if (used_ == kBlockBytes)
            Flush();
        block_[used_++] = c;
    }

    // Also called by the Writer once the document's object is closed, which hands on the last
    // block.
    void Flush()
    {
        output_({block_, used_});
        used_ = 0;
    }

private:
    static constexpr std::size_t kBlockBytes = 64 * 1024;

    const std::function<void(std::string_view)> &output_;
    std::size_t used_ = 0;
    char block_[kBlockBytes];
};

using Writer = rapidjson::Writer<BlockStream>;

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

// Where the members with one key stand among the members of an object, and how many children
// have had the key. Positions count in the writer's member stack, which holds no more members than
// the tree has nodes. Several members share a key only when attributes share a name, with each
// other or with a child, so the ordered set is rarely needed.
struct KeyEntry
{
    static constexpr std::uint32_t kNoMember = UINT32_MAX;

    std::uint32_t childCount = 0;
    std::uint32_t first = kNoMember;
    std::unique_ptr<std::set<std::uint32_t>> shared;

    // A member is only ever added at the end, so the first one stays first.
    void add(std::size_t position)
    {
        if (first == kNoMember) {
            first = static_cast<std::uint32_t>(position);
            return;
        }
        if (!shared)
            shared = std::make_unique<std::set<std::uint32_t>>(std::set<std::uint32_t>{first});
        shared->insert(static_cast<std::uint32_t>(position));
    }

    void move(std::size_t from, std::size_t to)
    {
        if (!shared) {
            first = static_cast<std::uint32_t>(to);
            return;
        }
        shared->erase(static_cast<std::uint32_t>(from));
        shared->insert(static_cast<std::uint32_t>(to));
        first = *shared->begin();
    }
};

// The entries of one object's keys in one block of slots, found by open addressing, so that an
// element of a million keys takes no allocation per key and its keys' slots stay close together.
class KeyIndex
{
public:
    bool empty() const { return used_ == 0; }

    // The key's entry, made empty if the key is new.
    KeyEntry &operator[](std::string_view key)
    {
        if ((used_ + 1) * 4 > slots_.size() * 3)
            grow();
        const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(key));
        Slot &slot = find(key, hash);
        if (slot.key == nullptr) {
            slot.key = key.data();
            slot.length = static_cast<std::uint32_t>(key.size());
            slot.hash = hash;
            ++used_;
        }
        return slot.entry;
    }

    // The entry of a key already in the index; the slots stay where they are.
    KeyEntry &existing(std::string_view key)
    {
        return find(key, static_cast<std::uint32_t>(std::hash<std::string_view>{}(key))).entry;
    }

private:
    // A key's text always lies in the parsed text, so a slot without one is free. The key's hash
    // is kept, so that most other keys are told apart without comparing their texts.
    struct Slot
    {
        const char *key = nullptr;
        std::uint32_t length = 0;
        std::uint32_t hash = 0;
        KeyEntry entry;

        std::string_view view() const { return {key, length}; }
    };

    static constexpr std::size_t kFirstSlots = 64;

    // The key's slot, or the free slot where it belongs. The table's size is a power of two.
    Slot &find(std::string_view key, std::uint32_t hash)
    {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot &slot = slots_[i];
            if (slot.key == nullptr || (slot.hash == hash && slot.view() == key))
                return slot;
        }
    }

    void grow()
    {
        std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(std::max(kFirstSlots, slots_.size() * 2)));
        for (Slot &slot : old) {
            if (slot.key != nullptr)
                find(slot.view(), slot.hash) = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// A key met among an element's children, and how many children had it.
struct KeyCount
{
    const char *text;
    std::uint32_t length;
    std::uint32_t count;

    std::string_view key() const { return {text, length}; }
};

// The members of one element's object as they are gathered, in the writer's shared stacks from
// the element's first member on, with the count table of its children's keys. A repeated key is
// looked up among the members by a scan while there are few of them; beyond that an index from
// each key to where its members stand, kept up to date as members move, makes a repeat cost the
// same however many members came before.
class ObjectMembers
{
public:
    ObjectMembers(std::vector<Member> &members, std::vector<Value> &values)
        : members_(members)
        , values_(values)
        , firstMember_(members.size())
    {}

    void addAttribute(std::string_view name, Index attribute)
    {
        addMember(name, attribute, true);
        if (indexed())
            index_[name].add(members_.size() - 1);
        else
            buildIndexAtLimit();
    }

    void addChild(std::string_view key, Index child)
    {
        if (indexed()) {
            KeyEntry &entry = index_[key];
            if (++entry.childCount == 1) {
                addMember(key, child, false);
                entry.add(members_.size() - 1);
            } else {
                appendRepeatedIndexed(entry, key, child);
            }
        } else if (countInPlace(key) == 1) {
            addMember(key, child, false);
            buildIndexAtLimit();
        } else {
            appendRepeated(findByScan(key), child);
        }
    }

private:
    bool indexed() const { return !index_.empty(); }

    std::size_t memberCount() const { return members_.size() - firstMember_; }

    void addMember(std::string_view key, Index node, bool isAttribute)
    {
        const std::uint32_t value = addValue(node, isAttribute);
        members_.push_back({key, value, value, 1});
    }

    std::uint32_t addValue(Index node, bool isAttribute)
    {
        values_.push_back({node, isAttribute, 0});
        return static_cast<std::uint32_t>(values_.size() - 1);
    }

    // Until the index is built there are fewer members than kLinearSearchLimit, and no more child
    // keys than members, so the counts fit in place.
    std::uint32_t countInPlace(std::string_view key)
    {
        for (std::size_t i = 0; i < used_; ++i) {
            if (counts_[i].key() == key)
                return ++counts_[i].count;
        }
        counts_[used_++] = {key.data(), static_cast<std::uint32_t>(key.size()), 1};
        return 1;
    }

    // The index takes in every member so far, the one just added included.
    void buildIndexAtLimit()
    {
        if (memberCount() == kLinearSearchLimit)
            buildIndex();
    }

    void buildIndex()
    {
        for (std::size_t m = firstMember_; m != members_.size(); ++m)
            index_[members_[m].key].add(m);
        for (std::size_t i = 0; i < used_; ++i)
            index_[counts_[i].key()].childCount = counts_[i].count;
    }

    std::size_t findByScan(std::string_view key) const
    {
        std::size_t found = firstMember_;
        while (members_[found].key != key)
            ++found;
        return found;
    }

    // The first member with the key takes the value into its array, then trades places with the
    // last member: removing a member moves the last one into its slot, and appending puts the
    // array at the end.
    void appendRepeated(std::size_t found, Index child)
    {
        const std::uint32_t value = addValue(child, false);
        Member &member = members_[found];
        values_[member.lastValue].next = value;
        member.lastValue = value;
        ++member.valueCount;
        std::swap(members_[found], members_.back());
    }

    // When the last member has the same key, both places still hold that key.
    void appendRepeatedIndexed(KeyEntry &entry, std::string_view key, Index child)
    {
        const std::size_t found = entry.first;
        const std::size_t last = members_.size() - 1;
        const std::string_view lastKey = members_[last].key;
        appendRepeated(found, child);
        if (found == last || lastKey == key)
            return;
        entry.move(found, last);
        index_.existing(lastKey).move(last, found);
    }

    std::vector<Member> &members_;
    std::vector<Value> &values_;
    const std::size_t firstMember_;
    // Left unset until used: most elements have only a few keys.
    std::array<KeyCount, kLinearSearchLimit> counts_;
    std::size_t used_ = 0;
    KeyIndex index_;
};

class JsonWriter
{
public:
    JsonWriter(const XmlTree &tree, BlockStream &out)
        : tree_(tree)
        , writer_(out)
    {}

    // Top-level nodes are members of the document in order, without a count table, so two roots
    // of the same name give two members of the same key. Only a CDATA section can stand outside
    // the elements; it has no name.
    void writeDocument()
    {
        writer_.StartObject();
        for (Index node = 0; node != tree_.end(); node = tree_.next(node)) {
            const bool isElement = tree_.kind(node) == Kind::Element;
            writeKey(isElement ? localName(tree_.name(node)) : std::string_view());
            writeNode(node);
        }
        writer_.EndObject();
    }

private:
    void writeNode(Index node)
    {
        if (tree_.kind(node) == Kind::Element)
            writeElement(node);
        else
            writeString(tree_.value(node));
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
            writer_.Null();
        } else if (hasSingleText(element)) {
            const std::string_view text = tree_.value(tree_.firstChild(element));
            if (attributes == 0) {
                writeString(text);
                return;
            }
            writer_.StartObject();
            writeKey(kTextKey);
            writeString(text);
            for (Index a = tree_.firstAttribute(element); a != tree_.firstChild(element); ++a)
                writeAttribute(a);
            writer_.EndObject();
        } else {
            writeObject(element);
        }
    }

    // The tree's lengths are 32-bit, as rapidjson's are.
    void writeKey(std::string_view key)
    {
        writer_.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    }

    void writeString(std::string_view text)
    {
        writer_.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }

    void writeAttribute(Index attribute)
    {
        writeKey(tree_.attributeName(attribute));
        writeString(tree_.attributeValue(attribute));
    }

    std::string_view childKey(Index child) const
    {
        return tree_.kind(child) == Kind::Element ? localName(tree_.name(child)) : kTextKey;
    }

    // Attribute members first, then the children's, gathered by key. The members and values of
    // every element being written share two stacks, each element using the part above its
    // parent's.
    void writeObject(Index element)
    {
        const std::size_t firstMember = members_.size();
        const std::size_t firstValue = values_.size();
        gatherMembers(element);
        writer_.StartObject();
        for (std::size_t m = firstMember; m != members_.size(); ++m)
            writeMember(members_[m]);
        writer_.EndObject();
        members_.resize(firstMember);
        values_.resize(firstValue);
    }

    void gatherMembers(Index element)
    {
        ObjectMembers object(members_, values_);
        for (Index a = tree_.firstAttribute(element); a != tree_.firstChild(element); ++a)
            object.addAttribute(tree_.attributeName(a), a);
        for (Index child = tree_.firstChild(element); child != tree_.childrenEnd(element);
             child = tree_.next(child))
            object.addChild(childKey(child), child);
    }

    // `member` is copied: writing a child's object grows the stacks it lives in.
    void writeMember(Member member)
    {
        writeKey(member.key);
        if (member.valueCount > 1)
            writer_.StartArray();
        std::uint32_t value = member.firstValue;
        for (std::uint32_t i = 0; i < member.valueCount; ++i) {
            const Value current = values_[value];
            if (current.isAttribute)
                writeString(tree_.attributeValue(current.node));
            else
                writeNode(current.node);
            value = current.next;
        }
        if (member.valueCount > 1)
            writer_.EndArray();
    }

    const XmlTree &tree_;
    Writer writer_;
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
    auto blocks = std::make_unique<BlockStream>(output);
    JsonWriter(tree, *blocks).writeDocument();
}

std::string xmlToJson(char *text)
{
    std::string json;
    writeJson(text, [&json](std::string_view block) { json.append(block); });
    return json;
}

} // namespace xmljson
