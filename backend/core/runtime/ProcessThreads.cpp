/*
 * Works on the process's own /proc entries to list its threads, name those that appeared since an
 * earlier listing, and poll until enough of them block in one system call. A caller lists the ids
 * before starting a library and passes that list back, so that the difference gives the new
 * threads. Nothing is cached, so a thread may end between two reads.
 */
#include "runtime/ProcessThreads.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace Galewind {

namespace {

// Gives an empty name when the file cannot be read, for instance because the thread has ended.
std::string threadName(const std::string& path)
{
    std::string name;
    std::ifstream in(path);
    std::getline(in, name);
    return name;
}

}  // namespace

std::vector<pid_t> processThreadIds()
{
    std::vector<pid_t> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return ids;
    }
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long id = std::strtol(entry->d_name, &end, 10);
        // Passes over "." and "..", which are not whole positive numbers.
        if (end != entry->d_name && *end == '\0' && id > 0) {
            ids.push_back(pid_t(id));
        }
    }
    closedir(tasks);
    // readdir promises no order, and set_difference below needs sorted ranges: {10, 11} before and
    // {10, 11, 14} now give {14}.
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<pid_t> nameThreadsStartedSince(const std::vector<pid_t>& before, const char* name)
{
    const std::vector<pid_t> now = processThreadIds();
    std::vector<pid_t> started;
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(started));
    // A new thread starts with the name of the thread that started it.
    const std::string processName = threadName("/proc/self/comm");
    const std::string callerName = threadName("/proc/thread-self/comm");
    for (const pid_t id : started) {
        const std::string path = "/proc/self/task/" + std::to_string(id) + "/comm";
        const std::string current = threadName(path);
        if (current == processName || current == callerName) {
            std::ofstream(path) << name;
        }
    }
    return started;
}

bool waitUntilThreadsBlockIn(const std::vector<pid_t>& threads, long number, size_t count,
                             std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        size_t blocked = 0;
        for (const pid_t id : threads) {
            // The first field is the number of the system call the thread is blocked in, or
            // "running", or -1 when it is blocked outside one.
            std::ifstream in("/proc/self/task/" + std::to_string(id) + "/syscall");
            long current = -1;
            // The stream test matters: extracting from "running" fails and stores 0, which can
            // itself be a system call number.
            if (in >> current && current == number) {
                ++blocked;
            }
        }
        if (blocked >= count) {
            return true;
        }
        // Tested after counting, so a limit of 0 still makes one full check.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace Galewind
