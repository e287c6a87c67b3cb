/*
 * Parses the link settings and runs one relay per P2P session, each a thread that takes datagrams
 * on two UDP sockets, settles the fate of each, queues it by its due time and sends it on when
 * that time comes. P2PLinks keeps the relays by session id under its mutex. Building a relay opens
 * the sockets and starts the thread; destroying it stops and joins the thread, writes the last
 * counts and closes the sockets. Queue, random sequences and first-datagram time belong to the
 * relay's thread alone, while the counters are atomic because other threads read them for the
 * stats.
 */
#include "P2PLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>

#include "EventLog.h"
#include "NetworkAddress.h"

namespace testbackend {

namespace {

using Clock = std::chrono::steady_clock;

// Counted from the link's first datagram in either way. It holds back random loss and duplication
// only: delay, jitter and the outage apply from the start.
constexpr auto lossFreeStart = std::chrono::seconds(1);
constexpr auto reportInterval = std::chrono::seconds(5);
constexpr int maxMilliseconds = 10000;
constexpr int maxOutageMilliseconds = 60000;

// A whole number from `low` to `high`, digits only.
bool parseBounded(const std::string& text, int64_t low, int64_t high, int64_t& value)
{
    // The cap of ten digits keeps std::stoll from throwing, as 9999999999 still fits 64 bits. The
    // digit test also turns down signs and blanks, so "-5" and " 5" fail.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoll(text);
    return value >= low && value <= high;
}

// The IPv4 socket address of "IPv4|port"; nothing for any other text.
std::optional<sockaddr_in> ipv4Address(const std::string& endpoint)
{
    const auto parsed = parseEndpoint(endpoint);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The test of `parsed` comes first, as the two after it dereference it.
    if (!parsed || parsed->v6 || inet_pton(AF_INET, parsed->address.c_str(), &address.sin_addr) != 1) {
        return std::nullopt;
    }
    address.sin_port = htons(parsed->port);
    return address;
}

// A non-blocking UDP socket on the address with a free port; -1 when none could be had.
int openSocket(const std::string& bindAddress, uint16_t& port)
{
    // Non-blocking, so that receive() can read until the socket is empty without hanging the
    // thread.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    // The port is left 0, so bind picks a free one and getsockname reads it back into `address`.
    // The steps are chained so that the first failure skips the rest and reaches the one clean-up.
    if (fd < 0 || inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

bool parseP2PLink(const std::string& text, P2PLinkSettings& settings)
{
    P2PLinkSettings parsed;
    parsed.enabled = true;
    std::map<std::string, int64_t> values;
    std::size_t start = 0;
    // With `<=` an empty last item is still looked at: "" and a trailing comma both give an item
    // without '=' and fail. In "delay=5,jitter=2,loss=1" (23 characters) start goes 0, 8, 17, then
    // 24, which ends the loop.
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const std::size_t equals = item.find('=');
        if (equals == std::string::npos) {
            return false;
        }
        const std::string key = item.substr(0, equals);
        int64_t value = 0;
        const bool known =
                key == "delay" || key == "jitter" || key == "loss" || key == "dup" || key == "outage" || key == "seed";
        // An unknown key falls through to 100 here, but `known` refuses it below.
        const int64_t high = key == "seed"                        ? 0xffffffffLL
                             : key == "outage"                    ? maxOutageMilliseconds
                             : (key == "delay" || key == "jitter") ? maxMilliseconds
                                                                  : 100;
        // A key given twice fails at its second item, even with the same value.
        if (!known || values.count(key) || !parseBounded(item.substr(equals + 1), 0, high, value)) {
            return false;
        }
        values[key] = value;
        start = comma + 1;
    }
    // Checked before the lookups below, since operator[] would quietly make a missing key 0.
    if (!values.count("delay") || !values.count("jitter") || !values.count("loss")) {
        return false;
    }
    parsed.delayMs = static_cast<int>(values["delay"]);
    parsed.jitterMs = static_cast<int>(values["jitter"]);
    parsed.lossPercent = static_cast<int>(values["loss"]);
    parsed.duplicatePercent = values.count("dup") ? static_cast<int>(values["dup"]) : 0;
    parsed.outageMs = values.count("outage") ? static_cast<int>(values["outage"]) : 0;
    parsed.seed = values.count("seed") ? static_cast<uint32_t>(values["seed"]) : 1;
    settings = parsed;
    return true;
}

// One link: socket 0 stands for the host (the client sends to it), socket 1 for the client (the
// host sends to it). Way 0 runs from the client to the host, way 1 back; each way's datagrams are
// taken only from its sender's own address and port.
class P2PRelay {
public:
    P2PRelay(const P2PLinkSettings& settings, const std::string& bindAddress, uint32_t seed,
             std::chrono::milliseconds outage, int host, sockaddr_in hostAddress, int client, sockaddr_in clientAddress)
        : _settings(settings), _outage(outage)
    {
        // Each way draws from a sequence of its own, so that its n-th datagram meets the same fate
        // in every run with the seed, however the two ways interleave.
        _ways[0].random.seed(seed * 2 + 1);
        // With 2n+1 and 2n+2 the ways of neighbouring links differ too: seed 1 gives 3 and 4, seed
        // 2 gives 5 and 6.
        _ways[1].random.seed(seed * 2 + 2);
        _ways[0].set(client, host, clientAddress, hostAddress);
        _ways[1].set(host, client, hostAddress, clientAddress);
        _sockets[0] = openSocket(bindAddress, _standIns[0]);
        _sockets[1] = openSocket(bindAddress, _standIns[1]);
        // Lets the destructor wake the thread out of ppoll, where it could otherwise sleep until
        // the next report.
        _stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_sockets[0] < 0 || _sockets[1] < 0 || _stop < 0) {
            // The destructor does not run when the constructor throws, so whatever was opened is
            // closed here.
            closeAll();
            throw std::runtime_error("no relay socket");
        }
        // Started last: run() uses the sockets, ports and ways set above without a lock.
        _thread = std::thread([this] { run(); });
    }
    // The order matters: flag, wake-up, join, and only then the last counts and the closing.
    // Closed earlier, a descriptor could be reused elsewhere while the thread still polls it.
    // Datagrams still waiting in the queue are discarded.
    ~P2PRelay()
    {
        _stopping = true;
        const uint64_t one = 1;
        if (::write(_stop, &one, sizeof one) < 0) {
            // Not reached for an eventfd; the flag still ends the thread at its next wake-up.
        }
        _thread.join();
        writeStats();
        closeAll();
    }
    P2PRelay(const P2PRelay&) = delete;
    P2PRelay& operator=(const P2PRelay&) = delete;

    // The port of socket 0 (the host, for the client) or socket 1 (the client, for the host).
    uint16_t standIn(int socket) const { return _standIns[socket]; }

    // Runs on the relay's thread and on callers' threads at once. It reads only the atomics and
    // the two ids fixed before the thread starts; each counter is loaded by itself, so one event
    // may catch a datagram half counted.
    void writeStats() const
    {
        for (const Way& way : _ways) {
            writeEvent("link", {{"from", way.from},
                                {"to", way.to},
                                {"forwarded", way.forwarded.load()},
                                {"dropped", way.dropped.load()},
                                {"duplicated", way.duplicated.load()}});
        }
    }

private:
    // `forwarded` and `dropped` together count the datagrams accepted from the source;
    // `duplicated` counts extra copies on top. A datagram is forwarded once it is queued, not once
    // it is sent.
    struct Way {
        int from = 0;
        int to = 0;
        sockaddr_in source{};
        sockaddr_in target{};
        std::atomic<int64_t> forwarded{0};
        std::atomic<int64_t> dropped{0};
        std::atomic<int64_t> duplicated{0};
        std::mt19937 random;

        // Fills the way in place, because the atomics make the struct impossible to assign.
        void set(int f, int t, sockaddr_in sender, sockaddr_in receiver)
        {
            from = f;
            to = t;
            source = sender;
            target = receiver;
        }
    };
    // The way gives both the receiver and the socket the bytes leave by.
    struct Pending {
        int way;
        std::vector<uint8_t> bytes;
    };

    void closeAll()
    {
        for (int fd : {_sockets[0], _sockets[1], _stop}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        // The -1 keeps a later call from closing the same numbers again.
        _sockets[0] = _sockets[1] = _stop = -1;
    }

    // The draw is 0 to 99, so 5 hits on 0 to 4 and 100 on every draw. A share of 0 takes no number
    // from the sequence, so switching a share on or off shifts the draws that follow.
    static bool draw(Way& way, int percent)
    {
        return percent > 0 && std::uniform_int_distribution<int>(0, 99)(way.random) < percent;
    }

    // Delay 50 and jitter 20 give 30000 to 70000 microseconds. Delay 10 and jitter 30 give -20000
    // to 40000, and what is negative becomes 0. Each datagram draws for itself, so a later one can
    // overtake an earlier one.
    Clock::time_point dueFrom(Way& way, Clock::time_point now) const
    {
        const int64_t jitter = int64_t{_settings.jitterMs} * 1000;
        const int64_t micros =
            int64_t{_settings.delayMs} * 1000 + std::uniform_int_distribution<int64_t>(-jitter, jitter)(way.random);
        return now + std::chrono::microseconds(std::max<int64_t>(micros, 0));
    }

    void take(int wayIndex, std::vector<uint8_t> bytes, Clock::time_point now)
    {
        Way& way = _ways[wayIndex];
        if (!_firstSeen) {
            _firstSeen = now;
        }
        const bool lossy = now >= *_firstSeen + lossFreeStart;
        // The outage is tested first and uses no draw. With outage=3000 everything before 3000 ms
        // is dropped, the first datagram included, and from then on the loss share decides at
        // once, as the loss-free second is long over.
        if (now < *_firstSeen + _outage || (lossy && draw(way, _settings.lossPercent))) {
            ++way.dropped;
            return;
        }
        ++way.forwarded;
        if (lossy && draw(way, _settings.duplicatePercent)) {
            ++way.duplicated;
            // The copy has a due time of its own and may leave before or after the other. It must
            // be queued first, since the line below moves the bytes away.
            _pending.emplace(dueFrom(way, now), Pending{wayIndex, bytes});
        }
        _pending.emplace(dueFrom(way, now), Pending{wayIndex, std::move(bytes)});
    }

    void receive(int socket, Clock::time_point now)
    {
        // Socket 0 takes the client's datagrams (way 0), socket 1 the host's (way 1).
        const Way& way = _ways[socket];
        // Larger than any UDP payload, so no datagram is cut short.
        std::vector<uint8_t> buffer(65536);
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(_sockets[socket], buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            // Mostly the sign that the socket is empty. An empty datagram gives 0 and is passed on
            // like the others.
            if (got < 0) {
                return;
            }
            // Both sides are in network byte order, so they compare directly. A stranger's
            // datagram is neither counted nor does it start the link's clock.
            if (from.sin_family != AF_INET || from.sin_addr.s_addr != way.source.sin_addr.s_addr ||
                from.sin_port != way.source.sin_port) {
                continue;
            }
            take(socket, std::vector<uint8_t>(buffer.begin(), buffer.begin() + got), now);
        }
    }

    void sendDue(Clock::time_point now)
    {
        // The map is sorted by due time, so the first entry that is not yet due ends the round.
        while (!_pending.empty() && _pending.begin()->first <= now) {
            const Pending& pending = _pending.begin()->second;
            // Way 0 leaves through the client's stand-in to the host, way 1 through the host's.
            const sockaddr_in to = _ways[pending.way].target;
            ::sendto(_sockets[pending.way == 0 ? 1 : 0], pending.bytes.data(), pending.bytes.size(), 0,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
            _pending.erase(_pending.begin());
        }
    }

    // Sleeps until the next report, the earliest due datagram, an arrival or the stop signal,
    // whichever is first, then receives, sends what is due and reports.
    void run()
    {
        auto nextReport = Clock::now() + reportInterval;
        while (!_stopping) {
            auto now = Clock::now();
            auto wake = nextReport;
            if (!_pending.empty()) {
                wake = std::min(wake, _pending.begin()->first);
            }
            // A due time already past would give a negative time-out, which ppoll refuses, hence
            // the floor of zero. 1.5 s splits into 1 s and 500000000 ns.
            const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(wake - now, Clock::duration::zero()));
            const timespec timeout{static_cast<time_t>(wait.count() / 1000000000), static_cast<long>(wait.count() % 1000000000)};
            pollfd watched[3] = {{_sockets[0], POLLIN, 0}, {_sockets[1], POLLIN, 0}, {_stop, POLLIN, 0}};
            // After an interrupted call the revents are still the zeroes set above, so the round
            // just sends what is due.
            if (::ppoll(watched, 3, &timeout, nullptr) < 0 && errno != EINTR) {
                return;
            }
            if (watched[2].revents) {
                return;
            }
            // Read again after the sleep; with the earlier time a datagram's delay would count
            // from before it arrived.
            now = Clock::now();
            for (int socket = 0; socket < 2; ++socket) {
                if (watched[socket].revents & POLLIN) {
                    receive(socket, now);
                }
            }
            sendDue(Clock::now());
            if (Clock::now() >= nextReport) {
                writeStats();
                // Added to the planned time, not to the present one, so the reports do not drift.
                nextReport += reportInterval;
            }
        }
    }

    const P2PLinkSettings _settings;
    const std::chrono::milliseconds _outage;
    Way _ways[2];
    int _sockets[2] = {-1, -1};
    uint16_t _standIns[2] = {0, 0};
    int _stop = -1;
    std::atomic<bool> _stopping{false};
    std::optional<Clock::time_point> _firstSeen;
    std::multimap<Clock::time_point, Pending> _pending;  // in order of their time; equal times keep their order
    std::thread _thread;
};

P2PLinks::P2PLinks(P2PLinkSettings settings, std::string bindAddress)
    : _settings(settings), _bindAddress(std::move(bindAddress))
{
}

// Each erased relay joins its thread under the lock. P2PRelay does not take this mutex, so the
// join cannot wait on it.
P2PLinks::~P2PLinks()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _links.clear();
}

std::optional<std::pair<uint16_t, uint16_t>> P2PLinks::open(const std::vector<uint8_t>& sessionId, int host,
                                                            const std::string& hostEndpoint, int client,
                                                            const std::string& clientEndpoint)
{
    const auto hostAddress = ipv4Address(hostEndpoint);
    const auto clientAddress = ipv4Address(clientEndpoint);
    if (!hostAddress || !clientAddress) {
        writeEvent("link-failed", {{"host", host}, {"client", client}, {"message", "no IPv4 endpoint"}});
        return std::nullopt;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    try {
        // Each link draws from sequences of its own, so that a run with the same seed repeats its choices.
        const std::chrono::milliseconds outage(_opened == 0 ? _settings.outageMs : 0);
        auto relay = std::make_unique<P2PRelay>(_settings, _bindAddress, _settings.seed + _opened, outage, host,
                                                *hostAddress, client, *clientAddress);
        // Raised only once the relay stands: a failed opening uses up neither the seed nor the
        // first link's outage. With seed 7 the first link that opens gets 7 and the next 8.
        ++_opened;
        auto standIns = std::make_pair(relay->standIn(0), relay->standIn(1));
        // The ports were read before this move. A relay already stored for the session would be
        // destroyed here.
        _links[sessionId] = std::move(relay);
        return standIns;
    } catch (const std::exception& failure) {
        writeEvent("link-failed", {{"host", host}, {"client", client}, {"message", failure.what()}});
        return std::nullopt;
    }
}

// The relay is moved out under the lock but destroyed after it is released, on return, so that
// joining its thread does not hold up the other links.
bool P2PLinks::close(const std::vector<uint8_t>& sessionId)
{
    std::unique_ptr<P2PRelay> closing;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _links.find(sessionId);
        if (found == _links.end()) {
            return false;
        }
        closing = std::move(found->second);
        _links.erase(found);
    }
    return true;
}

void P2PLinks::writeStats()
{
    // Held throughout, so that no relay can be closed while its counts are written.
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& [sessionId, relay] : _links) {
        relay->writeStats();
    }
}

}  // namespace testbackend
