// Estimates the server's clock: pings the server connection with the local time and keeps a
// filtered mean of the difference between the two clocks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <pplx/pplxtasks.h>

#include "runtime/Stopwatch.h"

namespace Galewind {

class IConnection;
class ILogger;
class IScheduler;
class RequestProcessor;

class SyncClock : public std::enable_shared_from_this<SyncClock> {
public:
    // `interval`: the slow-phase period and the time-out of one ping. Without a scheduler the clock
    // never pings ("Missing scheduler"). The parameter "syncClock.log" exactly "true" logs every
    // ping and sample at trace level.
    SyncClock(std::chrono::milliseconds interval, std::shared_ptr<ILogger> logger,
              std::shared_ptr<IScheduler> scheduler, std::shared_ptr<RequestProcessor> requests,
              const std::map<std::string, std::string>& parameters);
    ~SyncClock();
    SyncClock(const SyncClock&) = delete;
    SyncClock& operator=(const SyncClock&) = delete;

    // Pings every 100 ms until six samples are held, then once per interval, until stopped or
    // `token` is cancelled. std::runtime_error "The connection pointer is invalid" when the
    // connection is gone, std::out_of_range when the interval is not positive (the clock then
    // stays stopped). Does nothing when already started. The local time base runs on across a
    // restart, so clock() never goes back.
    void start(std::weak_ptr<IConnection> connection, pplx::cancellation_token token);
    // std::runtime_error "SyncClock is not started" when not started.
    void stop();
    // Stops a started clock; false when it was not started. Check and stop are one step.
    bool stopIfRunning();
    bool isRunning() const;
    int lastPing() const { return _lastPing.load(std::memory_order_relaxed); }
    // Estimated server time in milliseconds. May be called from any thread.
    int64_t clock() const;

    // For tests: the local time base (milliseconds), the mean offset, the accepted samples.
    int64_t localTime() const { return _stopwatch.elapsedMilliseconds(); }
    double offset() const { return _offset.load(std::memory_order_relaxed); }
    std::size_t sampleCount() const;

    // One pong: `sendTime` the local time the ping left, `serverTime` the server's time.
    void onPong(uint64_t sendTime, uint64_t serverTime);

private:
    struct Sample {
        double latency;
        double offset;
    };

    void ping();
    void fastTick(pplx::cancellation_token_source fastPhase);
    void switchToSlowPhase(pplx::cancellation_token_source fastPhase);
    bool acceptOffset(double offset);
    void log(const std::string& message) const;
    void logClockValues() const;

    pplx::cancellation_token_source _cancellation;
    std::weak_ptr<IConnection> _connection;
    std::shared_ptr<IScheduler> _scheduler;
    std::weak_ptr<RequestProcessor> _requests;  // the client's, which it does not keep alive
    mutable std::recursive_mutex _mutex;
    std::deque<Sample> _samples;
    Stopwatch _stopwatch;
    bool _started = false;
    bool _readyToPing = true;
    int32_t _maxSamples = 6;
    std::atomic<int> _lastPing{0};
    std::chrono::milliseconds _interval;
    std::chrono::milliseconds _period{100};
    double _medianLatency = 0;
    double _standardDeviationLatency = 0;
    std::atomic<double> _offset{0};
    std::shared_ptr<ILogger> _logger;
    std::optional<pplx::cancellation_token_registration> _registration;
    bool _logging = false;
    double _rejectThreshold = 3.0;
    double _maxVariance = 225.0;
};

}  // namespace Galewind
