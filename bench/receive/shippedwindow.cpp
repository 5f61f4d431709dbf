/*
 * Drives the program's real window over a private D-Bus session and X, and times a click from the
 * button's release to the kernel's receipt of the datagram it causes. ShippedWindow's constructor
 * prepares the scratch folder, starts the bus and the program, and works the controls into their
 * starting state, in that order; a failed launch or a missing control ends the process through
 * giveUp. Controls are found by blocking calls that walk the accessibility tree. Clicks for
 * setting up go through xdotool, the timed ones through Pointer inside this process. ClickTarget
 * collects arrivals on its own thread, on the same clock as Pointer's release times, so the two
 * can be subtracted.
 */
#include "shippedwindow.h"

#include "osc/oscencoding.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QRect>
#include <QThread>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace receivebench {

namespace {

const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The limit for one D-Bus call. The loops below look at their deadlines only between calls, so one
// slow call can outlast startTimeoutMs.
constexpr int callTimeoutMs = 60000;
constexpr int startTimeoutMs = 20000;
constexpr int launches = 3;
// The number of the checked state in AT-SPI's state set, used as a bit position: the mask is 1 <<
// 4 = 16.
constexpr int stateChecked = 4;
constexpr int checkAttempts = 3;
// How long the button is held down, as by a person's click.
constexpr int pressMs = 40;

// CLOCK_REALTIME and not a steady clock, because the kernel's SO_TIMESTAMPNS stamps are on it. 2 s
// and 5 ns become 2,000,000,005.
qint64 realtimeNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// qFatal ends the process without unwinding, so callers need no path for the failed case.
[[noreturn]] void giveUp(const QString &reason)
{
    qFatal("The shipped window: %s", qPrintable(reason));
}

// Blocks until xdotool has exited. QProcess::execute returns a negative number when the tool
// cannot be started or crashes, so the test for 0 covers a missing xdotool too.
void xdotool(const QStringList &arguments)
{
    if (QProcess::execute(QStringLiteral("xdotool"), arguments) != 0) {
        giveUp(QStringLiteral("xdotool %1 failed").arg(arguments.join(QLatin1Char(' '))));
    }
}

// The first words of an xdotool command line. xdotool runs several commands in one call, so
// callers append the click to this list and the pointer moves and clicks in one process.
QStringList pointAt(QPoint point)
{
    return {QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y())};
}

} // namespace

// --- ClickTarget ----------------------------------------------------------------------------

ClickTarget::ClickTarget()
    : fd(::socket(AF_INET, SOCK_DGRAM, 0))
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is left at 0, so bind picks a free one, and getsockname then tells
    // which.
    socklen_t length = sizeof address;
    const int on = 1;
    // 100 ms, the longest that recvmsg waits. read() looks at `stopping` only between receives, so
    // without this limit the destructor's join would hang once datagrams stop coming.
    const timeval wait{0, 100000};
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        giveUp(QStringLiteral("no target socket for the clicks"));
    }
    boundPort = ntohs(address.sin_port);
    // The thread starts last, when the socket is bound and the members that read() uses are ready.
    reader = std::thread([this] { read(); });
}

ClickTarget::~ClickTarget()
{
    // The order matters: the flag, then the join, which takes about 100 ms at most, and only then
    // the close, so that the thread never receives on a closed descriptor.
    stopping = true;
    reader.join();
    ::close(fd);
}

// Arrivals are never removed, so each call returns the times since the socket was opened, in the
// order in which they were read. A caller that waits for a new one has to compare the size with an
// earlier call's.
std::vector<qint64> ClickTarget::arrivalsOf(const QByteArray &datagram)
{
    const std::lock_guard lock(mutex);
    std::vector<qint64> times;
    for (const auto &[bytes, at] : arrivals) {
        if (bytes == datagram) {
            times.push_back(at);
        }
    }
    return times;
}

void ClickTarget::read()
{
    char buffer[2048];
    // Room for one timespec with its control header and padding, aligned so that the header can be
    // read in place.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    while (!stopping.load()) {
        iovec payload{buffer, sizeof buffer};
        // Built afresh for each receive, because recvmsg overwrites the control length with what
        // it used.
        msghdr message{};
        message.msg_iov = &payload;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(fd, &message, 0);
        // A timeout comes back as -1 and leads to the next look at `stopping`. An empty datagram
        // gives 0 and is not recorded.
        if (size <= 0) {
            continue;
        }
        // Stands only if the message carries no kernel stamp; it is later than the true arrival by
        // the time this thread took to wake.
        qint64 at = realtimeNanoseconds();
        for (cmsghdr *part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPNS) {
                timespec stamp{};
                std::memcpy(&stamp, CMSG_DATA(part), sizeof stamp);
                at = qint64(stamp.tv_sec) * 1'000'000'000 + stamp.tv_nsec;
            }
        }
        // Locked only for the append, after the blocking receive, so arrivalsOf never waits for
        // the network.
        const std::lock_guard lock(mutex);
        arrivals.emplace_back(QByteArray(buffer, size), at);
    }
}

// --- Pointer --------------------------------------------------------------------------------

// The X libraries are opened at run time, so that the build needs no X development files.
Pointer::Pointer()
    : x11(::dlopen("libX11.so.6", RTLD_NOW))
    , xtest(::dlopen("libXtst.so.6", RTLD_NOW))
{
    if (!x11 || !xtest) {
        giveUp(QStringLiteral("libX11.so.6 and libXtst.so.6 are needed for the clicks"));
    }
    auto *openDisplay = reinterpret_cast<void *(*)(const char *)>(::dlsym(x11, "XOpenDisplay"));
    fakeMotion = reinterpret_cast<decltype(fakeMotion)>(::dlsym(xtest, "XTestFakeMotionEvent"));
    fakeButton = reinterpret_cast<decltype(fakeButton)>(::dlsym(xtest, "XTestFakeButtonEvent"));
    flush = reinterpret_cast<decltype(flush)>(::dlsym(x11, "XFlush"));
    closeDisplay = reinterpret_cast<decltype(closeDisplay)>(::dlsym(x11, "XCloseDisplay"));
    // A null name makes XOpenDisplay use the DISPLAY variable. Its own pointer is tested here,
    // before the call, the others just below.
    display = openDisplay ? openDisplay(nullptr) : nullptr;
    if (!display || !fakeMotion || !fakeButton || !flush || !closeDisplay) {
        giveUp(QStringLiteral("cannot open the X display for XTest"));
    }
}

Pointer::~Pointer()
{
    // The display is closed first, since closeDisplay points into libX11 and may not be called
    // once that is unloaded.
    closeDisplay(display);
    ::dlclose(xtest);
    ::dlclose(x11);
}

qint64 Pointer::click(QPoint at)
{
    // Screen -1 means the screen that the pointer is on, and the last 0 asks for no delay.
    fakeMotion(display, -1, at.x(), at.y(), 0);
    fakeButton(display, 1, 1, 0);
    // Xlib buffers requests. Without this flush the press would leave together with the release,
    // and the button would not be held for pressMs.
    flush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(pressMs));
    fakeButton(display, 1, 0, 0);
    // Taken before the flush that sends the release, so no arrival caused by it can carry an
    // earlier time. The cost of the flush counts towards the measured delay.
    const qint64 releasedAt = realtimeNanoseconds();
    flush(display);
    return releasedAt;
}

// --- ShippedWindow --------------------------------------------------------------------------

ShippedWindow::ShippedWindow(const QString &binary, const QString &desk, quint16 listeningPort)
{
    // The folders come before the copy, as QFile::copy does not create them.
    if (!scratch.isValid() || !QDir(scratch.path()).mkpath(QStringLiteral("config/trimbal")) ||
        !QDir(scratch.path()).mkpath(QStringLiteral("run")) ||
        !QFile::copy(desk, scratch.filePath(QStringLiteral("config/trimbal/osc_fixtures.json")))) {
        giveUp(QStringLiteral("cannot make its scratch home"));
    }
    // This folder becomes XDG_RUNTIME_DIR, which has to be open to its owner alone.
    QFile::setPermissions(scratch.filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    start(binary);
    setUp(listeningPort);
}

// The program goes first, while its buses still run, with 15 s to end by itself. The connections
// are dropped before the daemon is stopped. The scratch folder is the first member declared, so it
// is removed last, after the processes that use it.
ShippedWindow::~ShippedWindow()
{
    process.terminate();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
    }
    accessibility.reset();
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-accessibility"));
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-session"));
    bus.terminate();
    bus.waitForFinished();
}

QString ShippedWindow::consolePath() const
{
    return scratch.filePath(QStringLiteral("trimbal.err"));
}

void ShippedWindow::start(const QString &binary)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), scratch.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       scratch.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), scratch.filePath(QStringLiteral("run")));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    // An inherited value such as "offscreen" would keep the window off the X server, where no
    // click could reach it.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));

    bus.setProcessEnvironment(environment);
    // With --nofork the daemon stays the child that `bus` holds, so the destructor's terminate
    // reaches it. It prints its address to standard output, and that line is also the sign that it
    // is ready.
    bus.start(QStringLiteral("dbus-daemon"),
              {QStringLiteral("--session"), QStringLiteral("--nofork"),
               QStringLiteral("--print-address=1")});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(10000)) {
        giveUp(QStringLiteral("dbus-daemon did not start"));
    }
    const QString busAddress = QString::fromUtf8(bus.readLine().trimmed());
    // Added after the daemon was started, so only the program launched below gets it.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    QDBusConnection session =
        QDBusConnection::connectToBus(busAddress, QStringLiteral("bench-session"));
    // Switches accessibility on before the program starts. The reply is not looked at; the
    // GetAddress call after it decides whether the service is there.
    QDBusMessage enable = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), propertiesInterface,
        QStringLiteral("Set"));
    enable.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                         QVariant::fromValue(QDBusVariant(true))});
    session.call(enable, QDBus::Block, callTimeoutMs);
    const QDBusMessage address =
        session.call(QDBusMessage::createMethodCall(
                         QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                         QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
                     QDBus::Block, callTimeoutMs);
    if (address.type() != QDBusMessage::ReplyMessage) {
        giveUp(QStringLiteral("no accessibility bus: %1").arg(address.errorMessage()));
    }
    // Accessibility has a bus of its own, apart from the session bus, which only hands out the
    // address.
    accessibility = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(
        address.arguments().value(0).toString(), QStringLiteral("bench-accessibility")));

    // Now and then, on a loaded machine, a start goes wrong outside the program (its bridge
    // never registers, or the X connection is refused), so it is started afresh.
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(scratch.path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(consolePath());
    // Up to three launches with 20 s each to appear. A binary that cannot be executed at all is
    // not tried again.
    for (int launch = 0; launch < launches; ++launch) {
        process.start(binary, {});
        if (!process.waitForStarted()) {
            giveUp(QStringLiteral("%1 did not start").arg(binary));
        }
        for (QDeadlineTimer deadline(startTimeoutMs);
             !deadline.hasExpired() && process.state() == QProcess::Running;) {
            if (const std::optional<AccessibleNode> found = findApplication()) {
                application = *found;
                return;
            }
            QThread::msleep(100);
        }
        process.kill();
        // QProcess refuses to start again while the old child still counts as running, so the end
        // is waited for before the next launch.
        process.waitForFinished();
    }
    giveUp(QStringLiteral("%1 never appeared on the accessibility bus").arg(binary));
}

// As a user would: the example desk loaded, the target set to the benchmark's socket, status,
// monitor, inspector and log shown, listening started.
void ShippedWindow::setUp(quint16 listeningPort)
{
    clickWithXdotool(waitFor(QStringLiteral("Recargar fixtures"), QStringLiteral("push button")));
    // Nothing more is clicked until this control exists, the sign that the desk has been loaded.
    waitFor(QStringLiteral("Vol 11"));
    setTargetPort(target.port());
    for (const char *toggle : {"Estado", "Monitor", "Inspector", "Log", "Puerto / Device"}) {
        check(QLatin1String(toggle));
    }
    const QString listening = QStringLiteral("Listening OSC on UDP %1").arg(listeningPort);
    // "Start" is clicked only if the program is not yet listening on the wanted port. The text
    // must match whole, such as "Listening OSC on UDP 9000".
    if (!find([&](const QString &name) { return name == listening; }, {})) {
        clickWithXdotool(waitFor(QStringLiteral("Start"), QStringLiteral("push button")));
    }
    waitFor(listening);
    // The node is kept, so that showsColour costs one name query and not a walk through the tree.
    colourReadout = find(
        [](const QString &name) {
            return name.startsWith(QLatin1String("R ")) && name.contains(QLatin1String("  G "));
        },
        {});
    if (!colourReadout) {
        giveUp(QStringLiteral("the status panel's RGB readout was not found"));
    }
    // Kept so that clickTest makes no D-Bus call before its press. It holds only while the window
    // and its layout stay where they are.
    testButtonCentre =
        extents(waitFor(QStringLiteral("Test"), QStringLiteral("push button"))).center();
}

// The port is taken when the next send goes out: "Test" is clicked until its datagram arrives.
void ShippedWindow::setTargetPort(quint16 port)
{
    const QPoint field =
        extents(waitFor(QStringLiteral("OSC target port"), QStringLiteral("spin box"))).center();
    // The click gives the field the focus and ctrl+a selects the old number, so the typed one
    // replaces it. xdotool's "type" takes the rest of its arguments as text, so Return needs a
    // call of its own.
    xdotool(pointAt(field) + QStringList{QStringLiteral("click"), QStringLiteral("1"),
                                         QStringLiteral("key"), QStringLiteral("ctrl+a"),
                                         QStringLiteral("type"), QString::number(port)});
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    clickWithXdotool(waitFor(QStringLiteral("Test"), QStringLiteral("push button")));
    // Looks for the datagram every 20 ms for up to 10 s. Its arrival stays recorded, so
    // testAnswers already holds an entry before the first clickTest.
    for (QDeadlineTimer deadline(10000); testAnswers().empty(); QThread::msleep(20)) {
        if (deadline.hasExpired()) {
            giveUp(QStringLiteral("\"Test\" sent nothing to UDP %1").arg(port));
        }
    }
}

// Right after the target port was typed, the first click on a check box can be lost (the field
// giving up the focus takes it), so a toggle is clicked again until it shows checked.
void ShippedWindow::check(const QString &name)
{
    const AccessibleNode toggle = waitFor(name, QStringLiteral("check box"));
    // The state is read before each click, so a box that is already checked is not switched off.
    // With checkAttempts at 3, clicks follow attempts 0, 1 and 2, each with 2 s to take effect,
    // and attempt 3 gives up.
    for (int attempt = 0; !isChecked(toggle); ++attempt) {
        if (attempt == checkAttempts) {
            giveUp(QStringLiteral("\"%1\" did not become checked").arg(name));
        }
        clickWithXdotool(toggle);
        for (QDeadlineTimer deadline(2000); !isChecked(toggle) && !deadline.hasExpired();) {
            QThread::msleep(50);
        }
    }
}

// Compares the whole text, two spaces between the parts included: 255, 0 and 12 must read "R 255
// G 0  B 12".
bool ShippedWindow::showsColour(int red, int green, int blue)
{
    return nameOf(*colourReadout) ==
           QStringLiteral("R %1  G %2  B %3").arg(red).arg(green).arg(blue);
}

std::optional<qint64> ShippedWindow::shownDrops()
{
    const QLatin1String prefix("dropped ");
    const std::optional<AccessibleNode> line =
        find([&](const QString &name) { return name.startsWith(prefix); }, {});
    if (!line) {
        return std::nullopt;
    }
    // "dropped 1,234" loses its prefix and its comma and gives 1234. The name is read again here,
    // so the count can be newer than the one that matched. No such line gives nullopt, which is
    // not the same as 0.
    return nameOf(*line).mid(prefix.size()).remove(QLatin1Char(',')).toLongLong();
}

qint64 ShippedWindow::clickTest()
{
    return pointer.click(testButtonCentre);
}

// Whole datagrams are compared, so these have to be the very bytes that "Test" sends; a message
// with another value or address is not counted.
std::vector<qint64> ShippedWindow::testAnswers()
{
    return target.arrivalsOf(
        buildOscMessage(QStringLiteral("/deck1/play"), QStringLiteral("f"), {1.0f}));
}

std::optional<AccessibleNode> ShippedWindow::findApplication()
{
    const AccessibleNode root{QStringLiteral("org.a11y.atspi.Registry"),
                              QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    for (const AccessibleNode &child : childrenOf(root)) {
        // An application without children does not count yet: it has registered, but has no window
        // to search.
        if (nameOf(child) == QLatin1String("trimbal") && !childrenOf(child).isEmpty()) {
            return child;
        }
    }
    return std::nullopt;
}

// Searches depth first in the order of the tree. An empty role matches every role, and the role is
// asked for only when the name fits, which spares a D-Bus call per node.
std::optional<AccessibleNode> ShippedWindow::find(const std::function<bool(const QString &)> &name,
                                                  const QString &role)
{
    QList<AccessibleNode> pending{application};
    while (!pending.isEmpty()) {
        const AccessibleNode node = pending.takeFirst();
        if (name(nameOf(node)) && (role.isEmpty() || roleOf(node) == role)) {
            return node;
        }
        // Children go in front of the waiting siblings: with A and B pending, A's children a1 and
        // a2 make it a1, a2, B.
        pending = childrenOf(node) + pending;
    }
    return std::nullopt;
}

// Each round walks the tree anew from the application, so controls created meanwhile are found.
// The search comes before the deadline test, so it runs at least once.
AccessibleNode ShippedWindow::waitFor(const QString &name, const QString &role)
{
    for (QDeadlineTimer deadline(startTimeoutMs);; QThread::msleep(50)) {
        if (const auto found = find([&](const QString &text) { return text == name; }, role)) {
            return *found;
        }
        if (deadline.hasExpired()) {
            giveUp(QStringLiteral("\"%1\" (%2) was not found").arg(name, role));
        }
    }
}

QRect ShippedWindow::extents(const AccessibleNode &node)
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path.path(),
                                                       QStringLiteral("org.a11y.atspi.Component"),
                                                       QStringLiteral("GetExtents"));
    // Coordinate type 0 asks for screen coordinates, which are what xdotool and XTest take.
    call.setArguments({QVariant::fromValue(uint(0))});
    const QDBusArgument reply = accessibility->call(call, QDBus::Block, callTimeoutMs)
                                    .arguments()
                                    .value(0)
                                    .value<QDBusArgument>();
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    reply.beginStructure();
    reply >> x >> y >> width >> height;
    reply.endStructure();
    return {x, y, width, height};
}

// The name is a property, so it arrives wrapped in a variant. A failed call gives an empty string,
// so a node that vanished during a search counts as unnamed.
QString ShippedWindow::nameOf(const AccessibleNode &node)
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path.path(),
                                                       propertiesInterface, QStringLiteral("Get"));
    call.setArguments({accessibleInterface, QStringLiteral("Name")});
    return accessibility->call(call, QDBus::Block, callTimeoutMs)
        .arguments()
        .value(0)
        .value<QDBusVariant>()
        .variant()
        .toString();
}

QString ShippedWindow::roleOf(const AccessibleNode &node)
{
    return accessibility
        ->call(QDBusMessage::createMethodCall(node.service, node.path.path(), accessibleInterface,
                                              QStringLiteral("GetRoleName")),
               QDBus::Block, callTimeoutMs)
        .arguments()
        .value(0)
        .toString();
}

bool ShippedWindow::isChecked(const AccessibleNode &node)
{
    const QDBusArgument reply =
        accessibility
            ->call(QDBusMessage::createMethodCall(node.service, node.path.path(),
                                                  accessibleInterface, QStringLiteral("GetState")),
                   QDBus::Block, callTimeoutMs)
            .arguments()
            .value(0)
            .value<QDBusArgument>();
    QList<uint> words;
    reply >> words;
    // The states come as 32-bit words, state n at bit n of the first word while n is below 32. A
    // first word of 18 (16 + 2) has bit 4 set and means checked; an empty reply means not checked.
    return !words.isEmpty() && (words.constFirst() & (1u << stateChecked)) != 0;
}

QList<AccessibleNode> ShippedWindow::childrenOf(const AccessibleNode &node)
{
    const QDBusMessage reply = accessibility->call(
        QDBusMessage::createMethodCall(node.service, node.path.path(), accessibleInterface,
                                       QStringLiteral("GetChildren")),
        QDBus::Block, callTimeoutMs);
    QList<AccessibleNode> children;
    // A node that vanished or does not answer is treated as a leaf, so a search goes on with the
    // rest of the tree.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        return children;
    }
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        // Each child brings its own bus name as well as its path, since the registry's children
        // live in other processes.
        AccessibleNode child;
        list.beginStructure();
        list >> child.service >> child.path;
        list.endStructure();
        children.append(child);
    }
    list.endArray();
    return children;
}

// The position is asked for at each click, because an earlier click may have moved the layout.
void ShippedWindow::clickWithXdotool(const AccessibleNode &node)
{
    xdotool(pointAt(extents(node).center()) +
            QStringList{QStringLiteral("click"), QStringLiteral("1")});
}

} // namespace receivebench
