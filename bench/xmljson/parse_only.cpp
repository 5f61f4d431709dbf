// The floor under xmljson: reads an XML file whole and parses it in place with rapidxml (parse
// flags 0), as xmljson's parser did, and does nothing else. Exit status 1 when it cannot be
// read or parsed.
#include "xml_parser.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("Usage: bench_xmljson_parse_only INPUT\n", stderr);
        return 1;
    }
    std::ifstream file(argv[1], std::ios::binary | std::ios::ate);
    std::vector<char> text(static_cast<std::size_t>(file.tellg()) + 1);
    file.seekg(0);
    file.read(text.data(), static_cast<std::streamsize>(text.size() - 1));
    auto document = std::make_unique<rapidxml::xml_document<>>();
    try {
        document->parse<0>(text.data());
    } catch (const rapidxml::parse_error &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return file.bad() ? 1 : 0;
}
