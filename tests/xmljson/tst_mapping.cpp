/*
 * Calls the converter inside the test process and compares its JSON byte for byte, member order
 * included. Small rules are tables of XML and expected text. Objects with many members are checked
 * against hand-worked results and against ModelObject, a plain model that follows the same rules
 * on generated input. Malformed texts are checked by the message and the byte offset of the
 * exception, and the nesting limit by building an XmlTree with a limit of two. The converter is
 * handed writable text, so each test passes a string of its own.
 */
#include "xml_to_json.h"
#include "xml_tree.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Taken by value because the converter gets a writable pointer and no length; the text ends at its
// first zero byte. A parse error passes through as an exception and fails the calling test.
std::string convert(std::string xml)
{
    return xmljson::xmlToJson(xml.data());
}

struct Conversion
{
    // Used as the last part of the test's name, so it must be unique in its table and made of
    // letters and digits.
    const char *name;
    std::string xml;
    std::string json;
};

// Makes GoogleTest print the name of a failing case instead of the whole XML and JSON.
void PrintTo(const Conversion &conversion, std::ostream *out)
{
    *out << conversion.name;
}

class MappingTest : public testing::TestWithParam<Conversion>
{};

TEST_P(MappingTest, convertsToExpectedJson)
{
    EXPECT_EQ(convert(GetParam().xml), GetParam().json);
}

// Brings the main rules together. The second item gathers with the first at the end of the object,
// then empty is added after them. The third item swaps places with empty, which is why empty comes
// before item in the result although it was written later.
const std::string kWorkedExample = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<!-- parts list -->\n"
                                   "<inventory xmlns:p=\"urn:example:parts\" site=\"north\">\n"
                                   "<p:item sku=\"A-1\">bolt</p:item>\n"
                                   "<p:item sku=\"B-2\"><size>M8</size></p:item>\n"
                                   "<empty/>\n"
                                   "<p:item>washer</p:item>\n"
                                   "<memo><![CDATA[x < y]]></memo>\n"
                                   "<label>nuts &amp; bolts</label>\n"
                                   "</inventory>\n";

// Shows how repeats move members: with a, b, c present, another a puts c into the first slot and
// the gathered a last, giving c, b, a. Attributes take part only from a child's second occurrence
// on. With attribute x=1 and children 2, 3 and 4, the 2 is simply added; the 3 joins the first x,
// the attribute, which moves last; the 4 joins the member holding 2, now the first. Texts with a
// zero byte inside pass their length, as the literal would otherwise be cut short.
const Conversion kConversions[] = {
    {"workedExample", kWorkedExample,
     R"({"inventory":{"xmlns:p":"urn:example:parts","site":"north","empty":null,)"
     R"("item":[{"title":"bolt","sku":"A-1"},{"sku":"B-2","size":"M8"},"washer"],)"
     R"("memo":{"title":"x < y"},"label":"nuts & bolts"}})"},
    {"emptyText", "", "{}"},
    {"whitespaceOnly", " \t\r\n ", "{}"},
    {"declarationAndComments", "<?xml version=\"1.0\"?>\n<!-- a -->\n<!--b-->", "{}"},
    {"byteOrderMark", "\xEF\xBB\xBF<a/>", R"({"a":null})"},
    {"doctypeWithInternalSubset", "<!DOCTYPE a [<!ELEMENT a (#PCDATA)>]><a>x</a>", R"({"a":"x"})"},
    {"processingInstructionLeavesNothing", "<a><?pi data?></a>", R"({"a":null})"},
    {"emptyElementTag", "<a/>", R"({"a":null})"},
    {"emptyStartEnd", "<a></a>", R"({"a":null})"},
    {"whitespaceInsideOnly", "<a>\n  \t</a>", R"({"a":null})"},
    {"singleText", "<a>x</a>", R"({"a":"x"})"},
    {"textKeepsSpaces", "<a> x </a>", R"({"a":" x "})"},
    {"attributeOnly", R"(<a k="v"/>)", R"({"a":{"k":"v"}})"},
    {"singleQuotedAttribute", "<a k='v \"q\"'/>", R"({"a":{"k":"v \"q\""}})"},
    {"attributeAndText", R"(<a k="v">x</a>)", R"({"a":{"title":"x","k":"v"}})"},
    {"cdataOnly", "<a><![CDATA[x]]></a>", R"({"a":{"title":"x"}})"},
    {"cdataWithAttribute", R"(<a k="v"><![CDATA[x]]></a>)", R"({"a":{"k":"v","title":"x"}})"},
    {"mixedContent", "<p>Hello <b>world</b>!</p>", R"({"p":{"b":"world","title":["Hello ","!"]}})"},
    {"repeatMovesToEnd", "<r><a>1</a><b>2</b><a>3</a></r>", R"({"r":{"b":"2","a":["1","3"]}})"},
    {"repeatSwapsLastIntoSlot", "<r><a>1</a><b>2</b><c>3</c><a>3</a></r>",
     R"({"r":{"c":"3","b":"2","a":["1","3"]}})"},
    {"severalRepeatedKeys", "<r><a>1</a><b>2</b><c>3</c><a>4</a><b>5</b><c>6</c><a>7</a></r>",
     R"({"r":{"b":["2","5"],"c":["3","6"],"a":["1","4","7"]}})"},
    {"attributeNamedTitle", R"(<a title="T">text</a>)", R"({"a":{"title":"text","title":"T"}})"},
    {"attributeAndChildShareName", R"(<a x="1"><x>2</x></a>)", R"({"a":{"x":"1","x":"2"}})"},
    {"repeatGathersAttribute", R"(<a x="1"><x>2</x><x>3</x></a>)",
     R"({"a":{"x":"2","x":["1","3"]}})"},
    {"repeatAfterAttributeGathered", R"(<a x="1"><x>2</x><x>3</x><x>4</x></a>)",
     R"({"a":{"x":["1","3"],"x":["2","4"]}})"},
    {"titleElementAndText", "<a>t<title>x</title></a>", R"({"a":{"title":["t","x"]}})"},
    {"twoRootsSameName", "<a/><a/>", R"({"a":null,"a":null})"},
    {"topLevelCdata", "<![CDATA[x]]>", R"({"":"x"})"},
    {"prefixesDropped", R"(<p:a xmlns:p="urn:x" p:k="v"/>)",
     R"({"a":{"xmlns:p":"urn:x","p:k":"v"}})"},
    {"onlyFirstColonSplits", "<x:y:z/>", R"({"y:z":null})"},
    {"mismatchedEndTag", "<a>x</b>", R"({"a":"x"})"},
    {"entities", "<a k=\"&lt;&gt;&amp;&quot;&apos;\">&nbsp;&#65;&#x42;</a>",
     R"({"a":{"title":"&nbsp;AB","k":"<>&\"'"}})"},
    {"characterReferenceToUtf8", "<a>&#233;&#x20AC;&#x1F600;</a>",
     "{\"a\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}"},
    {"referencesNextToRefusedOnes", "<a>&#xD7FF;&#xE000;&#xFFFD;&#x10000;&#x10FFFF;</a>",
     "{\"a\":\"\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\"}"},
    {"utf8OfEveryLength",
     "<a k=\"\xC2\x80\">\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF</a>",
     "{\"a\":{\"title\":\"\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\",\"k\":"
     "\"\xC2\x80\"}}"},
    {"bytesAfterFirstNulAreNotLookedAt", std::string("<a/>\0\xFF", 6), R"({"a":null})"},
    {"commentSplitsText", "<x>a<!--c-->b</x>", R"({"x":{"title":["a","b"]}})"},
    {"multiLineText", "<a>one\n\ttwo\n  three</a>", R"({"a":"one\n\ttwo\n  three"})"},
    {"nulFromCharacterReference", "<a k=\"&#0;v\">x&#0;y</a>",
     R"({"a":{"title":"x\u0000y","k":"\u0000v"}})"},
    {"documentEndsAtFirstNul", std::string("<a/>\0<b/>", 9), R"({"a":null})"},
    {"referencesOutsideTextsStay", "<a><!-- &#x10000000000000041; --><![CDATA[&#x110000;]]></a>",
     R"({"a":{"title":"&#x110000;"}})"},
};

INSTANTIATE_TEST_SUITE_P(Rules, MappingTest, testing::ValuesIn(kConversions),
                         [](const auto &info) { return std::string(info.param.name); });

// `<k{from}/>` to `<k{to - 1}/>`.
std::string emptyElements(int from, int to)
{
    std::string elements;
    for (int i = from; i < to; ++i) {
        elements += "<k" + std::to_string(i) + "/>";
    }
    return elements;
}

// `"k{from}":null` to `"k{to - 1}":null`, each followed by a comma.
std::string nullMembers(int from, int to)
{
    std::string members;
    for (int i = from; i < to; ++i) {
        members += "\"k" + std::to_string(i) + "\":null,";
    }
    return members;
}

// Gives the attributes a0 to a{count - 1}, each with its number as value and a space in front, so
// the result can directly follow an element name.
std::string attributes(int count)
{
    std::string list;
    for (int i = 0; i < count; ++i) {
        list += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    }
    return list;
}

// The JSON members for the attributes from `from` to `to - 1`. Each ends in a comma, so another
// member must follow.
std::string attributeMembers(int from, int to)
{
    std::string members;
    for (int i = from; i < to; ++i) {
        members += "\"a" + std::to_string(i) + "\":\"" + std::to_string(i) + "\",";
    }
    return members;
}

class ManyMembersTest : public testing::TestWithParam<Conversion>
{};

// Seventeen members and more: a repeat of an early key after many others must find the first
// member with the key wherever the members before it have moved.
TEST_P(ManyMembersTest, convertsToExpectedJson)
{
    EXPECT_EQ(convert(GetParam().xml), GetParam().json);
}

// In keyRepeatedAfterAnotherRepeat, k0 to k19 fill slots 0 to 19. Repeating k5 puts k19 into slot
// 5 and k5 last; repeating k3 puts k5 into slot 3 and k3 last. The next k5 is found in slot 3 and
// swaps with k3, which is back in its own slot. Repeating k19 finds it in slot 5 and swaps it with
// k5. Both keys end where they began, now with arrays.
const Conversion kManyMembers[] = {
    {"firstKeyRepeatedAfterSixteenOthers", "<r>" + emptyElements(0, 17) + "<k0/><k0/></r>",
     R"({"r":{"k16":null,)" + nullMembers(1, 16) + R"("k0":[null,null,null]}})"},
    {"twoEarlyKeysRepeatedInTurn", "<r>" + emptyElements(0, 17) + "<k0/><k1/><k0/></r>",
     R"({"r":{"k16":null,"k1":[null,null],)" + nullMembers(2, 16) + R"("k0":[null,null,null]}})"},
    {"lastKeyRepeatedStaysLast", "<r>" + emptyElements(0, 40) + "<k39>x</k39><k39/></r>",
     R"({"r":{)" + nullMembers(0, 39) + R"("k39":[null,"x",null]}})"},
    {"keyRepeatedAfterAnotherRepeat",
     "<r>" + emptyElements(0, 20) + "<k5>a</k5><k3>b</k3><k5>c</k5><k19>d</k19></r>",
     R"({"r":{)" + nullMembers(0, 3) + R"("k3":[null,"b"],"k4":null,"k5":[null,"a","c"],)" +
         nullMembers(6, 19) + R"("k19":[null,"d"]}})"},
    {"attributeGatheredAmongManyMembers",
     "<r" + attributes(17) + "><a0>x</a0><a0>y</a0><a0>z</a0></r>",
     R"({"r":{"a0":["0","y"],)" + attributeMembers(1, 17) + R"("a0":["x","z"]}})"},
    {"attributesSharingANameAmongManyMembers",
     R"(<r x="1" x="2">)" + emptyElements(0, 16) + "<x>3</x><x>4</x><k0/><x>5</x><x>6</x></r>",
     R"({"r":{"k0":[null,null],"x":["3","5"],"x":["1","4"],)" + nullMembers(1, 16) +
         R"("x":["2","6"]}})"},
    {"textAndTitleElementsAmongManyMembers",
     "<r>t" + emptyElements(0, 17) + "u<title>v</title></r>",
     R"({"r":{"k16":null,)" + nullMembers(0, 16) + R"("title":["t","u","v"]}})"},
};

INSTANTIATE_TEST_SUITE_P(Repeats, ManyMembersTest, testing::ValuesIn(kManyMembers),
                         [](const auto &info) { return std::string(info.param.name); });

// The shape that made repeats quadratic: n distinct keys, then the first one n times more.
TEST(ManyMembers, firstKeyRepeatedAfterThousandsOfOthers)
{
    // Gives 3000 distinct keys and 3000 repeats. The assertion is on the result alone; time is not
    // measured.
    const int n = 3000;
    std::string xml = "<r>" + emptyElements(0, n);
    for (int i = 0; i < n; ++i) {
        xml += "<k0/>";
    }
    xml += "</r>";
    // The first repeat moves the last key into the first key's slot; the first key's array
    // then stays last.
    std::string json =
        "{\"r\":{\"k" + std::to_string(n - 1) + "\":null," + nullMembers(1, n - 1) + "\"k0\":[null";
    // One null per repeat, besides the one already opened with the array: 3001 values.
    for (int i = 0; i < n; ++i) {
        json += ",null";
    }
    json += "]}}";
    EXPECT_EQ(convert(xml), json);
}

// The members of one object as the mapping rules build them, step by step and without any index:
// a repeat takes the first member with the key, removes it by moving the last member into its
// slot, and appends the gathered values at the end.
class ModelObject
{
public:
    // Adds a member even if the key is present already. This is the rule for attributes and for a
    // child key seen for the first time.
    void append(const std::string &key, const std::string &value)
    {
        members_.push_back({key, {value}});
    }

    // The key must already be present. If it is not, at() throws when the search runs past the
    // end.
    void appendRepeated(const std::string &key, const std::string &value)
    {
        std::size_t found = 0;
        while (members_.at(found).first != key) {
            ++found;
        }
        // The member is taken out first, so its slot is free for the last member and the last slot
        // for the gathered one. If the key is already last, both slots are the same and the final
        // assignment simply puts it back.
        std::pair<std::string, std::vector<std::string>> gathered = std::move(members_[found]);
        gathered.second.push_back(value);
        members_[found] = std::move(members_.back());
        members_.back() = std::move(gathered);
    }

    std::string json() const
    {
        std::string text = "{";
        for (const auto &[key, values] : members_) {
            // The text is longer than one character once a member has been written after the
            // brace, and from then on a comma is needed.
            text += (text.size() > 1 ? ",\"" : "\"") + key + "\":";
            // A single value stands bare; from two on they form an array.
            text += values.size() == 1 ? values[0] : "[" + joined(values) + "]";
        }
        return text + "}";
    }

private:
    static std::string joined(const std::vector<std::string> &values)
    {
        std::string text;
        for (const std::string &value : values) {
            // Testing for an empty text works as the sign of the first value because the values
            // are JSON texts and so not empty themselves.
            text += (text.empty() ? "" : ",") + value;
        }
        return text;
    }

    // Kept in output order. A key may occur more than once, and the values are finished JSON text.
    std::vector<std::pair<std::string, std::vector<std::string>>> members_;
};

// keys and attributeNames are the sizes of the pools that names are drawn from, attributes and
// children the numbers drawn. Each pool needs at least one name.
struct GeneratedShape
{
    const char *name;
    int keys;
    int attributeNames;
    int attributes;
    int children;
};

void PrintTo(const GeneratedShape &shape, std::ostream *out)
{
    *out << shape.name;
}

class GeneratedShapeTest : public testing::TestWithParam<GeneratedShape>
{};

// One element whose attributes and children draw their names from small pools, early names
// more often than late ones, so that keys repeat after many others; attribute names repeat
// among themselves and match children's keys.
TEST_P(GeneratedShapeTest, matchesTheRulesFollowedStepByStep)
{
    const GeneratedShape shape = GetParam();
    // The fixed seed makes the same build generate the same text in each run, so a failure can be
    // repeated.
    std::mt19937 random(12345);
    // Draws an upper bound first and then a name below it. With a pool of two, k0 comes up with
    // probability 1/2 + 1/4 = 3/4 and k1 with 1/4. Attributes and children share the same names,
    // which makes their keys meet.
    const auto skewedName = [&random](int pool) {
        std::uniform_int_distribution<int> bound(1, pool);
        std::uniform_int_distribution<int> name(0, bound(random) - 1);
        return "k" + std::to_string(name(random));
    };
    // The model and the XML are built side by side from the same draws, so any difference at the
    // end lies in the conversion.
    ModelObject model;
    std::string xml = "<r";
    for (int i = 0; i < shape.attributes; ++i) {
        const std::string name = skewedName(shape.attributeNames);
        xml += " " + name + "=\"a" + std::to_string(i) + "\"";
        model.append(name, "\"a" + std::to_string(i) + "\"");
    }
    xml += ">";
    // Counts the keys of children only. The first child with a key is appended even if an
    // attribute has that key; from the second on the first member with the key is taken, which may
    // be the attribute.
    std::map<std::string, int> counts;
    bool lastWasText = false;
    for (int i = 0; i < shape.children; ++i) {
        // Of ten equally likely forms, 0 is text, 1 to 3 are empty elements and 4 to 9 are
        // elements with text. A 0 right after a text falls through to an empty element.
        const int form = static_cast<int>(random() % 10);
        // Two texts in a row would be one text node.
        const bool text = form == 0 && !lastWasText;
        // Text is stored under title, which no drawn name can equal since those start with k.
        const std::string key = text ? "title" : skewedName(shape.keys);
        const std::string value = "v" + std::to_string(i);
        if (text) {
            xml += value;
        } else if (form < 4) {
            xml += "<" + key + "/>";
        } else {
            xml += "<" + key + ">" + value + "</" + key + ">";
        }
        // Must follow the same choice as the XML above: null for an empty element, a quoted string
        // otherwise.
        const std::string json = !text && form < 4 ? "null" : "\"" + value + "\"";
        if (++counts[key] == 1) {
            model.append(key, json);
        } else {
            model.appendRepeated(key, json);
        }
        lastWasText = text;
    }
    xml += "</r>";
    EXPECT_EQ(convert(xml), "{\"r\":" + model.json() + "}");
}

// The pools range from 4 names to 3000. Small ones make nearly each child a repeat, large ones
// leave many members in between, and 500 attributes from five names put many equal keys in front
// of the children.
const GeneratedShape kGeneratedShapes[] = {
    {"fewKeys", 8, 3, 2, 2000},
    {"aroundTheScanLimit", 18, 4, 3, 2000},
    {"manyKeys", 3000, 50, 40, 30000},
    {"manyAttributesSharingFewNames", 40, 5, 500, 5000},
    {"attributesOnlyBeyondTheScanLimit", 4, 4, 30, 300},
};

INSTANTIATE_TEST_SUITE_P(Repeats, GeneratedShapeTest, testing::ValuesIn(kGeneratedShapes),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Escaping, controlBytesUseShortFormsOrUpperCaseUnicodeEscapes)
{
    // Zero is written as a character reference because a zero byte would end the text. The bytes 1
    // to 31 follow as they are.
    std::string xml = "<a>&#0;";
    for (char byte = 1; byte < 0x20; ++byte) {
        xml += byte;
    }
    xml += "</a>";
    // Bytes 8, 9, 10, 12 and 13 have short forms, and the others take four hexadecimal digits with
    // capital letters. The carriage return stays one and is not turned into a line feed.
    EXPECT_EQ(convert(xml), "{\"a\":\""
                            R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000B\f\r)"
                            R"(\u000E\u000F\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017)"
                            R"(\u0018\u0019\u001A\u001B\u001C\u001D\u001E\u001F)"
                            "\"}");
}

TEST(Escaping, quoteAndBackslashAreEscapedEverythingElsePassesThrough)
{
    // A quote and a backslash, which need escaping, then a slash, the byte 7F and characters of
    // two, three and four bytes, which do not. The attribute below is in single quotes so that it
    // can hold the double one.
    const std::string bytes = "\"\\/\x7F"
                              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD";
    EXPECT_EQ(convert("<a k='" + bytes + "'>" + bytes + "</a>"),
              "{\"a\":{\"title\":\"\\\"\\\\/\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\","
              "\"k\":\"\\\"\\\\/\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\"}}");
}

TEST(Escaping, keysAreEscapedToo)
{
    // The name b\c takes the same escape as a value would: one backslash becomes two.
    EXPECT_EQ(convert("<a b\\c=\"1\"/>"), R"({"a":{"b\\c":"1"}})");
}

// None of the tags is closed, so the count is also the depth reached.
std::string openTags(std::size_t count)
{
    std::string tags;
    for (std::size_t i = 0; i < count; ++i) {
        tags += "<a>";
    }
    return tags;
}

struct Malformed
{
    const char *name;
    std::string xml;
    std::string message;
    // Bytes from the start of the text, counted from zero.
    std::size_t offset;
};

void PrintTo(const Malformed &malformed, std::ostream *out)
{
    *out << malformed.name;
}

class MalformedTest : public testing::TestWithParam<Malformed>
{};

TEST_P(MalformedTest, throwsParseErrorAtPosition)
{
    // The exception points into the text, so the copy must outlive the catch block. convert()
    // would not do here: its copy is gone by the time the exception is caught.
    std::string xml = GetParam().xml;
    try {
        const std::string json = xmljson::xmlToJson(xml.data());
        // Reached when no exception was thrown; the JSON is shown to help find out what was
        // accepted.
        ADD_FAILURE() << "converted to " << json;
    } catch (const rapidxml::parse_error &error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
        // The pointer in the error minus the start of the text gives the byte offset.
        EXPECT_EQ(error.where<char>() - xml.data(), static_cast<std::ptrdiff_t>(GetParam().offset));
    }
}

// A bad reference is reported at its ampersand, offset 3 right after a three-byte tag, and bad
// UTF-8 at the first byte of the sequence: in encodedSurrogate a valid two-byte character comes
// first, so 5. The decimal reference that wraps is 2 to the 64th plus 65. In nestedTooDeep, 10000
// tags take 30000 bytes, and the error points at the name of the next one, offset 30001.
const Malformed kMalformed[] = {
    {"topLevelText", "<a/>x", "expected <", 4},
    {"unclosedElement", "<a><b></b>", "unexpected end of data", 10},
    {"unfinishedStartTag", "<a", "expected >", 2},
    {"attributeWithoutValue", "<a b></a>", "expected =", 4},
    {"unquotedAttribute", "<a b=c/>", "expected ' or \"", 5},
    {"referenceWithoutSemicolon", "<a>&#65</a>", "expected ;", 7},
    {"referenceAboveUnicode", "<a>&#x110000;</a>", "invalid numeric character entity", 3},
    // Long enough to wrap around the parser's 64-bit sum to the code of 'A'.
    {"hexadecimalReferenceWrappingAround", "<a>&#x10000000000000041;</a>",
     "invalid numeric character entity", 3},
    {"decimalReferenceWrappingAround", "<a>&#18446744073709551681;</a>",
     "invalid numeric character entity", 3},
    {"referenceWrappingAroundInAttribute", "<a k='x&#x10000000000000041;'/>",
     "invalid numeric character entity", 7},
    {"surrogateReference", "<a>&#xD800;</a>", "invalid numeric character entity", 3},
    {"lastSurrogateReference", "<a>x&#xDFFF;</a>", "invalid numeric character entity", 4},
    {"decimalSurrogateReference", "<a>&#56320;</a>", "invalid numeric character entity", 3},
    {"surrogateReferenceInAttribute", "<a k='&#xDBFF;'/>", "invalid numeric character entity", 6},
    {"referenceToFFFE", "<a>&#xFFFE;</a>", "invalid numeric character entity", 3},
    {"referenceToFFFF", "<a k=\"&#65535;\"/>", "invalid numeric character entity", 6},
    {"strayContinuationByte", "<a>ok\x80</a>", "invalid UTF-8", 5},
    {"byteNeverInUtf8", "<a>\xFF</a>", "invalid UTF-8", 3},
    {"overlongTwoBytes", "<a>\xC0\xAF</a>", "invalid UTF-8", 3},
    {"overlongThreeBytes", "<a>\xE0\x9F\xBF</a>", "invalid UTF-8", 3},
    {"overlongFourBytes", "<a>\xF0\x8F\xBF\xBF</a>", "invalid UTF-8", 3},
    {"encodedSurrogate", "<a>\xC3\xA9\xED\xA0\x80</a>", "invalid UTF-8", 5},
    {"aboveUnicode", "<a>\xF4\x90\x80\x80</a>", "invalid UTF-8", 3},
    {"leadByteAboveF4", "<a>\xF5\x80\x80\x80</a>", "invalid UTF-8", 3},
    {"sequenceCutShort", "<a>\xE2\x82</a>", "invalid UTF-8", 3},
    {"sequenceCutShortAtEnd", "<a/>\xF0\x9F\x98", "invalid UTF-8", 4},
    {"invalidInAttributeName", "<a k\xFF='1'/>", "invalid UTF-8", 4},
    {"invalidInComment", "<!-- \xC3 --><a/>", "invalid UTF-8", 5},
    // The encoding is looked at before the markup.
    {"invalidAfterMalformedMarkup", "<a x></a>\x80", "invalid UTF-8", 9},
    {"leadingColon", "<r><:a/></r>", "expected element name or prefix", 4},
    {"emptyLocalName", "<r><a:/></r>", "expected element local name", 6},
    {"colonRuleAtTopLevel", "<a:></a:>", "expected element local name", 3},
    {"nestedTooDeep", openTags(xmljson::kMaxNestingDepth + 1),
     "elements nested more than 10000 levels deep", 3 * xmljson::kMaxNestingDepth + 1},
};

INSTANTIATE_TEST_SUITE_P(Errors, MalformedTest, testing::ValuesIn(kMalformed),
                         [](const auto &info) { return std::string(info.param.name); });

struct Nesting
{
    const char *name;
    std::string xml;
    std::ptrdiff_t tooDeepAt; // -1 when nothing is too deep
};

void PrintTo(const Nesting &nesting, std::ostream *out)
{
    *out << nesting.name;
}

class NestingLimitTest : public testing::TestWithParam<Nesting>
{};

// With a limit of two levels, only elements are counted, and only where the parser takes them
// for elements.
TEST_P(NestingLimitTest, findsFirstElementBeyondLimit)
{
    // A copy that lives through the catch block, since the offset is worked out from a pointer
    // into it.
    std::string text = GetParam().xml;
    std::ptrdiff_t tooDeepAt = -1;
    try {
        const xmljson::XmlTree tree(text.data(), text.size(), 2);
    } catch (const rapidxml::parse_error &error) {
        // Only the message about depth counts. Other parse errors leave -1, which the case that
        // stops at an attribute without a value relies on.
        if (std::string(error.what()) == "elements nested more than 2 levels deep") {
            tooDeepAt = error.where<char>() - text.data();
        }
    }
    EXPECT_EQ(tooDeepAt, GetParam().tooDeepAt);
}

// In thirdLevel two tags take six bytes, so the third element starts at 6 and its name at 7; a
// byte-order mark in front moves that to 10. The cases at -1 hold what looks like a third level
// inside comments, CDATA, attribute values and other markup, or close a level before opening the
// next.
const Nesting kNestings[] = {
    {"thirdLevel", "<a><b><c/></b></a>", 7},
    {"siblingsStayLevel", "<a><b/><b></b><b/></a>", -1},
    {"endTagsCloseLevels", "<a><b></b></a><a><b x='1'></b  ></a>", -1},
    {"endTagMarkupInTextIsText", "<a>x/>y<b>/><c/></b></a>", 13},
    {"comment", "<a><!-- <b><c> --></a>", -1},
    {"cdata", "<a><![CDATA[<b><c>]]></a>", -1},
    {"attributeValue", "<a x=\"<b><c>\" y='<b><c>'></a>", -1},
    {"processingInstruction", "<?xml version='1.0'?><a><?p <b><c> ?></a>", -1},
    {"doctypeSubset", "<!DOCTYPE a [<!ENTITY e '<b><c>'> [x]]><a><b/></a>", -1},
    {"otherExclamationMarkup", "<a><!FOO <b><c>></a>", -1},
    {"afterByteOrderMark", "\xEF\xBB\xBF<a><b><c/></b></a>", 10},
    {"stopsWhereParserStops", "<a><b x></b><c><d/></c></a>", -1},
};

INSTANTIATE_TEST_SUITE_P(Limit, NestingLimitTest, testing::ValuesIn(kNestings),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
