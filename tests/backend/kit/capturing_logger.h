// A logger that keeps every line it is given, for tests that check what was logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "foundation/Logger.h"

namespace runtimetest {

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

}  // namespace runtimetest
