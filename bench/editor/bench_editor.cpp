// The desk editor on a large desk: what one edit, undo, redo, insertion and removal cost through
// the backend (the list handed on, fixturesChanged, the overlap marks), beside a reload of the
// same desk from its file, the other way the desk changes as a whole, and what a save costs the
// caller against the whole write on the worker thread. An edit is held against one
// frame at 60 Hz (16.7 ms); memory is the process's resident size before and after 1,000 edits.
//
// Usage: bench_editor [fixtures]

#include "../deskloading.h"
#include "backend/trimbalbackend.h"
#include "desk/deskeditor.h"
#include "fixtures/fixturesfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

constexpr double frameMs = 1000.0 / 60.0;

// Builds a desk in which no two fixtures share a channel: 170 fixtures of 3 channels fill 510
// channels of a universe, then the next one begins. Fixture 169 gets universe 0 and start channel
// 508, fixture 170 gets universe 1 and start channel 1.
QVariantList makeDesk(int count)
{
    QVariantList fixtures;
    for (int i = 0; i < count; ++i) {
        QVariantMap channels;
        for (int channel = 1; channel <= 3; ++channel) {
            channels.insert(
                QString::number(channel),
                QVariantMap{{"label", "C" + QString::number(channel)},
                            {"oscAddress", QStringLiteral("/f%1/c%2").arg(i).arg(channel)}});
        }
        fixtures.append(QVariantMap{{"id", QString::number(i)},
                                    {"name", "Fixture " + QString::number(i)},
                                    {"universe", i / 170},
                                    {"startChannel", (i % 170) * 3 + 1},
                                    {"channelCount", 3},
                                    {"capabilities", QVariantMap{{"channels", channels}}}});
    }
    return fixtures;
}

// Wall-clock time, so an operation that waits in an event loop for a worker thread is charged for
// the wait too. Converting to double before the division keeps fractions of a millisecond.
double millisecondsOf(const std::function<void()> &operation)
{
    QElapsedTimer timer;
    timer.start();
    operation();
    return double(timer.nsecsElapsed()) / 1e6;
}

// Resident size from the VmRSS line of Linux's /proc/self/status, or -1 where the file cannot be
// opened or has no such line.
long residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // "VmRSS:" is six characters long; the rest is padding, the number and its unit, so
            // "5120 kB" after trimming yields 5120.
            return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    return -1;
}

void report(const char *what, double ms)
{
    std::printf("%-34s %9.2f ms  %s\n", what, ms,
                ms <= frameMs ? "within a frame" : "OVER a frame");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir folder;
    // From here on relative paths resolve inside the temporary folder, which is deleted with its
    // object. The backend is declared later and so is destroyed before the folder goes.
    QDir::setCurrent(folder.path());
    const QString path = folder.filePath(QStringLiteral("desk.json"));
    if (!writeFixturesFile(path, makeDesk(count)).written) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return 1;
    }

    TrimbalBackend backend;
    DeskEditor &editor = *backend.getDeskEditor();
    std::printf("%d fixtures of 3 channels, %lld bytes of file\n", count, QFileInfo(path).size());
    report("reload of the file (peer)", millisecondsOf([&] { loadDeskAndWait(backend, path); }));
    const int middle = count / 2;
    report("rename one fixture", millisecondsOf([&] {
               editor.setFixtureField(middle, QStringLiteral("name"), QStringLiteral("Renamed"));
           }));
    report("set one channel's address", millisecondsOf([&] {
               editor.setChannelField(middle, 2, QStringLiteral("oscAddress"),
                                      QStringLiteral("/x"));
           }));
    report("undo", millisecondsOf([&] { editor.undo(); }));
    report("redo", millisecondsOf([&] { editor.redo(); }));
    report("add a fixture", millisecondsOf([&] { editor.addFixture(); }));
    report("duplicate a fixture", millisecondsOf([&] { editor.duplicateFixture(middle); }));
    report("delete a fixture", millisecondsOf([&] { editor.removeFixture(middle); }));
    // The row count is read when the move runs, since the additions and the removal above change
    // it.
    report("move the first to the end",
           millisecondsOf([&] { editor.moveFixture(0, editor.rowCount() - 1); }));
    const QString savedPath = folder.filePath(QStringLiteral("saved.json"));
    // The inner measurement ends when saveFixturesToFile() returns, the outer one when
    // waitForSaves() does, so the second figure contains the first.
    const double written = millisecondsOf([&] {
        report("save (the caller's share)",
               millisecondsOf([&] { backend.saveFixturesToFile(savedPath); }));
        waitForSaves(backend);
    });
    std::printf("%-34s %9.2f ms  on a worker thread\n", "save until written and taken", written);

    const long before = residentKib();
    const double thousand = millisecondsOf([&] {
        for (int i = 0; i < 1000; ++i) {
            // The index wraps on desks of fewer than 1,000 fixtures: with 300, edit 300 comes back
            // to fixture 0. Its name is then "300" where it was "0", so a second round still
            // changes something.
            editor.setFixtureField(i % count, QStringLiteral("name"), QString::number(i));
        }
    });
    const long after = residentKib();
    std::printf("%-34s %9.2f ms  (%.2f ms each)\n", "1,000 renames in a row", thousand,
                thousand / 1000);
    std::printf("%-34s %9ld KiB before, %ld KiB after (+%ld KiB for their history)\n",
                "resident memory", before, after, after - before);
    return 0;
}
