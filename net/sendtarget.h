#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

class TargetHostResolver;
class TrimbalPort;

// Where sends go: the host as the user typed it, its port, why the host cannot be used, and
// the sends that wait while its name is looked up. It knows datagrams only; what they say comes
// with them as the description that their log lines show.
class SendTarget : public QObject
{
    Q_OBJECT

public:
    // For every datagram that left: the address and port it went to as one text (`peer`), the
    // target as the user gave it (`destination`), and when it left.
    using SentHandler =
        std::function<void(const QByteArray &datagram, const QString &txDescription,
                           const QString &peer, const QString &destination, qint64 sentAtUs)>;

    SendTarget(TrimbalPort *port, QObject *parent = nullptr);

    QString host() const { return targetHost; }
    int port() const { return targetPort; }
    // Why the host cannot be used (malformed, or a name that did not resolve); empty while it
    // can.
    QString hostProblem() const { return hostProblemText; }
    // None while a name is looked up or when the host cannot be used.
    std::optional<QHostAddress> address() const;

    void setHost(const QString &text);
    void setPort(int port);
    void setSentHandler(SentHandler handler);

    // Sends at once, or once the name is looked up; false when the datagram cannot leave.
    bool send(const QByteArray &datagram, const QString &txDescription);

signals:
    void hostChanged();
    void portChanged();
    void hostProblemChanged();
    // The address or the port that sends go to may have changed.
    void targetChanged();
    void logLine(QString text, QtMsgType level);

private:
    bool transmit(const QByteArray &datagram, const QString &txDescription,
                  const QHostAddress &target);
    void handleTargetUnreachable(QString error);
    void handleTargetHostResolved(QString host, QHostAddress address);
    void handleTargetHostFailed(QString host, QString error);
    void setHostProblem(const QString &problem);
    void dropSendsAwaitingLookup();

    struct AwaitingSend
    {
        QByteArray datagram;
        QString txDescription;
    };

    TrimbalPort *sendingPort;
    TargetHostResolver *resolver;
    QString targetHost = QStringLiteral("127.0.0.1");
    int targetPort = 8000;
    QString hostProblemText;
    QList<AwaitingSend> sendsAwaitingLookup;
    SentHandler sentHandler;
};
