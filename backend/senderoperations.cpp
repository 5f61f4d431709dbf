// Packets the user writes out as text, and packets of the inspector sent again: the same road as
// the desk's sends, from the log line to the recording.

#include "trimbalbackend.h"

#include "inspector/inspectormodel.h"
#include "log/logformat.h"
#include "osc/oscbundlewalker.h"
#include "osc/oscdecoder.h"
#include "osc/oscpackettext.h"

namespace {

// A typed packet is the user's own and often longer than an address: its TX line keeps more of
// it than of the texts a desk's file chose, and still not the tens of kilobytes a blob can hold.
constexpr qsizetype typedPacketLogCharacters = 256;

} // namespace

QString TrimbalBackend::checkOscText(const QString &text) const
{
    const OscTextParseResult parsed = parseOscPacketText(text);
    return parsed.ok() ? QString() : parsed.errorText();
}

bool TrimbalBackend::sendOscText(const QString &text)
{
    const OscTextParseResult parsed = parseOscPacketText(text);
    if (!parsed.ok()) {
        addLogMessage(
            QStringLiteral("Cannot send OSC %1: %2").arg(shortenedForLog(text), parsed.errorText()),
            QtWarningMsg);
        return false;
    }
    return sendParsedText(parsed.packet, false);
}

bool TrimbalBackend::sendInspectorRowAgain(int row)
{
    const QString text = inspector->packetText(row);
    if (text.isEmpty()) {
        addLogMessage(QStringLiteral("Cannot send the inspector's row %1 again: it holds no "
                                     "message")
                          .arg(row + 1),
                      QtWarningMsg);
        return false;
    }
    // An address with white space in it, which a host may send, has no text form that reads back.
    const OscTextParseResult parsed = parseOscPacketText(text);
    if (!parsed.ok()) {
        addLogMessage(QStringLiteral("Cannot send OSC %1 again: %2")
                          .arg(shortenedForLog(text), parsed.errorText()),
                      QtWarningMsg);
        return false;
    }
    return sendParsedText(parsed.packet, true);
}

// A bundle, or a packet to go out as it was, is not wrapped again.
bool TrimbalBackend::sendParsedText(const QByteArray &packet, bool asWritten)
{
    const QString description = shortenedForLog(oscPacketText(packet), typedPacketLogCharacters);
    const OscDecodedPacket decoded = decodeOscPacket(packet);
    const QString address =
        decoded.messages.isEmpty() ? description : decoded.messages.constFirst().address;
    if (asWritten || oscBundleTimeTag(packet)) {
        return sendWholeDatagram(packet, address, description);
    }
    return sendOscPacket(packet, address, description);
}
