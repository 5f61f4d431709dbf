// The floor under xmljson: reads an XML file whole and parses it in place, and does nothing else:
// with xmljson's own parser, or with --rapidxml with rapidxml's (parse flags 0), which xmljson's
// conversion was built on before, with the pool blocks it used then (a megabyte each, their pages
// mapped in one go). Exit status 1 when the file cannot be read or parsed.
#define RAPIDXML_DYNAMIC_POOL_SIZE (1024 * 1024)
#include "populated_memory.h"
#include "xml_to_json.h"
#include "xml_tree.h"

#include <rapidxml/rapidxml.hpp>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

namespace {

void parseWithRapidxml(char *text)
{
    auto document = std::make_unique<rapidxml::xml_document<>>();
    document->set_allocator(xmljson::allocatePopulated, xmljson::releasePopulated);
    document->parse<0>(text);
}

void parseWithXmljson(char *text)
{
    const xmljson::XmlTree tree(text, std::strlen(text), xmljson::kMaxNestingDepth);
}

} // namespace

int main(int argc, char **argv)
{
    const bool rapidxml = argc == 3 && std::string_view(argv[1]) == "--rapidxml";
    if (argc != 2 && !rapidxml) {
        std::fputs("Usage: bench_xmljson_parse_only [--rapidxml] INPUT\n", stderr);
        return 1;
    }
    std::ifstream file(argv[argc - 1], std::ios::binary | std::ios::ate);
    std::vector<char> text(static_cast<std::size_t>(file.tellg()) + 1);
    file.seekg(0);
    file.read(text.data(), static_cast<std::streamsize>(text.size() - 1));
    try {
        if (rapidxml) {
            parseWithRapidxml(text.data());
        } else {
            parseWithXmljson(text.data());
        }
    } catch (const rapidxml::parse_error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return file.bad() ? 1 : 0;
}
