// Signed-in clients that do nothing: what they cost the process while idle, each against the test
// backend with its own link, its dispatcher pumped once a frame as the game's main thread pumps it.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../kit/live_signin.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using namespace Galewind;
using backendkit::LiveClient;
using backendkit::LiveClientOptions;

constexpr std::chrono::milliseconds frame{16};

double secondsOf(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// CPU seconds of the whole process (every thread, user and system).
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime);
}

// CPU ticks (utime + stime) by thread name.
std::map<std::string, long> ticksByThreadName()
{
    std::map<std::string, long> ticks;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return ticks;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream stat(std::string("/proc/self/task/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto open = text.find('(');
        const auto close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;) fields.push_back(field);
        // After the name: state is field 3, utime 14 and stime 15.
        if (fields.size() < 13) continue;
        ticks[text.substr(open + 1, close - open - 1)] += std::stol(fields[11]) + std::stol(fields[12]);
    }
    closedir(tasks);
    return ticks;
}

// What one thread of the test used itself: CPU seconds and sleeps, from `start` to its `finish`.
class ThreadCost {
public:
    void start() { _start = now(); }
    void finish()
    {
        const Figures end = now();
        _cost = {end.cpuSeconds - _start.cpuSeconds, end.sleeps - _start.sleeps};
    }
    struct Figures {
        double cpuSeconds = 0;
        long sleeps = 0;
    };
    Figures figures() const { return _cost; }

private:
    static Figures now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return {secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime), usage.ru_nvcsw};
    }
    Figures _start;
    Figures _cost;
};

// `count` clients signed in against one backend, each as a user of its own, and the game's main
// thread: one frame every 16 ms, which pumps every client's dispatcher. `pumpCost` covers the
// frames between `measureFrom` and `measureTo`.
class SignedInClients {
public:
    explicit SignedInClients(int count) : backend(backendkit::backendArgs())
    {
        for (int i = 0; i < count; ++i) {
            LiveClientOptions options;
            options.user = "idle" + std::to_string(i);
            options.pumpPeriod = std::chrono::milliseconds(0);
            clients.push_back(std::make_unique<LiveClient>(backend.httpEndpoint(), options));
        }
        _frames = std::thread([this] {
            while (!_stopping) {
                if (_measuring.exchange(false)) pumpCost.start();
                if (_measured.exchange(false)) {
                    pumpCost.finish();
                    _measuredDone = true;
                }
                for (auto& client : clients) client->dispatcher->update(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(frame);
            }
        });
    }
    ~SignedInClients()
    {
        _stopping = true;
        _frames.join();
    }
    SignedInClients(const SignedInClients&) = delete;
    SignedInClients& operator=(const SignedInClients&) = delete;

    // "" when every client signed in, else the first failure.
    std::string signIn()
    {
        std::vector<pplx::task<void>> logins;
        for (auto& client : clients) logins.push_back(client->users->login());
        for (auto& login : logins) {
            const std::string failure = backendkit::failureOf(login, 30000);
            if (!failure.empty()) return failure;
        }
        return "";
    }
    void measureFrom() { _measuring = true; }
    void measureTo()
    {
        _measured = true;
        while (!_measuredDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        _measuredDone = false;
    }

    mf2test::TestBackend backend;
    std::vector<std::unique_ptr<LiveClient>> clients;
    ThreadCost pumpCost;

private:
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _measuring{false};
    std::atomic<bool> _measured{false};
    std::atomic<bool> _measuredDone{false};
    std::thread _frames;
};

// The clients' own cost over `span` of nothing: the process's, less the frames'.
ThreadCost::Figures idleFor(SignedInClients& world, std::chrono::milliseconds span)
{
    world.measureFrom();
    const double cpuBefore = processCpuSeconds();
    const long sleepsBefore = mf2test::process_sleeps();
    std::this_thread::sleep_for(span);
    const double cpu = processCpuSeconds() - cpuBefore;
    const long sleeps = mf2test::process_sleeps() - sleepsBefore;
    world.measureTo();
    const ThreadCost::Figures frames = world.pumpCost.figures();
    return {cpu - frames.cpuSeconds, sleeps - frames.sleeps};
}

int fromEnvironment(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

// MF2_IDLE_CLIENTS clients (default 20) signed in, then MF2_IDLE_SECONDS (default 5) of nothing:
// the CPU share of a core and the wake-ups a second of one client (the frames that pump the
// dispatchers left out), beside what a thread woken every millisecond costs over the same span
// (what polling a transport every millisecond costs, at the least), and the threads that took it
// (the frames' thread among the unnamed).
TEST(IdleClients, MeasureSignedInClientsOverIdleSeconds)
{
    const int count = fromEnvironment("MF2_IDLE_CLIENTS", 20);
    const int span = fromEnvironment("MF2_IDLE_SECONDS", 5);
    SignedInClients world(count);
    ASSERT_TRUE(world.backend.ready()) << world.backend.errorOutput();
    ASSERT_EQ(world.signIn(), "");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the sign-in's own traffic is over

    ThreadCost poller;
    std::atomic<bool> polling{true};
    std::thread millisecondPoller([&] {
        poller.start();
        while (polling) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        poller.finish();
    });
    const std::map<std::string, long> ticksBefore = ticksByThreadName();
    ThreadCost::Figures idle = idleFor(world, std::chrono::seconds(span));
    const std::map<std::string, long> ticksAfter = ticksByThreadName();
    polling = false;
    millisecondPoller.join();
    idle.cpuSeconds -= poller.figures().cpuSeconds;
    idle.sleeps -= poller.figures().sleeps;

    std::printf("%d idle signed-in clients over %d s: %.3f %% of a core and %.0f wake-ups/s per client "
                "(the frames: %.3f %% of a core; a thread woken every ms: %.3f %% of a core)\n",
                count, span, 100.0 * idle.cpuSeconds / span / count, static_cast<double>(idle.sleeps) / span / count,
                100.0 * world.pumpCost.figures().cpuSeconds / span, 100.0 * poller.figures().cpuSeconds / span);
    const double tick = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const auto& [name, after] : ticksAfter) {
        const auto before = ticksBefore.find(name);
        const long ticks = after - (before == ticksBefore.end() ? 0 : before->second);
        if (ticks > 0) {
            std::printf("  threads '%s': %.3f %% of a core per client\n", name.c_str(),
                        100.0 * static_cast<double>(ticks) * tick / span / count);
        }
    }
    for (auto& client : world.clients) {
        EXPECT_EQ(client->users->currentState().state, Users::GameConnectionState::Authenticated);
    }
}

// Three signed-in clients idle for 3 s: each wakes its threads about as often as RakNet's own
// update thread runs (100 times a second), not once for every millisecond. A wake-up is a count
// that load does not raise (a loaded machine only makes the sleeps longer, so fewer).
TEST(IdleClients, AFewSignedInClientsSleepWhileIdle)
{
    SignedInClients world(3);
    ASSERT_TRUE(world.backend.ready()) << world.backend.errorOutput();
    ASSERT_EQ(world.signIn(), "");
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the sign-in's own traffic is over

    const ThreadCost::Figures idle = idleFor(world, std::chrono::seconds(3));
    const double perClientWakeUps = static_cast<double>(idle.sleeps) / 3.0 / 3.0;
    EXPECT_LT(perClientWakeUps, 130) << "wake-ups a second per client";
    for (auto& client : world.clients) {
        EXPECT_EQ(client->users->currentState().state, Users::GameConnectionState::Authenticated);
    }
}

}  // namespace
