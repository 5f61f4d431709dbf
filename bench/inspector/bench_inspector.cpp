// What received datagrams cost: taken as fast as one thread can, side by side with the inspector
// off (decoding and the channel parser only), with the inspector and its statistics on, and
// through the backend's whole receive path (the receive processor following the example desk,
// then the GUI thread's share: the processor's results shown, as the update tick shows them). The
// timers that publish rows and statistics run as they do in the application, between batches of
// 64 datagrams. For the whole path, the time of each of its two halves is given per datagram.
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

#include <cstdio>
#include <functional>

namespace {

constexpr int batchSize = 64;

struct Figures
{
    qint64 datagrams = 0;
    qint64 rows = 0;
    double seconds = 0;
};

// The traffic of a host answering a DJ desk: faders, buttons and pads of the example desk, with
// an /osc/channel message and a two-element bundle among them.
QList<ReceivedDatagram> hostTraffic()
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
    QList<ReceivedDatagram> datagrams;
    for (int repeat = 0; repeat < batchSize / int(packets.size()); ++repeat) {
        for (const QByteArray &packet : packets) {
            ReceivedDatagram datagram;
            datagram.data = packet;
            datagram.sender = QHostAddress(QHostAddress::LocalHost);
            datagram.senderPort = 53000;
            datagrams.append(datagram);
        }
    }
    return datagrams;
}

Figures measure(double seconds, QList<ReceivedDatagram> &batch,
                const std::function<qint64(const QList<ReceivedDatagram> &)> &take)
{
    Figures figures;
    QElapsedTimer clock;
    clock.start();
    while (clock.nsecsElapsed() < qint64(seconds * 1e9)) {
        const qint64 now = steadyClockMicroseconds();
        for (ReceivedDatagram &datagram : batch) {
            datagram.receivedAtMicroseconds = now;
        }
        figures.rows += take(batch);
        figures.datagrams += batch.size();
        QCoreApplication::processEvents();
    }
    figures.seconds = double(clock.nsecsElapsed()) / 1e9;
    return figures;
}

void print(const char *name, const Figures &figures)
{
    std::printf("%-44s %14.0f %14.0f\n", name, double(figures.datagrams) / figures.seconds,
                double(figures.rows) / figures.seconds);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    QList<ReceivedDatagram> batch = hostTraffic();

    OscProtocolHandler parser;
    const Figures off = measure(seconds, batch, [&parser](const QList<ReceivedDatagram> &batch) {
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
    const Figures on = measure(seconds, batch, [&](const QList<ReceivedDatagram> &batch) {
        const int before = inspector.getTotalCount();
        for (const ReceivedDatagram &datagram : batch) {
            inspector.addPacket(InspectorModel::Direction::Received, datagram.data,
                                decodeOscPacket(datagram.data), QStringLiteral("127.0.0.1:53000"),
                                datagram.receivedAtMicroseconds);
            parser.parseDatagram(datagram.data, {});
        }
        return qint64(inspector.getTotalCount() - before);
    });

    TrimbalBackend desk;
    loadDeskAndWait(desk, QStringLiteral(TRIMBAL_SOURCE_DIR "/examples/fixtures/dj-desk.json"));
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
    const Figures whole = measure(seconds, batch, [&](const QList<ReceivedDatagram> &batch) {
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

    std::printf("%.1f s per case, batches of %d datagrams, one message each\n", seconds, batchSize);
    std::printf("%-44s %14s %14s\n", "case", "datagrams/s", "rows/s");
    print("inspector off: decode + channel parser", off);
    print("inspector on: + rows, statistics, publishing", on);
    print("receive processor + GUI share, desk followed", whole);
    std::printf("  per datagram: receive processor %.2f us, GUI share %.2f us (published every "
                "batch; the window publishes every 50 ms)\n",
                double(processorNs) / 1e3 / double(whole.datagrams),
                double(publishNs) / 1e3 / double(whole.datagrams));
    std::printf("inspector on: %d rows taken, %d shown, %d addresses\n", inspector.getTotalCount(),
                inspector.rowCount(), statistics.rowCount());
    return 0;
}
