/*
 * Parses and classifies IP literals and chooses which local address to name to a client. Address
 * checks go through `inet_pton`, so host names are never resolved. `advertisedHost` combines the
 * listen setting with the two lookups in `LocalRoutes`; `systemRoutes` supplies those from the
 * kernel's routing and the interface list, and a caller can pass others. Nothing is cached, so
 * each lookup sees the machine as it is then.
 */
#include "NetworkAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace testbackend {

namespace {

constexpr std::size_t maxLiteralLength = 45;  // the longest IPv6 text form, with an IPv4 tail

bool parses(int family, const std::string& address)
{
    // Sized for the larger family, so the same buffer serves IPv4 as well.
    unsigned char bytes[sizeof(in6_addr)];
    return address.size() <= maxLiteralLength && inet_pton(family, address.c_str(), bytes) == 1;
}

bool isLoopback4(const std::string& address)
{
    in_addr bytes{};
    return inet_pton(AF_INET, address.c_str(), &bytes) == 1 && (ntohl(bytes.s_addr) >> 24) == 127;
}

std::string addressText(const sockaddr* address)
{
    // Starts zeroed, so an address of any other family gives an empty text.
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

// The source address the kernel picks for a datagram to `remote`; connecting a UDP socket sends nothing.
std::string routedSource(const std::string& remote)
{
    sockaddr_storage target{};
    socklen_t length = 0;
    const bool v6 = isIpv6Literal(remote);
    if (v6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&target);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(9);
        length = sizeof *address;
        if (inet_pton(AF_INET6, remote.c_str(), &address->sin6_addr) != 1) return "";
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&target);
        address->sin_family = AF_INET;
        address->sin_port = htons(9);
        length = sizeof *address;
        if (inet_pton(AF_INET, remote.c_str(), &address->sin_addr) != 1) return "";
    }
    const int probe = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return "";
    std::string source;
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    // Connecting makes the kernel pick a route and a local address, which `getsockname` then
    // reads. If either call fails, as when there is no route, `source` stays empty, and the socket
    // is closed in both cases.
    if (::connect(probe, reinterpret_cast<sockaddr*>(&target), length) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &localLength) == 0) {
        source = addressText(reinterpret_cast<sockaddr*>(&local));
    }
    ::close(probe);
    return source;
}

std::string firstNonLoopback(bool v6)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string found;
    for (ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
        // An interface can be listed without an address, so the pointer has to be checked before
        // the family is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != (v6 ? AF_INET6 : AF_INET)) continue;
        if (v6 && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr)) {
            continue;  // needs a scope, which the endpoints do not carry
        }
        const std::string text = addressText(entry->ifa_addr);
        if (!text.empty() && !isLoopback(text)) found = text;
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

// Splits at the last bar, so an extra bar stays in the address and fails the literal check. At
// most five digits reach `stoul`, which therefore cannot overflow; the range check then drops 0
// and 65536 to 99999. The address keeps its spelling, even when it is IPv4-mapped.
std::optional<Endpoint> parseEndpoint(std::string_view text)
{
    const std::size_t bar = text.rfind('|');
    if (bar == std::string_view::npos) return std::nullopt;
    const std::string address(text.substr(0, bar));
    const std::string_view port = text.substr(bar + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const unsigned long number = std::stoul(std::string(port));
    if (number < 1 || number > 65535 || !isIpLiteral(address)) return std::nullopt;
    return Endpoint{address, static_cast<uint16_t>(number), isIpv6Literal(address)};
}

std::string endpointText(const Endpoint& endpoint)
{
    return endpoint.address + "|" + std::to_string(endpoint.port);
}

bool isIpLiteral(const std::string& address)
{
    return parses(AF_INET, address) || parses(AF_INET6, address);
}

bool isIpv6Literal(const std::string& address)
{
    return parses(AF_INET6, address);
}

bool isLoopback(const std::string& address)
{
    const std::string plain = unmapped(address);
    return isLoopback4(plain) || (isIpv6Literal(plain) && [&] {
               in6_addr bytes{};
               inet_pton(AF_INET6, plain.c_str(), &bytes);
               return IN6_IS_ADDR_LOOPBACK(&bytes) != 0;
           }());
}

std::string unmapped(const std::string& address)
{
    in6_addr bytes{};
    if (!parses(AF_INET6, address) || inet_pton(AF_INET6, address.c_str(), &bytes) != 1 || !IN6_IS_ADDR_V4MAPPED(&bytes)) {
        return address;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, bytes.s6_addr + 12, text, sizeof text);
    return text;
}

std::string ListenAddress::ipv4Bind() const
{
    if (kind == All) return "0.0.0.0";
    return kind == Specific && !v6 ? address : "127.0.0.1";
}

std::string ListenAddress::ipv6Bind() const
{
    if (kind == All) return "::";
    return kind == Specific && v6 ? address : "::1";
}

std::string ListenAddress::localIpv4() const
{
    return kind == Specific && !v6 ? address : "127.0.0.1";
}

std::string ListenAddress::localIpv6() const
{
    return kind == Specific && v6 ? address : "::1";
}

// Writes `listen` as a whole and only on success, so no field of an earlier setting survives.
bool parseListenAddress(const std::string& text, ListenAddress& listen)
{
    if (text == "all") {
        listen = ListenAddress{ListenAddress::All, "", false};
        return true;
    }
    if (!isIpLiteral(text)) return false;
    listen = ListenAddress{ListenAddress::Specific, text, isIpv6Literal(text)};
    return true;
}

LocalRoutes systemRoutes()
{
    return {routedSource, firstNonLoopback};
}

// The checks run from the most explicit setting to the least, and the routes are consulted only
// when listening on every address.
std::string advertisedHost(const ListenAddress& listen, const std::string& publicAddress, const std::string& remote,
                           const LocalRoutes& routes)
{
    if (!publicAddress.empty()) return publicAddress;
    if (listen.kind == ListenAddress::Specific) return listen.address;
    if (listen.kind == ListenAddress::Loopback) return "127.0.0.1";
    const std::string client = unmapped(remote);
    // Text that is not an address, including an empty one, is treated like a loopback client. A
    // client at ::1 gets ::1, and the rest get 127.0.0.1.
    if (!isIpLiteral(client) || isLoopback(client)) {
        return client == "::1" ? client : "127.0.0.1";
    }
    const std::string source = unmapped(routes.sourceFor(client));
    if (!source.empty() && !isLoopback(source)) return source;
    // Routed through the loopback device (the client is on this machine, by one of its own
    // addresses), or no route: an address of a real interface, which reaches this machine as well.
    const std::string other = routes.nonLoopback(isIpv6Literal(client));
    return other.empty() ? source : other;
}

std::string hostAndPort(const std::string& host, uint16_t port)
{
    // The brackets keep the port apart from the address's own colons: ::1 and 80 give "[::1]:80".
    // IPv4 addresses and names stay bare.
    return (isIpv6Literal(host) ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace testbackend
