// Counts the heap calls (malloc, calloc, realloc and the aligned allocations) that the calling
// thread makes while counting is on, telling the GL driver's own calls from ours by the caller's
// library; the first few of ours can keep a backtrace. It replaces malloc for the whole program,
// so only the test programs that count link it (tests/CMakeLists.txt). Under a sanitizer, which
// owns malloc itself, nothing is counted and heap_calls_counted is false.
#pragma once

namespace mf2test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool heap_calls_counted = false;
#else
inline constexpr bool heap_calls_counted = true;
#endif

enum { HEAP_TRACES = 4, HEAP_TRACE_DEPTH = 24 };

struct heap_trace_t {
    int depth;
    void* frames[HEAP_TRACE_DEPTH];
};

// Zeroes the counts and forgets the traces.
void heap_calls_reset();
// Counting on or off for the calling thread; with keep_traces, calls of ours keep a backtrace
// while fewer than HEAP_TRACES are kept.
void heap_calls_count(bool on, bool keep_traces = false);
long heap_calls_ours();     // outside the GL driver's libraries
long heap_calls_driver();   // inside them
int heap_trace_count();
const heap_trace_t& heap_trace(int index);

}  // namespace mf2test
