#include "xml_to_json.h"
#include "xml_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string convert(std::string xml)
{
    return xmljson::xmlToJson(xml.data());
}

struct Conversion
{
    const char *name;
    std::string xml;
    std::string json;
};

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

TEST(Escaping, controlBytesUseShortFormsOrUpperCaseUnicodeEscapes)
{
    std::string xml = "<a>&#0;";
    for (char byte = 1; byte < 0x20; ++byte) {
        xml += byte;
    }
    xml += "</a>";
    EXPECT_EQ(convert(xml), "{\"a\":\""
                            R"(\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\b\t\n\u000B\f\r)"
                            R"(\u000E\u000F\u0010\u0011\u0012\u0013\u0014\u0015\u0016\u0017)"
                            R"(\u0018\u0019\u001A\u001B\u001C\u001D\u001E\u001F)"
                            "\"}");
}

TEST(Escaping, quoteAndBackslashAreEscapedEverythingElsePassesThrough)
{
    const std::string bytes = "\"\\/\x7F"
                              "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD";
    EXPECT_EQ(convert("<a k='" + bytes + "'>" + bytes + "</a>"),
              "{\"a\":{\"title\":\"\\\"\\\\/\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\","
              "\"k\":\"\\\"\\\\/\x7F\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\"}}");
}

TEST(Escaping, keysAreEscapedToo)
{
    EXPECT_EQ(convert("<a b\\c=\"1\"/>"), R"({"a":{"b\\c":"1"}})");
}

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
    std::string xml = GetParam().xml;
    try {
        const std::string json = xmljson::xmlToJson(xml.data());
        ADD_FAILURE() << "converted to " << json;
    } catch (const rapidxml::parse_error &error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
        EXPECT_EQ(error.where<char>() - xml.data(), static_cast<std::ptrdiff_t>(GetParam().offset));
    }
}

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
    std::string text = GetParam().xml;
    std::ptrdiff_t tooDeepAt = -1;
    try {
        const xmljson::XmlTree tree(text.data(), text.size(), 2);
    } catch (const rapidxml::parse_error &error) {
        if (std::string(error.what()) == "elements nested more than 2 levels deep") {
            tooDeepAt = error.where<char>() - text.data();
        }
    }
    EXPECT_EQ(tooDeepAt, GetParam().tooDeepAt);
}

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
