#include "osc/oscencoding.h"
#include "osc/oscprotocolhandler.h"

#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

QByteArray channelMessage(qint32 universe, qint32 channel, qint32 value)
{
    return buildOscChannelMessage(universe, channel, value);
}

QByteArray withBytes(QByteArray datagram, qsizetype offset, const QByteArray &hex)
{
    return datagram.replace(offset, 4, QByteArray::fromHex(hex));
}

QStringList capturedMessages;

void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages.append(message);
}

} // namespace

class TestOscProtocolHandler : public QObject
{
    Q_OBJECT

private slots:
    void acceptsChannelMessages_data();
    void acceptsChannelMessages();
    void refusesDatagrams_data();
    void refusesDatagrams();
    void ignoresEmptyDatagram();
    void readsOscStrings_data();
    void readsOscStrings();
    void readsOscInt32_data();
    void readsOscInt32();
    void writesProtocolTypeOnlyWhenChanged();

private:
    struct Spies
    {
        explicit Spies(OscProtocolHandler &handler)
            : channel(&handler, &OscProtocolHandler::oscChannelReceived)
            , error(&handler, &OscProtocolHandler::protocolError)
            , data(&handler, &OscProtocolHandler::oscDataReceived)
        {}
        QSignalSpy channel;
        QSignalSpy error;
        QSignalSpy data;
    };
};

void TestOscProtocolHandler::acceptsChannelMessages_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<int>("universe");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("value");

    const QByteArray example = channelMessage(0, 1, 255);
    QTest::newRow("worked example") << example << 0 << 1 << 255;
    QTest::newRow("300 clamps to 255") << withBytes(example, 32, "0000012c") << 0 << 1 << 255;
    QTest::newRow("-7 clamps to 0") << withBytes(example, 32, "fffffff9") << 0 << 1 << 0;
    QTest::newRow("most negative clamps to 0")
        << channelMessage(0, 1, std::numeric_limits<qint32>::min()) << 0 << 1 << 0;
    QTest::newRow("128 is not rescaled") << channelMessage(0, 3, 128) << 0 << 3 << 128;
    QTest::newRow("channel 512, large universe")
        << channelMessage(70000, 512, 0) << 70000 << 512 << 0;
    QTest::newRow("trailing bytes ignored")
        << channelMessage(2, 7, 9) + QByteArray::fromHex("deadbeef01") << 2 << 7 << 9;
    QTest::newRow("non-zero alignment bytes")
        << withBytes(withBytes(example, 12, "00ffffff"), 20, "00414243") << 0 << 1 << 255;
}

void TestOscProtocolHandler::acceptsChannelMessages()
{
    QFETCH(QByteArray, datagram);
    QFETCH(int, universe);
    QFETCH(int, channel);
    QFETCH(int, value);

    OscProtocolHandler handler;
    Spies spies(handler);
    handler.parseData(datagram);

    QCOMPARE(spies.error.count(), 0);
    QCOMPARE(spies.data.count(), 0);
    QCOMPARE(spies.channel.count(), 1);
    const QList<QVariant> arguments = spies.channel.first();
    QCOMPARE(arguments.at(0).toInt(), universe);
    QCOMPARE(arguments.at(1).toInt(), channel);
    QCOMPARE(arguments.at(2).value<uchar>(), uchar(value));
}

// Rows follow the order in which the parser tests a datagram; each refusal is one error and
// nothing else.
void TestOscProtocolHandler::refusesDatagrams_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("expectedError");

    const QByteArray example = channelMessage(0, 1, 255);
    const QString bundleRefusal =
        "OSC bundles are not supported yet; expected a single OSC message.";
    const QString outOfRange = "offset out of range while reading string";

    QTest::newRow("bundle of our own") << wrapOscBundle(example) << bundleRefusal;
    QTest::newRow("bare bundle marker") << QByteArray("#bundle") << bundleRefusal;

    QTest::newRow("address without terminator")
        << QByteArray("/osc/channel") << "OSC parse error (address): unterminated OSC string";

    QTest::newRow("cut after address (16 bytes)")
        << example.left(16) << "OSC parse error (type tags): " + outOfRange;
    QTest::newRow("cut inside address padding (13 bytes)")
        << example.left(13) << "OSC parse error (type tags): " + outOfRange;
    QTest::newRow("type tags without terminator")
        << example.left(20) << "OSC parse error (type tags): unterminated OSC string";

    QTest::newRow("tags without comma")
        << QByteArray("/osc/channel\0\0\0\0iii\0", 20) + example.mid(24)
        << "OSC type tag string must start with ','. Got: 'iii'";
    QTest::newRow("comma tested before address")
        << QByteArray("/x\0\0iii\0", 8) << "OSC type tag string must start with ','. Got: 'iii'";
    QTest::newRow("empty tag string") << QByteArray("/osc/channel\0\0\0\0\0\0\0\0", 20)
                                      << "OSC type tag string must start with ','. Got: ''";

    QTest::newRow("deck1/play message")
        << buildOscMessage("/deck1/play", "f", {1.0}) << "Unsupported OSC address: '/deck1/play'";
    QTest::newRow("address is case-sensitive")
        << withBytes(example, 0, "2f4f5343") << "Unsupported OSC address: '/OSC/channel'";
    QTest::newRow("address decoded as UTF-8")
        << buildOscMessage(QStringLiteral("/\u00e9"), "iii", {0, 1, 2})
        << QStringLiteral("Unsupported OSC address: '/\u00e9'");

    QTest::newRow(",iiii with enough bytes")
        << buildOscMessage("/osc/channel", "iiii", {0, 1, 2, 3})
        << "Unsupported OSC type tags for /osc/channel: ',iiii' (expected ',iii')";
    QTest::newRow(",iif") << buildOscMessage("/osc/channel", "iif", {0, 1, 2.0})
                          << "Unsupported OSC type tags for /osc/channel: ',iif' (expected ',iii')";

    QTest::newRow("cut after second integer (32 bytes)")
        << example.left(32) << "OSC parse error (/osc/channel args): not enough data for int32";
    QTest::newRow("no arguments at all")
        << example.left(24) << "OSC parse error (/osc/channel args): not enough data for int32";
    QTest::newRow("value cut short (35 bytes)")
        << example.left(35) << "OSC parse error (/osc/channel args): not enough data for int32";

    QTest::newRow("channel 0") << channelMessage(0, 0, 255)
                               << "Invalid OSC channel 0 (must be 1-512)";
    QTest::newRow("channel 513") << channelMessage(0, 513, 255)
                                 << "Invalid OSC channel 513 (must be 1-512)";
    QTest::newRow("channel tested before universe")
        << withBytes(channelMessage(0, 0, 255), 24, "ffffffff")
        << "Invalid OSC channel 0 (must be 1-512)";
    QTest::newRow("negative channel")
        << channelMessage(0, -5, 1) << "Invalid OSC channel -5 (must be 1-512)";

    QTest::newRow("universe -1") << channelMessage(-1, 1, 255)
                                 << "Invalid OSC universe -1 (must be >= 0)";
}

void TestOscProtocolHandler::refusesDatagrams()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, expectedError);

    OscProtocolHandler handler;
    Spies spies(handler);
    handler.parseData(datagram);

    QCOMPARE(spies.channel.count(), 0);
    QCOMPARE(spies.data.count(), 0);
    QCOMPARE(spies.error.count(), 1);
    QCOMPARE(spies.error.first().first().toString(), expectedError);
}

void TestOscProtocolHandler::ignoresEmptyDatagram()
{
    OscProtocolHandler handler;
    Spies spies(handler);
    handler.parseData(QByteArray());

    QCOMPARE(spies.channel.count() + spies.error.count() + spies.data.count(), 0);
}

void TestOscProtocolHandler::readsOscStrings_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint32>("offset");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("nextOffset");
    QTest::addColumn<QString>("error");

    const QByteArray twoStrings("ab\0\0cdef\0\0\0\0", 12);
    QTest::newRow("first string") << twoStrings << 0 << true << "ab" << 4 << "";
    QTest::newRow("second string") << twoStrings << 4 << true << "cdef" << 12 << "";
    QTest::newRow("padding left unread") << QByteArray("ab\0xy", 5) << 0 << true << "ab" << 4 << "";
    QTest::newRow("ends inside padding") << QByteArray("ab\0", 3) << 0 << true << "ab" << 3 << "";
    QTest::newRow("empty text") << QByteArray("\0\0\0\0", 4) << 0 << true << "" << 4 << "";
    QTest::newRow("unterminated") << QByteArray("abcd") << 0 << false << "" << 0
                                  << "unterminated OSC string";
    QTest::newRow("negative offset")
        << twoStrings << -1 << false << "" << -1 << "offset out of range while reading string";
    QTest::newRow("offset at end")
        << twoStrings << 12 << false << "" << 12 << "offset out of range while reading string";
}

void TestOscProtocolHandler::readsOscStrings()
{
    QFETCH(QByteArray, data);
    QFETCH(qint32, offset);
    QFETCH(bool, ok);
    QFETCH(QString, text);
    QFETCH(qint32, nextOffset);
    QFETCH(QString, error);

    const OscProtocolHandler handler;
    QString readText;
    QString readError;
    QCOMPARE(handler.readOscString(data, offset, readText, readError), ok);
    QCOMPARE(readText, text);
    QCOMPARE(offset, nextOffset);
    QCOMPARE(readError, error);
}

void TestOscProtocolHandler::readsOscInt32_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint32>("offset");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint32>("value");
    QTest::addColumn<qint32>("nextOffset");

    const QByteArray data = QByteArray::fromHex("00000001fffffff9");
    QTest::newRow("first") << data << 0 << true << 1 << 4;
    QTest::newRow("negative, big-endian") << data << 4 << true << -7 << 8;
    QTest::newRow("unaligned") << data << 2 << true << 0x0001ffff << 6;
    QTest::newRow("three bytes left") << data << 5 << false << 0 << 5;
    QTest::newRow("at end") << data << 8 << false << 0 << 8;
    QTest::newRow("negative offset") << data << -4 << false << 0 << -4;
}

void TestOscProtocolHandler::readsOscInt32()
{
    QFETCH(QByteArray, data);
    QFETCH(qint32, offset);
    QFETCH(bool, ok);
    QFETCH(qint32, value);
    QFETCH(qint32, nextOffset);

    const OscProtocolHandler handler;
    qint32 readValue = 0;
    QString readError;
    QCOMPARE(handler.readOscInt32(data, offset, readValue, readError), ok);
    QCOMPARE(readValue, value);
    QCOMPARE(offset, nextOffset);
    QCOMPARE(readError, ok ? QString() : QStringLiteral("not enough data for int32"));
}

void TestOscProtocolHandler::writesProtocolTypeOnlyWhenChanged()
{
    OscProtocolHandler handler;
    capturedMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    handler.setProtocolType(OscProtocolHandler::ProtocolType(0));
    handler.setProtocolType(OscProtocolHandler::ProtocolType(1));
    handler.setProtocolType(OscProtocolHandler::ProtocolType(1));
    qInstallMessageHandler(previous);

    QCOMPARE(capturedMessages, QStringList{"OscProtocolHandler: protocol type set to 1"});
}

QTEST_GUILESS_MAIN(TestOscProtocolHandler)
#include "tst_oscprotocolhandler.moc"
