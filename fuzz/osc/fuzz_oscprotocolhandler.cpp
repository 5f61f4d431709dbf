#include "osc/oscbundlewalker.h"
#include "osc/oscprotocolhandler.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Besides memory errors, the fuzzer checks the parser's contract: every non-empty datagram that is
// a message ends in exactly one of oscChannelReceived, otherAddressReceived or protocolError, with
// a channel in range; a bundle in one outcome per element at most, and one more for a fault in its
// framing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static OscProtocolHandler handler;
    int outcomes = 0;
    bool channelInRange = true;
    const QMetaObject::Connection channel = QObject::connect(
        &handler, &OscProtocolHandler::oscChannelReceived, [&](int universe, int number, uchar) {
            ++outcomes;
            channelInRange = universe >= 0 && number >= 1 && number <= 512;
        });
    const QMetaObject::Connection error =
        QObject::connect(&handler, &OscProtocolHandler::protocolError, [&](const QString &text) {
            ++outcomes;
            if (text.isEmpty()) {
                std::abort();
            }
        });
    const QMetaObject::Connection other =
        QObject::connect(&handler, &OscProtocolHandler::otherAddressReceived,
                         [&](const QString &, const QString &typeTags, qsizetype) {
                             ++outcomes;
                             if (!typeTags.startsWith(u',')) {
                                 std::abort();
                             }
                         });
    const QMetaObject::Connection unexpected =
        QObject::connect(&handler, &OscProtocolHandler::oscDataReceived, [] { std::abort(); });

    handler.parseData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));

    QObject::disconnect(channel);
    QObject::disconnect(error);
    QObject::disconnect(other);
    QObject::disconnect(unexpected);
    const QByteArrayView datagram(data, qsizetype(size));
    const bool outcomesFit = isOscBundle(datagram) ? outcomes <= qsizetype(size) / 4 + 1
                                                   : outcomes == (size == 0 ? 0 : 1);
    if (!outcomesFit || !channelInRange) {
        std::abort();
    }
    return 0;
}
