/*
 * Turns the exceptions of failed tasks into text and passes them to a process-wide logger, or to
 * stderr while none is set. An unobserved failure goes to the optional handler first and then
 * takes the same path. Logger and handler are copied out under the record's mutex and called after
 * its release, so a logger may call the setter here without deadlock.
 */
#include "runtime/TaskFailureReport.h"

#include <cstdio>
#include <mutex>

#include "foundation/Logger.h"

namespace Galewind {

namespace {

struct FailureLogger {
    std::mutex mutex;
    std::shared_ptr<ILogger> logger;
    std::mutex handlerMutex;  // one handler call at a time
    UnobservedFailureHandler handler = nullptr;
};

// Never destroyed: tasks may fail on pool threads while the process exits.
FailureLogger& failureLogger()
{
    static FailureLogger* instance = new FailureLogger();
    return *instance;
}

}  // namespace

std::string failureText(const std::exception_ptr& failure)
{
    if (!failure) {
        return "unknown failure";
    }
    try {
        // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the type
        // that catches it.
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "non-standard exception";
    }
}

void setTaskFailureLogger(std::shared_ptr<ILogger> logger)
{
    FailureLogger& target = failureLogger();
    std::lock_guard<std::mutex> lock(target.mutex);
    target.logger = std::move(logger);
}

bool setUnobservedFailureHandler(UnobservedFailureHandler handler)
{
    FailureLogger& target = failureLogger();
    std::lock_guard<std::mutex> lock(target.mutex);
    // The first handler stays for the life of the process; a null or a second one is refused.
    if (target.handler || !handler) {
        return false;
    }
    target.handler = handler;
    return true;
}

void reportTaskFailure(const std::string& message, const std::exception_ptr& failure) noexcept
{
    // Building the text can throw as well as the logger, and an exception leaving a noexcept
    // function would end the process.
    try {
        const std::string text = failureText(failure);
        std::shared_ptr<ILogger> logger;
        {
            FailureLogger& target = failureLogger();
            std::lock_guard<std::mutex> lock(target.mutex);
            // The copy keeps the logger alive through the call even if another thread replaces it
            // meanwhile.
            logger = target.logger;
        }
        if (logger) {
            logger->log(LogLevel::Error, "Tasks", message, text);
        } else {
            std::fprintf(stderr, "Galewind: %s: %s\n", message.c_str(), text.c_str());
        }
    } catch (...) {
        // A logger that fails has nowhere else to report to.
    }
}

namespace details {

void reportUnobservedTaskFailure(const std::exception_ptr& failure) noexcept
{
    try {
        FailureLogger& target = failureLogger();
        UnobservedFailureHandler handler = nullptr;
        {
            std::lock_guard<std::mutex> lock(target.mutex);
            handler = target.handler;
        }
        if (handler) {
            const std::string text = failureText(failure);
            std::lock_guard<std::mutex> lock(target.handlerMutex);
            handler(text);
        }
    } catch (...) {
        // A handler that fails has nowhere else to report to.
    }
    // Stands outside the try block, so the failure is logged even when the handler threw.
    reportTaskFailure("Unobserved task failure", failure);
}

}  // namespace details

}  // namespace Galewind
