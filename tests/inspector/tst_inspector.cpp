/*
 * Checks that OSC traffic shows up in the inspector as rows with the right cells, copied text,
 * filtering, limits and per-address statistics. Most tests run a whole backend: datagrams go
 * through real sockets, so a test sends, waits with a QTRY macro until the count it expects is
 * reached, and only then reads cells. The tests about limits, pausing and text matching feed a
 * model of their own instead, where packets are added directly and the rows are published by an
 * explicit call. Data functions hold the inputs and expected texts, and the function of the same
 * name checks one row of them at a time. Backend, sockets and models are built anew for each test
 * and each data row, so no counts carry over.
 */
#include "backend/trimbalbackend.h"
#include "backendtestsupport.h"
#include "inspector/addressstatsmodel.h"
#include "inspector/inspectormodel.h"
#include "osc/oscencoding.h"
#include "oscbundle.h"

#include <QAbstractItemModelTester>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTime>
#include <QUdpSocket>

// The inspector and its statistics, fed by real datagrams: received on port 9000 from a loopback
// host socket, and sent to a loopback target socket.
class InspectorTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and before each data row. A QVERIFY that fails
    // in it keeps that test from running.
    void init();
    void cleanup();

    // Qt Test pairs a slot with the one of the same name ending in _data by name alone, so the two
    // have to be renamed together.
    void receivedRows_data();
    void receivedRows();
    void sentRows_data();
    void sentRows();
    void filter_data();
    void filter();
    void pauseThenResume();
    void clearEmptiesRowsAndStatistics();
    void copyTextGivesLinesInRowOrder();
    void rowSentAgainAsItCame_data();
    void rowSentAgainAsItCame();
    void faultRowIsNotSentAgain();
    void packetTextRowsAreLikeTheDesksSends();
    void largePacketsKeepFewerRows();
    void rowsOfOneBundleShareItsBytes();
    void pausedViewKeepsRowsTheRingLetGo();
    void statisticsKeepTheLatestValueTheRingLetGo();
    void filterReadsAddressesAsText_data();
    void filterReadsAddressesAsText();
    void oldestRowsDropAtTheCap();
    void statistics();
    void lastValueReadsAsTheLog_data();
    void lastValueReadsAsTheLog();
    void largeArgumentsShownShortenedAndCopiedWhole_data();
    void largeArgumentsShownShortenedAndCopiedWhole();

private:
    void sendFromHost(const QByteArray &datagram);
    void sendMixedTraffic();
    QString peerOfHost() const;
    QString peerOfTarget() const;
    QString cell(int row, InspectorModel::Role role) const;
    QStringList column(InspectorModel::Role role) const;

    // Declared first, so that even without cleanup() the folder would be destroyed after
    // everything that follows it here.
    std::unique_ptr<BackendWorkingFolder> folder;
    std::unique_ptr<TrimbalBackend> backend;
    std::unique_ptr<QAbstractItemModelTester> inspectorTester;
    std::unique_ptr<QAbstractItemModelTester> statsTester;
    std::unique_ptr<QUdpSocket> host;
    std::unique_ptr<QUdpSocket> target;
    // Borrowed from the backend in init() and not deleted here. Both pointers are stale once
    // cleanup() has reset the backend, until the next init() sets them again.
    InspectorModel *inspector = nullptr;
    AddressStatsModel *stats = nullptr;
};

void InspectorTest::init()
{
    // The folder has to exist before the backend is constructed, and cleanup() lets go of it after
    // the backend for the same reason.
    folder = std::make_unique<BackendWorkingFolder>();
    QVERIFY(folder->isValid());
    backend = std::make_unique<TrimbalBackend>();
    inspector = backend->getInspectorModel();
    stats = backend->getAddressStatsModel();
    // The testers listen to the models' signals and check indexes and row counts at each change.
    // An insertion or removal that is announced wrongly therefore fails whichever test is running,
    // even one that looks only at texts.
    inspectorTester = std::make_unique<QAbstractItemModelTester>(
        inspector, QAbstractItemModelTester::FailureReportingMode::QtTest);
    statsTester = std::make_unique<QAbstractItemModelTester>(
        stats, QAbstractItemModelTester::FailureReportingMode::QtTest);
    host = std::make_unique<QUdpSocket>();
    // Port 0 lets the system choose a free port, which localPort() then gives. The target has to
    // be bound before its port can be handed to the backend below.
    QVERIFY(host->bind(QHostAddress::LocalHost, 0));
    target = std::make_unique<QUdpSocket>();
    QVERIFY(target->bind(QHostAddress::LocalHost, 0));
    backend->setOscTargetPort(target->localPort());
    backend->startEmulation();
    // Without a running backend nothing would listen on port 9000, and the tests would fail only
    // after their waits had timed out.
    QVERIFY(backend->getIsRunning());
}

// Runs after a failed test too, and after an init() that stopped halfway; reset() on an empty
// pointer does nothing. The testers go first because they watch models obtained from the backend,
// and the folder goes last.
void InspectorTest::cleanup()
{
    inspectorTester.reset();
    statsTester.reset();
    backend.reset();
    host.reset();
    target.reset();
    folder.reset();
}

// A failed QCOMPARE in here returns from this helper only, and the calling test carries on to its
// next wait. The datagram leaves from the host socket, so its row must name peerOfHost() as the
// peer.
void InspectorTest::sendFromHost(const QByteArray &datagram)
{
    QCOMPARE(host->writeDatagram(datagram, QHostAddress::LocalHost, 9000), datagram.size());
}

QString InspectorTest::peerOfHost() const
{
    return QStringLiteral("127.0.0.1:%1").arg(host->localPort());
}

QString InspectorTest::peerOfTarget() const
{
    return QStringLiteral("127.0.0.1:%1").arg(target->localPort());
}

QString InspectorTest::cell(int row, InspectorModel::Role role) const
{
    return inspector->data(inspector->index(row), role).toString();
}

// Reads the rows the view shows at this moment, after filter and pause, from top to bottom.
// Callers have to wait for the rows first.
QStringList InspectorTest::column(InspectorModel::Role role) const
{
    QStringList texts;
    for (int row = 0; row < inspector->rowCount(); ++row) {
        texts.append(cell(row, role));
    }
    return texts;
}

namespace {

// 2024-05-01T12:30:00.250Z as an OSC time tag.
constexpr quint64 mayFirstSeconds = 3923555400ULL;
// The upper 32 bits count seconds since 1900, the lower 32 bits are a fraction of a second.
// 0x40000000 is a quarter of 2^32, hence the .250 in the expected texts.
constexpr quint64 mayFirstTimeTag = (mayFirstSeconds << 32) | 0x40000000ULL;

QByteArray message(const QString &address, const QString &typeTags, const QVariantList &values)
{
    return buildOscMessage(address, typeTags, values);
}

// A time taken now, on the wall clock, is within a few seconds of the text.
bool isRecentTime(const QString &text)
{
    // A text in another format gives an invalid time, which must not reach msecsTo().
    const QTime time = QTime::fromString(text, QStringLiteral("hh:mm:ss.zzz"));
    if (!time.isValid()) {
        return false;
    }
    // The texts hold no date, so the difference goes wrong across midnight: a row stamped
    // 23:59:59.900 and read at 00:00:00.100 is 86,399,800 ms apart. That is more than 86,395,000,
    // so the second condition accepts it.
    const int apart = std::abs(time.msecsTo(QTime::currentTime()));
    return apart < 5000 || apart > 86400000 - 5000;
}

} // namespace

using Rows = QList<QStringList>;

// Each expected row lists five texts in the order receivedRows() reads them by index. The fifth is
// only the middle of the copied line, since direction, peer and time are known when the test runs.
void InspectorTest::receivedRows_data()
{
    QTest::addColumn<QByteArray>("datagram");
    // Address, type tags, arguments, time tag, and the body of the line.
    QTest::addColumn<Rows>("expected");

    QTest::newRow("float") << message("/deck1/volume", "f", {0.5})
                           << Rows{{"/deck1/volume", ",f", "0.5", "", "/deck1/volume ,f 0.5"}};
    QTest::newRow("string and int") << message("/deck1/title", "si", {"say \"hi\"", 7})
                                    << Rows{{"/deck1/title", ",si", R"("say \"hi\"" 7)", "",
                                             R"(/deck1/title ,si "say \"hi\"" 7)"}};
    // A blob is written as hex digits in angle brackets. The T argument has no data, so it appears
    // in the type tags and adds nothing to the arguments.
    QTest::newRow("blob and true") << message("/b", "bT", {QByteArray("\x01\x7f", 2)})
                                   << Rows{{"/b", ",bT", "<017f>", "", "/b ,bT <017f>"}};
    QTest::newRow("bundle") << oscBundle(mayFirstTimeTag, {message("/deck1/play", "T", {}),
                                                           message("/deck2/pitch", "f", {0.25})})
                            << Rows{{"/deck1/play", ",T", "", "2024-05-01T12:30:00.250Z",
                                     "[bundle 2024-05-01T12:30:00.250Z] /deck1/play ,T"},
                                    {"/deck2/pitch", ",f", "0.25", "2024-05-01T12:30:00.250Z",
                                     "[bundle 2024-05-01T12:30:00.250Z] /deck2/pitch ,f 0.25"}};
    QTest::newRow("immediate bundle")
        << wrapOscBundle(message("/x", "i", {3}))
        << Rows{{"/x", ",i", "3", "immediately", "[bundle immediately] /x ,i 3"}};
    // A fault's row stands between the messages of its bundle, in the order of their bytes.
    const QString badElement =
        QStringLiteral("bundle element at offset 36: type tag 'x' at offset 41: unknown");
    // The offsets count from the start of the datagram: 16 bytes of bundle header, 4 of size and
    // 12 for the message /a end at 32, and another 4 of size put the bad element at 36. Its
    // address takes 4 bytes and the comma is at 40, so the tag 'x' is at 41. The message after the
    // fault still gets its row.
    QTest::newRow("bundle with a malformed element")
        << oscBundle(1, {message("/a", "i", {1}), QByteArray("/x\0\0,x\0\0", 8),
                         message("/b", "f", {0.5})})
        << Rows{{"/a", ",i", "1", "immediately", "[bundle immediately] /a ,i 1"},
                {"", "", badElement, "immediately", "[bundle immediately] " + badElement},
                {"/b", ",f", "0.5", "immediately", "[bundle immediately] /b ,f 0.5"}};
    // A bundle without elements still gives one row, with the note in the arguments column and no
    // address, so that the packet does not go unseen.
    QTest::newRow("empty bundle") << oscBundle(mayFirstTimeTag, {})
                                  << Rows{{"", "", "empty bundle", "2024-05-01T12:30:00.250Z",
                                           "[bundle 2024-05-01T12:30:00.250Z] empty bundle"}};
    // The length 7 leaves out the literal's closing zero byte, which is what makes the address
    // unterminated.
    QTest::newRow("malformed message") << QByteArray("/broken", 7)
                                       << Rows{{"", "", "address at offset 0: not terminated", "",
                                                "address at offset 0: not terminated"}};
}

void InspectorTest::receivedRows()
{
    QFETCH(QByteArray, datagram);
    QFETCH(Rows, expected);

    sendFromHost(datagram);
    // The datagram arrives through the event loop, which QTRY_COMPARE keeps running while it
    // waits. A plain QCOMPARE here would read the model too early.
    QTRY_COMPARE(inspector->rowCount(), expected.size());
    for (int row = 0; row < expected.size(); ++row) {
        const QStringList &columns = expected.at(row);
        QCOMPARE(cell(row, InspectorModel::DirectionRole), QStringLiteral("RX"));
        QCOMPARE(cell(row, InspectorModel::PeerRole), peerOfHost());
        QCOMPARE(cell(row, InspectorModel::AddressRole), columns.at(0));
        QCOMPARE(cell(row, InspectorModel::TypeTagsRole), columns.at(1));
        QCOMPARE(cell(row, InspectorModel::ArgumentsRole), columns.at(2));
        QCOMPARE(cell(row, InspectorModel::TimeTagRole), columns.at(3));
        const QString time = cell(row, InspectorModel::TimeRole);
        QVERIFY2(isRecentTime(time), qPrintable(time));
        // The line is built from the time the row itself shows, so the comparison does not depend
        // on the clock. Passing all three texts in one arg() call also keeps a percent sign inside
        // one of them from being taken for a placeholder.
        QCOMPARE(cell(row, InspectorModel::LineRole),
                 QStringLiteral("RX %1 from %2 at %3").arg(columns.at(4), peerOfHost(), time));
    }
    // The total counts rows, not datagrams: a bundle of two messages adds 2, and a fault adds 1.
    QCOMPARE(inspector->getTotalCount(), expected.size());
}

void InspectorTest::sentRows_data()
{
    QTest::addColumn<bool>("asBundle");
    QTest::addColumn<QString>("timeTag");
    QTest::addColumn<QString>("linePrefix");

    QTest::newRow("message") << false << QString() << QString();
    QTest::newRow("bundle") << true << QStringLiteral("immediately")
                            << QStringLiteral("[bundle immediately] ");
}

void InspectorTest::sentRows()
{
    QFETCH(bool, asBundle);
    QFETCH(QString, timeTag);
    QFETCH(QString, linePrefix);

    // Must be set before the send, which is when the message is wrapped or not. The same message
    // is expected in both data rows; only the time tag and the line's prefix differ.
    backend->setSendAsBundle(asBundle);
    backend->sendOscTyped(QStringLiteral("/deck1/volume"), QStringLiteral("f"), {0.25});
    QVERIFY(target->waitForReadyRead(5000));
    QTRY_COMPARE(inspector->rowCount(), 1);
    QCOMPARE(cell(0, InspectorModel::DirectionRole), QStringLiteral("TX"));
    QCOMPARE(cell(0, InspectorModel::PeerRole), peerOfTarget());
    QCOMPARE(cell(0, InspectorModel::AddressRole), QStringLiteral("/deck1/volume"));
    QCOMPARE(cell(0, InspectorModel::TypeTagsRole), QStringLiteral(",f"));
    QCOMPARE(cell(0, InspectorModel::ArgumentsRole), QStringLiteral("0.25"));
    QCOMPARE(cell(0, InspectorModel::TimeTagRole), timeTag);
    const QString time = cell(0, InspectorModel::TimeRole);
    QVERIFY2(isRecentTime(time), qPrintable(time));
    QCOMPARE(cell(0, InspectorModel::LineRole),
             QStringLiteral("TX %1/deck1/volume ,f 0.25 to %2 at %3")
                 .arg(linePrefix, peerOfTarget(), time));
}

// Received /deck1/volume, /deck2/volume, /mixer/master; sent /deck1/play.
void InspectorTest::sendMixedTraffic()
{
    // Counting from the present total lets a test call this more than once, as filter() does.
    const int before = inspector->getTotalCount();
    sendFromHost(message("/deck1/volume", "f", {0.5}));
    sendFromHost(message("/deck2/volume", "f", {0.75}));
    sendFromHost(message("/mixer/master", "i", {100}));
    // Waiting for the three received messages before sending fixes the order of the rows.
    // Otherwise the sent message could get its row before them, and the expected lists would no
    // longer match.
    QTRY_COMPARE(inspector->getTotalCount(), before + 3);
    backend->sendOscTyped(QStringLiteral("/deck1/play"), QStringLiteral("T"), {});
    QTRY_COMPARE(inspector->getTotalCount(), before + 4);
}

// Direction 0 shows both ways, 1 received only and 2 sent only. The addresses in "shown" are in
// the order in which sendMixedTraffic() produces them.
void InspectorTest::filter_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("direction");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<bool>("patternValid");

    const QStringList all{"/deck1/volume", "/deck2/volume", "/mixer/master", "/deck1/play"};
    QTest::newRow("everything") << QString() << 0 << all << true;
    QTest::newRow("any deck") << "/deck?/volume" << 0
                              << QStringList{"/deck1/volume", "/deck2/volume"} << true;
    // The braces offer two whole words, so /deck2/volume is left out, while the star takes
    // whatever follows the slash.
    QTest::newRow("choice and star")
        << "/{deck1,mixer}/*" << 0 << QStringList{"/deck1/volume", "/mixer/master", "/deck1/play"}
        << true;
    QTest::newRow("range") << "/deck[2-9]/*" << 0 << QStringList{"/deck2/volume"} << true;
    QTest::newRow("received only") << QString() << 1 << all.mid(0, 3) << true;
    QTest::newRow("sent only") << QString() << 2 << all.mid(3) << true;
    QTest::newRow("pattern and direction")
        << "/deck1/*" << 1 << QStringList{"/deck1/volume"} << true;
    // The bracket is never closed. Such a pattern sets the filter error and leaves the rows as
    // they were, so a half-typed pattern does not empty the view.
    QTest::newRow("invalid pattern hides nothing") << "/deck[1" << 0 << all << false;
}

void InspectorTest::filter()
{
    QFETCH(QString, pattern);
    QFETCH(int, direction);
    QFETCH(QStringList, shown);
    QFETCH(bool, patternValid);

    sendMixedTraffic();
    QTRY_COMPARE(inspector->rowCount(), 4);
    // The spy starts before the pattern is set, so it counts that change alone. A valid pattern
    // leaves the error empty and gives no signal; the invalid one gives exactly one.
    QSignalSpy errorChanges(inspector, &InspectorModel::filterErrorChanged);
    inspector->setFilterPattern(pattern);
    inspector->setDirectionFilter(direction);
    QCOMPARE(column(InspectorModel::AddressRole), shown);
    QCOMPARE(inspector->getFilterError().isEmpty(), patternValid);
    QCOMPARE(errorChanges.size(), patternValid ? 0 : 1);

    // Rows that arrive later go through the same filter.
    sendMixedTraffic();
    // The total counts hidden rows too, so it reaches 8 whatever the filter lets through. Only
    // then is it certain that the second round has arrived.
    QTRY_COMPARE(inspector->getTotalCount(), 8);
    QTRY_COMPARE(column(InspectorModel::AddressRole), shown + shown);
}

// Pausing freezes what is shown, not what is recorded: the total goes on to 3 while the view keeps
// its single row, and resuming brings in the two rows that came meanwhile.
void InspectorTest::pauseThenResume()
{
    sendFromHost(message("/a", "i", {1}));
    QTRY_COMPARE(inspector->rowCount(), 1);
    inspector->setPaused(true);
    sendFromHost(message("/a", "i", {2}));
    sendFromHost(message("/a", "i", {3}));
    QTRY_COMPARE(inspector->getTotalCount(), 3);
    QCOMPARE(column(InspectorModel::ArgumentsRole), QStringList{"1"});
    // A filter chosen while paused applies to what was there when the pause began.
    inspector->setFilterPattern(QStringLiteral("/b"));
    QCOMPARE(inspector->rowCount(), 0);
    inspector->setFilterPattern(QString());
    // Taking the filter away builds the view again, and that must not let in rows 2 and 3, which
    // came after the pause began.
    QCOMPARE(column(InspectorModel::ArgumentsRole), QStringList{"1"});
    inspector->setPaused(false);
    QCOMPARE(column(InspectorModel::ArgumentsRole), (QStringList{"1", "2", "3"}));
}

void InspectorTest::clearEmptiesRowsAndStatistics()
{
    sendMixedTraffic();
    QTRY_COMPARE(inspector->rowCount(), 4);
    // Brings the statistics up to date at once instead of waiting for them to follow by
    // themselves. The four messages have four different addresses, hence four rows.
    stats->refresh();
    QCOMPARE(stats->rowCount(), 4);
    QSignalSpy totals(inspector, &InspectorModel::totalCountChanged);
    inspector->clear();
    QCOMPARE(inspector->rowCount(), 0);
    QCOMPARE(inspector->getTotalCount(), 0);
    QCOMPARE(totals.size(), 1);
    // Only the inspector was cleared; the statistics have to be emptied along with it.
    QCOMPARE(stats->rowCount(), 0);

    sendFromHost(message("/after", "i", {1}));
    QTRY_COMPARE(inspector->rowCount(), 1);
    QCOMPARE(inspector->getTotalCount(), 1);
    QTRY_COMPARE(stats->rowCount(), 1);
}

void InspectorTest::copyTextGivesLinesInRowOrder()
{
    sendMixedTraffic();
    QTRY_COMPARE(inspector->rowCount(), 4);
    const QString expected =
        cell(0, InspectorModel::LineRole) + QLatin1Char('\n') + cell(3, InspectorModel::LineRole);
    // The rows are given out of order and two of them do not exist. The text follows row order,
    // skips 17 and -1, and has a line break between lines but none at the end.
    QCOMPARE(inspector->copyText({3, 0, 17, -1}), expected);
    QVERIFY(expected.startsWith(QStringLiteral("RX /deck1/volume ,f 0.5 from ") + peerOfHost()));
    QVERIFY(expected.contains(QStringLiteral("\nTX /deck1/play ,T to ") + peerOfTarget()));
    QCOMPARE(inspector->copyText({}), QString());
}

// "text" is what packetText() gives for the row, and "sentAgain" the exact bytes the target must
// receive.
void InspectorTest::rowSentAgainAsItCame_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("sentAgain");

    const QByteArray volume = message("/deck1/volume", "f", {0.1});
    // "A \"B\"\n" and the blob 00 ff.
    const QByteArray title = QByteArray::fromHex(
        "2f6465636b312f7469746c65000000002c73620041202242220a00000000000200ff0000");
    const QByteArray play = message("/deck1/play", "T", {});
    QTest::newRow("message") << volume << 0 << "/deck1/volume ,f 0.1" << volume;
    QTest::newRow("string and blob")
        << title << 0 << "/deck1/title ,sb \"A \\\"B\\\"\\n\" <00ff>" << title;
    // A message that came in a bundle goes out in a bundle with the same time tag, and its text
    // names that tag.
    QTest::newRow("message of a bundle")
        << oscBundle(mayFirstTimeTag, {play}) << 0
        << "[bundle 2024-05-01T12:30:00.250Z] /deck1/play ,T" << oscBundle(mayFirstTimeTag, {play});
    // Only the chosen message is sent again, in a bundle of its own; the /deck1/play that came
    // with it stays behind.
    QTest::newRow("second message of a bundle of two")
        << oscBundle(1, {play, volume}) << 1 << "[bundle immediately] /deck1/volume ,f 0.1"
        << oscBundle(1, {volume});
}

// Whatever the bundle option says: the row is sent as it came.
void InspectorTest::rowSentAgainAsItCame()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, row);
    QFETCH(QString, text);
    QFETCH(QByteArray, sentAgain);

    // With this option on, an ordinary send would be wrapped in a bundle. The rows that expect a
    // bare message back show that sending again does not look at it.
    backend->setSendAsBundle(true);
    sendFromHost(datagram);
    QTRY_VERIFY(inspector->rowCount() > row);
    QCOMPARE(inspector->packetText(row), text);
    // The row count before sending is also the index the new TX row will have.
    const int rows = inspector->rowCount();

    QVERIFY(backend->sendInspectorRowAgain(row));
    QVERIFY(target->waitForReadyRead(2000));
    // Compared as hex so that a mismatch can be read in the test's output.
    QCOMPARE(target->receiveDatagram().data().toHex(), sentAgain.toHex());
    QTRY_COMPARE(inspector->rowCount(), rows + 1);
    QCOMPARE(cell(rows, InspectorModel::DirectionRole), QStringLiteral("TX"));
    QCOMPARE(inspector->packetText(rows), text);
    // The log shortens the packet to 96 hex digits, which is its first 48 bytes, while the size it
    // gives is that of the whole packet.
    const QString txLine =
        QStringLiteral("[INFO] TX OSC %1, size=%2 bytes, dst=%3, hex=%4")
            .arg(text)
            .arg(sentAgain.size())
            .arg(peerOfTarget(), QString::fromLatin1(sentAgain.toHex().left(96)));
    QVERIFY2(withoutTimes(backend->getLogMessages()).contains(txLine), qPrintable(txLine));
}

void InspectorTest::faultRowIsNotSentAgain()
{
    sendFromHost(QByteArray("/broken", 7));
    QTRY_COMPARE(inspector->rowCount(), 1);
    // An empty text stands for a row that cannot be sent. A fault row gives it, and so do indexes
    // past the end and below zero.
    QCOMPARE(inspector->packetText(0), QString());
    QCOMPARE(inspector->packetText(1), QString());
    QCOMPARE(inspector->packetText(-1), QString());
    QVERIFY(!backend->sendInspectorRowAgain(0));
    QVERIFY(!backend->sendInspectorRowAgain(5));
    // The log counts rows from 1, so index 0 is named as row 1.
    QVERIFY(withoutTimes(backend->getLogMessages())
                .contains(QStringLiteral("[WARNING] Cannot send the inspector's row 1 again: it "
                                         "holds no message")));
    // Nothing can signal that a packet was not sent, so the test waits a short while and expects
    // silence.
    QVERIFY(!target->waitForReadyRead(100));
}

// A typed packet shows in the inspector as the desk's sends do, and reads back as typed.
void InspectorTest::packetTextRowsAreLikeTheDesksSends()
{
    QVERIFY(backend->sendOscText(QStringLiteral("/deck1/eq/low ,f 0.3")));
    backend->sendOscTyped(QStringLiteral("/deck1/eq/low"), QStringLiteral("f"), {0.3});
    QTRY_COMPARE(inspector->rowCount(), 2);
    // The end of each line holds a time that may differ between the two sends, so everything from
    // " at " on is cut before comparing.
    QCOMPARE(column(InspectorModel::LineRole).replaceInStrings(QRegularExpression(" at .*"), ""),
             QStringList(2, QStringLiteral("TX /deck1/eq/low ,f 0.3 to ") + peerOfTarget()));
    // A 32-bit float cannot hold 0.3 exactly, yet the text must come back as the short number that
    // was typed.
    QCOMPARE(inspector->packetText(0), QStringLiteral("/deck1/eq/low ,f 0.3"));
}

void InspectorTest::oldestRowsDropAtTheCap()
{
    // Five more than the cap: the values 0 to 4 are dropped and the first row left holds 5.
    constexpr int sent = InspectorModel::maximumRows + 5;
    for (int value = 0; value < sent; ++value) {
        backend->sendOscTyped(QStringLiteral("/n"), QStringLiteral("i"), {value});
    }
    // The total is already right when the sends return, whereas the rows are published a little
    // later and need the wait below.
    QCOMPARE(inspector->getTotalCount(), sent);
    QTRY_COMPARE(inspector->rowCount(), InspectorModel::maximumRows);
    QCOMPARE(cell(0, InspectorModel::ArgumentsRole), QStringLiteral("5"));
    QCOMPARE(cell(InspectorModel::maximumRows - 1, InspectorModel::ArgumentsRole),
             QString::number(sent - 1));

    // While paused the rows shown stay, although the ring moves on.
    inspector->setPaused(true);
    for (int value = sent; value < sent + 3; ++value) {
        backend->sendOscTyped(QStringLiteral("/n"), QStringLiteral("i"), {value});
    }
    QTRY_COMPARE(inspector->getTotalCount(), sent + 3);
    QCOMPARE(cell(0, InspectorModel::ArgumentsRole), QStringLiteral("5"));
    inspector->setPaused(false);
    QCOMPARE(inspector->rowCount(), InspectorModel::maximumRows);
    // Three more rows came during the pause, so once the view catches up the oldest value has
    // moved from 5 to 8.
    QCOMPARE(cell(0, InspectorModel::ArgumentsRole), QStringLiteral("8"));
    QCOMPARE(cell(InspectorModel::maximumRows - 1, InspectorModel::ArgumentsRole),
             QString::number(sent + 2));
}

void InspectorTest::statistics()
{
    const auto statsCell = [this](int row, AddressStatsModel::Role role) {
        return stats->data(stats->index(row), role);
    };
    sendFromHost(message("/b", "f", {0.5}));
    for (int value = 1; value <= 3; ++value) {
        sendFromHost(message("/a", "i", {value}));
    }
    QTRY_COMPARE(inspector->getTotalCount(), 4);
    // The statistics may refresh between two of the messages, so both the number of addresses and
    // the count of /a are waited for.
    QTRY_COMPARE(stats->rowCount(), 2);
    QTRY_COMPARE(statsCell(0, AddressStatsModel::CountRole).toInt(), 3);
    // /b was sent first but stands second, so the rows are not in order of arrival.
    QCOMPARE(statsCell(0, AddressStatsModel::AddressRole).toString(), QStringLiteral("/a"));
    // The rate covers the last second, so three messages just received read as 3.0. It has to be
    // read soon after they arrive, before they fall out of that second.
    QCOMPARE(statsCell(0, AddressStatsModel::RateRole).toDouble(), 3.0);
    QCOMPARE(statsCell(0, AddressStatsModel::LastValueRole).toString(), QStringLiteral(",i 3"));
    QCOMPARE(statsCell(1, AddressStatsModel::AddressRole).toString(), QStringLiteral("/b"));
    QCOMPARE(statsCell(1, AddressStatsModel::CountRole).toInt(), 1);
    QCOMPARE(statsCell(1, AddressStatsModel::RateRole).toDouble(), 1.0);
    QCOMPARE(statsCell(1, AddressStatsModel::LastValueRole).toString(), QStringLiteral(",f 0.5"));

    // A second later the rate has fallen to nothing; the count stays.
    QTRY_COMPARE_WITH_TIMEOUT(statsCell(0, AddressStatsModel::RateRole).toDouble(), 0.0, 3000);
    QCOMPARE(statsCell(0, AddressStatsModel::CountRole).toInt(), 3);
    QCOMPARE(statsCell(1, AddressStatsModel::RateRole).toDouble(), 0.0);
}

// Rows of large packets are let go of, oldest first, before they hold more than the bound; the
// total still counts every message, and the newest rows stay.
void InspectorTest::largePacketsKeepFewerRows()
{
    // A model without a backend: no sockets and no waiting, but rows show only after
    // publishPendingRows().
    InspectorModel model;
    const QByteArray blob(60000, 'b');
    constexpr int packets = 1000;
    for (int i = 0; i < packets; ++i) {
        const QByteArray packet =
            buildOscMessage(QStringLiteral("/blob/%1").arg(i), QStringLiteral("b"), {blob});
        model.addPacket(InspectorModel::Direction::Received, packet, decodeOscPacket(packet),
                        QStringLiteral("127.0.0.1:1"), steadyClockMicroseconds());
    }
    model.publishPendingRows();

    QCOMPARE(model.getTotalCount(), packets);
    const int kept = model.rowCount();
    // The lower limit keeps the test from passing with a model that throws nearly everything away.
    QVERIFY2(kept > 100 && qint64(kept) * blob.size() <= InspectorModel::maximumRowBytes,
             qPrintable(QString::number(kept)));
    QCOMPARE(model.data(model.index(kept - 1), InspectorModel::AddressRole).toString(),
             QStringLiteral("/blob/%1").arg(packets - 1));
    // The rows kept are an unbroken run up to the newest. If 250 stayed, the first would be
    // /blob/750 and the last /blob/999.
    QCOMPARE(model.data(model.index(0), InspectorModel::AddressRole).toString(),
             QStringLiteral("/blob/%1").arg(packets - kept));
}

namespace {

// Takes the way of a received datagram from decoding onwards, with a made-up peer. The row waits
// in the model until publishPendingRows() is called.
void addReceived(InspectorModel &model, const QByteArray &packet)
{
    model.addPacket(InspectorModel::Direction::Received, packet, decodeOscPacket(packet),
                    QStringLiteral("127.0.0.1:1"), steadyClockMicroseconds());
}

QString modelCell(const InspectorModel &model, int row, InspectorModel::Role role)
{
    return model.data(model.index(row), role).toString();
}

} // namespace

// The rows of a bundle share its bytes, and count them once between them: a bundle of eight
// large messages leaves about as many rows as eight packets of one such message would. Each row
// still shows its own message.
void InspectorTest::rowsOfOneBundleShareItsBytes()
{
    InspectorModel model;
    constexpr int elements = 8;
    constexpr int packets = 1000;
    constexpr int blobBytes = 7000;
    for (int packet = 0; packet < packets; ++packet) {
        QByteArrayList messages;
        for (int element = 0; element < elements; ++element) {
            // Each element has its own letter and number, so a row that pointed at its neighbour's
            // bytes would show the wrong blob.
            messages.append(buildOscMessage(QStringLiteral("/blob/%1/%2").arg(packet).arg(element),
                                            QStringLiteral("bi"),
                                            {QByteArray(blobBytes, char('a' + element)), element}));
        }
        addReceived(model, oscBundle(1, messages));
    }
    model.publishPendingRows();

    QCOMPARE(model.getTotalCount(), packets * elements);
    const int kept = model.rowCount();
    // Were the whole packet counted for each of its eight rows, only about an eighth of the rows
    // would fit, far below the three quarters asked for here.
    QVERIFY2(qint64(kept) * blobBytes <= InspectorModel::maximumRowBytes &&
                 qint64(kept) * blobBytes > InspectorModel::maximumRowBytes * 3 / 4,
             qPrintable(QString::number(kept)));
    for (int element = 0; element < elements; ++element) {
        // The newest bundle takes the last eight rows in the order of its elements: with 800 rows
        // kept, element 0 is row 792 and element 7 is row 799.
        const int row = kept - elements + element;
        QCOMPARE(modelCell(model, row, InspectorModel::AddressRole),
                 QStringLiteral("/blob/%1/%2").arg(packets - 1).arg(element));
        QCOMPARE(modelCell(model, row, InspectorModel::TypeTagsRole), QStringLiteral(",bi"));
        const QString blobText =
            QString::fromLatin1(QByteArray(blobBytes, char('a' + element)).toHex());
        // %2 stands twice because the element's number is both the end of the address and the
        // integer argument. Only the start is compared, since the line goes on with peer and time.
        QVERIFY(model.copyText({row}).startsWith(
            QStringLiteral("RX [bundle immediately] /blob/%1/%2 ,bi <%3> %2 from ")
                .arg(packets - 1)
                .arg(element)
                .arg(blobText)));
        QCOMPARE(model.packetText(row),
                 QStringLiteral("[bundle immediately] /blob/%1/%2 ,bi <%3> %2")
                     .arg(packets - 1)
                     .arg(element)
                     .arg(blobText));
    }
}

// The rows shown while paused stay whole, although the ring has let go of every one of them.
void InspectorTest::pausedViewKeepsRowsTheRingLetGo()
{
    InspectorModel model;
    constexpr int early = 5;
    for (int value = 0; value < early; ++value) {
        addReceived(model, message(QStringLiteral("/early/%1").arg(value), "s",
                                   {QStringLiteral("value %1").arg(value)}));
    }
    // The rows have to be published before the pause, because a paused view keeps just what it
    // showed when the pause began.
    model.publishPendingRows();
    model.setPaused(true);
    // Enough to push out all five early rows and the first seven later ones, so the first row
    // after resuming holds 7.
    constexpr int later = InspectorModel::maximumRows + 7;
    for (int value = 0; value < later; ++value) {
        addReceived(model, message(QStringLiteral("/later"), "i", {value}));
    }
    model.publishPendingRows();

    QCOMPARE(model.getTotalCount(), early + later);
    QCOMPARE(model.rowCount(), early);
    for (int row = 0; row < early; ++row) {
        QCOMPARE(modelCell(model, row, InspectorModel::AddressRole),
                 QStringLiteral("/early/%1").arg(row));
        QCOMPARE(modelCell(model, row, InspectorModel::ArgumentsRole),
                 QStringLiteral("\"value %1\"").arg(row));
        // packetText() and copyText() read more than the cells do, so they too must work for rows
        // that only the paused view still holds.
        QCOMPARE(model.packetText(row), QStringLiteral("/early/%1 ,s \"value %1\"").arg(row));
    }
    QVERIFY(model.copyText({4}).startsWith(QStringLiteral("RX /early/4 ,s \"value 4\" from ")));

    model.setPaused(false);
    QCOMPARE(model.rowCount(), InspectorModel::maximumRows);
    QCOMPARE(modelCell(model, 0, InspectorModel::ArgumentsRole), QStringLiteral("7"));
    QCOMPARE(modelCell(model, InspectorModel::maximumRows - 1, InspectorModel::ArgumentsRole),
             QString::number(later - 1));
}

// An address heard once long ago still shows the value it was sent with.
void InspectorTest::statisticsKeepTheLatestValueTheRingLetGo()
{
    // Declared before the model that is given its address, so that it is destroyed after it.
    AddressStatsModel statistics;
    InspectorModel model(&statistics);
    addReceived(model, message(QStringLiteral("/once"), "si", {QStringLiteral("first"), 7}));
    // One more message than the ring has room for is enough to push /once out.
    const int later = InspectorModel::maximumRows + 1;
    for (int value = 0; value < later; ++value) {
        addReceived(model, message(QStringLiteral("/often"), "i", {value}));
    }
    // The model's rows are not published in this test: the statistics get the messages as packets
    // are added, and need only their own refresh.
    statistics.refresh();

    QCOMPARE(statistics.rowCount(), 2);
    const auto cell = [&statistics](int row, AddressStatsModel::Role role) {
        return statistics.data(statistics.index(row), role);
    };
    QCOMPARE(cell(0, AddressStatsModel::AddressRole).toString(), QStringLiteral("/often"));
    // The count is one above the row cap, so it does not come from the rows still held.
    QCOMPARE(cell(0, AddressStatsModel::CountRole).toInt(), later);
    QCOMPARE(cell(0, AddressStatsModel::LastValueRole).toString(),
             QStringLiteral(",i %1").arg(later - 1));
    QCOMPARE(cell(1, AddressStatsModel::AddressRole).toString(), QStringLiteral("/once"));
    QCOMPARE(cell(1, AddressStatsModel::CountRole).toInt(), 1);
    QCOMPARE(cell(1, AddressStatsModel::LastValueRole).toString(),
             QStringLiteral(",si \"first\" 7"));
}

// Patterns match characters, not the bytes of their UTF-8.
void InspectorTest::filterReadsAddressesAsText_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("shown");

    // The first letter of the last word takes two bytes in UTF-8. Matched byte by byte, the single
    // "?" of the first pattern would miss this address and find only /tempo/uber.
    const QString tempo = QStringLiteral("/tempo/\u00fcber");
    QTest::newRow("one character each")
        << QStringLiteral("/tempo/?ber") << QStringList{tempo, "/tempo/uber"};
    QTest::newRow("the character itself") << tempo << QStringList{tempo};
    // The range runs over code points: U+00FC lies between U+00E0 and U+00FF, the plain u does
    // not.
    QTest::newRow("a set of characters")
        << QStringLiteral("/tempo/[\u00e0-\u00ff]*") << QStringList{tempo};
    QTest::newRow("a run") << QStringLiteral("/tempo/*") << QStringList{tempo, "/tempo/uber"};
}

void InspectorTest::filterReadsAddressesAsText()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, shown);

    InspectorModel model;
    addReceived(model, message(QStringLiteral("/tempo/\u00fcber"), "f", {0.5}));
    addReceived(model, message(QStringLiteral("/tempo/uber"), "f", {0.5}));
    // A fault row has no address to match, so any of these patterns hides it, and the expected
    // lists leave it out.
    addReceived(model, QByteArray("/broken", 7));
    // Set before the rows are published, so they pass the filter on their way into the view.
    model.setFilterPattern(pattern);
    model.publishPendingRows();
    QStringList addresses;
    for (int row = 0; row < model.rowCount(); ++row) {
        addresses.append(modelCell(model, row, InspectorModel::AddressRole));
    }
    QCOMPARE(addresses, shown);
}

// Arguments without data of their own (T, F, N, I) are told by their type tags, as in the log.
void InspectorTest::lastValueReadsAsTheLog_data()
{
    QTest::addColumn<QString>("typeTags");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QString>("lastValue");

    QTest::newRow("true") << "T" << QVariantList() << ",T";
    QTest::newRow("false") << "F" << QVariantList() << ",F";
    QTest::newRow("nil") << "N" << QVariantList() << ",N";
    QTest::newRow("impulse") << "I" << QVariantList() << ",I";
    // Without arguments the type tags are the comma alone, and no space follows it.
    QTest::newRow("no arguments") << "" << QVariantList() << ",";
    QTest::newRow("a point") << "ff" << QVariantList{0.25, 0.75} << ",ff 0.25 0.75";
    // Two tags but one value: T takes nothing from the list, so the values can be fewer than the
    // tags.
    QTest::newRow("a string and true")
        << "sT" << QVariantList{QStringLiteral("deck1")} << ",sT \"deck1\"";
}

void InspectorTest::lastValueReadsAsTheLog()
{
    QFETCH(QString, typeTags);
    QFETCH(QVariantList, values);
    QFETCH(QString, lastValue);
    sendFromHost(message(QStringLiteral("/x"), typeTags, values));
    QTRY_COMPARE(stats->rowCount(), 1);
    QTRY_COMPARE(stats->data(stats->index(0), AddressStatsModel::LastValueRole).toString(),
                 lastValue);
}

void InspectorTest::largeArgumentsShownShortenedAndCopiedWhole_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("wholeText");
    QTest::addColumn<QString>("typeTags");

    const QByteArray blob(60000, 'b');
    const QString text(20000, u'x');
    // In hex the blob is 120,000 characters plus two brackets, while its packet still fits into
    // one UDP datagram.
    QTest::newRow("60,000-byte blob")
        << message("/big", "b", {blob}) << u'<' + QString::fromLatin1(blob.toHex()) + u'>'
        << QStringLiteral(",b");
    QTest::newRow("20,000-character string")
        << message("/big", "s", {text}) << u'"' + text + u'"' << QStringLiteral(",s");
    QTest::newRow("small, whole") << message("/big", "i", {7}) << QStringLiteral("7")
                                  << QStringLiteral(",i");
}

// The column shows a bounded text of large arguments, so that a flood of large packets costs the
// view a bounded amount of memory and layout; a copied row and the log keep the whole text.
void InspectorTest::largeArgumentsShownShortenedAndCopiedWhole()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, wholeText);
    QFETCH(QString, typeTags);
    // Follows the rule the cells are held to: a text up to the limit stays as it is, and a longer
    // one is cut at the limit and gets an ellipsis, making it one character longer than the limit.
    const auto shortened = [](const QString &whole) {
        return whole.size() <= InspectorModel::shownArgumentCharacters
                   ? whole
                   : whole.left(InspectorModel::shownArgumentCharacters) + QChar(0x2026);
    };
    sendFromHost(datagram);
    QTRY_COMPARE(inspector->rowCount(), 1);
    QCOMPARE(cell(0, InspectorModel::ArgumentsRole), shortened(wholeText));
    QVERIFY(inspector->copyText({0}).contains(wholeText));
    stats->refresh();
    QTRY_COMPARE(stats->rowCount(), 1);
    // Here the limit covers type tags and arguments together, so ",b " uses up three of the
    // characters and the blob shows three fewer than in the inspector's column.
    QCOMPARE(stats->data(stats->index(0), AddressStatsModel::LastValueRole).toString(),
             shortened(typeTags + u' ' + wholeText));
}

// Supplies main() with an application object, which the sockets and waits need for their events.
// The class with Q_OBJECT is in a source file, so its meta-object code has to be included below,
// or the test would not link.
QTEST_MAIN(InspectorTest)
#include "tst_inspector.moc"
