#include "convert_file.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Writing the JSON text recurses once per level of element nesting, up to
// xmljson::kMaxNestingDepth levels; this leaves room for that with sanitizers too, whatever the
// main thread's stack limit is. Only the pages actually used are ever touched.
constexpr std::size_t kConversionStackBytes = 256 * 1024 * 1024;

constexpr const char *kUsage = "Usage: xmljson INPUT OUTPUT\n"
                               "Converts the XML file INPUT into one line of JSON written to "
                               "OUTPUT.\n";

int answerSingleArgument(std::string_view argument)
{
    if (argument == "-h" || argument == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 1;
}

struct Conversion
{
    std::string inputPath;
    std::string outputPath;
    int status = 1;
};

void *runConversion(void *argument)
{
    const sigset_t signals = xmljson::interruptionSignals();
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    auto *conversion = static_cast<Conversion *>(argument);
    conversion->status = xmljson::convertFile(conversion->inputPath, conversion->outputPath);
    return nullptr;
}

int convertOnLargeStack(Conversion &conversion)
{
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kConversionStackBytes);
    // Only the conversion thread may take these, for convertFile to remove its temporary file on
    // them; the new thread starts with this mask and lifts it.
    const sigset_t signals = xmljson::interruptionSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    pthread_t thread;
    const int error = pthread_create(&thread, &attributes, runConversion, &conversion);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "xmljson: cannot start the conversion: %s\n", std::strerror(error));
        return 1;
    }
    pthread_join(thread, nullptr);
    return conversion.status;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2)
        return answerSingleArgument(argv[1]);
    if (argc != 3)
        return 1;
    Conversion conversion{argv[1], argv[2]};
    return convertOnLargeStack(conversion);
}
