// Whatever the bytes, xmlToJson either throws a parse error that points into the text or returns
// one line of valid JSON in UTF-8 holding one object.
#include "utf8.h"
#include "xml_to_json.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void fail(const char *what, const std::string &json)
{
    std::fprintf(stderr, "%s: %s\n", what, json.c_str());
    std::abort();
}

void checkOneLineOfJson(const std::string &json)
{
    if (json.find_first_of("\r\n") != std::string::npos) {
        fail("line break in the output", json);
    }
    if (xmljson::findInvalidUtf8(json.data(), json.data() + json.size())) {
        fail("output not in UTF-8", json);
    }
    rapidjson::Document document;
    document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
    if (document.HasParseError()) {
        fail(rapidjson::GetParseError_En(document.GetParseError()), json);
    }
    if (!document.IsObject()) {
        fail("output is not an object", json);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    try {
        checkOneLineOfJson(xmljson::xmlToJson(text.data()));
    } catch (const rapidxml::parse_error &error) {
        const char *where = error.where<char>();
        if (where < text.data() || where > text.data() + text.size()) {
            fail("parse error outside the text", error.what());
        }
    }
    return 0;
}
