// The settings a transport reads, copied from the client's configuration when it is made.
#pragma once

#include <cstdint>

namespace Galewind {

struct TransportSettings {
    int64_t connectionTimeout = 5000;  // milliseconds a link attempt may take
};

}  // namespace Galewind
