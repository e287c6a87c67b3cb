// Where failures that have no caller to reach end up: task failures nobody read and failures of
// work the timer thread started. They are logged through one process-wide logger, which the client
// sets from its configuration; until one is set they go to standard error.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "runtime/UnobservedTaskFailure.h"

namespace Galewind {

class ILogger;

// The failure's text; "unknown failure" for none, "non-standard exception" outside the std family.
std::string failureText(const std::exception_ptr& failure);

// Installs the logger of background failures (empty: back to standard error).
void setTaskFailureLogger(std::shared_ptr<ILogger> logger);

// Logs Error, category "Tasks", the message, data = the failure's text. Never throws.
void reportTaskFailure(const std::string& message, const std::exception_ptr& failure) noexcept;

// The process's one handler of unobserved task failures, called with the failure's text (on any
// thread, one call at a time) besides the logger. The first installation holds for the rest of
// the process, past the exit of static objects; later ones are refused (false). A client's logger
// never replaces it.
using UnobservedFailureHandler = void (*)(const std::string& text);
bool setUnobservedFailureHandler(UnobservedFailureHandler handler);

}  // namespace Galewind
