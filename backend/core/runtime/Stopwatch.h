// Milliseconds elapsed on the monotonic clock since the last reset.
#pragma once

#include <cstdint>
#include <mutex>

namespace Galewind {

class Stopwatch {
public:
    Stopwatch();
    void reset();
    int64_t elapsedMilliseconds() const;

private:
    int64_t _start = 0;  // nanoseconds
    int64_t _base = 0;   // milliseconds added to every reading
    mutable std::mutex _mutex;
};

}  // namespace Galewind
