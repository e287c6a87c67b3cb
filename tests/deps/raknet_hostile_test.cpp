// RakNet against forged datagrams in a connected peer's name: a victim peer runs in a child process
// (its address space bounded, so that a huge allocation fails there and not on the machine) with two
// links, one straight to an honest peer and one through a relay of the test. The relay forwards
// between the victim and a second honest peer and sends the forged datagram from the address the
// victim trusts. No forged datagram may take the victim's memory, stall its network thread or its
// shut-down, or break its other link; a split count no well-formed peer sends closes the link.
#include <gtest/gtest.h>
#include <MessageIdentifiers.h>
#include <RakPeerInterface.h>
#include <RakSleep.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {
namespace hostile {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;
constexpr auto kLiveness = std::chrono::seconds(5);  // a reply, a closed link, a shut-down
constexpr std::size_t kMemoryGrowthBound = 64u << 20;
constexpr auto kVictimTimeout = std::chrono::seconds(5);  // the victim's link timeout
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers reserve terabytes of shadow memory: an address-space limit means nothing there.
constexpr bool kAddressSpaceLimited = false;
#else
constexpr bool kAddressSpaceLimited = true;
#endif

// ---- The victim, in a child process -----------------------------------------------------------

enum class Event : std::int32_t { Listening, LinkLost, PeakGrowth, ShutDown };
struct EventRecord {
    Event kind;
    std::int64_t value;
};

std::int64_t status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stoll(line.substr(std::strlen(key))) * 1024;
    return 0;
}

void report(int fd, Event kind, std::int64_t value) {
    const EventRecord record{kind, value};
    if (write(fd, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) _exit(3);
}

// Serves until the quit pipe closes: echoes every user message to its sender and reports each lost
// link, then its peak memory growth, then that its shut-down returned.
[[noreturn]] void run_victim(int events, int quit) {
    if (kAddressSpaceLimited) {
        const rlim_t limit = static_cast<rlim_t>(status_bytes("VmSize:")) + (rlim_t{1} << 30);
        const rlimit bounded{limit, limit};
        setrlimit(RLIMIT_AS, &bounded);
    }
    RakNet::RakPeerInterface* rak = RakNet::RakPeerInterface::GetInstance();
    RakNet::SocketDescriptor sd(0, "127.0.0.1");
    if (rak->Startup(4, &sd, 1) != RakNet::RAKNET_STARTED) _exit(2);
    rak->SetMaximumIncomingConnections(4);
    rak->SetTimeoutTime(std::chrono::duration_cast<std::chrono::milliseconds>(kVictimTimeout).count(),
                        RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    const std::int64_t resident_at_start = status_bytes("VmRSS:");
    report(events, Event::Listening, rak->GetMyBoundAddress(0).GetPort());
    for (;;) {
        pollfd quit_fd{quit, POLLIN, 0};
        if (poll(&quit_fd, 1, 2) != 0) break;
        for (RakNet::Packet* p = rak->Receive(); p; p = rak->Receive()) {
            const unsigned char id = p->length ? p->data[0] : 0;
            if (id == ID_USER_PACKET_ENUM)
                rak->Send(reinterpret_cast<const char*>(p->data), static_cast<int>(p->length), HIGH_PRIORITY,
                          RELIABLE_ORDERED, 0, p->guid, false);
            else if (id == ID_CONNECTION_LOST || id == ID_DISCONNECTION_NOTIFICATION)
                report(events, Event::LinkLost, p->systemAddress.GetPort());
            rak->DeallocatePacket(p);
        }
    }
    report(events, Event::PeakGrowth, status_bytes("VmHWM:") - resident_at_start);
    rak->Shutdown(100);
    RakNet::RakPeerInterface::DestroyInstance(rak);
    report(events, Event::ShutDown, 0);
    _exit(0);
}

class Victim {
public:
    Victim() {
        int events[2], quit[2];
        if (pipe(events) != 0 || pipe(quit) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(events[0]);
            close(quit[1]);
            run_victim(events[1], quit[0]);
        }
        close(events[1]);
        close(quit[0]);
        events_ = events[0];
        quit_ = quit[1];
    }
    ~Victim() {
        if (quit_ >= 0) close(quit_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (events_ >= 0) close(events_);
    }
    Victim(const Victim&) = delete;
    Victim& operator=(const Victim&) = delete;

    // The value of the next event of this kind within the liveness bound (earlier ones of other
    // kinds are kept); none when the child fell silent or died.
    std::optional<std::int64_t> wait_for(Event kind) {
        const auto deadline = Clock::now() + kLiveness;
        for (;;) {
            for (Seen& e : seen_)
                if (e.kind == kind && !e.taken) {
                    e.taken = true;
                    return e.value;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd fd{events_, POLLIN, 0};
            if (left <= 0 || poll(&fd, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            EventRecord record{};
            if (read(events_, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) return std::nullopt;
            seen_.push_back({record.kind, record.value, false});
        }
    }
    // Closes the quit pipe: true when the child reported its memory growth and its shut-down and
    // exited cleanly within the liveness bound.
    bool quit(std::int64_t& peak_growth) {
        close(quit_);
        quit_ = -1;
        const auto growth = wait_for(Event::PeakGrowth);
        if (!growth || !wait_for(Event::ShutDown)) return false;
        peak_growth = *growth;
        const auto deadline = Clock::now() + kLiveness;
        int status = 0;
        while (Clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) && WEXITSTATUS(status) == 0;
            }
            RakSleep(10);
        }
        return false;
    }

private:
    struct Seen {
        Event kind;
        std::int64_t value;
        bool taken;
    };
    pid_t pid_ = -1;
    int events_ = -1, quit_ = -1;
    std::vector<Seen> seen_;
};

// ---- The relay, in the test process -----------------------------------------------------------

sockaddr_in loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// One UDP socket that the honest peer takes for the victim: it forwards both ways, keeps the number
// of the last data datagram the honest peer sent, and injects forged datagrams from its own address.
class Relay {
public:
    Relay(unsigned short victim_port, unsigned short honest_port)
        : victim_(loopback(victim_port)), honest_(loopback(honest_port)) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in any = loopback(0);
        bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
        sockaddr_in bound{};
        socklen_t len = sizeof bound;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len);
        port_ = ntohs(bound.sin_port);
        thread_ = std::thread([this] { forward(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    unsigned short port() const { return port_; }
    std::uint32_t last_datagram_number() const { return last_number_; }
    void inject(const Bytes& datagram) {
        sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&victim_), sizeof victim_);
    }

private:
    void forward() {
        unsigned char buffer[2048];
        while (!stop_) {
            pollfd fd{fd_, POLLIN, 0};
            if (poll(&fd, 1, 20) <= 0) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            const sockaddr_in* to = nullptr;
            if (from.sin_port == victim_.sin_port) to = &honest_;
            if (from.sin_port == honest_.sin_port) {
                to = &victim_;
                // A data datagram: valid, neither ACK nor NAK; its 24-bit number follows, low byte first.
                if (n >= 4 && (buffer[0] & 0xE0) == 0x80)
                    last_number_ = buffer[1] | (buffer[2] << 8) | (std::uint32_t{buffer[3]} << 16);
            }
            if (to) sendto(fd_, buffer, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(to), sizeof *to);
        }
    }
    sockaddr_in victim_, honest_;
    int fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> last_number_{0};
    std::thread thread_;
};

// ---- Forged datagrams -------------------------------------------------------------------------

void put_be(Bytes& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}
void put_u24_le(Bytes& out, std::uint32_t value) {
    for (int i = 0; i < 3; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

struct SplitPart {
    std::uint32_t count;
    std::uint16_t id;
    std::uint32_t index;
};

// Data datagrams of at most 1,400 bytes holding the unreliable split parts in this order, as the
// reliability layer writes them: header bits and the datagram number, then per message its
// reliability and split bits, its length in bits, the split header (count, id, index) and its data.
// (Many parts a datagram: a burst of hundreds of datagrams could overflow the victim's socket.)
std::vector<Bytes> forged_split_datagrams(std::uint32_t datagram_number, const std::vector<SplitPart>& parts) {
    constexpr std::uint32_t kPartBytes = 16;
    constexpr std::size_t kDatagramBytes = 1400;
    std::vector<Bytes> datagrams;
    for (const SplitPart& part : parts) {
        if (datagrams.empty() || datagrams.back().size() + 13 + kPartBytes > kDatagramBytes) {
            datagrams.push_back({0x80});
            put_u24_le(datagrams.back(), datagram_number);
        }
        Bytes& d = datagrams.back();
        d.push_back(0x10);  // UNRELIABLE, split
        put_be(d, kPartBytes * 8, 2);
        put_be(d, part.count, 4);
        put_be(d, part.id, 2);
        put_be(d, part.index, 4);
        d.insert(d.end(), kPartBytes, static_cast<unsigned char>(part.index));
    }
    return datagrams;
}

// An ACK (0xc0) or NAK (0xa0) datagram of `ranges` copies of [min, max].
Bytes forged_ranges(unsigned char kind, std::uint16_t ranges, std::uint32_t min, std::uint32_t max) {
    Bytes d{kind};
    put_be(d, ranges, 2);
    for (std::uint16_t i = 0; i < ranges; ++i) {
        d.push_back(min == max ? 1 : 0);
        put_u24_le(d, min);
        if (min != max) put_u24_le(d, max);
    }
    return d;
}

// ---- The honest side --------------------------------------------------------------------------

struct Honest {
    RakNet::RakPeerInterface* rak = RakNet::RakPeerInterface::GetInstance();
    RakNet::RakNetGUID victim;
    ~Honest() {
        rak->Shutdown(100);
        RakNet::RakPeerInterface::DestroyInstance(rak);
    }
    bool start() {
        RakNet::SocketDescriptor sd(0, "127.0.0.1");
        return rak->Startup(1, &sd, 1) == RakNet::RAKNET_STARTED;
    }
    unsigned short port() { return rak->GetMyBoundAddress(0).GetPort(); }
    std::optional<std::string> next_message(unsigned char wanted) {
        const auto deadline = Clock::now() + kLiveness;
        while (Clock::now() < deadline) {
            for (RakNet::Packet* p = rak->Receive(); p; p = rak->Receive()) {
                std::string data(reinterpret_cast<const char*>(p->data), p->length);
                const RakNet::RakNetGUID from = p->guid;
                rak->DeallocatePacket(p);
                if (!data.empty() && static_cast<unsigned char>(data[0]) == wanted) {
                    if (wanted == ID_CONNECTION_REQUEST_ACCEPTED) victim = from;
                    return data;
                }
            }
            RakSleep(2);
        }
        return std::nullopt;
    }
    bool connect(unsigned short port) {
        return rak->Connect("127.0.0.1", port, "", 0, nullptr, 0, 4, 250) == RakNet::CONNECTION_ATTEMPT_STARTED &&
               next_message(ID_CONNECTION_REQUEST_ACCEPTED).has_value();
    }
    // Sends a message of `size` bytes and tells whether the victim echoed it whole within the bound.
    bool echoed(std::size_t size) {
        std::string msg(size, '\0');
        msg[0] = static_cast<char>(ID_USER_PACKET_ENUM);
        for (std::size_t i = 1; i < size; ++i) msg[i] = static_cast<char>(i * 31 + size);
        rak->Send(msg.data(), static_cast<int>(msg.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0, victim, false);
        const auto back = next_message(ID_USER_PACKET_ENUM);
        return back && *back == msg;
    }
};

// A victim with its two links: `relayed` through the relay, `direct` straight to it.
class RakNetHostileDatagram : public ::testing::Test {
protected:
    void SetUp() override {
        const auto port = victim.wait_for(Event::Listening);
        ASSERT_TRUE(port.has_value()) << "the victim did not start";
        ASSERT_TRUE(relayed.start() && direct.start());
        relay = std::make_unique<Relay>(static_cast<unsigned short>(*port), relayed.port());
        ASSERT_TRUE(relayed.connect(relay->port()));
        ASSERT_TRUE(direct.connect(static_cast<unsigned short>(*port)));
        ASSERT_TRUE(relayed.echoed(16) && direct.echoed(16));
    }
    // The victim's memory stayed bounded and it shut down within the bound.
    void expect_clean_quit() {
        std::int64_t growth = 0;
        ASSERT_TRUE(victim.quit(growth)) << "the victim did not shut down cleanly";
        EXPECT_LT(growth, static_cast<std::int64_t>(kMemoryGrowthBound));
    }
    bool relayed_link_lost() {
        const auto port = victim.wait_for(Event::LinkLost);
        return port && *port == relay->port();
    }
    Victim victim;  // forked first, while this process runs no thread of RakNet
    Honest relayed, direct;
    std::unique_ptr<Relay> relay;
};

// ---- Split messages ---------------------------------------------------------------------------

struct SplitRow {
    const char* name;
    std::vector<SplitPart> parts;  // sent in this order
    bool huge;                     // the unbounded allocation would exceed the machine's memory
};
void PrintTo(const SplitRow& row, std::ostream* os) { *os << row.name; }

// The second parts of `messages` split messages of `count` parts, with ids from `first_id` (far
// from the ids of the honest peer's own split messages, which count from 0).
std::vector<SplitPart> incomplete_messages(std::uint16_t messages, std::uint32_t count, std::uint16_t first_id = 0x8000) {
    std::vector<SplitPart> parts;
    for (std::uint16_t i = 0; i < messages; ++i) parts.push_back({count, static_cast<std::uint16_t>(first_id + i), 1});
    return parts;
}

class RakNetHostileSplit : public RakNetHostileDatagram, public ::testing::WithParamInterface<SplitRow> {};

// Every row holds a count or a number of messages no well-formed peer sends: the victim closes the
// link it came on, stays small and keeps serving its other link.
TEST_P(RakNetHostileSplit, LinkClosedMemoryBoundedOtherLinkServed) {
    if (GetParam().huge && !kAddressSpaceLimited) GTEST_SKIP() << "no address-space limit under the sanitizers";
    for (const Bytes& d : forged_split_datagrams(relay->last_datagram_number(), GetParam().parts)) relay->inject(d);
    EXPECT_TRUE(relayed_link_lost());
    EXPECT_TRUE(direct.echoed(16));
    EXPECT_TRUE(direct.echoed(100000));
    expect_clean_quit();
}

INSTANTIATE_TEST_SUITE_P(
    Counts, RakNetHostileSplit,
    ::testing::Values(SplitRow{"TwoToThe26", {{1u << 26, 0x8000, 0}}, false},
                      SplitRow{"NearlyAllOnes", {{0xFFFFFFF0u, 0x8000, 0}}, true},
                      SplitRow{"LargestInt", {{0x7FFFFFFFu, 0x8000, 0}}, true},
                      SplitRow{"NegativeInt", {{0x80000000u, 0x8000, 3}}, true},
                      SplitRow{"Zero", {{0, 0x8000, 0}}, false},
                      // The parts array is allocated with the first part's count; a later part
                      // claims more to write past it.
                      SplitRow{"CountChangesWithinMessage", {{2, 0x8000, 1}, {4000, 0x8000, 3999}}, false},
                      SplitRow{"TooManyMessagesInFlight", incomplete_messages(600, 2), false},
                      SplitRow{"TooManyPartsInFlight", incomplete_messages(3, 16384), false}),
    [](const ::testing::TestParamInfo<SplitRow>& info) { return std::string(info.param.name); });

// Messages whose parts stop coming are freed after the link's timeout, so that a link that lost
// some never runs into the bound of messages in flight.
TEST_F(RakNetHostileDatagram, IncompleteSplitMessagesFreedAfterTimeout) {
    // The first batch is well inside the bound of messages in flight; the second, after the
    // victim's timeout, would exceed it unless the first was freed.
    for (const Bytes& d : forged_split_datagrams(relay->last_datagram_number(), incomplete_messages(400, 2)))
        relay->inject(d);
    ASSERT_TRUE(relayed.echoed(16));
    std::this_thread::sleep_for(kVictimTimeout + std::chrono::seconds(1));
    for (const Bytes& d : forged_split_datagrams(relay->last_datagram_number(), incomplete_messages(400, 2, 0x9000)))
        relay->inject(d);
    EXPECT_TRUE(relayed.echoed(16));
    EXPECT_TRUE(relayed.echoed(100000));
    expect_clean_quit();
}

TEST_F(RakNetHostileDatagram, LargeSplitMessagesArriveWholeOnBothLinks) {
    for (Honest* peer : {&relayed, &direct}) {
        EXPECT_TRUE(peer->echoed(1u << 20));
        EXPECT_TRUE(peer->echoed(16));
    }
    expect_clean_quit();
}

// ---- ACK and NAK ranges -----------------------------------------------------------------------

struct RangeRow {
    const char* name;
    Bytes datagram;
};
void PrintTo(const RangeRow& row, std::ostream* os) { *os << row.name; }

class RakNetHostileRanges : public RakNetHostileDatagram, public ::testing::WithParamInterface<RangeRow> {};

// A forged ACK or NAK neither stalls the victim's network thread nor closes its links: both keep
// exchanging messages within seconds and it shuts down within seconds.
TEST_P(RakNetHostileRanges, NetworkThreadKeepsServing) {
    relay->inject(GetParam().datagram);
    for (Honest* peer : {&relayed, &direct}) {
        EXPECT_TRUE(peer->echoed(16));
        EXPECT_TRUE(peer->echoed(20000));
    }
    expect_clean_quit();
}

INSTANTIATE_TEST_SUITE_P(
    Forged, RakNetHostileRanges,
    ::testing::Values(RangeRow{"AckOf199WholeRanges", forged_ranges(0xc0, 199, 0, 0xFFFFFE)},
                      RangeRow{"NakOfTheWholeNumberSpace", forged_ranges(0xa0, 1, 0, 0xFFFFFF)},
                      RangeRow{"NakOf199WholeRanges", forged_ranges(0xa0, 199, 0, 0xFFFFFE)}),
    [](const ::testing::TestParamInfo<RangeRow>& info) { return std::string(info.param.name); });

}  // namespace hostile
}  // namespace
