// Naming the threads a library starts: only the new ones, and only those that kept the name they
// started with.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/ThreadNames.h"

namespace {

std::string nameOf(pid_t id)
{
    std::string name;
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/comm");
    std::getline(in, name);
    return name;
}

// A thread that may name itself, reports its id and waits until released.
struct Waiter {
    std::mutex mutex;
    std::condition_variable changed;
    pid_t id = 0;
    bool released = false;
    std::thread thread;

    explicit Waiter(const char* ownName)
        : thread([this, ownName] {
              if (ownName != nullptr) {
                  prctl(PR_SET_NAME, ownName, 0UL, 0UL, 0UL);
              }
              std::unique_lock<std::mutex> lock(mutex);
              id = gettid();
              changed.notify_all();
              changed.wait(lock, [this] { return released; });
          })
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return id != 0; });
    }
    ~Waiter()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        thread.join();
    }
};

}  // namespace

TEST(ThreadNames, OnlyThreadsStartedSinceAndStillUnnamedGetTheName)
{
    Waiter earlier(nullptr);
    const std::vector<pid_t> before = Galewind::processThreadIds();
    ASSERT_TRUE(std::is_sorted(before.begin(), before.end()));
    ASSERT_NE(std::find(before.begin(), before.end(), getpid()), before.end());
    ASSERT_NE(std::find(before.begin(), before.end(), earlier.id), before.end());

    Waiter unnamed(nullptr);
    Waiter selfNamed("lib-own");
    Galewind::nameThreadsStartedSince(before, "gw-test");

    EXPECT_EQ(nameOf(unnamed.id), "gw-test");
    EXPECT_EQ(nameOf(selfNamed.id), "lib-own") << "a thread that named itself keeps its name";
    EXPECT_NE(nameOf(earlier.id), "gw-test") << "a thread older than the snapshot is left alone";
    EXPECT_NE(nameOf(getpid()), "gw-test");
}

TEST(ThreadNames, AThreadThatInheritedItsStartersNameIsNamed)
{
    // A new thread starts with its starter's name: started from a named thread, it still counts
    // as unnamed.
    std::string seen;
    std::thread starter([&seen] {
        prctl(PR_SET_NAME, "gw-starter", 0UL, 0UL, 0UL);
        const std::vector<pid_t> before = Galewind::processThreadIds();
        Waiter started(nullptr);
        Galewind::nameThreadsStartedSince(before, "gw-started");
        seen = nameOf(started.id);
    });
    starter.join();
    EXPECT_EQ(seen, "gw-started");
}
