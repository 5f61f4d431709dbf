/*
 * Checks the form of a target host and resolves it to an address. TargetHostResolver::setHost()
 * settles numeric addresses, malformed texts and names resolved before immediately, without a
 * signal, so its caller reads state() afterwards. Other names stay Pending until handleLookup()
 * emits resolved or failed. At most one lookup is current, identified by lookupId, and starting
 * over or destroying the resolver aborts it.
 */
#include "targethost.h"

#include <QRegularExpression>

namespace {

constexpr int longestHostName = 253;

bool looksLikeIpv4(const QString &text)
{
    static const QRegularExpression digitsAndDots(QStringLiteral(R"(^[0-9.]+$)"));
    return digitsAndDots.match(text).hasMatch();
}

bool isHostName(const QString &text)
{
    // Each label has 1 to 63 characters (1 + 61 + 1) and neither starts nor ends with a hyphen;
    // underscores and one trailing dot are accepted.
    static const QRegularExpression labels(QStringLiteral(
        R"(^([A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?)(\.[A-Za-z0-9_]([A-Za-z0-9_-]{0,61}[A-Za-z0-9_])?)*\.?$)"));
    return text.size() <= longestHostName && labels.match(text).hasMatch();
}

// localhost often resolves to ::1 first, while hosts under test mostly listen on IPv4 only.
QHostAddress preferredAddress(const QString &name, const QList<QHostAddress> &addresses)
{
    if (name.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0) {
        for (const QHostAddress &address : addresses) {
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                return address;
            }
        }
    }
    // Needs a non-empty list, which handleLookup() ensures before calling.
    return addresses.constFirst();
}

} // namespace

QString normalizedTargetHost(const QString &text)
{
    const QString trimmed = text.trimmed();
    // A bare "[]" has size 2 and keeps its brackets, so it is reported as an invalid name rather
    // than an empty host.
    if (trimmed.size() > 2 && trimmed.startsWith(u'[') && trimmed.endsWith(u']')) {
        return trimmed.mid(1, trimmed.size() - 2);
    }
    return trimmed;
}

QString targetHostProblem(const QString &text)
{
    const QString host = normalizedTargetHost(text);
    if (host.isEmpty()) {
        return QStringLiteral("empty host");
    }
    if (QHostAddress address; address.setAddress(host)) {
        return QString();
    }
    if (host.contains(u':')) {
        return QStringLiteral("not a valid IPv6 address");
    }
    if (looksLikeIpv4(host)) {
        return QStringLiteral("not a valid IPv4 address");
    }
    if (!isHostName(host)) {
        return QStringLiteral("not an IP address or host name (letters, digits, '-' and '.' "
                              "only)");
    }
    return QString();
}

QString hostAndPort(const QString &host, int port)
{
    // Only an IPv6 address contains colons here, and without brackets its end could not be told
    // from the port.
    if (host.contains(u':')) {
        return QStringLiteral("[%1]:%2").arg(host).arg(port);
    }
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

TargetHostResolver::~TargetHostResolver()
{
    abortLookup();
}

void TargetHostResolver::setHost(const QString &host)
{
    abortLookup();
    currentHost = host;
    currentAddress = QHostAddress();
    if (currentAddress.setAddress(host)) {
        currentState = State::Resolved;
        return;
    }
    if (!targetHostProblem(host).isEmpty()) {
        currentState = State::Failed;
        return;
    }
    // Keys are lower case because host names ignore case: "Studio" finds the address stored for
    // "studio".
    const auto known = knownNames.constFind(host.toLower());
    if (known != knownNames.constEnd()) {
        currentAddress = *known;
        currentState = State::Resolved;
        return;
    }
    currentState = State::Pending;
    // The member-function form of lookupHost allocates a slot object that Qt 6.4 never frees
    // when the lookup is aborted, which happens whenever the host changes during a lookup.
    lookupId = QHostInfo::lookupHost(host, this, SLOT(handleLookup(QHostInfo)));
}

void TargetHostResolver::handleLookup(const QHostInfo &info)
{
    // A result that belongs to an earlier host must not overwrite the state of the current one.
    if (info.lookupId() != lookupId) {
        return;
    }
    lookupId = -1;
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
        currentState = State::Failed;
        const QString error = info.error() != QHostInfo::NoError
                                  ? info.errorString()
                                  : QStringLiteral("no address for this name");
        emit failed(currentHost, error);
        return;
    }
    currentAddress = preferredAddress(currentHost, info.addresses());
    currentState = State::Resolved;
    // Only successes are remembered, so setting a failed name again starts a new lookup. The state
    // is complete before the signal goes out, since receivers may read it or send at once.
    knownNames.insert(currentHost.toLower(), currentAddress);
    emit resolved(currentHost, currentAddress);
}

void TargetHostResolver::abortLookup()
{
    // The value -1 means that no lookup is running, which makes repeated calls harmless.
    if (lookupId != -1) {
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
    }
}
