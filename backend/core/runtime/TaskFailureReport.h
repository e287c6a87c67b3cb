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

}  // namespace Galewind
