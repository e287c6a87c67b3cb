// The logging interface every backend component writes through, and the logger that discards.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace Galewind {

enum class LogLevel : int32_t {
    Fatal = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

// Five-character text of a level ("Warn " and "Info " padded with a blank); "" for other values.
std::string_view logLevelText(LogLevel level);

// A logger implements the four-text form; the other forms end there.
// Implementations that override it should add `using ILogger::log;` to keep the other forms visible.
// Called from every thread of the client: implementations accept concurrent calls.
class ILogger {
public:
    explicit ILogger(std::string name = {});

    // data = "Exception: " + exception.what()
    virtual void log(LogLevel level, const std::string& category, const std::string& message,
                     const std::exception& exception);
    // (Error, "Exception", exception.what(), "")
    virtual void log(const std::exception& exception);
    // (Debug, "", message, "")
    virtual void log(const std::string& message);
    virtual void log(LogLevel level, const std::string& category, const std::string& message,
                     const std::string& data) = 0;
    // Whether a message of `level` is written at all: a caller on a hot path builds its texts
    // only then.
    virtual bool writes(LogLevel level) const;

    virtual ~ILogger();

protected:
    const std::string& loggerName() const { return _name; }

private:
    std::string _name;
};

class NullLogger : public ILogger {
public:
    NullLogger() = default;
    using ILogger::log;
    void log(LogLevel level, const std::string& category, const std::string& message,
             const std::string& data) override;
    bool writes(LogLevel level) const override;

    // The process-wide instance (created on first call, the same object every time).
    static std::shared_ptr<ILogger> instance();
};

}  // namespace Galewind
