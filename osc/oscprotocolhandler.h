#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Decodes one received datagram: a "/osc/channel ,iii" message becomes oscChannelReceived,
// everything else a protocolError with the reason. Nothing survives between datagrams.
class OscProtocolHandler : public QObject
{
    Q_OBJECT

public:
    enum ProtocolType {
        OscChannelMessages = 0,
    };
    Q_ENUM(ProtocolType)

    explicit OscProtocolHandler(QObject *parent = nullptr);

    bool readOscString(const QByteArray &data, qint32 &offset, QString &text,
                       QString &errorText) const;
    bool readOscInt32(const QByteArray &data, qint32 &offset, qint32 &value,
                      QString &errorText) const;

signals:
    void oscDataReceived(int universe, QByteArray data);
    void oscChannelReceived(int universe, int channel, uchar value);
    void protocolError(QString error);

public slots:
    void parseData(QByteArray data);
    void setProtocolType(OscProtocolHandler::ProtocolType type);

private:
    ProtocolType protocolType = OscChannelMessages;
};
