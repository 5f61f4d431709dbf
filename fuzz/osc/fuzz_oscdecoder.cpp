#include "osc/oscaddresspattern.h"
#include "osc/oscdecoder.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool hasWildcard(const QString &text)
{
    return text.contains(u'*') || text.contains(u'?') || text.contains(u'[') ||
           text.contains(u']') || text.contains(u'{') || text.contains(u'}');
}

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

// Besides memory errors, the fuzzer checks the decoder's contract: a packet that is a message
// gives exactly one message or one error; every offset lies inside the packet and every error has
// a text; each message reads again alone at its place, with its address's bytes found there
// without decoding. The text forms and the address matcher run over whatever comes out, and an
// address without wildcards, taken as a pattern, matches itself.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView packet(data, qsizetype(size));
    const OscDecodedPacket decoded = decodeOscPacket(packet);

    if (!isOscBundle(packet)) {
        check(decoded.messages.size() + decoded.errors.size() == 1);
    }
    for (const OscDecodeError &error : decoded.errors) {
        check(!error.text.isEmpty() && error.offset >= 0 && error.offset <= packet.size());
    }
    for (const OscMessage &message : decoded.messages) {
        check(message.offset >= 0 && message.offset < packet.size());
        check(!oscMessageLine(message).isEmpty());
        const OscElementSpan span{message.offset, message.size};
        const std::optional<OscMessage> again = decodeOscMessage(packet, span);
        check(again && oscMessageLine(*again) == oscMessageLine(message));
        check(QString::fromUtf8(oscMessageAddress(packet, span)) == message.address);
        const OscAddressPattern pattern(message.address);
        if (message.address.startsWith(u'/') && !hasWildcard(message.address)) {
            check(pattern.isValid() && pattern.matches(message.address));
        } else if (!pattern.isValid()) {
            check(!pattern.errorText().isEmpty() && !pattern.matches(message.address));
        }
    }
    return 0;
}
