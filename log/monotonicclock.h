#pragma once

#include <QtGlobal>

#include <chrono>

// Microseconds on std::chrono::steady_clock: the one clock of the times that received datagrams,
// sent packets, sessions and the inspector carry, so that they can be compared.
inline qint64 steadyClockMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
