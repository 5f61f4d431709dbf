#pragma once

#include "osc/oscaddresspattern.h"
#include "sessions/sessionfile.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

// How a replay's answers are held against the session's.
//
// - Every address but `/osc/channel ,iii` is a stream: the k-th answer at that address, as type
//   tags and argument texts (",f 0.5"), must equal the k-th recorded one, and there must be as
//   many of them.
// - `/osc/channel ,iii` is a level per universe and channel: only the last value of each matters,
//   since a host may send a level's steps or only where it ends.
// - Timing: the k-th answer of a stream (or of one universe and channel) must come within the
//   tolerance of the time at which the k-th recorded one came, both counted from the start of the
//   run. Only answers that both sides have are paired.
// - A packet that does not decode is a stream of its own, compared by its bytes.
//
// Rules for real hosts, which send clocks and meters and round their numbers:
// - answers at an address that matches an `ignore` pattern are neither expected nor compared;
// - an address that matches a `lastValue` pattern is a level, compared by its last value only;
// - f and d values match when they are within `floatTolerance` of each other, and with
//   `looseNumbers` i h f d match by value whatever their tags;
// - with `from` set, only answers from that address (and port, unless it is 0) count.
struct ReplayCheckOptions
{
    qint64 toleranceUs = 50'000;
    bool checkTiming = true;
    std::vector<OscAddressPattern> ignore;
    std::vector<OscAddressPattern> lastValue;
    double floatTolerance = 0;
    bool looseNumbers = false;
    // Null: answers from anywhere count.
    QHostAddress from;
    quint16 fromPort = 0;
};

// One address (a universe and channel for `/osc/channel` levels) that the check compared.
struct CheckedAddress
{
    QString name;
    // Empty when it matches.
    QStringList differences;
};

struct ReplayCheckResult
{
    // In the order of `differences`.
    QList<CheckedAddress> addresses;
    // One line a difference, for people: "/osc/channel universe 0 channel 2: expected 128, got 0
    // (last at 1.204 s)".
    QStringList differences;
    // Messages in the session's received packets, and in the run's, the ignored ones left out.
    qsizetype expectedAnswers = 0;
    qsizetype actualAnswers = 0;
    // The run's answers at ignored addresses, and those from another peer than `from`.
    qsizetype ignoredAnswers = 0;
    qsizetype otherPeerAnswers = 0;

    bool matches() const { return differences.isEmpty(); }
};

// `expected` and `actual` hold received packets, their times on the run's clock (the session's
// already scaled by the replay speed).
ReplayCheckResult checkReplay(const QList<SessionRecord> &expected,
                              const QList<SessionRecord> &actual,
                              const ReplayCheckOptions &options);
