/*
 * Estimates a server's clock by pinging it and averaging its offset from a local stopwatch. start
 * schedules fastTick, which pings until the sample window is full and then hands over to a slower
 * timer that calls ping directly. A reply leads to onPong, which turns the times into an offset,
 * lets acceptOffset drop outliers and stores the mean that clock adds to the stopwatch. A
 * recursive mutex guards the run state and the samples, while the offset is atomic so that clock
 * needs no lock.
 */
#include "requests/SyncClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "foundation/ByteStream.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "runtime/Scheduler.h"
#include "runtime/TimerThread.h"
#include "requests/RequestProcessor.h"
#include "transport/Transport.h"

namespace Galewind {

namespace {

const char* const category = "synchronizedClock";
constexpr uint8_t pingRequestType = 2;

// Gives six decimals, so 1.5 becomes 1.500000; snprintf cuts a very large value to 63 characters.
std::string printfDouble(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

}  // namespace

SyncClock::SyncClock(std::chrono::milliseconds interval, std::shared_ptr<ILogger> logger,
                     std::shared_ptr<IScheduler> scheduler, std::shared_ptr<RequestProcessor> requests,
                     const std::map<std::string, std::string>& parameters)
    : _scheduler(std::move(scheduler)), _requests(std::move(requests)), _interval(interval)
{
    _logger = std::move(logger);
    const auto found = parameters.find("syncClock.log");
    _logging = found != parameters.end() && found->second == "true";
}

SyncClock::~SyncClock() { stopIfRunning(); }

void SyncClock::start(std::weak_ptr<IConnection> connection, pplx::cancellation_token token)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _logger->log(LogLevel::Trace, category, "Starting SyncClock...", "");
    if (_started) {
        return;
    }
    // Checked before anything changes, so that a failed start leaves the clock stopped.
    if (!connection.lock()) {
        throw std::runtime_error("The connection pointer is invalid");
    }
    if (_interval.count() <= 0) {
        throw std::out_of_range("SyncClock interval must be positive.");
    }
    _started = true;
    _samples.clear();
    _readyToPing = true;
    // The stopwatch is not reset: the offset of the previous run stays in force until the first
    // new sample, and it only matches a time base that ran on.
    _connection = std::move(connection);

    auto scheduler = _scheduler;
    if (!scheduler) {
        _logger->log(LogLevel::Warn, category, "Missing scheduler", "");
        return;
    }
    // Each run gets a new source because a cancelled one cannot be reset. Linking it to a
    // cancelable caller token lets that token end both ping phases.
    _cancellation = token.is_cancelable() ? pplx::cancellation_token_source::create_linked_source(token)
                                          : pplx::cancellation_token_source();
    pplx::cancellation_token clockToken = _cancellation.get_token();
    pplx::cancellation_token_source fastPhase = pplx::cancellation_token_source::create_linked_source(clockToken);
    // The timer holds the clock weakly, so scheduling does not keep it alive, and a tick that
    // finds it gone cancels its own timer.
    std::weak_ptr<SyncClock> weak = weak_from_this();
    scheduler->schedulePeriodic(
        _period,
        [weak, fastPhase]() {
            if (auto self = weak.lock()) {
                self->fastTick(fastPhase);
            } else {
                fastPhase.cancel();
            }
        },
        fastPhase.get_token());

    // register_callback runs the callback at once when the token is already cancelled.
    // stopIfRunning then locks _mutex again on this thread, which is why the mutex is recursive.
    auto registration = _cancellation.get_token().register_callback([weak]() {
        if (auto self = weak.lock()) {
            self->stopIfRunning();
        }
    });
    if (_started) {
        _registration = registration;
    }
    // else: the token was cancelled already and the callback stopped the clock on this thread.
    _logger->log(LogLevel::Trace, category, "SyncClock started", "");
}

bool SyncClock::stopIfRunning()
{
    std::optional<pplx::cancellation_token_registration> registration;
    pplx::cancellation_token_source cancellation;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _logger->log(LogLevel::Trace, category, "Stopping SyncClock...", "");
        if (!_started) {
            return false;
        }
        // Clearing the flag under the lock lets only one of several concurrent callers go on to
        // cancel; the others return false.
        _started = false;
        registration.swap(_registration);
        cancellation = _cancellation;
    }
    // Outside the lock: deregistering waits for a callback running on another thread, and that
    // callback takes the lock.
    if (registration) {
        cancellation.get_token().deregister_callback(*registration);
    }
    cancellation.cancel();
    _logger->log(LogLevel::Trace, category, "SyncClock stopped", "");
    return true;
}

void SyncClock::stop()
{
    if (!stopIfRunning()) {
        throw std::runtime_error("SyncClock is not started");
    }
}

bool SyncClock::isRunning() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _started;
}

// The sum is truncated towards zero: 1040 ms elapsed with an offset of 4000.6 gives 5040.
int64_t SyncClock::clock() const
{
    return static_cast<int64_t>(static_cast<double>(_stopwatch.elapsedMilliseconds()) +
                                _offset.load(std::memory_order_relaxed));
}

std::size_t SyncClock::sampleCount() const
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _samples.size();
}

void SyncClock::fastTick(pplx::cancellation_token_source fastPhase)
{
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        if (!_started) {
            return;
        }
        // Only accepted samples count, so rejected offsets and failed pings prolong the fast
        // phase. The tick that finds the window full sends no ping itself.
        if (_samples.size() >= static_cast<std::size_t>(_maxSamples)) {
            switchToSlowPhase(fastPhase);
            return;
        }
    }
    // Not under the lock: a ping that finds the connection gone stops the clock, which must not
    // hold the lock while it deregisters.
    ping();
}

void SyncClock::switchToSlowPhase(pplx::cancellation_token_source fastPhase)
{
    // Ends only the fast timer: its source is a child of the clock's, whose own token then carries
    // the slow timer.
    fastPhase.cancel();
    auto scheduler = _scheduler;
    if (!scheduler) {
        _logger->log(LogLevel::Warn, category, "Missing scheduler", "");
        return;
    }
    std::weak_ptr<SyncClock> weak = weak_from_this();
    pplx::cancellation_token_source cancellation = _cancellation;
    scheduler->schedulePeriodic(
        _interval,
        [weak, cancellation]() {
            if (auto self = weak.lock()) {
                self->ping();
            } else {
                cancellation.cancel();
            }
        },
        _cancellation.get_token());
}

void SyncClock::ping()
{
    std::unique_lock<std::recursive_mutex> lock(_mutex);
    // One ping is in flight at a time. With a 100 ms period and a reply after 250 ms, the two
    // ticks in between do nothing.
    if (!_started || !_readyToPing) {
        return;
    }
    _readyToPing = false;
    const uint64_t sendTime = static_cast<uint64_t>(_stopwatch.elapsedMilliseconds());
    std::shared_ptr<ILogger> logger = _logger;
    pplx::cancellation_token stopToken = _cancellation.get_token();
    std::optional<pplx::cancellation_token_registration> stopRegistration;
    try {
        auto processor = _requests.lock();
        if (!processor) {
            throw ObjectDeletedException("RequestProcessor");
        }
        auto connection = _connection.lock();
        // A lost connection ends the clock instead of being retried. The lock is released first
        // because stopIfRunning may wait for a callback that needs it.
        if (!connection) {
            _readyToPing = true;
            lock.unlock();
            stopIfRunning();
            return;
        }
        // The time-out or a stop cancels the request, whichever comes first. Without the time-out
        // a lost reply would leave _readyToPing false and block all later pings of this run.
        pplx::cancellation_token_source request;
        timeoutToken(_interval).register_callback([request]() { request.cancel(); });
        stopRegistration = stopToken.register_callback([request]() { request.cancel(); });
        log("Sending ping at " + std::to_string(sendTime));

        std::weak_ptr<SyncClock> weak = weak_from_this();
        auto reply = processor->sendSystemRequest(
            connection, pingRequestType, [sendTime](obytestream& stream) { stream << sendTime; }, 0,
            request.get_token());
        const pplx::task_options pool(pplx::get_ambient_scheduler());
        reply
            .then(
                [weak, sendTime](std::shared_ptr<Packet> packet) {
                    auto self = weak.lock();
                    if (!self || !packet || !packet->stream.good()) {
                        return;
                    }
                    // A short reply carries no usable server time.
                    if (packet->stream.available() < static_cast<std::streamsize>(sizeof(uint64_t))) {
                        throw std::runtime_error("Clock reply too short");
                    }
                    uint64_t serverTime = 0;
                    packet->stream >> serverTime;
                    self->onPong(sendTime, serverTime);
                },
                pool)
            .then(
                [weak, logger, stopToken, registration = *stopRegistration](pplx::task<void> finished) {
                    // This step takes the task, not its value, so it runs after success, failure
                    // and cancellation alike and re-arms the next ping. It also drops the stop
                    // callback, which would otherwise pile up on the run's token with each ping.
                    if (auto self = weak.lock()) {
                        stopToken.deregister_callback(registration);
                        std::lock_guard<std::recursive_mutex> relock(self->_mutex);
                        self->_readyToPing = true;
                    }
                    // get rethrows what the request or the first step threw, which also marks the
                    // exception as observed for pplx. Cancellation is the normal end of a
                    // timed-out or stopped ping and is not logged.
                    try {
                        finished.get();
                    } catch (const pplx::task_canceled&) {
                    } catch (const std::exception& e) {
                        logger->log(LogLevel::Warn, "syncClock", "Failed to ping the server", e.what());
                    } catch (...) {
                        logger->log(LogLevel::Warn, "syncClock", "Failed to ping the server", "unknown failure");
                    }
                },
                pool);
    } catch (const std::exception& e) {
        // The request could not be made: the next tick tries again.
        _readyToPing = true;
        lock.unlock();
        if (stopRegistration) {
            stopToken.deregister_callback(*stopRegistration);
        }
        logger->log(LogLevel::Warn, "syncClock", "Failed to ping the server", e.what());
    }
}

void SyncClock::onPong(uint64_t sendTime, uint64_t serverTime)
{
    // Read before waiting for the lock, so that the wait does not count as travel time.
    const int64_t now = _stopwatch.elapsedMilliseconds();
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const uint16_t roundTrip = static_cast<uint16_t>(static_cast<uint64_t>(now) - sendTime);
    _lastPing.store(roundTrip, std::memory_order_relaxed);
    const double latency = roundTrip * 0.5;
    // Half the round trip stands for the way back. For a ping sent at 1000 and answered at 1040
    // with server time 5020, the latency is 20 and the offset 5020 - 1040 + 20 = 4000, so clock
    // gives 5040 at that moment. The cast to signed allows a negative offset when the server's
    // clock is behind.
    const double offsetSample =
        static_cast<double>(static_cast<int64_t>(serverTime - static_cast<uint64_t>(now))) + latency;
    log("Received pong at " + std::to_string(now) + ", server time = " + std::to_string(serverTime) +
        ", ping = " + std::to_string(roundTrip) + ", offset = " + printfDouble(offsetSample));
    if (!acceptOffset(offsetSample)) {
        return;
    }
    _samples.push_back({latency, offsetSample});
    if (_samples.size() > static_cast<std::size_t>(_maxSamples)) {
        _samples.pop_front();
    }
    logClockValues();
    double sum = 0;
    for (const Sample& sample : _samples) {
        sum += sample.offset;
    }
    _offset.store(sum / static_cast<double>(_samples.size()), std::memory_order_relaxed);
    if (_logging) {
        std::vector<double> latencies;
        for (const Sample& sample : _samples) {
            latencies.push_back(sample.latency);
        }
        std::sort(latencies.begin(), latencies.end());
        // Index size / 2 is the upper of the two middle values when the count is even: the fourth
        // of six.
        _medianLatency = latencies[latencies.size() / 2];
        double mean = 0;
        for (double value : latencies) {
            mean += value;
        }
        mean /= static_cast<double>(latencies.size());
        double squares = 0;
        for (double value : latencies) {
            squares += (value - mean) * (value - mean);
        }
        _standardDeviationLatency = std::sqrt(squares / static_cast<double>(latencies.size()));
        log("medianLatency=" + printfDouble(_medianLatency) +
            ", standardDeviationLatency=" + printfDouble(_standardDeviationLatency) +
            ", _offset=" + printfDouble(_offset.load(std::memory_order_relaxed)));
    }
}

bool SyncClock::acceptOffset(double candidate)
{
    // With fewer than four samples the spread says too little to reject anything.
    const std::size_t count = _samples.size();
    if (count < 4) {
        return true;
    }
    // This is the mean of the held samples, since onPong stores it after each accepted one.
    const double mean = _offset.load(std::memory_order_relaxed);
    double variance = 0;
    for (const Sample& sample : _samples) {
        variance += (sample.offset - mean) * (sample.offset - mean);
    }
    variance /= static_cast<double>(count);
    // Above a variance of 225, a deviation of 15 ms, the samples scatter too much to judge by, so
    // the candidate passes and the window can renew itself.
    if (variance > _maxVariance) {
        return true;
    }
    const double deviation = std::fabs(candidate - mean);
    const double sd = std::sqrt(variance);
    // The fixed margin keeps a very steady window from rejecting small changes. Offsets 98, 100,
    // 100 and 102 have mean 100 and deviation about 1.41: 103 passes by the margin of 3, while 104
    // is off by more than both 3 and 2.83 and is rejected.
    if (deviation <= _rejectThreshold || deviation <= 2 * sd) {
        return true;
    }
    log("rejected offset '" + printfDouble(candidate) + "' was outside of current deviation " + printfDouble(sd));
    return false;
}

void SyncClock::log(const std::string& message) const
{
    if (_logging) {
        _logger->log(LogLevel::Trace, category, message, "");
    }
}

void SyncClock::logClockValues() const
{
    // Checked here as well as in log, so that the text is not built when logging is off.
    if (!_logging) {
        return;
    }
    std::ostringstream text;
    text << "Clock Values:";
    for (const Sample& sample : _samples) {
        text << " { latency=" << sample.latency << ", offset=" << std::setprecision(17) << sample.offset << " }";
    }
    log(text.str());
}

}  // namespace Galewind
