// Runs a check in a child process whose address space may grow by a fixed amount only, so that a
// reader asking for huge buffers fails there instead of passing on a machine with memory to spare.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>

#include "runtime_test_helpers.h"

namespace runtimetest {

// The sanitizers reserve terabytes of shadow memory: an address-space limit means nothing there.
constexpr bool addressSpaceLimitsWork = !sanitizedBuild;

// The exit code of `check` run in a forked child allowed `growth` bytes more address space than
// this process has now; -1 when the child did not exit normally.
inline int exitCodeUnderAddressSpaceLimit(std::size_t growth, const std::function<int()>& check)
{
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + growth;
    const pid_t child = fork();
    if (child == 0) {
        const rlimit bounded{limit, limit};
        setrlimit(RLIMIT_AS, &bounded);
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace runtimetest
