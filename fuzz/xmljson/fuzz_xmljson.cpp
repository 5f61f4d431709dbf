// Whatever the bytes, xmlToJson either throws a parse error that points into the text or returns
// one line of valid JSON in UTF-8 holding one object.
#include "utf8.h"
#include "xml_to_json.h"

#include <pthread.h>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The conversion recurses once per level of nesting, and with the sanitizers a few thousand
// levels already overflow the main thread's stack; the tool converts on a stack of this size for
// the same reason.
constexpr std::size_t kConversionStackBytes = 256 * 1024 * 1024;

// Every level of nesting takes a start tag, so an input with no more than this many cannot nest
// deep enough to need the large stack; starting a thread costs more than converting most inputs.
constexpr std::ptrdiff_t kMostTagsOnFuzzerStack = 256;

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

void *checkConversion(void *argument)
{
    std::string &text = *static_cast<std::string *>(argument);
    try {
        checkOneLineOfJson(xmljson::xmlToJson(text.data()));
    } catch (const rapidxml::parse_error &error) {
        const char *where = error.where<char>();
        if (where < text.data() || where > text.data() + text.size()) {
            fail("parse error outside the text", error.what());
        }
    }
    return nullptr;
}

void checkOnLargeStack(std::string &text)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConversionStackBytes);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, checkConversion, &text);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        fail("cannot start the conversion", std::strerror(error));
    }
    pthread_join(thread, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    if (std::count(text.begin(), text.end(), '<') <= kMostTagsOnFuzzerStack) {
        checkConversion(&text);
    } else {
        checkOnLargeStack(text);
    }
    return 0;
}
