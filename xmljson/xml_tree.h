#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace xmljson {

// A parsed document as rapidxml's parser (flags 0) would see it, but held in 12 bytes per node
// instead of rapidxml's 96 per element and 56 per attribute, so that the tree of a document of
// small records stays within twice its text.
//
// Nodes are stored in document order, each element followed by its attributes and then by its
// children. Names and texts stay in the parsed text: names untouched, texts and attribute values
// with their entities and character references replaced in place.
class XmlTree
{
public:
    enum class Kind : std::uint32_t { Element = 0, Text = 1, Cdata = 2 };
    using Index = std::uint32_t;

    // Parses the `length` bytes of `text`, which must be writable and followed by a NUL byte
    // (the first in the text: the document ends there). Throws rapidxml::parse_error with
    // rapidxml's own messages and positions, and also for elements nested deeper than `maxDepth`,
    // for a tag name that breaks the colon rules and for character references to what is no XML
    // character (above 10FFFF, a surrogate, FFFE or FFFF).
    XmlTree(char *text, std::size_t length, std::size_t maxDepth);
    XmlTree(const XmlTree &) = delete;
    XmlTree &operator=(const XmlTree &) = delete;
    ~XmlTree();

    // The nodes at the top level run from 0 to end(), one after the other through next().
    Index end() const { return size_; }
    Index next(Index node) const
    {
        return kind(node) == Kind::Element ? nodes_[node].second : node + 1;
    }

    Kind kind(Index node) const { return static_cast<Kind>(nodes_[node].third >> kKindShift); }

    // Elements.
    std::string_view name(Index element) const;
    Index attributeCount(Index element) const { return nodes_[element].third & kCountMask; }
    Index firstAttribute(Index element) const { return element + 1; }
    Index firstChild(Index element) const { return element + 1 + attributeCount(element); }
    Index childrenEnd(Index element) const { return nodes_[element].second; }

    // Attributes.
    std::string_view attributeName(Index attribute) const;
    std::string_view attributeValue(Index attribute) const
    {
        return {text_ + nodes_[attribute].second, nodes_[attribute].third};
    }

    // Texts and CDATA sections.
    std::string_view value(Index node) const
    {
        return {text_ + nodes_[node].first, nodes_[node].second};
    }

private:
    // Element: name offset, index past its last descendant, kind and attribute count.
    // Text or CDATA: value offset, value size, kind. Attribute: name offset, value offset and size.
    struct Node
    {
        std::uint32_t first;
        std::uint32_t second;
        std::uint32_t third;
    };

    static constexpr unsigned kKindShift = 30;
    static constexpr std::uint32_t kCountMask = (1u << kKindShift) - 1;

    class Parser;

    const char *text_;
    Node *nodes_ = nullptr;
    std::size_t reservedBytes_ = 0;
    Index size_ = 0;
};

} // namespace xmljson
