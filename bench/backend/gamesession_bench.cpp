// The game-session connection through the whole client against the test backend, three clients in
// this process: from a game's session token to both players' connection results (the host's, then
// the linked client's after the host's ready), over a direct link against a relayed one; and a
// spectator frame from the sender's call to the watcher's frames event, against a procedure round
// trip on the same scene.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>

#include "backend/kit/cancellation.h"
#include "../../tests/backend/kit/live_signin.h"
#include "foundation/Serializer.h"
#include "plugins/gamesessions/GameSession.h"
#include "plugins/gamesessions/GameSessionsPlugin.h"
#include "plugins/spectate/SpectatePlugin.h"
#include "plugins/spectate/SpectateService.h"
#include "scenes/RpcService.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using namespace Galewind;
using namespace Galewind::GameSessions;
using namespace Galewind::Spectate;

using backendkit::none;

// A signed-in client and its GameSession. The session is declared after the client it comes from,
// so it is released first when a Player goes away.
struct Player {
    Player(const mf2test::TestBackend& backend, const std::string& user) : live(backend.httpEndpoint(), options(user))
    {
        // Sign-in is awaited here, so a constructed Player can connect to a game session at once.
        live.users->login().wait();
        session = live.client->dependencyResolver().resolve<GameSession>();
    }
    // Static because the constructor calls it to build `live`, before the object exists. Both
    // plugins are installed for each player, so the same type can serve as host, linked client,
    // spectator or frame sender.
    static backendkit::LiveClientOptions options(const std::string& user)
    {
        backendkit::LiveClientOptions options;
        options.user = user;
        options.plugins = {[] { return new GameSessionsPlugin(); }, [] { return new SpectatePlugin(); }};
        return options;
    }
    // The service is resolved from the session's scene, so call this once the session has
    // connected; Watched does so after A's connection has completed.
    std::shared_ptr<RpcService> spectateRpc()
    {
        return session->scene()->dependencyResolver().resolve<SpectateService>()->rpcService();
    }
    backendkit::LiveClient live;
    std::shared_ptr<GameSession> session;
};

// One backend linking pairs `mode`, with its host A, client B and watcher W.
struct SessionWorld {
    explicit SessionWorld(const std::string& mode)
    {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before the backend is started with its path.
        std::ofstream(folder.file("users.json"))
            << R"([{"id":"alice","name":"Alice"},{"id":"bob","name":"Bob"},{"id":"walt","name":"Walt"}])";
        backend = std::make_unique<mf2test::TestBackend>(
            backendkit::backendArgs({"--p2p", mode, "--users", folder.file("users.json")}));
        a = std::make_unique<Player>(*backend, "alice");
        b = std::make_unique<Player>(*backend, "bob");
        w = std::make_unique<Player>(*backend, "walt");
    }
    // Asks the backend for a session token and waits for the event that carries it. Matching on
    // scene and user keeps the tokens of alice and bob for one scene apart. Gives an empty string
    // if the event did not come.
    std::string token(const std::string& scene, const std::string& user)
    {
        backend->command("gs-token " + scene + " " + user);
        const auto issued = backend->waitForEvent("gs-token", {{"scene", scene}, {"user", user}});
        return issued ? (*issued)["token"] : "";
    }
    // Members are destroyed in reverse order: the players first, then the backend they talk to,
    // then the folder holding its users file.
    mf2test::TempDir folder;
    std::unique_ptr<mf2test::TestBackend> backend;
    std::unique_ptr<Player> a, b, w;
    // Incremented before use and kept across repetitions, so the scenes of one world are
    // gamesession-bench1, gamesession-bench2 and so on, without reuse.
    int round = 0;
};
SessionWorld& sessionWorld(const std::string& mode)
{
    // Both worlds are built on the first call, whichever mode it asks for: two backends and six
    // sign-ins. The benchmarks call this before their loop starts, so that cost is not timed.
    static SessionWorld direct("direct");
    static SessionWorld relay("relay");
    return mode == "relay" ? relay : direct;
}

void sessionRounds(benchmark::internal::Benchmark* b)
{
    // One iteration per repetition makes each of the 20 repetitions a single sample, and the
    // report gives their aggregates. Real time is used because the work waited for happens on
    // other threads and in the backend.
    b->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

// A connects and hosts; on its result it reports ready and B connects, linking to A; B's result
// comes once the host's ready reached it.
void connectBoth(SessionWorld& world, benchmark::State& state)
{
    for (auto _ : state) {
        // Fetching the tokens is a backend command, not part of the connection, so it stays
        // outside the timing.
        state.PauseTiming();
        const std::string scene = "gamesession-bench" + std::to_string(++world.round);
        const std::string tokenA = world.token(scene, "alice");
        const std::string tokenB = world.token(scene, "bob");
        state.ResumeTiming();
        auto host = world.a->session->connectToGameSession(tokenA, "", false, none);
        // A's result is taken before B starts to connect, which settles A as the host.
        const GameSessionConnectionParameters hosted = host.get();
        world.a->session->setPlayerReady("", none);
        const GameSessionConnectionParameters joined =
            world.b->session->connectToGameSession(tokenB, "", false, none).get();
        state.PauseTiming();
        // A wrong role or a missing host peer on B would mean that something other than the
        // intended link was timed, so the sample is rejected.
        if (!hosted.isHost || joined.isHost || !world.b->session->hostPeer()) {
            state.SkipWithError("roles not as expected");
        }
        // Both leave, the linked client before the host, and both are awaited, so the next
        // repetition starts with neither player in a session.
        world.b->session->disconnectFromGameSession(none).wait();
        world.a->session->disconnectFromGameSession(none).wait();
        state.ResumeTiming();
    }
}

void BM_ConnectionDirect(benchmark::State& state) { connectBoth(sessionWorld("direct"), state); }
BENCHMARK(BM_ConnectionDirect)->Apply(sessionRounds);

void BM_ConnectionRelayed(benchmark::State& state) { connectBoth(sessionWorld("relay"), state); }
BENCHMARK(BM_ConnectionRelayed)->Apply(sessionRounds);

// A hosts the watched session; W watches it and subscribes once.
struct Watched {
    explicit Watched(SessionWorld& world) : world(world)
    {
        // This is the same player A that connectBoth uses in the direct world, and nothing here
        // disconnects it. The spectate benchmarks are registered after the connection ones, so
        // those have finished with A by then.
        world.a->session->connectToGameSession(world.token("gamesession-watched", "alice"), "", false, none).wait();
        world.backend->command("gs-spectator-token gamesession-watched");
        const auto spectator = world.backend->waitForEvent("gs-spectator-token");
        world.w->session->connectToGameSession(spectator ? (*spectator)["token"] : "", "", false, none).wait();
        auto service = world.w->session->scene()->dependencyResolver().resolve<SpectateService>();
        // Counts events, not frames: a vector of several frames adds one. The handler is in place
        // before the backend is asked for frames, so the first one cannot be missed.
        subscription = service->onFramesReceived.subscribe([this](std::vector<Frame>) { ++frames; });
        // Awaited so that W is subscribed before a benchmark sends its first frame.
        service->rpcService()->rpc<uint64_t>(SpectateNames::subscribeToFrames, none).wait();
        sender = world.a->spectateRpc();
    }
    SessionWorld& world;
    std::shared_ptr<RpcService> sender;
    std::atomic<int> frames{0};
    Subscription subscription;
};
Watched& watched()
{
    // The direct world is complete before this object is, so it is destroyed later and the
    // reference to it stays valid.
    static Watched shared(sessionWorld("direct"));
    return shared;
}

void BM_SpectateFrameToWatcher(benchmark::State& state)
{
    Watched& w = watched();
    uint64_t sequence = 0;
    for (auto _ : state) {
        // Read before sending; a frame that arrived before the count was read would otherwise go
        // unnoticed until the timeout.
        const int before = w.frames.load();
        ++sequence;
        // Writes the argument by hand as MessagePack: an array of one frame, itself an array of
        // three values. With sequence 1 that is 0x91 0x93 0x01 0x01, then 0xc4 0x08 and eight zero
        // bytes, 14 bytes in all.
        const StreamWriter writer = [sequence](obytestream& stream) {
            Galewind::details::PackSink sink{stream};
            msgpack::packer<Galewind::details::PackSink> packer(sink);
            packer.pack_array(1);
            packer.pack_array(3);
            packer.pack(1), packer.pack(sequence);
            const char data[8] = {};
            packer.pack_bin(sizeof data);
            packer.pack_bin_body(data, sizeof data);
        };
        auto sent = w.sender->rpc(SpectateNames::sendFrames, none, writer);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (w.frames.load() == before) {
            if (std::chrono::steady_clock::now() > end) {
                state.SkipWithError("no frames came");
                return;
            }
            // Yielding instead of sleeping keeps a sleep interval from being added to the measured
            // latency.
            std::this_thread::yield();
        }
        state.PauseTiming();
        // The sender's own call may end after the frame arrived; it is awaited untimed so that it
        // does not run into the next sample.
        sent.wait();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpectateFrameToWatcher)->Apply(sessionRounds);

// Uses the sender and scene of the frame benchmark, so the two differ in the path measured: here a
// request and its reply to the same client.
void BM_SpectateProcedureRoundTrip(benchmark::State& state)
{
    Watched& w = watched();
    for (auto _ : state) {
        w.sender->rpc<std::vector<FrameList>>(SpectateNames::getFrames, none, uint64_t{0}, uint64_t{1}).wait();
    }
}
BENCHMARK(BM_SpectateProcedureRoundTrip)->Apply(sessionRounds);

}  // namespace
