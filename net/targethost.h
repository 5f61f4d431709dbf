#pragma once

#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QObject>
#include <QString>

// The target host as the user typed it: blanks around it dropped, and the brackets that URLs
// put around an IPv6 address ("[::1]") removed.
QString normalizedTargetHost(const QString &text);

// Why `text` is neither an IP address nor a host name, or an empty text when it may be one.
// Only the form is checked: whether a name resolves is known only after a lookup.
QString targetHostProblem(const QString &text);

// "127.0.0.1:8000", "[::1]:8000", "localhost:8000" for log lines.
QString hostAndPort(const QString &host, int port);

// Turns the target host into an address without ever making the GUI wait: numeric addresses at
// once, names through an asynchronous lookup whose result is kept for the rest of the run.
class TargetHostResolver : public QObject
{
    Q_OBJECT

public:
    enum class State { Resolved, Pending, Failed };

    using QObject::QObject;
    ~TargetHostResolver() override;

    void setHost(const QString &host);
    State state() const { return currentState; }
    QHostAddress address() const { return currentAddress; }

signals:
    void resolved(QString host, QHostAddress address);
    void failed(QString host, QString error);

private slots:
    void handleLookup(const QHostInfo &info);

private:
    void abortLookup();

    QString currentHost;
    QHostAddress currentAddress;
    State currentState = State::Failed;
    int lookupId = -1;
    QHash<QString, QHostAddress> knownNames;
};
