/*
 * Funnels the shorter log forms into the four-text form that concrete loggers implement, and
 * supplies one that discards everything.
 */
#include "foundation/Logger.h"

#include <utility>

namespace Galewind {

std::string_view logLevelText(LogLevel level)
{
    // The order must match LogLevel's values: Warn is 2 and picks the third text.
    static constexpr std::string_view texts[] = {"Fatal", "Error", "Warn ", "Info ", "Debug", "Trace"};
    const auto index = static_cast<int32_t>(level);
    // A cast can produce values outside the enumerators; -1 or 6 gives an empty view.
    if (index < 0 || index >= static_cast<int32_t>(std::size(texts))) {
        return {};
    }
    return texts[index];
}

ILogger::ILogger(std::string name) : _name(std::move(name)) {}
ILogger::~ILogger() = default;

bool ILogger::writes(LogLevel) const { return true; }

void ILogger::log(LogLevel level, const std::string& category, const std::string& message,
                  const std::exception& exception)
{
    // The std::string argument selects the four-text overload; passing the exception itself would
    // recurse.
    log(level, category, message, std::string("Exception: ") + exception.what());
}

void ILogger::log(const std::exception& exception)
{
    log(LogLevel::Error, "Exception", exception.what(), std::string());
}

void ILogger::log(const std::string& message)
{
    log(LogLevel::Debug, std::string(), message, std::string());
}

void NullLogger::log(LogLevel, const std::string&, const std::string&, const std::string&) {}

bool NullLogger::writes(LogLevel) const { return false; }

std::shared_ptr<ILogger> NullLogger::instance()
{
    static const std::shared_ptr<ILogger> logger = std::make_shared<NullLogger>();
    return logger;
}

}  // namespace Galewind
