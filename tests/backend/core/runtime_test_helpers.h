// Helpers of the runtime tests: a logger that keeps what it is given, and bounded waiting.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Logger.h"

namespace runtimetest {

// Built with AddressSanitizer or ThreadSanitizer: slower, and with terabytes of shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif

struct LogLine {
    Galewind::LogLevel level;
    std::string category;
    std::string message;
    std::string data;
};

class CapturingLogger : public Galewind::ILogger {
public:
    using ILogger::log;
    void log(Galewind::LogLevel level, const std::string& category, const std::string& message,
             const std::string& data) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.push_back({level, category, message, data});
    }
    std::vector<LogLine> lines() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _lines;
    }
    // Number of lines whose message starts with `prefix`.
    int count(const std::string& prefix) const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        int n = 0;
        for (const LogLine& line : _lines) {
            n += line.message.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lines.clear();
    }

private:
    mutable std::mutex _mutex;
    std::vector<LogLine> _lines;
};

// Polls `condition` every millisecond until it holds or `timeout` has passed.
inline bool waitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline int64_t millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace runtimetest
