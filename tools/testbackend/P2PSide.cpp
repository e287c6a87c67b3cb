#include "P2PSide.h"

#include <openssl/rand.h>

#include <msgpack.hpp>

#include "BoundedUnpack.h"
#include "EventLog.h"
#include "ServerSession.h"

namespace testbackend {

namespace {

constexpr int stepTimeoutMs = 10000;
// Request 9 is answered once the client's connection to the host is up. Over a lossy link that takes
// a while: the client's reliable-UDP peer sends its open-connection requests 500 ms apart (12 of
// them), and until it has measured a round trip it resends a lost handshake message only after 2 s,
// so a few drops in the accept and advertise exchange put the answer well past the other steps' limit.
// The host's peer forgets a link that is not up 10 s after its first reply, and the client then gives
// its attempt up (after its own connection time-out, 15 s in the game): such a pairing is run again.
constexpr int connectStepTimeoutMs = 30000;
constexpr int connectAttempts = 3;

using Bytes = std::vector<uint8_t>;

struct Packer {
    msgpack::sbuffer buffer;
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

// 127.0.0.1 and the port of the first "address|port" of a request-5 answer; "" when there is none.
std::string loopbackEndpoint(const Bytes& answer)
{
    try {
        msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(answer.data()), answer.size());
        const auto endpoints = handle.get().as<std::vector<std::string>>();
        if (!endpoints.empty()) {
            const auto bar = endpoints.front().rfind('|');
            if (bar != std::string::npos) {
                return "127.0.0.1|" + endpoints.front().substr(bar + 1);
            }
        }
    } catch (const std::exception&) {
    }
    return "";
}

}  // namespace

std::vector<Option> p2pOptions(P2PSettings& settings)
{
    return {
        {"--p2p", "MODE",
         "how peer-to-peer pairs are linked: direct (default), relay, or direct-then-relay (a direct attempt that "
         "fails, then the relay)",
         [&settings](const std::string& v) {
             settings.relay = v == "relay";
             settings.directThenRelay = v == "direct-then-relay";
             return v == "relay" || v == "direct" || v == "direct-then-relay";
         }},
        {"--p2p-link", "delay=MS,jitter=MS,loss=PCT[,dup=PCT][,outage=MS][,seed=N]",
         "runs each direct link through a relay of its own that delays, jitters, drops and duplicates datagrams",
         [&settings](const std::string& v) { return parseP2PLink(v, settings.link); }},
    };
}

P2PSide::P2PSide(P2PSettings settings, ServerSession& session)
    : _settings(settings), _session(session), _links(settings.link)
{
    _session.setRequestHandler(3, [this](int client, uint16_t id, const Bytes& payload) { connect(client, id, payload); });
    _session.setRequestHandler(4, [this](int client, uint16_t id, const Bytes& payload) {
        writeEvent("p2p-close", {{"client", client}, {"bytes", hexBytes(payload.data(), payload.size())}});
        closeLink(client, payload);
        _session.replyComplete(client, id, false);
    });
    _session.setMessageHandler(58, [this](int client, const Bytes& message) { relay(client, message); });
}

P2PSide::~P2PSide()
{
    std::vector<std::thread> runs;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        runs.swap(_runs);
    }
    for (std::thread& run : runs) {
        run.join();
    }
}

std::string P2PSide::issueToken(int host)
{
    const Bytes random = randomBytes(12);
    const std::string token = "p2p-" + hexBytes(random.data(), random.size());
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _tokens[token] = host;
    }
    writeEvent("p2p-token", {{"client", host}, {"token", token}});
    return token;
}

void P2PSide::connect(int client, uint16_t id, const Bytes& payload)
{
    int host = 0;
    try {
        msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(payload.data()), payload.size());
        const std::string token = handle.get().as<std::string>();
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = _tokens.find(token);
        host = found == _tokens.end() ? 0 : found->second;
    } catch (const std::exception&) {
    }
    if (host == 0 || host == client) {
        _session.replyError(client, id, "Bad P2P token");
        return;
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _runs.emplace_back([this, client, id, host] { run(client, id, host); });
}

void P2PSide::run(int client, uint16_t id, int host)
{
    const Bytes sessionId = randomBytes(16);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _pairs.push_back({sessionId, host, client});
    }
    const int both[2] = {host, client};
    auto other = [&](int side) { return side == host ? client : host; };
    auto step = [&](int to, uint8_t type, const Bytes& body, int timeoutMs = stepTimeoutMs) {
        auto reply = _session.call(to, type, body, timeoutMs);
        writeEvent("p2p-answer", {{"client", to}, {"type", type}, {"kind", reply ? reply->kind : "none"},
                                  {"bytes", reply ? hexBytes(reply->bytes.data(), reply->bytes.size()) : ""}});
        return reply && reply->kind != "error" ? reply : std::nullopt;
    };
    auto fail = [&](const std::string& why) { _session.replyError(client, id, "P2P set-up failed: " + why); };

    for (int side : both) {
        Packer create;
        create.bin({0}).value(0).value("");
        create.packer.pack_map(6);
        create.value("SessionId").bin(sessionId);
        create.value("RemotePeerId").value(0);
        create.value("SceneId").value("");
        create.value("RemoteSessionId").value(_session.sessionId(other(side)));
        create.value("OwningSessionId").value(_session.sessionId(side));
        create.value("Status").value(0);
        if (!step(side, 3, create.bytes())) return fail("3");
    }
    std::map<int, std::string> endpoints;
    for (int side : both) {
        auto answer = step(side, 5, {});
        if (!answer) return fail("5");
        endpoints[side] = loopbackEndpoint(answer->bytes);
    }
    if (!_settings.relay) {
        // For direct-then-relay the client is named a listener endpoint without a port: its
        // connect fails at once and request 9 is answered with an error.
        std::string listener = _settings.directThenRelay ? "127.0.0.1" : endpoints[host];
        std::string clientEndpoint = endpoints[client];
        if (_links.enabled() && !_settings.directThenRelay) {
            // Each is named to the other by its stand-in on the link's relay.
            auto standIns = _links.open(sessionId, host, endpoints[host], client, endpoints[client]);
            if (!standIns) return fail("link");
            listener = standIns->first;
            clientEndpoint = standIns->second;
            endpoints[host] = listener;
        }
        Packer pairing;
        pairing.packer.pack_array(9);
        pairing.value(0).value(1);
        pairing.packer.pack_array(2), pairing.value(listener).value(0);
        pairing.packer.pack_array(2), pairing.value(clientEndpoint).value(0);
        pairing.bin(sessionId).bin({}).value(0).bin(_session.sessionBytes(host)).bin(_session.sessionBytes(client));
        const Bytes body = pairing.bytes();
        bool direct = false;
        const int attempts = _settings.directThenRelay ? 1 : connectAttempts;
        for (int attempt = 0; !direct && attempt < attempts; ++attempt) {
            if (!step(host, 6, body)) return fail("6");
            if (!step(client, 7, body)) return fail("7");
            if (!step(host, 8, body)) return fail("8");
            direct = step(client, 9, body, connectStepTimeoutMs).has_value();
        }
        if (!direct && !_settings.directThenRelay) return fail("9");
    }
    if (_settings.relay || _settings.directThenRelay) {
        for (int side : both) {
            Packer result;
            result.packer.pack_array(4);
            result.bin(sessionId).value(0).value(endpoints[other(side)]).value(_session.sessionId(other(side)));
            if (!step(side, 12, result.bytes())) return fail("12");
        }
    }
    Packer result;
    result.packer.pack_array(4);
    result.bin(sessionId).value(0).value(endpoints[host]).value(_session.sessionId(host));
    _session.replyValue(client, id, result.bytes());
}

bool P2PSide::closeSession(int client)
{
    Bytes sessionId;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const Pair& pair : _pairs) {
            if (pair.host == client || pair.client == client) {
                sessionId = pair.sessionId;
            }
        }
    }
    if (sessionId.empty()) {
        return false;
    }
    _session.request(client, 4, Packer().bin(sessionId).bytes());
    return true;
}

void P2PSide::closeLink(int client, const Bytes& payload)
{
    if (!_links.enabled()) {
        return;
    }
    try {
        msgpack::object_handle handle = unpackBounded(reinterpret_cast<const char*>(payload.data()), payload.size());
        const auto sessionId = handle.get().as<Bytes>();
        bool member = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            for (const Pair& pair : _pairs) {
                member = member || (pair.sessionId == sessionId && (pair.host == client || pair.client == client));
            }
        }
        if (member) {
            _links.close(sessionId);
        }
    } catch (const std::exception&) {
    }
}

void P2PSide::relay(int from, const Bytes& message)
{
    // 58, the session id as bin, priority, reliability, the inner message.
    try {
        std::size_t offset = 1;
        msgpack::object_handle session =
            unpackBounded(reinterpret_cast<const char*>(message.data()), message.size(), offset);
        const auto sessionId = session.get().as<Bytes>();
        unpackBounded(reinterpret_cast<const char*>(message.data()), message.size(), offset);
        unpackBounded(reinterpret_cast<const char*>(message.data()), message.size(), offset);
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
        Bytes forwarded{58};
        const Bytes sender = Packer().bin(_session.sessionBytes(from)).bytes();
        forwarded.insert(forwarded.end(), sender.begin(), sender.end());
        forwarded.insert(forwarded.end(), message.begin() + static_cast<std::ptrdiff_t>(offset), message.end());
        writeEvent("relayed", {{"from", from}, {"to", to},
                               {"bytes", hexBytes(message.data() + offset, message.size() - offset)}});
        _session.sendToClient(to, forwarded);
    } catch (const std::exception& failure) {
        writeEvent("relay-dropped", {{"client", from}, {"message", failure.what()}});
    }
}

}  // namespace testbackend
