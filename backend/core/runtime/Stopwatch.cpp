/*
 * Keeps a start time under a mutex, so one thread can reset it while another reads.
 */
#include "runtime/Stopwatch.h"

#include "runtime/TimerThread.h"

namespace Galewind {

Stopwatch::Stopwatch() { reset(); }

void Stopwatch::reset()
{
    const int64_t now = steadyClockNanoseconds();
    std::lock_guard<std::mutex> lock(_mutex);
    _start = now;
}

int64_t Stopwatch::elapsedMilliseconds() const
{
    int64_t start;
    int64_t base;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        start = _start;
        base = _base;
    }
    // The division drops fractions: 1,999,999 ns count as 1 ms.
    return base + (steadyClockNanoseconds() - start) / 1'000'000;
}

}  // namespace Galewind
