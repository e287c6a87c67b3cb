// The online layer's tests: a log hook that keeps every line with the thread it came from, and a
// frame pump that runs the layer's update until a condition holds.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "online/app.h"
#include "online/online.h"

namespace onlinekit {

struct LogLine {
    std::string text;
    std::thread::id thread;
};

inline std::mutex& log_mutex()
{
    static std::mutex mutex;
    return mutex;
}

inline std::vector<LogLine>& log_lines()
{
    static std::vector<LogLine> lines;
    return lines;
}

inline void capture(const char* format, ...)
{
    char text[8192];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::lock_guard<std::mutex> lock(log_mutex());
    log_lines().push_back({text, std::this_thread::get_id()});
}

// Installs the capturing log hook and empties the log; the destructor tears the layer down and
// puts the default hooks back.
class LogCapture {
public:
    LogCapture()
    {
        sm_hooks = sm_hooks_defaults();
        sm_hooks.sm_log_hook = capture;
        clear();
    }
    ~LogCapture()
    {
        sm_app_destroy();
        sm_hooks = sm_hooks_defaults();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static void clear()
    {
        std::lock_guard<std::mutex> lock(log_mutex());
        log_lines().clear();
    }
    static std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(log_mutex());
        std::vector<std::string> texts;
        for (const LogLine& line : log_lines()) texts.push_back(line.text);
        return texts;
    }
    static std::vector<LogLine> entries()
    {
        std::lock_guard<std::mutex> lock(log_mutex());
        return log_lines();
    }
    static int count(const std::string& text)
    {
        int n = 0;
        for (const std::string& line : lines()) n += line == text;
        return n;
    }
    static bool has(const std::string& text) { return count(text) > 0; }
    // The lines that start with "sm_19 (" or "sm_20 (", in order.
    static std::vector<std::string> transitions(const std::string& code)
    {
        std::vector<std::string> found;
        for (const std::string& line : lines())
            if (line.rfind(code + " (", 0) == 0) found.push_back(line);
        return found;
    }
};

// Runs sm_app_update every 5 ms until `done` holds or the time is over; false on time-out.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        sm_app_update(0.005f);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline void pump_for(int ms)
{
    pump_until([] { return false; }, ms);
}

}  // namespace onlinekit
