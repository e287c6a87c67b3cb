// The settings the HTTP requests read, copied from the client's configuration when it is made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Galewind {

struct HttpSettings {
    std::vector<std::string> serverEndpoints;
    bool useClusterEndpoints = true;   // false: every listed cluster gets the server endpoints
    bool validateCertificates = true;
    int32_t endpointSelectionMode = 0;  // 0 given order, 1 random order
};

}  // namespace Galewind
