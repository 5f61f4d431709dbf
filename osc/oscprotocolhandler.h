#pragma once

#include "oscdecoder.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <functional>

// Handles one received datagram: a "/osc/channel ,iii" message becomes oscChannelReceived, a
// message to any other address otherAddressReceived, and what does not decode, or a
// "/osc/channel" message with other arguments, a protocolError with the reason. A bundle is taken
// apart, nested bundles too, and each element goes through the same rules in order, without waiting
// for its time tag. Nothing survives between datagrams. Messages that the caller knows as answers
// of the host to its controls are passed over in silence: they are neither channels nor errors.
class OscProtocolHandler : public QObject
{
    Q_OBJECT

public:
    // A fixed underlying type: the slot can be reached through the meta-object system with any
    // integer, and every one of them must be a valid value to store and print.
    enum ProtocolType : int {
        OscChannelMessages = 0,
    };
    Q_ENUM(ProtocolType)

    explicit OscProtocolHandler(QObject *parent = nullptr);

    bool readOscString(const QByteArray &data, qint32 &offset, QString &text,
                       QString &errorText) const;
    bool readOscInt32(const QByteArray &data, qint32 &offset, qint32 &value,
                      QString &errorText) const;

    // "timetag=immediately" or "timetag=<UTC date>" for a bundle, empty for anything else: the
    // handler acts on every element at once, so a log line is where the time tag is shown.
    static QString timeTagDescription(QByteArrayView datagram);

    // Whether the message whose address starts at this offset of the datagram is an answer of the
    // host; "/osc/channel" messages are channels whatever it says.
    using FeedbackTest = std::function<bool(qsizetype messageOffset)>;
    void parseDatagram(QByteArrayView data, const FeedbackTest &isFeedback);
    // The same for a datagram that decodeOscPacket has read already: its well-formed messages are
    // taken as decoded, and only its malformed elements are read again, by the laxer rules of
    // channel messages (padding may be cut short, bytes may follow the arguments).
    void handleDecodedDatagram(QByteArrayView data, const OscDecodedPacket &decoded,
                               const FeedbackTest &isFeedback);

signals:
    void oscDataReceived(int universe, QByteArray data);
    void oscChannelReceived(int universe, int channel, uchar value);
    // A message whose address and type tags read well, to an address other than /osc/channel;
    // its arguments are not looked at. `typeTags` keeps its comma.
    void otherAddressReceived(QString address, QString typeTags, qsizetype messageOffset);
    void protocolError(QString error);

public slots:
    void parseData(QByteArray data);
    void setProtocolType(OscProtocolHandler::ProtocolType type);

private:
    // An element's errors name its offset; a datagram that is a message keeps the plain texts.
    static constexpr qsizetype notInBundle = -1;
    void parseMessage(QByteArrayView data, qsizetype elementOffset, const FeedbackTest &isFeedback);
    void handleMessage(const OscMessage &message, qsizetype elementOffset,
                       const FeedbackTest &isFeedback);
    void handleChannelValues(qint32 universe, qint32 channel, qint32 value,
                             qsizetype elementOffset);
    void reportError(const QString &text, qsizetype elementOffset);

    ProtocolType protocolType = OscChannelMessages;
};
