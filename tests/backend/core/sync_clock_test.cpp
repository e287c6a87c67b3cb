// The synchronised clock against a fake server whose clock runs ahead of ours.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runtime/Scheduler.h"
#include "requests/SyncClock.h"
#include "runtime/TimerThread.h"
#include "runtime_test_helpers.h"
#include "../kit/connection_pair.h"
#include "requests/RequestProcessor.h"
#include "transport/Transport.h"

namespace {

using namespace Galewind;
using namespace runtimetest;

// A connection that puts nothing anywhere: the fake server answers the processor's calls itself.
struct FakeConnection : backendkit::MemoryConnection {
    using MemoryConnection::MemoryConnection;
};

backendkit::Services& connectionServices()
{
    static backendkit::Services services;
    return services;
}

// Answers clock pings with its own time, `aheadMs` ahead of the time base set by `startClock`.
struct FakeServer : RequestProcessor {
    FakeServer() : RequestProcessor(NullLogger::instance()) {}
    enum Mode { Reply, Fail, Short, Never };
    std::atomic<int> mode{Reply};
    std::atomic<int64_t> baseNs{0};
    int64_t aheadMs = 100;
    int legMs = 2;  // one-way latency
    std::mutex mutex;
    std::vector<int64_t> pingTimes;  // milliseconds since baseNs
    std::vector<uint64_t> payloads;
    std::atomic<int> pings{0};

    int64_t serverNow() const { return (steadyClockNanoseconds() - baseNs) / 1'000'000 + aheadMs; }

    pplx::task<std::shared_ptr<Packet>> sendSystemRequest(std::shared_ptr<IConnection> connection, uint8_t requestType,
                                                          const std::function<void(obytestream&)>& writer, int priority,
                                                          pplx::cancellation_token token) override
    {
        obytestream out;
        writer(out);
        const std::vector<uint8_t> bytes = out.bytes();
        EXPECT_EQ(requestType, 2);
        EXPECT_EQ(priority, 0);
        EXPECT_EQ(bytes.size(), 8u);
        uint64_t sendTime = 0;
        std::memcpy(&sendTime, bytes.data(), std::min<std::size_t>(8, bytes.size()));
        {
            std::lock_guard<std::mutex> lock(mutex);
            pingTimes.push_back((steadyClockNanoseconds() - baseNs) / 1'000'000);
            payloads.push_back(sendTime);
        }
        ++pings;
        const int current = mode;
        if (current == Never) {
            pplx::task_completion_event<std::shared_ptr<Packet>> never;
            token.register_callback([never] { never.set_exception(pplx::task_canceled()); });
            return pplx::create_task(never);
        }
        // The reply may still be on its way when the test ends: it holds the server.
        auto self = std::static_pointer_cast<FakeServer>(shared_from_this());
        return pplx::create_task([self, connection, token, current]() -> std::shared_ptr<Packet> {
            std::this_thread::sleep_for(std::chrono::milliseconds(self->legMs));
            if (token.is_canceled()) pplx::cancel_current_task();
            if (current == Fail) throw std::runtime_error("server said no");
            const uint64_t time = static_cast<uint64_t>(self->serverNow());
            std::vector<uint8_t> reply(8);
            std::memcpy(reply.data(), &time, 8);
            if (current == Short) reply.resize(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(self->legMs));
            return std::make_shared<Packet>(connection, reply);
        });
    }

    std::vector<int64_t> times()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return pingTimes;
    }
};

struct SyncClockFixture : ::testing::Test {
    std::shared_ptr<CapturingLogger> logger = std::make_shared<CapturingLogger>();
    std::map<std::string, std::string> parameters;
    std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>();
    std::shared_ptr<IConnection> connection = std::make_shared<FakeConnection>("fake", connectionServices());
    std::shared_ptr<IScheduler> scheduler = std::make_shared<DefaultScheduler>();

    std::shared_ptr<SyncClock> makeClock(std::chrono::milliseconds interval, bool withScheduler = true)
    {
        return std::make_shared<SyncClock>(interval, logger, withScheduler ? scheduler : nullptr, server, parameters);
    }
    void startClock(SyncClock& clock, pplx::cancellation_token token = pplx::cancellation_token::none())
    {
        server->baseNs = steadyClockNanoseconds();
        clock.start(connection, token);
    }
    // The clock's reading less the server's, bracketed by two readings of the server's around one
    // of the clock's (a pause between readings widens the bracket, never moves the truth out of it).
    struct Distance {
        double low, high;
    };
    Distance distance(const SyncClock& clock) const
    {
        const int64_t before = server->serverNow();
        const int64_t reading = clock.clock();
        const int64_t after = server->serverNow();
        return {static_cast<double>(reading - after), static_cast<double>(reading - before)};
    }
    // The longest round trip of the pongs logged so far (the clock logs each with "syncClock.log").
    int longestPing() const
    {
        int longest = 0;
        for (const LogLine& line : logger->lines()) {
            const std::size_t at = line.message.find("ping = ");
            if (line.message.rfind("Received pong at ", 0) == 0 && at != std::string::npos) {
                longest = std::max(longest, std::atoi(line.message.c_str() + at + 7));
            }
        }
        return longest;
    }
};

// Each sample's offset is off by at most half its round trip (the server read its time somewhere
// inside it) and the milliseconds' rounding: the estimate keeps to that on a machine of any load.
TEST_F(SyncClockFixture, FollowsAServerAheadByOneHundredMilliseconds)
{
    parameters["syncClock.log"] = "true";
    auto clock = makeClock(std::chrono::milliseconds(300));
    startClock(*clock);
    ASSERT_TRUE(waitUntil([&] { return clock->sampleCount() == 6; }));
    const std::size_t fastPings = static_cast<std::size_t>(server->pings.load());
    ASSERT_TRUE(waitUntil([&] { return server->pings.load() >= static_cast<int>(fastPings) + 3; }));
    clock->stop();
    const double slack = longestPing() / 2.0 + 3.0;
    // The server's base is set just after the clock's: a pause between them shows in the truth.
    const int64_t localBefore = clock->localTime();
    const int64_t serverTime = server->serverNow();
    const int64_t localAfter = clock->localTime();
    EXPECT_GE(clock->offset(), static_cast<double>(serverTime - localAfter) - slack);
    EXPECT_LE(clock->offset(), static_cast<double>(serverTime - localBefore) + slack);
    const Distance off = distance(*clock);
    EXPECT_GE(off.high, -slack);
    EXPECT_LE(off.low, slack);
    EXPECT_GE(clock->lastPing(), 2 * server->legMs);

    // Fast phase: pings 100 ms apart (the first at once) until six samples are held; then one
    // per interval.
    const std::vector<int64_t> times = server->times();
    EXPECT_LT(times[0], 1000);
    for (std::size_t i = 1; i + 1 < fastPings; ++i) {
        EXPECT_GE(times[i] - times[i - 1], 95) << i;
        EXPECT_LT(times[i] - times[i - 1], 1000) << i;
    }
    for (std::size_t i = fastPings + 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 295) << i;
        EXPECT_LT(times[i] - times[i - 1], 2000) << i;
    }
    const int pings = server->pings;
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(server->pings.load(), pings);
}

TEST_F(SyncClockFixture, StartAndStopStates)
{
    auto clock = makeClock(std::chrono::milliseconds(5000));
    EXPECT_FALSE(clock->isRunning());
    try {
        clock->stop();
        FAIL() << "stopped a stopped clock";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SyncClock is not started");
    }

    // A failed start leaves the clock stopped.
    std::weak_ptr<IConnection> gone = std::make_shared<FakeConnection>("fake", connectionServices());
    try {
        clock->start(gone, pplx::cancellation_token::none());
        FAIL() << "started without a connection";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The connection pointer is invalid");
    }
    EXPECT_FALSE(clock->isRunning());

    startClock(*clock);
    EXPECT_TRUE(clock->isRunning());
    startClock(*clock);  // changes nothing
    EXPECT_EQ(logger->count("SyncClock started"), 1);
    clock->stop();
    EXPECT_FALSE(clock->isRunning());
    EXPECT_FALSE(clock->stopIfRunning());
    EXPECT_THROW(clock->stop(), std::runtime_error);

    auto alone = makeClock(std::chrono::milliseconds(5000), false);
    startClock(*alone);
    EXPECT_EQ(logger->count("Missing scheduler"), 1);
    EXPECT_TRUE(alone->isRunning());
    const int pings = server->pings;
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(server->pings.load(), pings);  // a clock without a scheduler never pings
}

// A restart keeps the local time base running: the offset of the last run stays in force until
// the first new sample, so the estimate neither steps back nor drifts from the server.
TEST_F(SyncClockFixture, RestartNeverStepsBack)
{
    auto clock = makeClock(std::chrono::milliseconds(5000));
    startClock(*clock);
    ASSERT_TRUE(waitUntil([&] { return clock->sampleCount() >= 3; }));
    clock->stop();
    const int64_t before = clock->clock();
    // The estimate's distance from the server's time: how close the samples came depends on the
    // machine's load, but the restart must keep exactly this distance (to the rounding of the
    // milliseconds).
    const Distance offBefore = distance(*clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    clock->start(connection, pplx::cancellation_token::none());  // the server's time runs on
    const int64_t after = clock->clock();
    const Distance offAfter = distance(*clock);
    EXPECT_GE(after, before + 790);
    EXPECT_LE(offAfter.low, offBefore.high + 2.0);
    EXPECT_GE(offAfter.high, offBefore.low - 2.0);
    clock->stop();
}

TEST_F(SyncClockFixture, IntervalMustBePositive)
{
    for (int64_t interval : {0, -1}) {
        SCOPED_TRACE(interval);
        auto clock = makeClock(std::chrono::milliseconds(interval));
        EXPECT_THROW(startClock(*clock), std::out_of_range);
        EXPECT_FALSE(clock->isRunning());
    }
}

TEST_F(SyncClockFixture, CancellingTheTokenStopsTheClock)
{
    auto clock = makeClock(std::chrono::milliseconds(5000));
    pplx::cancellation_token_source source;
    startClock(*clock, source.get_token());
    ASSERT_TRUE(waitUntil([&] { return server->pings.load() >= 1; }));
    source.cancel();
    EXPECT_FALSE(clock->isRunning());

    pplx::cancellation_token_source already;
    already.cancel();
    startClock(*clock, already.get_token());
    EXPECT_FALSE(clock->isRunning());
}

TEST_F(SyncClockFixture, FailedShortAndUnansweredPingsKeepTheClockRunning)
{
    struct Case {
        FakeServer::Mode mode;
        const char* warning;  // data of "Failed to ping the server", null: none
    };
    const Case cases[] = {
        {FakeServer::Fail, "server said no"},
        {FakeServer::Short, "Clock reply too short"},
        {FakeServer::Never, nullptr},  // abandoned after the interval, not reported
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        logger = std::make_shared<CapturingLogger>();  // late replies to the last case's clock log elsewhere
        server->pings = 0;
        server->mode = c.mode;
        auto clock = makeClock(std::chrono::milliseconds(150));
        startClock(*clock);
        ASSERT_TRUE(waitUntil([&] { return server->pings.load() >= 3; }));
        EXPECT_TRUE(clock->isRunning());
        EXPECT_EQ(clock->sampleCount(), 0u);
        bool warned = false;
        for (const LogLine& line : logger->lines()) {
            if (line.message == "Failed to ping the server") {
                EXPECT_EQ(line.category, "syncClock");
                EXPECT_EQ(line.level, LogLevel::Warn);
                if (c.warning) {
                    EXPECT_EQ(line.data, c.warning);
                }
                warned = true;
            }
        }
        EXPECT_EQ(warned, c.warning != nullptr);
        clock->stop();
    }
}

TEST_F(SyncClockFixture, ConnectionGoneStopsTheClockAtTheNextPing)
{
    auto clock = makeClock(std::chrono::milliseconds(5000));
    auto own = std::make_shared<FakeConnection>("fake", connectionServices());
    server->baseNs = steadyClockNanoseconds();
    server->mode = FakeServer::Never;
    clock->start(own, pplx::cancellation_token::none());
    own.reset();
    EXPECT_TRUE(waitUntil([&] { return !clock->isRunning(); }));
}

TEST_F(SyncClockFixture, OffsetFilter)
{
    auto clock = makeClock(std::chrono::milliseconds(5000));
    // A pong whose round trip is ~0 and whose offset is `offset`.
    auto pong = [&](double offset) {
        const int64_t now = clock->localTime();
        clock->onPong(static_cast<uint64_t>(now), static_cast<uint64_t>(now + static_cast<int64_t>(offset * 2) / 2));
    };
    for (double offset : {100.0, 101.0, 99.0, 100.0}) pong(offset);
    EXPECT_EQ(clock->sampleCount(), 4u);
    pong(150);  // deviation 50 > 3 and > 2 x 0.707
    EXPECT_EQ(clock->sampleCount(), 4u);
    EXPECT_NEAR(clock->offset(), 100.0, 1.0);
    const int64_t now = clock->localTime();
    clock->onPong(static_cast<uint64_t>(now), static_cast<uint64_t>(now + 102));  // deviation ~2.5 with latency
    EXPECT_EQ(clock->sampleCount(), 5u);

    auto wide = makeClock(std::chrono::milliseconds(5000));
    auto widePong = [&](int64_t offset) {
        const int64_t t = wide->localTime();
        wide->onPong(static_cast<uint64_t>(t), static_cast<uint64_t>(t + offset));
    };
    for (int64_t offset : {0, 40, 0, 40, 0, 40}) widePong(offset);
    widePong(1000);  // variance 400 > 225: accepted, and the oldest leaves the window
    EXPECT_EQ(wide->sampleCount(), 6u);
    EXPECT_NEAR(wide->offset(), (40 + 0 + 40 + 0 + 40 + 1000) / 6.0, 1.0);

    // Server time behind ours: a negative offset, and the clock reads less than the local time.
    auto behind = makeClock(std::chrono::milliseconds(5000));
    const int64_t t = behind->localTime() + 10'000;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    behind->onPong(static_cast<uint64_t>(behind->localTime()), static_cast<uint64_t>(behind->localTime()) - 500);
    EXPECT_LT(behind->offset(), -490);
    EXPECT_LT(behind->clock(), behind->localTime());
    (void)t;

    // A round trip of 70,000 ms is kept modulo 65536; lastPing changes also on rejection.
    const int64_t local = clock->localTime();
    clock->onPong(static_cast<uint64_t>(local) - 70'000, static_cast<uint64_t>(local) + 100'000);
    EXPECT_NEAR(clock->lastPing(), 4464, 1);
}

TEST_F(SyncClockFixture, LoggingSwitch)
{
    const struct {
        const char* value;
        bool on;
    } cases[] = {{"true", true}, {"True", false}, {"true ", false}, {"1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        parameters["syncClock.log"] = c.value;
        logger->clear();
        auto clock = makeClock(std::chrono::milliseconds(5000));
        clock->onPong(static_cast<uint64_t>(clock->localTime()), 1000);
        EXPECT_EQ(logger->count("Received pong at "), c.on ? 1 : 0);
        EXPECT_EQ(logger->count("Clock Values:"), c.on ? 1 : 0);
        EXPECT_EQ(logger->count("medianLatency="), c.on ? 1 : 0);
    }
}

// Stop and cancellation race each other while pings are in flight; a watchdog catches a hang.
TEST_F(SyncClockFixture, StopAndCancelRaceNeverHangs)
{
    server->legMs = 0;
    auto run = std::async(std::launch::async, [&] {
        for (int round = 0; round < 300; ++round) {
            auto clock = makeClock(std::chrono::milliseconds(50));
            pplx::cancellation_token_source source;
            startClock(*clock, source.get_token());
            if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
            std::thread canceller([&] { source.cancel(); });
            std::thread stopper([&] { clock->stopIfRunning(); });
            try {
                if (round % 2) clock->stop();
            } catch (const std::runtime_error&) {
                // already stopped by the other thread
            }
            canceller.join();
            stopper.join();
            if (clock->isRunning()) return false;
        }
        return true;
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "stop and cancellation deadlocked";
        std::abort();
    }
    EXPECT_TRUE(run.get());
}

}  // namespace
