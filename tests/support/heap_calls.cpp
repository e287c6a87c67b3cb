/*
 * Replaces the malloc family with wrappers that hand their return address to heap_call and then
 * forward to glibc's own entry points. While the calling thread has counting on, heap_call sorts
 * the call by the library that address lies in and may keep a backtrace. A measurement goes reset,
 * counting on, the work, counting off, then the getters. The switches belong to each thread, but
 * the counts and traces are plain shared variables, so one thread at a time should count.
 */
#include "support/heap_calls.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mf2test {

namespace {

thread_local bool counting = false;
thread_local bool tracing = false;
long ours = 0;
long driver = 0;
heap_trace_t traces[HEAP_TRACES];
int trace_count = 0;

[[maybe_unused]] bool in_driver(void* caller) {
    Dl_info info{};
    // An address that dladdr cannot place gets an empty name, matches nothing below and so counts
    // as ours.
    const char* file = dladdr(caller, &info) && info.dli_fname ? info.dli_fname : "";
    return std::strstr(file, "/dri/") || std::strstr(file, "libGL") || std::strstr(file, "libgallium") ||
           std::strstr(file, "libglapi") || std::strstr(file, "libLLVM");
}

// dladdr costs microseconds, more than the frame being measured spends of its own: each calling
// address's answer is kept (a few dozen places call).
[[maybe_unused]] bool in_driver_kept(void* caller) {
    struct kept_t {
        void* caller;
        bool driver;
    };
    thread_local kept_t kept[64] = {};
    // The address without its low four bits picks one of 64 slots: 0x401230 and 0x401630 both land
    // in slot 35. The full address is compared next, so a clash costs another lookup but never
    // gives a wrong answer.
    kept_t& k = kept[(reinterpret_cast<uintptr_t>(caller) >> 4) & 63];
    if (k.caller != caller) k = {caller, in_driver(caller)};
    return k.driver;
}

}  // namespace

[[maybe_unused]] void heap_call(void* caller) {
    if (!counting) return;
    counting = false;  // dladdr and backtrace may allocate themselves
    if (in_driver_kept(caller)) {
        ++driver;
    } else {
        ++ours;
        if (tracing && trace_count < HEAP_TRACES) {
            heap_trace_t& t = traces[trace_count++];
            t.depth = backtrace(t.frames, HEAP_TRACE_DEPTH);
        }
    }
    counting = true;
}

void heap_calls_reset() {
    ours = driver = 0;
    trace_count = 0;
}

void heap_calls_count(bool on, bool keep_traces) {
    thread_local bool unwinder_loaded = false;
    if (on && keep_traces && !unwinder_loaded) {
        // Loads the unwinder now, not inside a counted call. Once a thread: a backtrace on every
        // call would add its time to each counted tick.
        void* warm[2];
        backtrace(warm, 2);
        unwinder_loaded = true;
    }
    tracing = keep_traces;
    counting = on;
}

long heap_calls_ours() { return ours; }
long heap_calls_driver() { return driver; }
int heap_trace_count() { return trace_count; }
// The index must be below heap_trace_count(), as nothing checks it here. The slot is reused by
// traces kept after a reset.
const heap_trace_t& heap_trace(int index) { return traces[index]; }

}  // namespace mf2test

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);

extern "C" void* malloc(size_t n) {
    // The return address has to be taken in the wrapper itself; inside heap_call it would name the
    // wrapper, not the code that allocates.
    mf2test::heap_call(__builtin_return_address(0));
    return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t s) {
    mf2test::heap_call(__builtin_return_address(0));
    return __libc_calloc(n, s);
}
extern "C" void* realloc(void* p, size_t n) {
    mf2test::heap_call(__builtin_return_address(0));
    return __libc_realloc(p, n);
}
extern "C" void* aligned_alloc(size_t alignment, size_t n) {
    mf2test::heap_call(__builtin_return_address(0));
    return __libc_memalign(alignment, n);
}
extern "C" void* memalign(size_t alignment, size_t n) {
    mf2test::heap_call(__builtin_return_address(0));
    return __libc_memalign(alignment, n);
}
extern "C" int posix_memalign(void** out, size_t alignment, size_t n) {
    mf2test::heap_call(__builtin_return_address(0));
    void* p = __libc_memalign(alignment, n);
    // The error is the return value, and the caller's pointer stays untouched.
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
#endif
