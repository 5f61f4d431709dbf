// What received datagrams cost: taken as fast as one thread can, side by side with the inspector
// off (decoding and the channel parser only), with the inspector and its statistics on, and
// through the backend's whole receive path (the receive processor following the example desk,
// then the GUI thread's share: the processor's results shown, as the update tick shows them). The
// timers that publish rows and statistics run as they do in the application, between batches of
// 64 datagrams. For the whole path, the time of each of its two halves is given per datagram.
// Each case runs twice: with a host's traffic of a few addresses, and with 5,000 distinct
// addresses, more than the statistics tell apart. Every datagram holds one message, so every
// case must count one row a datagram; the benchmark fails when one does not, or when the
// statistics do not list the addresses they should.
//
// Usage: bench_inspector [seconds per case]

#include "../deskloading.h"
#include "backend/trimbalbackend.h"
#include "inspector/addressstatsmodel.h"
#include "inspector/inspectormodel.h"
#include "log/backendlog.h"
#include "net/receiveddatagram.h"
#include "osc/oscdecoder.h"
#include "osc/oscencoding.h"
#include "osc/oscprotocolhandler.h"
#include "receive/receiveprocessor.h"
#include "sessions/sessionrecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>

namespace {

constexpr int batchSize = 64;
constexpr int distinctAddresses = 5000;

struct Figures
{
    qint64 datagrams = 0;
    qint64 rows = 0;
    double seconds = 0;
};

struct Traffic
{
    const char *name;
    QList<ReceivedDatagram> datagrams;
    // What the address statistics list once every datagram has been seen.
    int statisticsRows = 0;
};

using Batch = std::span<const ReceivedDatagram>;

QList<ReceivedDatagram> datagramsOf(const QList<QByteArray> &packets)
{
    QList<ReceivedDatagram> datagrams;
    for (const QByteArray &packet : packets) {
        ReceivedDatagram datagram;
        datagram.data = packet;
        datagram.sender = QHostAddress(QHostAddress::LocalHost);
        datagram.senderPort = 53000;
        datagram.peer = QStringLiteral("127.0.0.1:53000");
        datagrams.append(datagram);
    }
    return datagrams;
}

// The traffic of a host answering a DJ desk: faders, buttons and pads of the example desk, with
// an /osc/channel message and a two-element bundle among them.
Traffic hostTraffic()
{
    const QList<QByteArray> packets{
        buildOscMessage(QStringLiteral("/deck1/volume"), QStringLiteral("f"), {0.5}),
        buildOscMessage(QStringLiteral("/deck2/pitch"), QStringLiteral("f"), {0.125}),
        buildOscMessage(QStringLiteral("/mixer/master"), QStringLiteral("i"), {100}),
        buildOscMessage(QStringLiteral("/deck1/play"), QStringLiteral("T"), {}),
        buildOscMessage(QStringLiteral("/fx1/xy"), QStringLiteral("ff"), {0.25, 0.75}),
        buildOscChannelMessage(0, 2, 140),
        wrapOscBundle(buildOscMessage(QStringLiteral("/deck2/eq/low"), QStringLiteral("f"), {1.0})),
        buildOscMessage(QStringLiteral("/fx1/drywet"), QStringLiteral("d"), {0.3}),
    };
    QList<QByteArray> repeated;
    for (int repeat = 0; repeat < batchSize / int(packets.size()); ++repeat) {
        repeated.append(packets);
    }
    return {"a host's traffic, 8 addresses", datagramsOf(repeated), int(packets.size())};
}

// A host gone wrong: every datagram to one of many addresses that no control uses.
Traffic distinctAddressTraffic()
{
    QList<QByteArray> packets;
    for (int address = 0; address < distinctAddresses; ++address) {
        packets.append(buildOscMessage(QStringLiteral("/unknown/%1/level").arg(address),
                                       QStringLiteral("f"), {double(address) / distinctAddresses}));
    }
    return {"5,000 distinct addresses", datagramsOf(packets),
            AddressStatsModel::maximumAddresses + 1};
}

// The pool is taken in batches, round and round, each stamped with the time it is taken.
Figures measure(double seconds, QList<ReceivedDatagram> &pool,
                const std::function<qint64(Batch)> &take)
{
    Figures figures;
    const std::span<ReceivedDatagram> all(pool.data(), size_t(pool.size()));
    size_t next = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < qint64(seconds * 1e9)) {
        const std::span<ReceivedDatagram> batch =
            all.subspan(next, std::min<size_t>(batchSize, all.size() - next));
        const qint64 now = steadyClockMicroseconds();
        for (ReceivedDatagram &datagram : batch) {
            datagram.receivedAtMicroseconds = now;
        }
        figures.rows += take(batch);
        figures.datagrams += qint64(batch.size());
        next = (next + batch.size()) % all.size();
        QCoreApplication::processEvents();
    }
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    return figures;
}

void print(const char *name, const Figures &figures)
{
    std::printf("  %-44s %14.0f %14.0f\n", name, double(figures.datagrams) / figures.seconds,
                double(figures.rows) / figures.seconds);
}

bool check(bool holds, const char *what)
{
    if (!holds) {
        std::fprintf(stderr, "bench_inspector: %s\n", what);
    }
    return holds;
}

bool oneRowADatagram(const Figures &figures)
{
    return check(figures.rows == figures.datagrams, "a case did not count one row a datagram");
}

// The three cases for one traffic; false when what they assume does not hold.
bool runCases(double seconds, Traffic &traffic, const TrimbalBackend &desk)
{
    std::printf("%s\n", traffic.name);
    OscProtocolHandler parser;
    const Figures off = measure(seconds, traffic.datagrams, [&parser](Batch batch) {
        qint64 rows = 0;
        for (const ReceivedDatagram &datagram : batch) {
            const OscDecodedPacket decoded = decodeOscPacket(datagram.data);
            rows += decoded.messages.size();
            parser.parseDatagram(datagram.data, {});
        }
        return rows;
    });

    AddressStatsModel statistics;
    InspectorModel inspector(&statistics);
    const Figures on = measure(seconds, traffic.datagrams, [&](Batch batch) {
        const int before = inspector.getTotalCount();
        for (const ReceivedDatagram &datagram : batch) {
            inspector.addPacket(InspectorModel::Direction::Received, datagram.data,
                                decodeOscPacket(datagram.data), QStringLiteral("127.0.0.1:53000"),
                                datagram.receivedAtMicroseconds);
            parser.parseDatagram(datagram.data, {});
        }
        return qint64(inspector.getTotalCount() - before);
    });

    BackendLog log(500);
    SessionRecorder idleRecorder;
    ReceiveProcessor processor(&log, &idleRecorder);
    processor.setFollowedControls(
        std::make_shared<const FollowedControls>(FollowedControls::ofFixtures(desk.getFixtures())));
    AddressStatsModel wholeStatistics;
    InspectorModel wholeInspector(&wholeStatistics);
    QElapsedTimer half;
    qint64 processorNs = 0;
    qint64 publishNs = 0;
    const Figures whole = measure(seconds, traffic.datagrams, [&](Batch batch) {
        const int before = wholeInspector.getTotalCount();
        half.start();
        for (const ReceivedDatagram &datagram : batch) {
            processor.handleReceivedDatagram(datagram);
        }
        processorNs += half.nsecsElapsed();
        half.start();
        ReceivedResults results = processor.takeResults();
        wholeInspector.addRows(results.rows);
        publishNs += half.nsecsElapsed();
        return qint64(wholeInspector.getTotalCount() - before);
    });

    print("inspector off: decode + channel parser", off);
    print("inspector on: + rows, statistics, publishing", on);
    print("receive processor + GUI share, desk followed", whole);
    std::printf("    per datagram: receive processor %.2f us, GUI share %.2f us (published every "
                "batch; the window publishes every 50 ms)\n",
                double(processorNs) / 1e3 / double(whole.datagrams),
                double(publishNs) / 1e3 / double(whole.datagrams));
    inspector.publishPendingRows();
    statistics.refresh();
    std::printf("    inspector on: %d rows taken, %d shown, %d addresses listed\n",
                inspector.getTotalCount(), inspector.rowCount(), statistics.rowCount());
    const bool rowsCounted = oneRowADatagram(off) && oneRowADatagram(on) && oneRowADatagram(whole);
    return check(statistics.rowCount() == traffic.statisticsRows,
                 "the statistics did not list the addresses sent") &&
           rowsCounted;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;

    TrimbalBackend desk;
    loadDeskAndWait(desk, QStringLiteral(TRIMBAL_SOURCE_DIR "/examples/fixtures/dj-desk.json"));
    std::printf("%.1f s per case, batches of %d datagrams, one message each\n", seconds, batchSize);
    std::printf("  %-44s %14s %14s\n", "case", "datagrams/s", "rows/s");
    bool held = true;
    for (Traffic traffic : {hostTraffic(), distinctAddressTraffic()}) {
        held = runCases(seconds, traffic, desk) && held;
    }
    return held ? 0 : 1;
}
