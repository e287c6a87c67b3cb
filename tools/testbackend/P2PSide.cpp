/*
 * Brokers P2P sessions between two clients of the ServerSession. A host's token, sent back by
 * another client in request 3, starts a thread that leads both through numbered requests, tries a
 * direct link and otherwise falls back to passing message 58 through the backend. The sessions
 * live in `_pairs` under `_mutex`; each way of closing takes its pairs out under the lock and then
 * calls end() without it. `_closing` holds sessions that one member has closed and the other may
 * still close, with `_closed` to wake the threads waiting on that. All threads are kept in `_runs`
 * and joined by the destructor.
 */
#include "P2PSide.h"

#include <openssl/rand.h>

#include <chrono>

#include <msgpack.hpp>

#include "BoundedUnpack.h"
#include "EventLog.h"
#include "NetworkAddress.h"
#include "P2PCandidates.h"
#include "ServerSession.h"

namespace testbackend {

namespace {

// Request 9 is answered once the client's connection to the host is up. Over a lossy link that takes
// a while: the client's reliable-UDP peer sends its open-connection requests 500 ms apart (12 of
// them), and until it has measured a round trip it resends a lost handshake message only after 2 s,
// so a few drops in the accept and advertise exchange put the answer well past the other steps' limit.
// The host's peer forgets a link that is not up 10 s after its first reply, and the client then gives
// its attempt up (after its own connection time-out, 15 s in the game): such a pairing is run again.
constexpr int connectStepTimeoutMs = 30000;
// Whole rounds from request 6 to 9, each going through the listeners afresh. Direct-then-relay
// mode makes one only.
constexpr int connectAttempts = 3;
// How long the other member of a pair one member closed has to close the session itself.
constexpr auto closeGrace = std::chrono::seconds(1);

using Bytes = std::vector<uint8_t>;

// Builds a msgpack body by chained calls. Array and map headers go through `packer` directly, and
// their counts must match the values packed after them, since nothing checks that here.
struct Packer {
    msgpack::sbuffer buffer;
    // Writes into `buffer`, which therefore has to be declared, and so built, before it.
    msgpack::packer<msgpack::sbuffer> packer{buffer};

    Packer& bin(const Bytes& bytes)
    {
        packer.pack_bin(static_cast<uint32_t>(bytes.size()));
        packer.pack_bin_body(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
        return *this;
    }
    template <class T>
    Packer& value(const T& v)
    {
        packer.pack(v);
        return *this;
    }
    Bytes bytes() const { return Bytes(buffer.data(), buffer.data() + buffer.size()); }
};

Bytes randomBytes(std::size_t count)
{
    Bytes bytes(count);
    RAND_bytes(bytes.data(), static_cast<int>(count));
    return bytes;
}

std::string joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ",") + item;
    }
    return text;
}

// A missing or unreadable address counts as not loopback, so loopback endpoints are offered only
// when both links are known to be local.
bool loopbackLink(const std::optional<std::string>& address)
{
    const auto endpoint = address ? parseEndpoint(*address) : std::nullopt;
    return endpoint && isLoopback(endpoint->address);
}

// The first IPv4 endpoint, which a lossy link (IPv4 only) can carry; "" for none.
std::string firstIpv4(const std::vector<std::string>& candidates)
{
    for (const std::string& candidate : candidates) {
        const auto endpoint = parseEndpoint(candidate);
        if (endpoint && !endpoint->v6) return candidate;
    }
    return "";
}

}  // namespace

// The handlers keep a reference to `settings`, which must outlive the options. Each returns false
// for a value it does not accept.
std::vector<Option> p2pOptions(P2PSettings& settings)
{
    return {
        {"--p2p", "MODE",
         "how peer-to-peer pairs are linked: direct (default), relay, or direct-then-relay (a direct attempt that "
         "fails, then the relay)",
         [&settings](const std::string& v) {
             // Each use sets both flags, so a later --p2p replaces an earlier one; "direct" is the
             // state with both false.
             settings.relay = v == "relay";
             settings.directThenRelay = v == "direct-then-relay";
             return v == "relay" || v == "direct" || v == "direct-then-relay";
         }},
        {"--p2p-link", "delay=MS,jitter=MS,loss=PCT[,dup=PCT][,outage=MS][,seed=N]",
         "runs each direct link through a relay of its own that delays, jitters, drops and duplicates datagrams",
         [&settings](const std::string& v) { return parseP2PLink(v, settings.link); }},
    };
}

// The links read linkBind from the member because the parameter is already moved from. That needs
// `_addresses` to be declared before `_links`, as members are built in that order.
P2PSide::P2PSide(P2PSettings settings, ServerSession& session, P2PAddresses addresses)
    : _addresses(std::move(addresses)), _settings(settings), _session(session), _links(settings.link, _addresses.linkBind)
{
    // A good token gets its answer later, from the thread that run() works on; only a bad one is
    // answered inside the handler.
    _session.setRequestHandler(3, [this](int client, uint16_t id, const Bytes& payload) { connect(client, id, payload); });
    _session.setRequestHandler(4, [this](int client, uint16_t id, const Bytes& payload) {
        writeEvent("p2p-close", {{"client", client}, {"bytes", hexBytes(payload.data(), payload.size())}});
        closedByClient(client, payload);
        // Sent whether or not the payload named a session that is open.
        _session.replyComplete(client, id, false);
    });
    _session.setMessageHandler(58, [this](int client, const Bytes& message) { relay(client, message); });
}

// The threads are swapped out under the lock but joined without it, because they take `_mutex`
// themselves and would otherwise never end. The notification cuts the close waits short; a run()
// in progress does not look at `_stopping` and is waited for.
P2PSide::~P2PSide()
{
    std::vector<std::thread> runs;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopping = true;
        runs.swap(_runs);
    }
    _closed.notify_all();
    for (std::thread& run : runs) {
        run.join();
    }
}

// connect() looks the token up without removing it, so several clients can pair with the host by
// the same one.
std::string P2PSide::issueToken(int host, const std::string& scene)
{
    const Bytes random = randomBytes(12);
    const std::string token = "p2p-" + hexBytes(random.data(), random.size());
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tokens[token] = {host, scene};
    }
    writeEvent("p2p-token", {{"client", host}, {"token", token}});
    return token;
}

void P2PSide::connect(int client, uint16_t id, const Bytes& payload)
{
    Token token;
    // A payload that is not a readable string leaves `token` as built, and so ends like an unknown
    // token.
    try {
        msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(payload.data()), payload.size());
        const std::string text = handle.get().as<std::string>();
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _tokens.find(text);
        token = found == _tokens.end() ? Token{} : found->second;
    } catch (const std::exception&) {
    }
    // Host 0 stands for no token found. The second test keeps a client from being paired with
    // itself.
    if (token.host == 0 || token.host == client) {
        _session.replyError(client, id, "Bad P2P token");
        return;
    }
    // A thread of its own, since run() waits for answers from both clients, the asking one among
    // them. The lock guards `_runs` against the destructor's swap.
    std::lock_guard<std::mutex> lock(_mutex);
    _runs.emplace_back([this, client, id, token] { run(client, id, token); });
}

namespace {

// The pairing of requests 6 to 9: the listener (host) endpoint, the client endpoint, the session.
Bytes pairingBody(const std::string& listener, const std::string& clientEndpoint, const Bytes& sessionId,
                  const Bytes& hostSession, const Bytes& clientSession)
{
    Packer pairing;
    // Nine elements: 0, 1, the two endpoint arrays, the session id, an empty bin, 0 and the two
    // session byte strings. Adding a value means raising this count.
    pairing.packer.pack_array(9);
    pairing.value(0).value(1);
    pairing.packer.pack_array(2), pairing.value(listener).value(0);
    pairing.packer.pack_array(2), pairing.value(clientEndpoint).value(0);
    pairing.bin(sessionId).bin({}).value(0).bin(hostSession).bin(clientSession);
    return pairing.bytes();
}

}  // namespace

// No answer in time and an answer of kind "error" both come back as nothing. The event is written
// first, so the log still tells them apart.
std::optional<ClientReply> P2PSide::step(int to, uint8_t type, const Bytes& body, int timeoutMs)
{
    auto reply = _session.call(to, type, body, timeoutMs);
    writeEvent("p2p-answer", {{"client", to}, {"type", type}, {"kind", reply ? reply->kind : "none"},
                              {"bytes", reply ? hexBytes(reply->bytes.data(), reply->bytes.size()) : ""}});
    return reply && reply->kind != "error" ? reply : std::nullopt;
}

// Failed means the host did not accept request 6 or 8, and run() then gives the set-up up.
// NotLinked means that no direct link came about, and run() goes on to the backend's relay.
// `chosen` is set as soon as a listener is picked, even when request 9 then fails.
P2PSide::Direct P2PSide::connectDirect(const Pair& pair, const std::map<int, std::vector<std::string>>& candidates,
                                       Chosen& chosen)
{
    const int host = pair.host, client = pair.client;
    std::vector<std::string> listeners = candidates.at(host);
    std::string clientStandIn;  // the client's endpoint for every listener, when set
    // A ping decides between candidates; the steps below go on without one.
    bool trustPing = true;
    int attempts = connectAttempts;
    if (_settings.directThenRelay) {
        // A listener endpoint without a port: the client's connect fails at once and request 9 is
        // answered with an error.
        listeners = {"127.0.0.1"};
        trustPing = false;
        attempts = 1;
    } else if (_links.enabled()) {
        // Each is named to the other by its stand-in on the link's relay, which sends to the peer's
        // first IPv4 candidate. Over a lossy link a ping is often lost: the direct attempt goes on.
        const std::string hostEndpoint = firstIpv4(candidates.at(host));
        const std::string clientEndpoint = firstIpv4(candidates.at(client));
        auto ports = _links.open(pair.sessionId, host, hostEndpoint, client, clientEndpoint);
        if (!ports) return Direct::NotLinked;
        // Both endpoints are sure to parse here: open() gives no ports for one that does not.
        const std::string hostIp = parseEndpoint(hostEndpoint)->address;
        const std::string clientIp = parseEndpoint(clientEndpoint)->address;
        listeners = {_addresses.hostFor(clientIp) + "|" + std::to_string(ports->first)};
        clientStandIn = _addresses.hostFor(hostIp) + "|" + std::to_string(ports->second);
        trustPing = false;
    }
    const Bytes hostSession = _session.sessionBytes(host);
    const Bytes clientSession = _session.sessionBytes(client);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        Bytes body;
        bool found = false;
        // The listeners are tried in order and the first with a ping of 0 or more wins. Without
        // trust in pings the first one is taken whatever the client answers. An empty list leaves
        // `found` false.
        for (const std::string& listener : listeners) {
            const std::string endpoint =
                clientStandIn.empty() ? matchingCandidate(candidates.at(client), listener) : clientStandIn;
            body = pairingBody(listener, endpoint, pair.sessionId, hostSession, clientSession);
            // A refusal by the host ends the whole attempt, while a missing or bad ping from the
            // client below only rules out this listener.
            if (!step(host, 6, body)) return Direct::Failed;
            const auto ping = step(client, 7, body);
            if (!trustPing || (ping && pingOf(ping->bytes) >= 0)) {
                chosen = {listener, endpoint};
                found = true;
                break;
            }
        }
        if (!found) return Direct::NotLinked;
        // `body` still holds the pairing of the chosen listener, as the loop was left right after
        // it.
        if (!step(host, 8, body)) return Direct::Failed;
        const auto connected = step(client, 9, body, connectStepTimeoutMs);
        // 0xc2 is msgpack's false: the client answered, but its connection is not up. That, an
        // error or no answer leads to the next attempt, so three attempts can wait 90 s on request
        // 9 alone.
        if (connected && connected->bytes != Bytes{0xc2}) return Direct::Linked;
    }
    return Direct::NotLinked;
}

// Takes one pairing from request 3 to its answer. Each request goes to the host first and then to
// the client, and both must have answered it before the next one is sent; the first refusal
// answers the client with an error naming the step.
void P2PSide::run(int client, uint16_t id, Token token)
{
    const int host = token.host;
    Pair pair{randomBytes(16), host, client, token.scene};
    const Bytes& sessionId = pair.sessionId;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Listed before the first request goes out, so that a close, a left scene or a message 58
        // during the set-up already finds the pair.
        _pairs.push_back(pair);
    }
    const int both[2] = {host, client};
    auto other = [&](int side) { return side == host ? client : host; };
    auto fail = [&](const std::string& why) { _session.replyError(client, id, "P2P set-up failed: " + why); };

    for (int side : both) {
        Packer create;
        // `{0}` is a bin of one zero byte, not an empty one.
        create.bin({0}).value(0).value("");
        // Six entries follow, SessionId to Status; the count has to change with them.
        create.packer.pack_map(6);
        create.value("SessionId").bin(sessionId);
        create.value("RemotePeerId").value(0);
        create.value("SceneId").value("");
        // The two bodies mirror each other: what is remote for the host is owning for the client.
        create.value("RemoteSessionId").value(_session.sessionId(other(side)));
        create.value("OwningSessionId").value(_session.sessionId(side));
        create.value("Status").value(0);
        if (!step(side, 3, create.bytes())) return fail("3");
    }
    std::map<int, Bytes> answers;
    for (int side : both) {
        auto answer = step(side, 5, {});
        if (!answer) return fail("5");
        answers[side] = answer->bytes;
    }
    // Loopback endpoints reach a peer only from the same machine: both links must come from loopback.
    const std::optional<std::string> links[2] = {_addresses.linkAddress(host), _addresses.linkAddress(client)};
    const bool offerLoopback = loopbackLink(links[0]) && loopbackLink(links[1]);
    std::map<int, std::vector<std::string>> candidates;
    for (int i = 0; i < 2; ++i) {
        // An address that is gone becomes "", and the candidates then have only the client's
        // answer to request 5 to go by.
        candidates[both[i]] = p2pCandidates(links[i].value_or(""), answers[both[i]], offerLoopback);
        writeEvent("p2p-candidates", {{"client", both[i]}, {"candidates", joined(candidates[both[i]])}});
    }
    // A side without candidates gives "", which is still sent and logged as its endpoint.
    auto first = [&](int side) { return candidates[side].empty() ? std::string() : candidates[side].front(); };

    Chosen chosen{first(host), first(client)};
    const Direct direct = _settings.relay ? Direct::NotLinked : connectDirect(pair, candidates, chosen);
    if (direct == Direct::Failed) return fail("direct");
    // Reached in relay mode, where connectDirect() is skipped, and after a direct attempt that did
    // not link.
    if (direct == Direct::NotLinked) {
        // The backend's relay: 58 through each client's own link, which reaches it from anywhere.
        chosen = {first(host), first(client)};
        for (int side : both) {
            Packer result;
            result.packer.pack_array(4);
            // Each side is given the other's endpoint and session id.
            result.bin(sessionId).value(0).value(first(other(side))).value(_session.sessionId(other(side)));
            if (!step(side, 12, result.bytes())) return fail("12");
        }
    }
    writeEvent("p2p", {{"host", host},
                       {"client", client},
                       {"scene", pair.scene},
                       {"kind", direct == Direct::Linked ? "direct" : "relay"},
                       {"listener", chosen.listener},
                       {"endpoint", chosen.endpoint}});
    Packer result;
    result.packer.pack_array(4);
    // Names the host whichever way the pair was linked; this is the late answer to the client's
    // request 3.
    result.bin(sessionId).value(0).value(chosen.listener).value(_session.sessionId(host));
    _session.replyValue(client, id, result.bytes());
}

// Ends one session per call, the client's newest: new pairs are appended and the loop runs on to
// the last match. With sessions A and then B open, the first call closes B and the second A.
bool P2PSide::closeSession(int client)
{
    std::optional<Pair> latest;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Pair& pair : _pairs) {
            if (pair.host == client || pair.client == client) {
                latest = pair;
            }
        }
        if (latest) {
            std::erase_if(_pairs, [&](const Pair& pair) { return pair.sessionId == latest->sessionId; });
        }
    }
    if (!latest) {
        return false;
    }
    // Only this member hears it: the other learns of the close from its peer, and its close hook
    // tells the backend.
    end({*latest}, latest->host == client ? latest->client : latest->host, "backend");
    return true;
}

// Copies the matching pairs and then removes them by the same condition, under one lock so that
// both passes see the same list. An empty scene matches nothing.
void P2PSide::leftScene(int client, const std::string& scene)
{
    std::vector<Pair> ended;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Pair& pair : _pairs) {
            if (!scene.empty() && pair.scene == scene && (pair.host == client || pair.client == client)) {
                ended.push_back(pair);
            }
        }
        std::erase_if(_pairs, [&](const Pair& pair) {
            return !scene.empty() && pair.scene == scene && (pair.host == client || pair.client == client);
        });
    }
    // No client has the number 0 here, so both members are told, the leaving one included while it
    // has a link.
    end(ended, 0, "left");
}

// The first close of a session takes it out of `_pairs` and gives the other member the grace time
// to close it too. A second close within that time only clears the entry. An unreadable payload or
// an unknown session changes nothing.
void P2PSide::closedByClient(int client, const Bytes& payload)
{
    Bytes sessionId;
    try {
        msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(payload.data()), payload.size());
        sessionId = handle.get().as<Bytes>();
    } catch (const std::exception&) {
        return;
    }
    std::optional<Pair> closed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Has to be looked up before `_pairs`, which the session left at the first close.
        const auto closing = _closing.find(sessionId);
        if (closing != _closing.end() && closing->second == client) {
            // The other member closed it too: nobody is left to tell.
            _closing.erase(closing);
            _closed.notify_all();
            return;
        }
        for (const Pair& pair : _pairs) {
            if (pair.sessionId == sessionId && (pair.host == client || pair.client == client)) {
                closed = pair;
            }
        }
        if (!closed) return;
        std::erase_if(_pairs, [&](const Pair& pair) { return pair.sessionId == sessionId; });
        const int other = closed->host == client ? closed->client : closed->host;
        // Entered under the same lock that took the pair out, so the other member's close finds
        // either the pair or this entry, with no gap between.
        _closing[sessionId] = other;
        // The other member is told only when it has not closed the session itself meanwhile.
        _runs.emplace_back([this, sessionId, other] {
            std::unique_lock<std::mutex> lock(_mutex);
            // Waiting releases the lock, so the other close can come in. The condition also covers
            // a notification sent before the wait began.
            _closed.wait_for(lock, closeGrace, [&] { return _stopping || !_closing.count(sessionId); });
            // Erasing decides who acts: 0 means the other member closed the session itself, 1 that
            // the grace time ran out and this thread has to tell it.
            if (_stopping || _closing.erase(sessionId) == 0) return;
            // Released so that the request is not sent under `_mutex`.
            lock.unlock();
            if (_addresses.linkAddress(other)) {
                _session.request(other, 4, Packer().bin(sessionId).bytes());
            }
        });
    }
    // Tells nobody: the closer knows already, and the thread above sees to the other member.
    end({*closed}, 0, "client", false);
}

// Takes pairs already removed from `_pairs`; `except` names a member who is not told, and `tell`
// false silences both.
void P2PSide::end(const std::vector<Pair>& pairs, int except, const char* by, bool tell)
{
    for (const Pair& pair : pairs) {
        // Comes first, so a link's last "link" events stand before "p2p-closed". A pair without a
        // relay of its own gives false, which does not matter here.
        _links.close(pair.sessionId);
        writeEvent("p2p-closed", {{"host", pair.host},
                                  {"client", pair.client},
                                  {"scene", pair.scene},
                                  {"session", hexBytes(pair.sessionId.data(), pair.sessionId.size())},
                                  {"by", by}});
        for (int side : {pair.host, pair.client}) {
            // A member without a link address has no connection to send the request over.
            if (tell && side != except && _addresses.linkAddress(side)) {
                _session.request(side, 4, Packer().bin(pair.sessionId).bytes());
            }
        }
    }
}

void P2PSide::relay(int from, const Bytes& message)
{
    // 58, the session id as bin, priority, reliability, the inner message.
    try {
        // Starts behind the type byte. Each unpacking below moves it past one value, so it ends at
        // the inner message.
        std::size_t offset = 1;
        msgpack::object_handle session =
            unpackBounded(reinterpret_cast<const char*>(message.data()), message.size(), offset);
        const auto sessionId = session.get().as<Bytes>();
        // Priority and reliability are read only to step over them; they are not passed on.
        unpackBounded(reinterpret_cast<const char*>(message.data()), message.size(), offset);
        unpackBounded(reinterpret_cast<const char*>(message.data()), message.size(), offset);
        // Stays 0 unless the sender is a member of the session, so a client cannot send into
        // another pair's session.
        int to = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (const Pair& pair : _pairs) {
                if (pair.sessionId == sessionId && (pair.host == from || pair.client == from)) {
                    to = pair.host == from ? pair.client : pair.host;
                }
            }
        }
        if (to == 0) {
            writeEvent("relay-dropped", {{"client", from}});
            return;
        }
        // Braces make this one byte of value 58. The receiver gets 58, the sender's session bytes
        // as bin and the inner message: the sender takes the place of the P2P session id.
        Bytes forwarded{58};
        const Bytes sender = Packer().bin(_session.sessionBytes(from)).bytes();
        forwarded.insert(forwarded.end(), sender.begin(), sender.end());
        forwarded.insert(forwarded.end(), message.begin() + static_cast<std::ptrdiff_t>(offset), message.end());
        writeEvent("relayed", {{"from", from}, {"to", to},
                               {"bytes", hexBytes(message.data() + offset, message.size() - offset)}});
        _session.sendToClient(to, forwarded);
    } catch (const std::exception& failure) {
        // A message cut short or malformed ends here by the unpacking's exception and goes no
        // further.
        writeEvent("relay-dropped", {{"client", from}, {"message", failure.what()}});
    }
}

}  // namespace testbackend
