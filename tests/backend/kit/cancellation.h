// The token of the calls that are never cancelled.
#pragma once

#include <pplx/pplxtasks.h>

namespace backendkit {

inline const pplx::cancellation_token none = pplx::cancellation_token::none();

}  // namespace backendkit
