// The addresses a client offers peers: its interfaces' IPv4 addresses, loopback last.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <string>
#include <vector>

#include "raknet/InterfaceAddresses.h"

namespace {

using namespace Galewind;

// A getifaddrs list made by hand: each entry's name, family, address text and whether it is up.
struct FakeInterface {
    const char* name;
    int family;  // AF_INET, AF_INET6, or AF_UNSPEC for an entry without an address
    // Not read for an AF_UNSPEC entry.
    const char* address;
    bool up;
};

// Owns the nodes and the socket addresses they point to, so it must outlive every use of head().
// Deques matter here: emplace_back leaves existing elements where they are, while a growing vector
// would move them and leave ifa_addr dangling.
class FakeList {
public:
    explicit FakeList(const std::vector<FakeInterface>& interfaces)
    {
        for (const FakeInterface& fake : interfaces) {
            // The new entry is zeroed, so ifa_addr and ifa_next stay null unless set below. An
            // AF_UNSPEC entry relies on this to have no address.
            ifaddrs& entry = _entries.emplace_back();
            entry.ifa_name = const_cast<char*>(fake.name);
            entry.ifa_flags = fake.up ? IFF_UP : 0;
            if (fake.family == AF_INET) {
                sockaddr_in& address = _v4.emplace_back();
                address.sin_family = AF_INET;
                inet_pton(AF_INET, fake.address, &address.sin_addr);
                entry.ifa_addr = reinterpret_cast<sockaddr*>(&address);
            } else if (fake.family == AF_INET6) {
                sockaddr_in6& address = _v6.emplace_back();
                address.sin6_family = AF_INET6;
                inet_pton(AF_INET6, fake.address, &address.sin6_addr);
                entry.ifa_addr = reinterpret_cast<sockaddr*>(&address);
            }
        }
        // Linked only once all entries exist. Writing i + 1 < size() instead of i < size() - 1
        // avoids unsigned wrap-around on an empty list; the last entry keeps its null ifa_next.
        for (std::size_t i = 0; i + 1 < _entries.size(); ++i) {
            _entries[i].ifa_next = &_entries[i + 1];
        }
    }
    // An empty list is a null head, the form the "no interfaces" case passes on.
    const ifaddrs* head() const { return _entries.empty() ? nullptr : &_entries.front(); }

private:
    std::deque<ifaddrs> _entries;
    std::deque<sockaddr_in> _v4;
    std::deque<sockaddr_in6> _v6;
};

TEST(InterfaceAddresses, OffersTheUpIPv4AddressesOnceEachWithLoopbackLast)
{
    struct Case {
        const char* what;
        std::vector<FakeInterface> interfaces;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a usual host: loopback listed first, offered last",
         {{"lo", AF_INET, "127.0.0.1", true}, {"eth0", AF_INET, "10.77.0.11", true}},
         {"10.77.0.11", "127.0.0.1"}},
        {"only loopback (a host whose name maps to 127.0.1.1)",
         {{"lo", AF_INET, "127.0.0.1", true}, {"lo", AF_INET, "127.0.1.1", true}},
         {"127.0.0.1", "127.0.1.1"}},
        {"two networks keep their order; a down one, IPv6 and address-less entries are left out",
         {{"lo", AF_INET, "127.0.0.1", true},
          {"eth0", AF_UNSPEC, "", true},
          {"eth0", AF_INET6, "fe80::1", true},
          {"eth0", AF_INET, "192.168.5.2", true},
          {"eth1", AF_INET, "10.1.2.3", false},
          {"wlan0", AF_INET, "172.16.9.9", true}},
         {"192.168.5.2", "172.16.9.9", "127.0.0.1"}},
        {"an address on two interfaces is offered once",
         {{"br0", AF_INET, "10.0.0.7", true}, {"br1", AF_INET, "10.0.0.7", true}},
         {"10.0.0.7"}},
        {"no interfaces", {}, {}},
    };
    for (const Case& c : cases) {
        const FakeList list(c.interfaces);
        EXPECT_EQ(interfaceAddresses(list.head()), c.expected) << c.what;
    }
}

TEST(InterfaceAddresses, TheHostsListHasItsLoopbackAfterEveryOtherAddress)
{
    // The machine's real addresses are unknown to the test, so it checks only their order and that
    // loopback is present.
    const std::vector<std::string> addresses = currentInterfaceAddresses();
    bool loopbackSeen = false;
    for (const std::string& address : addresses) {
        const bool loopback = address.rfind("127.", 0) == 0;
        // Fails for an ordinary address once a loopback one has been seen; several loopback
        // addresses in a row are fine.
        EXPECT_FALSE(loopbackSeen && !loopback) << address << " after a loopback address";
        loopbackSeen = loopbackSeen || loopback;
    }
    EXPECT_TRUE(loopbackSeen) << "every Linux host has 127.0.0.1 up";
}

}  // namespace
