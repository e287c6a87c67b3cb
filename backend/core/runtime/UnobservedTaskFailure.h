// Included ahead of every file of the backend client and its users (a forced include of the task
// library's target, or the first header of a target's precompiled header): a failed task whose
// failure nobody read is reported through the client's failure report instead of ending the
// process, which the task library does by default.
#pragma once

#include <exception>

namespace Galewind::details {
// Logs the failure (see TaskFailureReport.h); never throws.
void reportUnobservedTaskFailure(const std::exception_ptr& failure) noexcept;
}  // namespace Galewind::details

// Expanded by the task library inside the destructor of its exception holder, where the failure
// is the member _M_stdException.
#define _REPORT_PPLTASK_UNOBSERVED_EXCEPTION() ::Galewind::details::reportUnobservedTaskFailure(_M_stdException)
