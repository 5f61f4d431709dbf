#pragma once

#include <QtGlobal>

#include <chrono>

// Microseconds on std::chrono::steady_clock, the clock of ReceivedDatagram's receive time.
inline qint64 monotonicClockMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
