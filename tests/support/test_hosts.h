// Hosts of a test on a network of their own: a switch namespace holding a bridge, and one network
// namespace per host (the backend, game A, game B), each linked to the bridge by a veth pair and
// given an address of 10.77.N.0/24, used only between them. Made as root with `ip` and `nft`, and
// removed with every process in them when the object goes. Traffic rules (a partition, random loss,
// counters of the UDP between two hosts) are nftables rules inside one host's namespace.
//
//   mf2test::TestHosts hosts;
//   ASSERT_TRUE(hosts.ok()) << hosts.error();
//   hosts.count_udp(mf2test::GAME_A, mf2test::GAME_B);
//   ... a program in each host (exec_args, or the harness's Run::netns(hosts.ns(GAME_A))) ...
//   EXPECT_GT(hosts.udp_packets(mf2test::GAME_A, mf2test::GAME_B), 0);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace mf2test {

enum host_t { BACKEND, GAME_A, GAME_B, HOST_COUNT };

class TestHosts {
public:
    // Makes the hosts (after removing a set a killed earlier run left); ok() tells whether it could.
    TestHosts();
    ~TestHosts();
    TestHosts(const TestHosts&) = delete;
    TestHosts& operator=(const TestHosts&) = delete;

    bool ok() const { return error_.empty(); }
    // Why the hosts could not be made, or the first traffic rule that failed.
    const std::string& error() const { return error_; }

    // The subnet's third byte N of 10.77.N.0/24.
    int subnet() const { return subnet_; }
    const std::string& ns(host_t host) const { return names_[host]; }
    std::string address(host_t host) const;
    // The `ip` program, and its arguments that run `words` (a program and its arguments) inside a
    // host's namespace: for a process the test starts and watches itself.
    const std::string& ip_program() const { return ip_; }
    std::vector<std::string> exec_args(host_t host, const std::vector<std::string>& words) const;
    // Runs a program inside a host's namespace to its end.
    ChildResult run_in(host_t host, const std::vector<std::string>& words, int timeout_ms = 10000) const;

    // Traffic rules, in the namespace of `where`: every packet between it and `other` dropped, both
    // ways; `percent` % of its traffic to and from any other host dropped at random; a counter of
    // the UDP packets between it and `other`, both ways. False (and error() says why) when nft
    // refused one.
    bool partition(host_t where, host_t other);
    bool lose(host_t where, int percent);
    bool count_udp(host_t where, host_t other);
    // The packets counted so far by count_udp(where, other); -1 when it cannot be read.
    int64_t udp_packets(host_t where, host_t other) const;

private:
    bool make();
    bool ip(const std::vector<std::string>& args);
    bool nft(host_t where, const std::vector<std::string>& args);
    bool nft_chains(host_t where);
    void remove_set(const std::string& prefix);
    std::string counter_name(host_t other) const;

    std::string error_;
    std::string ip_, nft_;
    std::string prefix_;
    std::string names_[HOST_COUNT];
    std::string switch_;
    int subnet_ = -1;
    int lock_fd_ = -1;
    bool chains_[HOST_COUNT] = {};
};

}  // namespace mf2test
