#pragma once

#include <sys/types.h>

#include <vector>

namespace Galewind {

// The ids of this process's threads, as /proc lists them, in ascending order.
std::vector<pid_t> processThreadIds();

// Names the threads that are now in the process but not in `before` (ascending) and still carry
// the name they started with (the process's or the calling thread's), so that a thread a library
// named itself keeps its name. Threads a
// library starts without naming them can be told apart in a thread list (gdb, top, /proc).
void nameThreadsStartedSince(const std::vector<pid_t>& before, const char* name);

}  // namespace Galewind
