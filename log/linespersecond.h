#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <utility>

// What a second's allowance of lines did not let through.
struct SkippedLines
{
    qint64 count = 0;
    qint64 bytes = 0;
};

// Lets the first lines of each second through and counts the others, so that a flood costs a
// console or a log a bounded number of lines; what was held back is handed to a report (one
// line with the count) once the second is over or the run ends.
class LinesPerSecond
{
public:
    explicit LinesPerSecond(int limit)
        : limit(limit)
    {}

    // Whether the next line, about this many bytes, may be written. The second's report is made
    // first when a second has passed since the first line of the last.
    template <typename Report> bool admit(qint64 bytes, Report &&report)
    {
        if (!second.isValid() || second.elapsed() >= 1000) {
            finish(report);
            second.start();
        }
        if (written < limit) {
            ++written;
            return true;
        }
        ++skipped.count;
        skipped.bytes += bytes;
        return false;
    }

    // Reports what was held back, if anything, and starts afresh with the next line.
    template <typename Report> void finish(Report &&report)
    {
        second.invalidate();
        written = 0;
        if (skipped.count > 0) {
            report(std::exchange(skipped, SkippedLines{}));
        }
    }

private:
    const int limit;
    QElapsedTimer second;
    int written = 0;
    SkippedLines skipped;
};
