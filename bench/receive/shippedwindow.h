#pragma once

// The shipped trimbal program, started as a user starts it: a scratch home and configuration
// folder with the example desk as its default desk, its own D-Bus session with accessibility on,
// under the X server the benchmark runs in. It is set up and clicked through the X server, as a
// person would: the controls are found by their accessible names (AT-SPI), and the pointer is
// moved and pressed with xdotool and XTest.

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace receivebench {

struct AccessibleNode
{
    QString service;
    QDBusObjectPath path;
};

// The receiving end of the window's sends: a UDP socket of the benchmark's whose datagrams carry
// the kernel's receive time, read on a thread of its own.
class ClickTarget
{
public:
    ClickTarget();
    ~ClickTarget();
    ClickTarget(const ClickTarget &) = delete;
    ClickTarget &operator=(const ClickTarget &) = delete;

    quint16 port() const { return boundPort; }
    // The kernel receive times (CLOCK_REALTIME, ns) of the datagrams equal to `datagram`.
    std::vector<qint64> arrivalsOf(const QByteArray &datagram);

private:
    void read();

    int fd = -1;
    quint16 boundPort = 0;
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::vector<std::pair<QByteArray, qint64>> arrivals;
    std::thread reader;
};

// Presses and releases the first pointer button at a point of the screen with the X server's
// XTest extension, and says when the release was sent (CLOCK_REALTIME, ns).
class Pointer
{
public:
    Pointer();
    ~Pointer();
    Pointer(const Pointer &) = delete;
    Pointer &operator=(const Pointer &) = delete;

    qint64 click(QPoint at);

private:
    void *display = nullptr;
    void *x11 = nullptr;
    void *xtest = nullptr;
    int (*fakeMotion)(void *, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(void *, unsigned, int, unsigned long) = nullptr;
    int (*flush)(void *) = nullptr;
    int (*closeDisplay)(void *) = nullptr;
};

class ShippedWindow
{
public:
    ShippedWindow(const QString &binary, const QString &desk, quint16 listeningPort);
    ~ShippedWindow();
    ShippedWindow(const ShippedWindow &) = delete;
    ShippedWindow &operator=(const ShippedWindow &) = delete;

    qint64 pid() const { return process.processId(); }
    QString consolePath() const;
    // Its home and working folder, where it writes its debug log.
    QString folder() const { return scratch.path(); }

    // The RGB readout shows channels 1-3 as `red`, `green` and `blue`.
    bool showsColour(int red, int green, int blue);
    // The count of dropped datagrams that the status panel shows, where it shows one.
    std::optional<qint64> shownDrops();
    // Clicks "Test" and returns when the button was released.
    qint64 clickTest();
    // The kernel receive times of the first datagram of each click's pair, in order.
    std::vector<qint64> testAnswers();

private:
    void start(const QString &binary);
    void setUp(quint16 listeningPort);
    void setTargetPort(quint16 port);
    void check(const QString &name);

    std::optional<AccessibleNode> findApplication();
    std::optional<AccessibleNode> find(const std::function<bool(const QString &)> &name,
                                       const QString &role);
    AccessibleNode waitFor(const QString &name, const QString &role = {});
    QRect extents(const AccessibleNode &node);
    QString nameOf(const AccessibleNode &node);
    QString roleOf(const AccessibleNode &node);
    bool isChecked(const AccessibleNode &node);
    QList<AccessibleNode> childrenOf(const AccessibleNode &node);
    void clickWithXdotool(const AccessibleNode &node);

    QTemporaryDir scratch;
    QProcess bus;
    QProcess process;
    std::unique_ptr<QDBusConnection> accessibility;
    AccessibleNode application;
    std::optional<AccessibleNode> colourReadout;
    QPoint testButtonCentre;
    ClickTarget target;
    Pointer pointer;
};

} // namespace receivebench
