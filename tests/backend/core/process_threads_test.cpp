// The threads a library starts: naming only the new ones that kept the name they started with, and
// waiting until they block in the system call they serve.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/ProcessThreads.h"

namespace {

// Reads the name from /proc, without the newline that ends the file. For a thread that has already
// ended the file cannot be opened and the result is empty.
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
    // Declared last, so the mutex, the condition and the flags exist before the thread starts
    // using them.
    std::thread thread;

    explicit Waiter(const char* ownName)
        : thread([this, ownName] {
              if (ownName != nullptr) {
                  // Names the calling thread, so it must run inside the new one. It comes before
                  // the id is reported, which means the name is settled once the constructor
                  // returns.
                  prctl(PR_SET_NAME, ownName, 0UL, 0UL, 0UL);
              }
              std::unique_lock<std::mutex> lock(mutex);
              id = gettid();
              changed.notify_all();
              changed.wait(lock, [this] { return released; });
          })
    {
        // Holds the constructor back until the thread has stored its id. Afterwards nothing
        // changes `id`, so the tests read it without the lock.
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return id != 0; });
    }
    ~Waiter()
    {
        {
            // The inner block gives the lock up before the join. The waiting thread needs the
            // mutex to leave its wait, so joining with it held would hang.
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        thread.join();
    }
};

}  // namespace

TEST(ProcessThreads, OnlyThreadsStartedSinceAndStillUnnamedGetTheName)
{
    Waiter earlier(nullptr);
    const std::vector<pid_t> before = Galewind::processThreadIds();
    ASSERT_TRUE(std::is_sorted(before.begin(), before.end()));
    // On Linux the main thread's id equals the process id, so the snapshot must contain it.
    ASSERT_NE(std::find(before.begin(), before.end(), getpid()), before.end());
    ASSERT_NE(std::find(before.begin(), before.end(), earlier.id), before.end());

    // Started without a name of its own, it carries the name of the thread that created it, and
    // that is how it is recognised as unnamed.
    Waiter unnamed(nullptr);
    Waiter selfNamed("lib-own");
    Galewind::nameThreadsStartedSince(before, "gw-test");

    EXPECT_EQ(nameOf(unnamed.id), "gw-test");
    EXPECT_EQ(nameOf(selfNamed.id), "lib-own") << "a thread that named itself keeps its name";
    EXPECT_NE(nameOf(earlier.id), "gw-test") << "a thread older than the snapshot is left alone";
    EXPECT_NE(nameOf(getpid()), "gw-test");
}

TEST(ProcessThreads, AThreadThatInheritedItsStartersNameIsNamed)
{
    // A new thread starts with its starter's name: started from a named thread, it still counts
    // as unnamed.
    std::string seen;
    // Runs in a thread of its own so that the renaming does not touch the test's main thread. The
    // name is read inside, because `started` ends with this lambda.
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

TEST(ProcessThreads, AWaitEndsWhenTheThreadsBlockInTheirCallAndNotBefore)
{
    const int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    // The socket was bound to port 0, so the system chose the port. It is fetched here for the
    // `sendto` at the end.
    ASSERT_EQ(getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const std::vector<pid_t> before = Galewind::processThreadIds();
    // Stays in `recvfrom` until one byte arrives, which gives the wait below exactly one thread of
    // this test in that call.
    std::thread receiver([socket] {
        char byte = 0;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        recvfrom(socket, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    });
    Waiter elsewhere(nullptr);  // blocked, but not in recvfrom
    const std::vector<pid_t> started = Galewind::nameThreadsStartedSince(before, "gw-test");
    // Another test's library may start a thread meanwhile: the two of this test are among them.
    EXPECT_GE(started.size(), 2u);
    EXPECT_NE(std::find(started.begin(), started.end(), elsewhere.id), started.end());

    EXPECT_TRUE(Galewind::waitUntilThreadsBlockIn(started, SYS_recvfrom, 1, std::chrono::seconds(5)));
    const auto start = std::chrono::steady_clock::now();
    // Asks for two threads where one can qualify, so the wait has to run its full 50 ms and then
    // report false.
    EXPECT_FALSE(Galewind::waitUntilThreadsBlockIn(started, SYS_recvfrom, 2, std::chrono::milliseconds(50)))
        << "one thread waits on a condition, not in recvfrom";
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    const char byte = 1;
    // The byte releases the receiver. Without it the join would not return, and the socket may be
    // closed only once the thread has left the call.
    ASSERT_EQ(sendto(socket, &byte, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address), 1);
    receiver.join();
    close(socket);
}
