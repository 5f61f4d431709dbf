// Time from a program's start to its first frame on screen, side by side: the smallest Qt Quick
// Controls window in trimbal's style, trimbal with an empty desk and trimbal with the example desk
// saved as its default fixtures file. Each start is a fresh process in a fresh configuration
// folder; the frames are seen through Qt's render-loop and renderer timing categories on the
// program's standard error, the same way for all three. Run it under an X server (xvfb-run).
//
// Usage: bench_startup [runs] [trimbal...]   (default 9 runs of each, interleaved, of the trimbal
// built beside it; other trimbal builds, an older one for instance, can be named instead, and
// several named are timed in the same rounds, so that they are compared under the same load)

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

struct Program
{
    QByteArray name;
    QString executable;
    bool exampleDesk;
};

struct Start
{
    double firstFrameMs = 0;
    // The first frame drawn once the saved desk was taken, for a run that has one; else the
    // first frame.
    double completeFrameMs = 0;
    double cpuAtCompleteFrameMs = 0;
};

constexpr int startTimeoutMs = 60000;

// User and system time of the whole process so far, all threads.
double cpuTimeMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold blanks, start after its closing ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().split(' ').value(0))
                                          : QStringLiteral("?");
}

bool prepareConfigFolder(const QTemporaryDir &folder, const Program &program)
{
    const QString appFolder = folder.filePath(QStringLiteral("config/trimbal"));
    if (!QDir().mkpath(appFolder)) {
        return false;
    }
    return !program.exampleDesk || QFile::copy(QStringLiteral(TRIMBAL_EXAMPLE_DESK),
                                               appFolder + QStringLiteral("/osc_fixtures.json"));
}

std::optional<Start> startOnce(const Program &program)
{
    QTemporaryDir folder;
    if (!folder.isValid() || !prepareConfigFolder(folder, program)) {
        std::fprintf(stderr, "cannot prepare a configuration folder\n");
        return std::nullopt;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       folder.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("qt.scenegraph.time.renderloop.debug=true;"
                                      "qt.scenegraph.time.renderer.debug=true"));
    environment.remove(QStringLiteral("QT_MESSAGE_PATTERN"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder.path());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);

    QElapsedTimer clock;
    clock.start();
    process.start(program.executable, {});
    if (!process.waitForStarted()) {
        std::fprintf(stderr, "%s: %s\n", program.name.constData(),
                     qPrintable(process.errorString()));
        return std::nullopt;
    }
    Start start;
    bool framed = false;
    // The render loop also reports a "frame" when the window is first exposed, before its scene
    // graph exists, in which nothing is drawn; a frame counts once the renderer has drawn it.
    bool drawn = false;
    bool deskTaken = !program.exampleDesk;
    bool complete = false;
    while (!complete && clock.elapsed() < startTimeoutMs &&
           process.waitForReadyRead(int(startTimeoutMs - clock.elapsed()))) {
        while (!complete && process.canReadLine()) {
            const QByteArray line = process.readLine();
            if (line.contains("Loaded 6 fixtures from")) {
                deskTaken = true;
            }
            if (line.contains("time in renderer")) {
                drawn = true;
            }
            // "Frame rendered with 'software' renderloop", "… frame rendered" by the threaded one.
            if (!drawn || !line.toLower().contains("frame rendered")) {
                continue;
            }
            const double now = double(clock.nsecsElapsed()) / 1e6;
            if (!framed) {
                framed = true;
                start.firstFrameMs = now;
            }
            if (deskTaken) {
                start.completeFrameMs = now;
                start.cpuAtCompleteFrameMs = cpuTimeMs(process.processId());
                complete = true;
            }
        }
    }
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
    if (!complete) {
        std::fprintf(stderr, "%s: no frame within %d ms (is there an X server?)\n",
                     program.name.constData(), startTimeoutMs);
        return std::nullopt;
    }
    return start;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Figures
{
    std::vector<double> firstFrame;
    std::vector<double> completeFrame;
    std::vector<double> cpu;
};

void printRow(const QByteArray &name, const Figures &figures, const Figures &peer)
{
    const double first = median(figures.firstFrame);
    const double complete = median(figures.completeFrame);
    const auto [low, high] =
        std::minmax_element(figures.completeFrame.begin(), figures.completeFrame.end());
    std::printf("%-28s %8.0f %6.2fx %8.0f %6.2fx  %5.0f-%-5.0f %8.0f %6.2fx\n", name.constData(),
                first, first / median(peer.firstFrame), complete,
                complete / median(peer.completeFrame), *low, *high, median(figures.cpu),
                median(figures.cpu) / median(peer.cpu));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 9;
    QStringList trimbals;
    for (int index = 2; index < argc; ++index) {
        trimbals.append(QString::fromLocal8Bit(argv[index]));
    }
    if (trimbals.isEmpty()) {
        trimbals.append(QStringLiteral(TRIMBAL_EXECUTABLE));
    }
    std::vector<Program> programs = {
        {"minimal window", QStringLiteral(MINIMAL_WINDOW_EXECUTABLE), false}};
    for (qsizetype index = 0; index < trimbals.size(); ++index) {
        const QByteArray name = trimbals.size() == 1 ? QByteArray("trimbal")
                                                     : "trimbal #" + QByteArray::number(index + 1);
        programs.push_back({name + ", empty desk", trimbals.at(index), false});
        programs.push_back({name + ", example desk", trimbals.at(index), true});
    }
    std::vector<Figures> figures(programs.size());

    const QString loadBefore = loadAverage();
    // One start of each that is not counted, so that every program finds its QML disk cache
    // and the shared libraries in the page cache, as a user's second start does.
    for (const Program &program : programs) {
        if (!startOnce(program)) {
            return 1;
        }
    }
    for (int run = 0; run < runs; ++run) {
        // A different program goes first in each round, so that no program always follows the
        // same one.
        for (size_t step = 0; step < programs.size(); ++step) {
            const size_t index = (run + step) % programs.size();
            const std::optional<Start> start = startOnce(programs[index]);
            if (!start) {
                return 1;
            }
            figures[index].firstFrame.push_back(start->firstFrameMs);
            figures[index].completeFrame.push_back(start->completeFrameMs);
            figures[index].cpu.push_back(start->cpuAtCompleteFrameMs);
        }
    }

    std::printf("Start-up to the first frame, medians of %d starts each; load average %s before, "
                "%s after, on %ld cores\n",
                runs, qPrintable(loadBefore), qPrintable(loadAverage()),
                ::sysconf(_SC_NPROCESSORS_ONLN));
    if (trimbals.size() > 1) {
        for (qsizetype index = 0; index < trimbals.size(); ++index) {
            std::printf("trimbal #%lld: %s\n", static_cast<long long>(index + 1),
                        qPrintable(trimbals.at(index)));
        }
    }
    std::printf("%-28s %8s %7s %8s %7s  %11s %8s %7s\n", "", "first ms", "ratio", "full ms",
                "ratio", "full min-max", "CPU ms", "ratio");
    for (size_t index = 0; index < programs.size(); ++index) {
        printRow(programs[index].name, figures[index], figures.front());
    }
    std::printf("full: the first frame drawn after the saved desk was taken (the first frame for "
                "the others);\nCPU: the process's user and system time at that frame.\n");
    return 0;
}
