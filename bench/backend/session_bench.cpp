// A request and its reply on the encrypted server connection through the whole client against a
// bare RakNet peer sending the same request to the same test backend, one at a time and 64 in
// flight; a request from one client to another over their direct link against the relay, and over
// the direct link to a client in another program; and a datagram's round trip through a tunnel over
// the direct link against a plain UDP echo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "backend/kit/cancellation.h"
#include "../../tests/backend/kit/raw_peer.h"
#include "../../tests/backend/kit/udp_echo.h"
#include "client/Client.h"
#include "client/Configuration.h"
#include "http/ApiClient.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PSessions.h"
#include "p2p/P2PTunnels.h"
#include "requests/RequestProcessor.h"
#include "support/build_paths.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using namespace Galewind;

using backendkit::none;
constexpr int inFlight = 64;

struct SessionEnd {
    explicit SessionEnd(const mf2test::TestBackend& backend, uint16_t tunnelServerPort = 7777)
    {
        auto configuration = Configuration::create(backend.httpEndpoint(), "acc", "app", "5.0.2");
        configuration->tunnelServerPort = tunnelServerPort;
        configuration->encryptionEnabled = true;
        client = std::dynamic_pointer_cast<Client>(IClient::create(configuration));
        auto federation = client->getFederation(none).get();
        auto api = client->dependencyResolver().resolve<ApiClient>();
        auto endpoint = api->getSceneEndpoint(federation.current.endpoints, "acc", "app", "lobby", {}, none).get();
        server = client->getServerConnection("c1", endpoint, none).get();
        requests = client->dependencyResolver().resolve<RequestProcessor>();
    }
    pplx::task<std::shared_ptr<Packet>> request(const std::shared_ptr<IConnection>& to)
    {
        return requests->sendSystemRequest(to, 1, StreamWriter(), 0, none);
    }

    std::shared_ptr<Client> client;
    std::shared_ptr<IConnection> server;
    std::shared_ptr<RequestProcessor> requests;
};

void clientRequests(benchmark::State& state, int batch)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--reply", "1=ack"});
    SessionEnd end(backend);
    for (auto _ : state) {
        std::vector<pplx::task<std::shared_ptr<Packet>>> replies;
        for (int i = 0; i < batch; ++i) replies.push_back(end.request(end.server));
        for (auto& reply : replies) reply.get();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void rawRequests(benchmark::State& state, int batch)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--reply", "1=ack"});
    backendkit::RawPeer peer;
    peer.connect("127.0.0.1", backend.raknetPort());
    if (peer.waitFor(140).empty()) {
        state.SkipWithError("no link to the backend");
        return;
    }
    const RakNet::RakNetGUID server = peer.lastSender;
    uint16_t id = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i, ++id) {
            peer.send({134, 1, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)}, server);
        }
        for (int i = 0; i < batch; ++i) {
            if (peer.waitFor(138).empty()) {
                state.SkipWithError("reply lost");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}

void BM_ClientRequest(benchmark::State& state) { clientRequests(state, 1); }
void BM_RawRakNetRequest(benchmark::State& state) { rawRequests(state, 1); }
void BM_ClientRequestsInFlight(benchmark::State& state) { clientRequests(state, inFlight); }
void BM_RawRakNetRequestsInFlight(benchmark::State& state) { rawRequests(state, inFlight); }
BENCHMARK(BM_ClientRequest)->UseRealTime();
BENCHMARK(BM_RawRakNetRequest)->UseRealTime();
BENCHMARK(BM_ClientRequestsInFlight)->UseRealTime();
BENCHMARK(BM_RawRakNetRequestsInFlight)->UseRealTime();

// B asks A; A has no handler for the type, so each reply is the error reply, and only that one
// counts as a round trip. Counters: the median and the fastest round trip in milliseconds.
void peerRoundTrips(benchmark::State& state, mf2test::TestBackend& backend, SessionEnd& b)
{
    backend.command("p2p-token 1");
    auto token = backend.waitForEvent("p2p-token");
    if (!token) {
        state.SkipWithError("no token");
        return;
    }
    auto service = b.client->dependencyResolver().resolve<P2PService>();
    auto peer = service->connect(b.server, (*token)["token"], none).get();
    std::vector<double> milliseconds;
    for (auto _ : state) {
        const auto sent = std::chrono::steady_clock::now();
        try {
            b.request(peer).get();
        } catch (const std::exception& e) {
            // Anything but A's answer (a closed link, a time-out) would time a local failure.
            if (std::string(e.what()) != "No system request handler found.") {
                state.SkipWithError(e.what());
                return;
            }
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    if (!milliseconds.empty()) {
        state.counters["median_ms"] = milliseconds[milliseconds.size() / 2];
        state.counters["min_ms"] = milliseconds.front();
    }
    state.SetItemsProcessed(state.iterations());
}

void peerRequests(benchmark::State& state, const char* mode)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--p2p", mode});
    SessionEnd a(backend);
    SessionEnd b(backend);
    peerRoundTrips(state, backend, b);
}

void BM_PeerRequestDirect(benchmark::State& state) { peerRequests(state, "direct"); }
void BM_PeerRequestRelayed(benchmark::State& state) { peerRequests(state, "relay"); }
BENCHMARK(BM_PeerRequestDirect)->UseRealTime();
BENCHMARK(BM_PeerRequestRelayed)->UseRealTime();

// The same over the direct link to A running as a program of its own (the tests' client program,
// connected to the same backend): the round trip between two processes on loopback.
void BM_PeerRequestDirectTwoPrograms(benchmark::State& state)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--p2p", "direct"});
    mf2test::TempDir folder;
    mf2test::TestBackend a(mf2build::testclient_binary, {"--http", backend.httpEndpoint()}, "testclient ready",
                           folder.path());
    a.command("open");
    if (!a.waitForEvent("opened", {}, 15000)) {
        state.SkipWithError("the other program did not open its server connection");
        return;
    }
    SessionEnd b(backend);
    peerRoundTrips(state, backend, b);
}
BENCHMARK(BM_PeerRequestDirectTwoPrograms)->UseRealTime();

// The local program's datagram of 64 bytes to B's tunnel port, over the direct link to A, to the
// echo on A's machine and back the same way, against the same datagram to the echo itself. A
// datagram lost on the way (UDP) is counted, not timed.
void datagramRoundTrips(benchmark::State& state, uint16_t port)
{
    const backendkit::UdpSocket player;
    const backendkit::Datagram bytes(64, 0x5a);
    int64_t lost = 0;
    for (auto _ : state) {
        if (!player.roundTrip(port, bytes, std::chrono::milliseconds(200))) {
            ++lost;
        }
    }
    state.counters["lost"] = static_cast<double>(lost);
    state.SetItemsProcessed(state.iterations());
}

void BM_TunnelRoundTripDirect(benchmark::State& state)
{
    backendkit::UdpEcho echo;
    mf2test::TestBackend backend({"--raknet-port", "0", "--p2p", "direct"});
    SessionEnd a(backend, echo.port());
    SessionEnd b(backend);
    backend.command("p2p-token 1");
    auto token = backend.waitForEvent("p2p-token");
    if (!token) {
        state.SkipWithError("no token");
        return;
    }
    auto service = b.client->dependencyResolver().resolve<P2PService>();
    auto peer = service->connect(b.server, (*token)["token"], none).get();
    auto server = a.client->dependencyResolver().resolve<P2PService>()->registerServer("S.game");
    auto tunnel = service->openTunnel(peer->id(), "S.game", none).get();
    datagramRoundTrips(state, tunnel->port);
}

void BM_PlainUdpEcho(benchmark::State& state)
{
    backendkit::UdpEcho echo;
    datagramRoundTrips(state, echo.port());
}
BENCHMARK(BM_TunnelRoundTripDirect)->UseRealTime();
BENCHMARK(BM_PlainUdpEcho)->UseRealTime();

}  // namespace
