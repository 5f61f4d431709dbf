/*
 * Measures encoding, bundling, parsing, decoding and address matching of OSC packets with Google
 * Benchmark, with liblo as the yardstick. A table ties a label to two functions; main() registers
 * both under that label plus a suffix, and the reporter finds their times again by the same names,
 * so label and suffixes must agree in both places. Packets to be parsed or decoded come from our
 * encoder for both sides, which therefore read the same bytes. Whatever stands before a
 * benchmark's state loop is preparation and is not timed.
 */
#include "osc/oscaddresspattern.h"
#include "osc/oscdecoder.h"
#include "osc/oscencoding.h"
#include "osc/oscprotocolhandler.h"

#include <benchmark/benchmark.h>
#include <lo/lo.h>

#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Each operation runs once through our code and once through liblo, as "<operation>/ours" and
// "<operation>/liblo"; after the usual table a summary sets the two CPU times side by side.
// Both sides start from the values as their callers hold them and end with the bytes in memory
// they own (or, for parsing, the three integers read out).
namespace {

const QString deckAddress = QStringLiteral("/deck1/play");
const QString deckTags = QStringLiteral("f");
// Eight type tags but seven values: T is a true that lives in the tag string alone and has no
// argument bytes.
const QString mixedAddress = QStringLiteral("/deck1/fx/unit2/params");
const QString mixedTags = QStringLiteral("ifdhsbTi");

// In the order of mixedTags with T left out: i 42, f 0.75, d 0.125, h 2^40, s "echo", b "raw!", i
// -3. 2^40 does not fit in 32 bits, so it needs the h tag. A change here must be repeated in
// encodeMixedLiblo(), which spells the values out again.
QVariantList mixedValues()
{
    return {42, 0.75, 0.125, qint64(1) << 40, QStringLiteral("echo"), QStringLiteral("raw!"), -3};
}

// The packet is created and released within each iteration, so its allocation is part of the time,
// as it is on the liblo side. DoNotOptimize keeps the compiler from dropping a result nobody
// reads.
void encodeDeckOurs(benchmark::State &state)
{
    for (auto _ : state) {
        QByteArray packet = buildOscMessage(deckAddress, deckTags, {1.0});
        benchmark::DoNotOptimize(packet.data());
    }
}

void encodeDeckLiblo(benchmark::State &state)
{
    for (auto _ : state) {
        lo_message message = lo_message_new();
        lo_message_add_float(message, 1.0f);
        size_t size = 0;
        // Given no destination buffer, liblo allocates one with malloc and leaves it to the
        // caller, hence std::free beside lo_message_free.
        void *packet = lo_message_serialise(message, "/deck1/play", nullptr, &size);
        benchmark::DoNotOptimize(packet);
        std::free(packet);
        lo_message_free(message);
    }
}

void encodeChannelOurs(benchmark::State &state)
{
    for (auto _ : state) {
        QByteArray packet = buildOscChannelMessage(0, 1, 255);
        benchmark::DoNotOptimize(packet.data());
    }
}

// Adds universe 0, channel 1 and value 255 in the order in which the parsing benchmarks read them
// back.
void encodeChannelLiblo(benchmark::State &state)
{
    for (auto _ : state) {
        lo_message message = lo_message_new();
        lo_message_add_int32(message, 0);
        lo_message_add_int32(message, 1);
        lo_message_add_int32(message, 255);
        size_t size = 0;
        void *packet = lo_message_serialise(message, "/osc/channel", nullptr, &size);
        benchmark::DoNotOptimize(packet);
        std::free(packet);
        lo_message_free(message);
    }
}

void encodeMixedOurs(benchmark::State &state)
{
    for (auto _ : state) {
        // mixedValues() is called inside the loop on purpose of comparison: liblo's side also
        // hands over its arguments one by one in each iteration.
        QByteArray packet = buildOscMessage(mixedAddress, mixedTags, mixedValues());
        benchmark::DoNotOptimize(packet.data());
    }
}

void encodeMixedLiblo(benchmark::State &state)
{
    const char blobBytes[] = "raw!";
    for (auto _ : state) {
        lo_message message = lo_message_new();
        lo_message_add_int32(message, 42);
        lo_message_add_float(message, 0.75f);
        lo_message_add_double(message, 0.125);
        lo_message_add_int64(message, int64_t(1) << 40);
        lo_message_add_string(message, "echo");
        // The array holds a fifth byte, the terminating zero, so the length is given as 4. The
        // message takes a copy of the blob's bytes, which leaves the blob to be freed separately.
        lo_blob blob = lo_blob_new(4, blobBytes);
        lo_message_add_blob(message, blob);
        lo_message_add_true(message);
        lo_message_add_int32(message, -3);
        size_t size = 0;
        void *packet = lo_message_serialise(message, "/deck1/fx/unit2/params", nullptr, &size);
        benchmark::DoNotOptimize(packet);
        std::free(packet);
        lo_message_free(message);
        lo_blob_free(blob);
    }
}

void wrapBundleOurs(benchmark::State &state)
{
    // Encoded once beforehand, so that the loop times the wrapping alone.
    const QByteArray message = buildOscMessage(deckAddress, deckTags, {1.0});
    for (auto _ : state) {
        QByteArray bundle = wrapOscBundle(message);
        benchmark::DoNotOptimize(bundle.data());
    }
}

void wrapBundleLiblo(benchmark::State &state)
{
    lo_message message = lo_message_new();
    lo_message_add_float(message, 1.0f);
    for (auto _ : state) {
        lo_bundle bundle = lo_bundle_new(LO_TT_IMMEDIATE);
        lo_bundle_add_message(bundle, "/deck1/play", message);
        size_t size = 0;
        void *packet = lo_bundle_serialise(bundle, nullptr, &size);
        benchmark::DoNotOptimize(packet);
        std::free(packet);
        // Frees the bundle but not the message in it, so one message serves all iterations and is
        // freed once after the loop.
        lo_bundle_free(bundle);
    }
    lo_message_free(message);
}

struct ChannelSink
{
    int universe = 0;
    int channel = 0;
    int value = 0;
};

void parseChannelOurs(benchmark::State &state)
{
    OscProtocolHandler handler;
    ChannelSink sink;
    // Connected without a receiver object, the lambda runs directly in the emitting thread, so the
    // sink is filled by the time the signal's emission returns.
    QObject::connect(&handler, &OscProtocolHandler::oscChannelReceived,
                     [&sink](int universe, int channel, uchar value) {
                         sink = {universe, channel, value};
                     });
    const QByteArray datagram = buildOscChannelMessage(0, 1, 255);
    for (auto _ : state) {
        handler.parseData(datagram);
        benchmark::DoNotOptimize(sink);
    }
}

// liblo's argument pointers are 4-byte aligned while lo_arg asks for 8, so the value is copied out
// rather than read through the union.
qint32 int32At(const lo_arg *argument)
{
    // No byte swapping here: liblo has already brought the arguments into host order when it took
    // the message apart.
    qint32 value;
    std::memcpy(&value, argument, sizeof value);
    return value;
}

void parseChannelLiblo(benchmark::State &state)
{
    QByteArray datagram = buildOscChannelMessage(0, 1, 255);
    ChannelSink sink;
    for (auto _ : state) {
        const char *path = lo_get_path(datagram.data(), datagram.size());
        int result = 0;
        lo_message message =
            lo_message_deserialise(datagram.data(), size_t(datagram.size()), &result);
        // The order of the tests matters: the types can be asked for once there is a message, and
        // "iii" guarantees the three arguments indexed below. liblo returns the types without
        // their leading comma.
        if (message && path && std::string_view(path) == "/osc/channel" &&
            std::string_view(lo_message_get_types(message)) == "iii") {
            // The argument array belongs to the message, so the values are copied into the sink
            // before the message is freed.
            lo_arg **arguments = lo_message_get_argv(message);
            sink = {int32At(arguments[0]), int32At(arguments[1]), int32At(arguments[2])};
        }
        benchmark::DoNotOptimize(sink);
        lo_message_free(message);
    }
}

void decodeMixedOurs(benchmark::State &state)
{
    const QByteArray packet = buildOscMessage(mixedAddress, mixedTags, mixedValues());
    for (auto _ : state) {
        OscDecodedPacket decoded = decodeOscPacket(packet);
        benchmark::DoNotOptimize(decoded.messages.data());
    }
}

void decodeMixedLiblo(benchmark::State &state)
{
    QByteArray packet = buildOscMessage(mixedAddress, mixedTags, mixedValues());
    for (auto _ : state) {
        const char *path = lo_get_path(packet.data(), packet.size());
        int result = 0;
        lo_message message = lo_message_deserialise(packet.data(), size_t(packet.size()), &result);
        // liblo sets up the argument pointers when they are first asked for; without this call
        // that part of the decoding would go unmeasured.
        lo_arg **arguments = lo_message_get_argv(message);
        benchmark::DoNotOptimize(path);
        benchmark::DoNotOptimize(arguments);
        lo_message_free(message);
    }
}

// The inspector's filter: one pattern, compiled once, against a stream of addresses of which
// about half match.
const char *const filterPattern = "/{deck1,deck2}/[a-z]*";
// The braces turn away /deck3/play and /osc/channel. Under OSC's rules * does not cross a slash,
// so /deck1/eq/low has one part too many, which leaves /deck1/play, /deck2/volume and /deck2/cue.
const char *const filterAddresses[] = {"/deck1/play",  "/deck2/volume", "/deck3/play",
                                       "/osc/channel", "/deck1/eq/low", "/deck2/cue"};

void matchPatternOurs(benchmark::State &state)
{
    // Compiling the pattern and converting the addresses to QString happen before the loop; one
    // iteration is six matches, and the time reported is for the six together.
    const OscAddressPattern pattern(QString::fromLatin1(filterPattern));
    std::vector<QString> addresses;
    for (const char *address : filterAddresses)
        addresses.push_back(QString::fromLatin1(address));
    for (auto _ : state) {
        int matched = 0;
        for (const QString &address : addresses)
            matched += pattern.matches(address);
        benchmark::DoNotOptimize(matched);
    }
}

// liblo has no compiled form of a pattern, so each call reads the pattern's text afresh.
void matchPatternLiblo(benchmark::State &state)
{
    for (auto _ : state) {
        int matched = 0;
        for (const char *address : filterAddresses)
            matched += lo_pattern_match(address, filterPattern);
        benchmark::DoNotOptimize(matched);
    }
}

// A bundle of eight channel messages. OSC bundles carry no element count, so further elements can
// simply be appended, each as a 32-bit big-endian size followed by the message. Here a message has
// 36 bytes: 16 for the padded address, 8 for the padded tags and 12 for three integers.
QByteArray channelBundle()
{
    QByteArray bundle = wrapOscBundle(buildOscChannelMessage(0, 1, 255));
    for (int channel = 2; channel <= 8; ++channel) {
        const QByteArray message = buildOscChannelMessage(0, channel, 255);
        // Left uninitialised because the next line writes all four bytes.
        QByteArray size(4, Qt::Uninitialized);
        qToBigEndian(qint32(message.size()), size.data());
        bundle += size + message;
    }
    return bundle;
}

// The sink is overwritten by each message in turn, so what remains after a datagram is the last
// one, channel 8.
void parseBundleOurs(benchmark::State &state)
{
    OscProtocolHandler handler;
    ChannelSink sink;
    QObject::connect(&handler, &OscProtocolHandler::oscChannelReceived,
                     [&sink](int universe, int channel, uchar value) {
                         sink = {universe, channel, value};
                     });
    const QByteArray datagram = channelBundle();
    for (auto _ : state) {
        handler.parseData(datagram);
        benchmark::DoNotOptimize(sink);
    }
}

// Registered for "iii", so three arguments are there to be read. The last parameter is the pointer
// given to lo_server_add_method, which must be a ChannelSink. Returning 0 tells liblo that the
// message is handled.
int storeChannel(const char *, const char *, lo_arg **arguments, int, lo_message, void *sink)
{
    *static_cast<ChannelSink *>(sink) = {int32At(arguments[0]), int32At(arguments[1]),
                                         int32At(arguments[2])};
    return 0;
}

// liblo takes bundles apart only through a server's dispatch; the server's socket is opened
// once and never read.
void parseBundleLiblo(benchmark::State &state)
{
    QByteArray datagram = channelBundle();
    ChannelSink sink;
    lo_server server = lo_server_new(nullptr, nullptr);
    lo_server_add_method(server, "/osc/channel", "iii", storeChannel, &sink);
    for (auto _ : state) {
        // Runs storeChannel() before it returns, so the sink can be looked at straight away.
        lo_server_dispatch_data(server, datagram.data(), size_t(datagram.size()));
        benchmark::DoNotOptimize(sink);
    }
    lo_server_free(server);
}

// Collects the CPU time of every run to print the ours/liblo pairs as one table at the end, in the
// order the operations were registered. No colours: the figures usually end up in a log.
class SideBySideReporter : public benchmark::ConsoleReporter
{
public:
    // In the initialiser, the name inside the parentheses is the parameter and the one outside is
    // the member.
    explicit SideBySideReporter(std::vector<std::string> operations)
        : ConsoleReporter(OO_Tabular)
        , operations(std::move(operations))
    {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Aggregates such as means and failed runs are left out. With repetitions, each run
            // replaces the one before, so the summary shows the last. The time is per iteration,
            // in nanoseconds unless another unit is chosen.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                cpuNanoseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n%-28s %12s %12s %8s\n", "operation", "ours ns", "liblo ns", "ratio");
        for (const std::string &operation : operations) {
            const auto ours = cpuNanoseconds.find(operation + "/ours");
            const auto liblo = cpuNanoseconds.find(operation + "/liblo");
            // An operation with one side missing, for instance through --benchmark_filter, gets no
            // row, since there is no ratio to form. With both, 50 ns against 100 ns gives 0.50.
            if (ours == cpuNanoseconds.end() || liblo == cpuNanoseconds.end())
                continue;
            std::printf("%-28s %12.1f %12.1f %8.2f\n", operation.c_str(), ours->second,
                        liblo->second, ours->second / liblo->second);
        }
        std::printf("ratio = ours / liblo; below 1 means ours is faster\n");
    }

private:
    std::vector<std::string> operations;
    std::map<std::string, double> cpuNanoseconds;
};

using BenchmarkFunction = void (*)(benchmark::State &);

struct OperationPair
{
    const char *operation;
    BenchmarkFunction ours;
    BenchmarkFunction liblo;
};

// The order here is the order of the runs and of the summary. Labels must be unique, as the times
// are stored by name and a second pair would overwrite the first.
const OperationPair operationPairs[] = {
    {"encode /deck1/play ,f", encodeDeckOurs, encodeDeckLiblo},
    {"encode /osc/channel ,iii", encodeChannelOurs, encodeChannelLiblo},
    {"encode 8 mixed args", encodeMixedOurs, encodeMixedLiblo},
    {"wrap bundle", wrapBundleOurs, wrapBundleLiblo},
    {"parse /osc/channel ,iii", parseChannelOurs, parseChannelLiblo},
    {"parse bundle of 8 ,iii", parseBundleOurs, parseBundleLiblo},
    {"decode 8 mixed args", decodeMixedOurs, decodeMixedLiblo},
    {"match 6 addresses", matchPatternOurs, matchPatternLiblo},
};

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> operations;
    for (const OperationPair &pair : operationPairs) {
        operations.emplace_back(pair.operation);
        benchmark::RegisterBenchmark((operations.back() + "/ours").c_str(), pair.ours);
        benchmark::RegisterBenchmark((operations.back() + "/liblo").c_str(), pair.liblo);
    }

    // Takes the flags it knows out of argv, so whatever is left over is a mistake and ends the
    // program before anything runs.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The labels are moved out here, after registration has made its last use of them.
    SideBySideReporter reporter(std::move(operations));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
