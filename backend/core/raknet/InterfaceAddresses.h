// The IPv4 addresses of this host's network interfaces, read when asked: what a peer on another
// host can try to reach this client's RakNet socket at. RakNet's own list is read once at start-up
// from the host name (on a usual Linux host only loopback), and stays stale after an address
// changes.
#pragma once

#include <string>
#include <vector>

struct ifaddrs;

namespace Galewind {

// The IPv4 addresses of the interfaces that are up in `list` (a getifaddrs list), in list order,
// each once: the other interfaces' first, loopback ones (127.0.0.0/8) last.
std::vector<std::string> interfaceAddresses(const ifaddrs* list);

// The same for this host now; empty when the interfaces cannot be read.
std::vector<std::string> currentInterfaceAddresses();

}  // namespace Galewind
