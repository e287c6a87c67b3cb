/*
 * Turns the system's interface list into unique IPv4 texts with loopback last:
 * currentInterfaceAddresses fetches the list, lets interfaceAddresses filter and order it, then
 * frees it.
 */
#include "raknet/InterfaceAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace Galewind {

std::vector<std::string> interfaceAddresses(const ifaddrs* list)
{
    std::vector<std::string> others, loopbacks;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // An interface can have no address, with ifa_addr null, so the null test has to come
        // before sa_family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) {
            continue;
        }
        const in_addr address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address, text, sizeof text)) {
            continue;
        }
        const bool loopback = (ntohl(address.s_addr) >> 24) == 127;
        std::vector<std::string>& into = loopback ? loopbacks : others;
        if (std::find(into.begin(), into.end(), text) == into.end()) {
            into.emplace_back(text);
        }
    }
    others.insert(others.end(), loopbacks.begin(), loopbacks.end());
    return others;
}

std::vector<std::string> currentInterfaceAddresses()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return {};
    }
    std::vector<std::string> addresses = interfaceAddresses(list);
    freeifaddrs(list);
    return addresses;
}

}  // namespace Galewind
