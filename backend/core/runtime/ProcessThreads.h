#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace Galewind {

// The ids of this process's threads, as /proc lists them, in ascending order.
std::vector<pid_t> processThreadIds();

// Names the threads that are now in the process but not in `before` (ascending) and still carry
// the name they started with (the process's or the calling thread's), so that a thread a library
// named itself keeps its name. Threads a
// library starts without naming them can be told apart in a thread list (gdb, top, /proc).
// Answers the threads started since `before`, named or not.
std::vector<pid_t> nameThreadsStartedSince(const std::vector<pid_t>& before, const char* name);

// Waits, at most `limit`, until `count` of `threads` are blocked in the system call `number`
// (`SYS_...`); false when they were not in time or the kernel does not tell. A library that frees a
// socket its thread has not started on yet can be kept from doing so by waiting here first.
bool waitUntilThreadsBlockIn(const std::vector<pid_t>& threads, long number, size_t count,
                             std::chrono::milliseconds limit);

}  // namespace Galewind
