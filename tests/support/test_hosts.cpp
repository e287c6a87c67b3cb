/*
 * Builds a small private network for a test, a bridge in one network namespace and three hosts in
 * their own, by running `ip` and `nft` as child programs. The constructor finds both programs,
 * locks a free subnet number, clears leftovers and then makes the hosts; the lock is held until
 * the destructor has removed them. The first failure is kept in error_, which is also what ok()
 * tests, so after one failed rule the later rule calls return false at once.
 */
#include "support/test_hosts.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace mf2test {

namespace {

// A set's namespaces are named "mf2h<N>-<pid>-<label>"; the holder of subnet N's lock owns every
// set of that N, so a set whose N nobody holds was left by a run that is gone.
constexpr const char* kSetPrefix = "mf2h";
// Indexed by host_t, so the order must follow the enum. Each label ends a namespace name, names
// the switch's end of that host's veth pair and ends a counter name.
constexpr const char* kLabels[HOST_COUNT] = {"be", "ga", "gb"};
constexpr int kHostByte[HOST_COUNT] = {1, 11, 12};
constexpr const char* kNetnsDir = "/run/netns";

// The first executable match, PATH before the fixed folders, or "" when there is none. The full
// path is needed because run_program uses execv, which does not search PATH.
std::string find_program(const std::string& name) {
    std::vector<std::string> dirs;
    if (const char* path = std::getenv("PATH")) {
        std::stringstream in(path);
        for (std::string dir; std::getline(in, dir, ':');)
            if (!dir.empty()) dirs.push_back(dir);
    }
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) dirs.push_back(dir);
    for (const std::string& dir : dirs) {
        const std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string lock_path(int subnet) {
    const std::string dir = std::filesystem::is_directory("/run/lock") ? "/run/lock" : "/tmp";
    return dir + "/mf2-hosts-" + std::to_string(subnet) + ".lock";
}

// The lock of subnet N held, or -1 when another run holds it.
int try_lock(int subnet) {
    // O_CLOEXEC keeps the programs started later from inheriting the descriptor: a flock lasts
    // until its last copy is closed, so a surviving child would go on holding the subnet.
    const int fd = open(lock_path(subnet).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The subnet of a set's namespace name, or -1 for a name of another scheme.
int subnet_of(const std::string& name) {
    const size_t length = std::char_traits<char>::length(kSetPrefix);
    if (name.compare(0, length, kSetPrefix) != 0) return -1;
    const size_t dash = name.find('-', length);
    // One to three digits must stand before the dash: "mf2h7-812-be" gives 7, while "mf2h-1-be"
    // and "mf2h1234-1-be" give -1.
    if (dash == std::string::npos || dash == length || dash - length > 3) return -1;
    const std::string digits = name.substr(length, dash - length);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::atoi(digits.c_str());
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

}  // namespace

TestHosts::TestHosts() {
    if (geteuid() != 0) {
        error_ = "the hosts' network namespaces need root; this runs as uid " + std::to_string(geteuid());
        return;
    }
    ip_ = find_program("ip");
    nft_ = find_program("nft");
    if (ip_.empty()) error_ = "no `ip` program (Debian package iproute2) in PATH or /usr/sbin";
    else if (nft_.empty()) error_ = "no `nft` program (Debian package nftables) in PATH or /usr/sbin";
    if (!ok()) return;
    // Starting from the pid spreads parallel runs over the subnets, and the loop tries each of 1
    // to 254 once. Pid 1000 gives first = 238, so it tries 239 up to 254, then 1 up to 238.
    const int first = int(getpid() % 254);
    for (int i = 0; i < 254 && lock_fd_ < 0; ++i) {
        subnet_ = (first + i) % 254 + 1;
        lock_fd_ = try_lock(subnet_);
    }
    if (lock_fd_ < 0) {
        error_ = "every subnet 10.77.1-254.0/24 is held by another run (locks " + lock_path(1) + " ...)";
        return;
    }
    // Still without the pid, so that the cleaning below matches sets of any earlier pid. The
    // closing dash keeps "mf2h1-" from matching "mf2h12-...".
    prefix_ = kSetPrefix + std::to_string(subnet_) + "-";
    // Sets left by runs that are gone: this subnet's, and those of subnets nobody holds.
    std::map<int, bool> stale;
    // With an error code the iterator does not throw when the folder is missing; it is simply at
    // its end and nothing is stale.
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, none)) {
        const int n = subnet_of(entry.path().filename().string());
        if (n >= 0) stale[n] = true;
    }
    for (const auto& [n, found] : stale) {
        // This subnet is already locked through lock_fd_. Another try_lock would open the file
        // anew and be refused by our own lock, so the set is removed directly.
        if (n == subnet_) {
            remove_set(prefix_);
            continue;
        }
        // Held while removing, so that no new run can take subnet n and have its fresh namespaces
        // deleted. A refusal means that the set has a living owner.
        const int fd = try_lock(n);
        if (fd < 0) continue;
        remove_set(kSetPrefix + std::to_string(n) + "-");
        close(fd);
    }
    prefix_ += std::to_string(getpid()) + "-";
    switch_ = prefix_ + "sw";
    for (int h = 0; h < HOST_COUNT; ++h) names_[h] = prefix_ + kLabels[h];
    if (!make()) error_ = "cannot make the hosts: " + error_;
}

// The namespaces go before the lock, so the next holder of the subnet does not meet them. An empty
// prefix_ means that the constructor stopped before it had a subnet; removing with it would match
// every namespace on the machine.
TestHosts::~TestHosts() {
    if (!prefix_.empty()) remove_set(prefix_);
    if (lock_fd_ >= 0) close(lock_fd_);
}

// Stops at the first command that fails. What was made by then is left to the destructor, which
// finds it by prefix_.
bool TestHosts::make() {
    for (const std::string& name : {switch_, names_[BACKEND], names_[GAME_A], names_[GAME_B]})
        if (!ip({"netns", "add", name})) return false;
    if (!ip({"-n", switch_, "link", "set", "lo", "up"}) || !ip({"-n", switch_, "link", "add", "br0", "type", "bridge"}) ||
        !ip({"-n", switch_, "link", "set", "br0", "up"}))
        return false;
    for (int h = 0; h < HOST_COUNT; ++h) {
        // The pair is made in the switch with its other end moved straight into the host, so no
        // name ever appears in the test's own namespace.
        const std::string& host = names_[h];
        // The /24 makes the kernel add the route to the other hosts, so they reach each other over
        // the bridge with no routes set here.
        if (!ip({"-n", switch_, "link", "add", kLabels[h], "type", "veth", "peer", "name", "eth0", "netns", host}) ||
            !ip({"-n", switch_, "link", "set", kLabels[h], "master", "br0"}) ||
            !ip({"-n", switch_, "link", "set", kLabels[h], "up"}) || !ip({"-n", host, "link", "set", "lo", "up"}) ||
            !ip({"-n", host, "addr", "add", address(host_t(h)) + "/24", "dev", "eth0"}) ||
            !ip({"-n", host, "link", "set", "eth0", "up"}))
            return false;
    }
    return true;
}

void TestHosts::remove_set(const std::string& prefix) {
    // Names are collected first, so that the folder is not changed while it is being listed.
    std::vector<std::string> found;
    std::error_code none;
    for (const auto& entry : std::filesystem::directory_iterator(kNetnsDir, none)) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(name);
    }
    for (const std::string& name : found) {
        // What still runs in the namespace is the test's own (a program that outlived its owner).
        const ChildResult pids = run_program(ip_, {"netns", "pids", name}, {}, "");
        // Killing comes before deleting because `ip netns del` only removes the name: a namespace
        // lives on while a process is in it.
        std::stringstream in(pids.out);
        for (long pid = 0; in >> pid;)
            if (pid > 1 && pid != long(getpid())) kill(pid_t(pid), SIGKILL);
        run_program(ip_, {"netns", "del", name}, {}, "");
    }
}

// On subnet 7, GAME_B is 10.77.7.12.
std::string TestHosts::address(host_t host) const {
    return "10.77." + std::to_string(subnet_) + "." + std::to_string(kHostByte[host]);
}

std::vector<std::string> TestHosts::exec_args(host_t host, const std::vector<std::string>& words) const {
    std::vector<std::string> args = {"netns", "exec", names_[host]};
    args.insert(args.end(), words.begin(), words.end());
    return args;
}

// `ip netns exec` replaces itself with the program, so the exit code is the program's own, and so
// is the process killed at the timeout.
ChildResult TestHosts::run_in(host_t host, const std::vector<std::string>& words, int timeout_ms) const {
    return run_program(ip_, exec_args(host, words), {}, "", timeout_ms);
}

bool TestHosts::ip(const std::vector<std::string>& args) {
    const ChildResult r = run_program(ip_, args, {}, "");
    if (r.exit_code == 0) return true;
    // Only the first failure is kept, as later ones tend to follow from it.
    if (error_.empty()) error_ = "ip " + joined(args) + ": " + (r.timed_out ? "timed out" : r.err);
    return false;
}

bool TestHosts::nft(host_t where, const std::vector<std::string>& args) {
    std::vector<std::string> words = {nft_};
    words.insert(words.end(), args.begin(), args.end());
    const ChildResult r = run_in(where, words);
    if (r.exit_code == 0) return true;
    if (error_.empty()) error_ = "nft " + joined(args) + " in " + names_[where] + ": " + (r.timed_out ? "timed out" : r.err);
    return false;
}

// The table of a host's rules, with a chain on the input hook and one on the output hook.
bool TestHosts::nft_chains(host_t where) {
    // Remembered per host: a repeated `add chain` is avoided, and rules added by earlier calls
    // stay in place.
    if (chains_[where]) return true;
    // The table must exist before its chains. No shell is involved, so the braces and semicolons
    // go to nft as plain words.
    chains_[where] = nft(where, {"add", "table", "inet", "mf2"}) &&
                     nft(where, {"add", "chain", "inet", "mf2", "in", "{", "type", "filter", "hook", "input", "priority", "0", ";", "}"}) &&
                     nft(where, {"add", "chain", "inet", "mf2", "out", "{", "type", "filter", "hook", "output", "priority", "0", ";", "}"});
    return chains_[where];
}

// Rules in one namespace are enough to cut both directions, and the third host stays reachable
// from both.
bool TestHosts::partition(host_t where, host_t other) {
    return ok() && nft_chains(where) &&
           nft(where, {"add", "rule", "inet", "mf2", "in", "ip", "saddr", address(other), "drop"}) &&
           nft(where, {"add", "rule", "inet", "mf2", "out", "ip", "daddr", address(other), "drop"});
}

// The generator yields 0 to 99, so percent 20 drops the values 0 to 19. Each direction draws
// separately: a request and its reply both get through in 0.8 * 0.8 = 64% of cases. Loopback
// traffic is spared.
bool TestHosts::lose(host_t where, int percent) {
    const std::string share = std::to_string(percent);
    return ok() && nft_chains(where) &&
           nft(where, {"add", "rule", "inet", "mf2", "in", "iifname", "!=", "lo", "numgen", "random", "mod", "100", "<", share, "drop"}) &&
           nft(where, {"add", "rule", "inet", "mf2", "out", "oifname", "!=", "lo", "numgen", "random", "mod", "100", "<", share, "drop"});
}

std::string TestHosts::counter_name(host_t other) const { return std::string("udp_") + kLabels[other]; }

bool TestHosts::count_udp(host_t where, host_t other) {
    // Inserted ahead of the chains' drops, so that a packet is counted before a rule drops it.
    const std::string name = counter_name(other);
    // The counter must exist before the rules that name it. Both directions feed the same one, so
    // a datagram and its answer count as 2.
    return ok() && nft_chains(where) && nft(where, {"add", "counter", "inet", "mf2", name}) &&
           nft(where, {"insert", "rule", "inet", "mf2", "in", "ip", "saddr", address(other), "ip", "daddr", address(where),
                       "meta", "l4proto", "udp", "counter", "name", name}) &&
           nft(where, {"insert", "rule", "inet", "mf2", "out", "ip", "saddr", address(where), "ip", "daddr", address(other),
                       "meta", "l4proto", "udp", "counter", "name", name});
}

int64_t TestHosts::udp_packets(host_t where, host_t other) const {
    if (!ok()) return -1;
    const ChildResult r = run_in(where, {nft_, "list", "counter", "inet", "mf2", counter_name(other)});
    const size_t at = r.out.find("packets ");
    if (r.exit_code != 0 || at == std::string::npos) return -1;
    // nft prints "packets 12 bytes 840"; 8 is the length of "packets ", and the conversion stops
    // at the space after the number.
    return std::strtoll(r.out.c_str() + at + 8, nullptr, 10);
}

}  // namespace mf2test
