// The test backend's address choices: the endpoints it tries for a P2P peer, and the host it names to
// a client in the federation document and scene tokens.
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include <string>
#include <vector>

#include "NetworkAddress.h"
#include "P2PCandidates.h"

namespace {

using testbackend::advertisedHost;
using testbackend::ListenAddress;
using testbackend::LocalRoutes;
using testbackend::p2pCandidates;

// Gives the bytes of a peer's answer: a msgpack array of texts, each meant to be "address|port".
std::vector<uint8_t> packedList(const std::vector<std::string>& entries)
{
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, entries);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

TEST(P2PCandidateList, TheLinkAddressComesFirstThenTheAnswerWithoutDuplicatesOrMalformedEntries)
{
    const std::string tooLong = "10.0.0.1|" + std::string(60, '1');
    const auto answer = packedList({"10.77.0.11|5000", "10.77.0.11|5000", "192.168.1.4|5000", "fe80::1%eth0|5000",
                                    "2001:db8::7|5000", "10.0.0.1", "10.0.0.1|0", "10.0.0.1|65536", "10.0.0.1|12x",
                                    "host.example|5000", "|5000", tooLong, "::ffff:10.0.0.9|5000", "127.0.0.1|5000"});
    const struct {
        const char* name;
        std::string link;
        // When false, loopback is dropped from both the link address and the answer. When true, it
        // may stand first as the link, and its repeat in the answer is removed as a duplicate.
        bool offerLoopback;
        // The order matters: the link address leads if it is usable, and the answer's entries
        // follow in the order they were sent.
        std::vector<std::string> expected;
    } cases[] = {
        {"from another host", "10.77.0.11|5000", false,
         {"10.77.0.11|5000", "192.168.1.4|5000", "2001:db8::7|5000", "10.0.0.9|5000"}},
        {"both local", "127.0.0.1|5000", true,
         {"127.0.0.1|5000", "10.77.0.11|5000", "192.168.1.4|5000", "2001:db8::7|5000", "10.0.0.9|5000"}},
        {"a loopback link but the other peer elsewhere", "127.0.0.1|5000", false,
         {"10.77.0.11|5000", "192.168.1.4|5000", "2001:db8::7|5000", "10.0.0.9|5000"}},
        {"no link address", "", false, {"10.77.0.11|5000", "192.168.1.4|5000", "2001:db8::7|5000", "10.0.0.9|5000"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(p2pCandidates(c.link, answer, c.offerLoopback), c.expected) << c.name;
    }
}

TEST(P2PCandidateList, AnAnswerIsReadOnlyAsFarAsItsBounds)
{
    std::vector<std::string> many;
    // Forty distinct, valid entries, so nothing but the limit on their number can shorten the
    // result.
    for (int i = 1; i <= 40; ++i) many.push_back("10.0.1." + std::to_string(i) + "|7000");
    const auto candidates = p2pCandidates("10.0.0.1|7000", packedList(many), false);
    // The link address is not counted against the limit. The last candidate ends in .16, so
    // sixteen entries were read after the link, seventeen in all.
    ASSERT_EQ(candidates.size(), 1 + testbackend::maxAnswerEntries);
    EXPECT_EQ(candidates.back(), "10.0.1.16|7000");

    // Not an array of texts, a header claiming more than the bytes, no bytes at all: only the link.
    const std::vector<std::vector<uint8_t>> broken = {
        {0xa3, 'a', 'b', 'c'}, {0xdd, 0xff, 0xff, 0xff, 0xff}, {}, {0x92, 0x01, 0xc0}, {0x91, 0xc4, 0x01, 0x31}};
    for (const auto& bytes : broken) {
        EXPECT_EQ(p2pCandidates("10.0.0.1|7000", bytes, false), std::vector<std::string>{"10.0.0.1|7000"});
    }
}

TEST(P2PCandidateList, TheClientEndpointMatchesTheListenersFamily)
{
    const std::vector<std::string> candidates = {"10.0.0.2|7000", "2001:db8::2|7000"};
    // The IPv6 candidate is chosen although it stands second, because the family of the listener
    // decides before the order does.
    EXPECT_EQ(testbackend::matchingCandidate(candidates, "2001:db8::1|6000"), "2001:db8::2|7000");
    EXPECT_EQ(testbackend::matchingCandidate(candidates, "10.0.0.1|6000"), "10.0.0.2|7000");
    // With no candidate of the listener's family, one of the other family is still returned; the
    // result is empty only for an empty list.
    EXPECT_EQ(testbackend::matchingCandidate({"2001:db8::2|7000"}, "10.0.0.1|6000"), "2001:db8::2|7000");
    EXPECT_EQ(testbackend::matchingCandidate({}, "10.0.0.1|6000"), "");
}

TEST(P2PCandidateList, APingIsAWholeNumberOfMillisecondsElseNone)
{
    // 0x17 is the integer 23, and cd 01 00 is a 16-bit 256. A negative number, a boolean, no bytes
    // and the text "5" all give -1, the value for no ping.
    const std::vector<std::pair<std::vector<uint8_t>, int64_t>> cases = {
        {{0x00}, 0}, {{0x17}, 23}, {{0xcd, 0x01, 0x00}, 256}, {{0xff}, -1}, {{0xc3}, -1}, {{}, -1}, {{0xa1, '5'}, -1}};
    for (const auto& [bytes, ping] : cases) {
        EXPECT_EQ(testbackend::pingOf(bytes), ping) << testing::PrintToString(bytes);
    }
}

// A machine whose route to every remote leaves from `source`, with `other` on a real interface.
LocalRoutes fakeRoutes(std::string source, std::string other)
{
    // Both functions ignore their argument and hold copies of the texts, so the result stays valid
    // after the parameters are gone.
    return {[source](const std::string&) { return source; }, [other](bool) { return other; }};
}

TEST(AdvertisedHost, PublicThenTheListenAddressThenTheRouteToTheClientNeverLoopbackForAClientElsewhere)
{
    // The variable loopback is left unparsed on purpose: its row checks what a default
    // ListenAddress gives.
    ListenAddress all, specific, loopback;
    ASSERT_TRUE(testbackend::parseListenAddress("all", all));
    ASSERT_TRUE(testbackend::parseListenAddress("10.77.0.1", specific));
    const LocalRoutes routed = fakeRoutes("10.77.0.1", "192.0.2.9");
    const LocalRoutes throughLoopback = fakeRoutes("127.0.0.1", "192.0.2.9");
    const struct {
        const char* name;
        const ListenAddress& listen;
        std::string publicAddress;
        std::string remote;
        // The last row binds a temporary to this reference. Brace initialization of an aggregate
        // extends its life to that of the array, so it is still valid in the loop below.
        const LocalRoutes& routes;
        std::string expected;
    } cases[] = {
        {"public wins", all, "gw.example", "10.77.0.11", routed, "gw.example"},
        {"public over one address", specific, "203.0.113.5", "10.77.0.11", routed, "203.0.113.5"},
        {"one address", specific, "", "10.77.0.11", throughLoopback, "10.77.0.1"},
        {"loopback default", loopback, "", "127.0.0.1", routed, "127.0.0.1"},
        {"all: the routed source", all, "", "10.77.0.11", routed, "10.77.0.1"},
        {"all: an IPv4-mapped client", all, "", "::ffff:10.77.0.11", routed, "10.77.0.1"},
        {"all: a local client", all, "", "127.0.0.1", routed, "127.0.0.1"},
        {"all: a local IPv6 client", all, "", "::1", routed, "::1"},
        {"all: a route through loopback", all, "", "192.0.2.9", throughLoopback, "192.0.2.9"},
        {"all: an IPv4-mapped loopback route", all, "", "10.77.0.11", fakeRoutes("::ffff:127.0.0.1", "192.0.2.9"),
         "192.0.2.9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(advertisedHost(c.listen, c.publicAddress, c.remote, c.routes), c.expected) << c.name;
    }
}

TEST(AdvertisedHost, TheMachinesOwnRouteNamesALocalAddressOfTheClientsKind)
{
    const LocalRoutes routes = testbackend::systemRoutes();
    EXPECT_EQ(routes.sourceFor("127.0.0.1"), "127.0.0.1");
    // The argument false asks for an IPv4 address. A machine without one besides loopback cannot
    // show the difference checked below, so the test is skipped there.
    const std::string own = routes.nonLoopback(false);
    if (own.empty()) GTEST_SKIP() << "no IPv4 address besides loopback";
    ListenAddress all;
    ASSERT_TRUE(testbackend::parseListenAddress("all", all));
    // A client that came by the machine's own address is named that address, not loopback.
    EXPECT_EQ(advertisedHost(all, "", own, routes), own);
}

TEST(ListenAddressOption, LiteralsOfEitherFamilyOrAllAndNothingElse)
{
    for (const char* good : {"all", "127.0.0.1", "10.77.0.1", "0.0.0.0", "::1", "2001:db8::1", "::"}) {
        ListenAddress listen;
        EXPECT_TRUE(testbackend::parseListenAddress(good, listen)) << good;
    }
    // The rejected forms include a host name, an incomplete address, a port, brackets, a zone,
    // another letter case and a trailing blank; the text must match as a whole.
    for (const char* bad : {"", "localhost", "10.77.0", "10.77.0.1:80", "[::1]", "fe80::1%eth0", "ALL", "1.2.3.4 "}) {
        ListenAddress listen;
        EXPECT_FALSE(testbackend::parseListenAddress(bad, listen)) << bad;
        // After a failed parse the address is still the loopback default, so a rejected option
        // does not open the listener to other hosts.
        EXPECT_EQ(listen.kind, ListenAddress::Loopback) << bad;
    }
    ListenAddress v6;
    ASSERT_TRUE(testbackend::parseListenAddress("2001:db8::1", v6));
    EXPECT_EQ(v6.ipv6Bind(), "2001:db8::1");
    // Naming an IPv6 address changes only that family's bind; IPv4 stays on loopback.
    EXPECT_EQ(v6.ipv4Bind(), "127.0.0.1");
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    EXPECT_EQ(testbackend::hostAndPort("2001:db8::1", 80), "[2001:db8::1]:80");
    EXPECT_EQ(testbackend::hostAndPort("10.0.0.1", 80), "10.0.0.1:80");
}

}  // namespace
