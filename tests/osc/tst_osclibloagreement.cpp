#include "osc/oscencoding.h"
#include "osc/oscprotocolhandler.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

#include <lo/lo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

// liblo reads and writes the same wire format independently of our code, so agreeing with it in
// both directions on random input is evidence that the byte layout is right, not just
// self-consistent. A fixed seed keeps every run the same.
namespace {

constexpr int caseCount = 300;
constexpr quint32 seed = 0x05c0ffee;

struct LoMessageDeleter
{
    void operator()(lo_message message) const { lo_message_free(message); }
};
using LoMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, LoMessageDeleter>;

struct FreeDeleter
{
    void operator()(void *memory) const { std::free(memory); }
};

// Text without NUL, mixing ASCII with two- and three-byte UTF-8 and a four-byte character.
QString randomText(QRandomGenerator &random, int maxLength)
{
    static const QString alphabet = QStringLiteral("abcXYZ019/_-. \u00e9\u00fc\u20ac\u65e5");
    QString text;
    const int length = random.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i) {
        if (random.bounded(20) == 0)
            text += QStringLiteral("\U0001F3B5");
        else
            text += alphabet.at(random.bounded(int(alphabet.size())));
    }
    return text;
}

qint64 randomInteger(QRandomGenerator &random)
{
    switch (random.bounded(3)) {
    case 0:
        return random.bounded(-1000, 1000);
    case 1:
        return qint64(random.generate());
    default:
        return qint64(random.generate64());
    }
}

double randomReal(QRandomGenerator &random)
{
    return (random.generateDouble() - 0.5) * std::pow(10.0, random.bounded(-5, 30));
}

QVariant randomValue(QRandomGenerator &random, char tag)
{
    switch (tag) {
    case 'i':
    case 'h':
        return randomInteger(random);
    case 'f':
    case 'd':
        return randomReal(random);
    default:
        return randomText(random, 9);
    }
}

// liblo's argument pointers are only 4-byte aligned, while lo_arg as a union asks for 8: the
// fields are copied out rather than accessed through the union.
template <typename T> T argumentAs(const lo_arg *argument)
{
    T value;
    std::memcpy(&value, argument, sizeof value);
    return value;
}

void compareArgument(char tag, const lo_arg *argument, const QVariant &value)
{
    const char *bytes = reinterpret_cast<const char *>(argument);
    switch (tag) {
    case 'i':
        QCOMPARE(argumentAs<qint32>(argument), qint32(quint32(quint64(value.toLongLong()))));
        break;
    case 'h':
        QCOMPARE(argumentAs<qint64>(argument), value.toLongLong());
        break;
    case 'f':
        QCOMPARE(argumentAs<float>(argument), float(value.toDouble()));
        break;
    case 'd':
        QCOMPARE(argumentAs<double>(argument), value.toDouble());
        break;
    case 's':
        QCOMPARE(QByteArray(bytes), value.toString().toUtf8());
        break;
    case 'b':
        QCOMPARE(QByteArray(bytes + 4, argumentAs<qint32>(argument)), value.toString().toUtf8());
        break;
    }
}

// What the parser must make of a channel message with these numbers.
QString expectedRefusal(qint32 universe, qint32 channel)
{
    if (channel < 1 || channel > 512)
        return QStringLiteral("Invalid OSC channel %1 (must be 1-512)").arg(channel);
    if (universe < 0)
        return QStringLiteral("Invalid OSC universe %1 (must be >= 0)").arg(universe);
    return {};
}

qint32 randomChannelField(QRandomGenerator &random, int low, int high)
{
    return random.bounded(8) == 0 ? qint32(random.generate()) : random.bounded(low, high + 1);
}

} // namespace

class TestOscLibloAgreement : public QObject
{
    Q_OBJECT

private slots:
    void libloReadsOurMessages();
    void weReadLibloChannelMessages();
};

void TestOscLibloAgreement::libloReadsOurMessages()
{
    static const char tags[] = "ihfdsbTFNI";
    QRandomGenerator random(seed);
    for (int n = 0; n < caseCount; ++n) {
        const QString address = "/" + randomText(random, 20);
        QByteArray typeTags;
        QVariantList values;
        const int tagCount = random.bounded(9);
        for (int t = 0; t < tagCount; ++t) {
            const char tag = tags[random.bounded(int(sizeof tags) - 1)];
            typeTags += tag;
            if (QByteArrayView("ihfdsb").contains(tag))
                values.append(randomValue(random, tag));
        }

        QString error;
        QByteArray packet = buildOscMessage(address, QString::fromLatin1(typeTags), values, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const char *path = lo_get_path(packet.data(), packet.size());
        QVERIFY(path);
        QCOMPARE(QByteArray(path), address.toUtf8());

        int result = 0;
        const LoMessage message(
            lo_message_deserialise(packet.data(), size_t(packet.size()), &result));
        QVERIFY2(message, qPrintable(QStringLiteral("liblo refused case %1 (%2): error %3")
                                         .arg(n)
                                         .arg(packet.toHex(' '))
                                         .arg(result)));
        QCOMPARE(QByteArray(lo_message_get_types(message.get())), typeTags);
        QCOMPARE(lo_message_length(message.get(), path), size_t(packet.size()));

        lo_arg **arguments = lo_message_get_argv(message.get());
        qsizetype valueIndex = 0;
        for (int t = 0; t < tagCount; ++t) {
            if (QByteArrayView("ihfdsb").contains(typeTags.at(t)))
                compareArgument(typeTags.at(t), arguments[t], values.at(valueIndex++));
        }
    }
}

void TestOscLibloAgreement::weReadLibloChannelMessages()
{
    QRandomGenerator random(seed + 1);
    OscProtocolHandler handler;
    QSignalSpy channels(&handler, &OscProtocolHandler::oscChannelReceived);
    QSignalSpy errors(&handler, &OscProtocolHandler::protocolError);

    for (int n = 0; n < caseCount; ++n) {
        const qint32 universe = randomChannelField(random, -2, 100000);
        const qint32 channel = randomChannelField(random, -1, 514);
        const qint32 value = randomChannelField(random, -300, 600);

        const LoMessage message(lo_message_new());
        lo_message_add_int32(message.get(), universe);
        lo_message_add_int32(message.get(), channel);
        lo_message_add_int32(message.get(), value);
        size_t size = 0;
        const std::unique_ptr<void, FreeDeleter> bytes(
            lo_message_serialise(message.get(), "/osc/channel", nullptr, &size));
        QVERIFY(bytes);

        channels.clear();
        errors.clear();
        handler.parseData(QByteArray(static_cast<const char *>(bytes.get()), qsizetype(size)));

        const QString refusal = expectedRefusal(universe, channel);
        if (refusal.isEmpty()) {
            QCOMPARE(errors.count(), 0);
            QCOMPARE(channels.count(), 1);
            QCOMPARE(channels.first().at(0).toInt(), universe);
            QCOMPARE(channels.first().at(1).toInt(), channel);
            QCOMPARE(channels.first().at(2).value<uchar>(), uchar(std::clamp(value, 0, 255)));
        } else {
            QCOMPARE(channels.count(), 0);
            QCOMPARE(errors.count(), 1);
            QCOMPARE(errors.first().first().toString(), refusal);
        }
    }
}

QTEST_GUILESS_MAIN(TestOscLibloAgreement)
#include "tst_osclibloagreement.moc"
