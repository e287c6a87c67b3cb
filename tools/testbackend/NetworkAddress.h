// Addresses of the test backend: the one it listens on (--listen), the "IP|port" endpoints peers
// name, and the host it names to a client in the federation document and in scene tokens (the
// address that client reached it by).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace testbackend {

// An IP literal (IPv4 or IPv6, no scope) and a port.
struct Endpoint {
    std::string address;
    uint16_t port = 0;
    bool v6 = false;
};

// "IP|port" with a valid IPv4 or IPv6 literal and a port 1 to 65535; nothing for anything else.
std::optional<Endpoint> parseEndpoint(std::string_view text);
std::string endpointText(const Endpoint& endpoint);

// Whether the text is an IP literal (of either family), and of which.
bool isIpLiteral(const std::string& address);
bool isIpv6Literal(const std::string& address);
// 127.0.0.0/8 and ::1 (also as ::ffff:127.x.y.z).
bool isLoopback(const std::string& address);
// An IPv4-mapped IPv6 address ("::ffff:10.0.0.1") as its IPv4 address; any other text as it is.
std::string unmapped(const std::string& address);

// Where the backend listens: loopback (127.0.0.1 and ::1, the default), one address, or every
// address (0.0.0.0 and ::).
struct ListenAddress {
    enum Kind { Loopback, Specific, All } kind = Loopback;
    std::string address;  // Specific: the literal as given
    bool v6 = false;      // Specific: an IPv6 address

    // The IPv4 and IPv6 addresses the RakNet sockets bind.
    std::string ipv4Bind() const;
    std::string ipv6Bind() const;
    // The host a local program connects to (the ready line): 127.0.0.1 / ::1 unless one address.
    std::string localIpv4() const;
    std::string localIpv6() const;
};

// "all", or an IPv4 or IPv6 literal; false (unchanged) for anything else.
bool parseListenAddress(const std::string& text, ListenAddress& listen);

// What the host choice asks of the machine: the local address a datagram to `remote` leaves from
// ("" when there is no route), and a local address of the family that is not a loopback one ("" when
// there is none).
struct LocalRoutes {
    std::function<std::string(const std::string& remote)> sourceFor;
    std::function<std::string(bool v6)> nonLoopback;
};
// The machine's own routes (a UDP socket connected to the remote, then getsockname; the interface list).
LocalRoutes systemRoutes();

// The host named to a client that came from `remote` (an IP literal, possibly IPv4-mapped): the
// public address when set; else the listen address when it is one address (127.0.0.1 for the
// loopback default); else the local address that routes to the client, never a loopback address for
// a client that is not on loopback.
std::string advertisedHost(const ListenAddress& listen, const std::string& publicAddress, const std::string& remote,
                           const LocalRoutes& routes);

// "host:port", with an IPv6 host in brackets (a URL's authority).
std::string hostAndPort(const std::string& host, uint16_t port);

}  // namespace testbackend
