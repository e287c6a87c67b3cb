// The social services through the whole client against the test backend, signed in with the game's
// plugins: a leaderboard query of 9 and of 100 rows and a profile read of 9 ids from the call to
// the decoded result; in the same run the decoding of the same reply bytes alone and an echo round
// trip of the same size; and the per-service base's getService, cached against a first call
// through the locator.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backend/kit/cancellation.h"
#include "backend/kit/live_signin.h"
#include "plugins/leaderboards/Leaderboards.h"
#include "plugins/profiles/Profiles.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;
using namespace Galewind::Leaderboards;

using backendkit::none;

LeaderboardQuery firstRows(int rows)
{
    LeaderboardQuery query;
    query.boardName = "ranked";
    query.pageSize = rows;
    return query;
}

std::vector<std::string> nineIds()
{
    std::vector<std::string> ids;
    for (int i = 56; i <= 64; ++i) {
        ids.push_back("player-" + std::to_string(i));
    }
    return ids;
}

// Exposes the base's getService.
class ProbeLeaderboard : public Leaderboard {
public:
    using Leaderboard::Leaderboard;
    using ClientAPI::getService;
};

// One backend and one signed-in client for the whole run: 120 users with profiles, a board of 120
// rows, and a public scene with an echo procedure.
struct Setup {
    Setup()
    {
        char pattern[] = "/tmp/mf2socialbenchXXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        std::ofstream users(dir + "/users.json");
        std::ofstream board(dir + "/board.json");
        users << "[";
        board << R"({"ranked": [)";
        for (int i = 1; i <= 120; ++i) {
            const std::string id = "player-" + std::to_string(i);
            users << (i > 1 ? "," : "") << R"({"id": ")" << id << R"(", "name": "Player )" << i
                  << R"(", "profile": {"level": )" << i << R"(, "title": "a title of some length"}})";
            board << (i > 1 ? "," : "") << R"({"id": ")" << id << R"(", "scores": {"MMR": )" << 3000 - i
                  << R"(, "WinStreak": 2, "TotalGamesPlayed": 40, "TotalGamesWon": 25, "TotalGamesLost": 15},)"
                  << R"( "stamp": 1700000000, "document": {"Name": "Player )" << i
                  << R"(", "Rank": "Gold", "PlatformIds": {"pc": "pc-)" << id << R"("}}})";
        }
        users << "]";
        board << "]}";
        users.close();
        board.close();
        std::ofstream(dir + "/scenes.json")
            << R"({"game":{"metadata":{"galewind.plugins.rpc":"1.1.0"},"procedures":{"echo":"echo"}}})";
        backend = std::make_unique<mf2test::TestBackend>(std::vector<std::string>{
            "--raknet-port", "0", "--http-port", "0", "--users", dir + "/users.json", "--leaderboard",
            dir + "/board.json", "--scenes", dir + "/scenes.json"});
        if (!backend->ready()) {
            throw std::runtime_error("the test backend did not start: " + backend->errorOutput());
        }
        backendkit::LiveClientOptions options;
        options.user = "player-60";
        options.plugins = {[] { return new LeaderboardPlugin(); }, [] { return new Profiles::ProfilePlugin(); }};
        live = std::make_unique<backendkit::LiveClient>(backend->httpEndpoint(), options);
        live->users->login().get();
        leaderboard = live->client->dependencyResolver().resolve<Leaderboard>();
        profiles = live->client->dependencyResolver().resolve<Profiles::ProfilesApi>();
        echoScene = live->client->connectToPublicScene("game", nullptr, none).get();
        // The replies to decode, each over a scene connection of its own that is gone before the
        // APIs connect theirs.
        for (const int rows : {9, 100}) {
            const LeaderboardQuery query = firstRows(rows);
            leaderboardReplies[rows] = rawReply(serviceType, "leaderboard.query", [&query](obytestream& stream) {
                writeLeaderboardQuery(stream, query);
            });
        }
        const std::vector<std::string> ids = nineIds();
        profilesReply = rawReply("galewind.profiles", "Profile.GetProfiles", [&ids](obytestream& stream) {
            Serializer::serialize(stream, ids, std::map<std::string, std::string>{});
        });
        // The APIs' scenes connected before anything is timed.
        leaderboard->query(firstRows(1)).get();
        profiles->getProfiles(ids, {}, none).get();
    }
    ~Setup()
    {
        echoScene.reset();
        leaderboard.reset();
        profiles.reset();
        live.reset();
        backend.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // The raw reply of a procedure of a service's scene, as the typed call receives it.
    std::vector<uint8_t> rawReply(const std::string& serviceType, const std::string& procedure, const StreamWriter& writer)
    {
        auto scene = live->users->getSceneForService(serviceType, "", none).get();
        auto rpc = scene->dependencyResolver().resolve<RpcService>();
        RpcPacket packet = rpc->observableToPacketTask(rpc->rpcObservable(procedure, writer, {}), procedure, none).get();
        std::vector<uint8_t> bytes;
        packet->stream >> bytes;
        scene->disconnect().get();
        return bytes;
    }

    void echo(std::size_t size)
    {
        const std::vector<char> bytes(size, 'x');
        const msgpack::type::raw_ref argument(bytes.data(), static_cast<uint32_t>(bytes.size()));
        echoScene->dependencyResolver().resolve<RpcService>()->rpc<std::vector<char>>("echo", none, argument).get();
    }

    std::string dir;
    std::unique_ptr<mf2test::TestBackend> backend;
    std::unique_ptr<backendkit::LiveClient> live;
    std::shared_ptr<Leaderboard> leaderboard;
    std::shared_ptr<Profiles::ProfilesApi> profiles;
    std::shared_ptr<Scene> echoScene;
    std::map<int, std::vector<uint8_t>> leaderboardReplies;  // by rows
    std::vector<uint8_t> profilesReply;
};

// Made on first use and ended when the program exits, before the client library's own
// process-wide objects go.
Setup& setup()
{
    static Setup* instance = [] {
        auto* made = new Setup();
        std::atexit([] { delete instance; });
        return made;
    }();
    return *instance;
}

void leaderboardQuery(benchmark::State& state)
{
    const LeaderboardQuery query = firstRows(static_cast<int>(state.range(0)));
    const std::shared_ptr<Leaderboard> leaderboard = setup().leaderboard;
    for (auto _ : state) {
        benchmark::DoNotOptimize(leaderboard->query(query).get());
    }
}

void leaderboardDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& reply = setup().leaderboardReplies.at(static_cast<int>(state.range(0)));
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(readLeaderboardResult(reply.data(), reply.size()));
    }
}

void profilesRead(benchmark::State& state)
{
    const std::vector<std::string> ids = nineIds();
    const std::shared_ptr<Profiles::ProfilesApi> profiles = setup().profiles;
    for (auto _ : state) {
        benchmark::DoNotOptimize(profiles->getProfiles(ids, {}, none).get());
    }
}

void profilesDecode(benchmark::State& state)
{
    const std::vector<uint8_t>& reply = setup().profilesReply;
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(Profiles::readProfilesResult(reply.data(), reply.size()));
    }
}

// An echo whose argument is as large as the reply of the query or read it stands beside.
void echoOfSize(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    setup();
    for (auto _ : state) {
        setup().echo(size);
    }
}

void getServiceCached(benchmark::State& state)
{
    auto api = std::make_shared<ProbeLeaderboard>(setup().live->users);
    const auto noInit = [](std::shared_ptr<Leaderboard>, std::shared_ptr<Leaderboards::details::LeaderboardService>,
                           std::shared_ptr<Scene>) {};
    const auto noCleanup = [](std::shared_ptr<Leaderboard>, std::shared_ptr<Scene>) {};
    api->getService(noInit, noCleanup, none).get();
    for (auto _ : state) {
        benchmark::DoNotOptimize(api->getService(noInit, noCleanup, none));
    }
}

void getServiceFirst(benchmark::State& state)
{
    std::shared_ptr<Scene> scene;
    const auto keepScene = [&scene](std::shared_ptr<Leaderboard>, std::shared_ptr<Leaderboards::details::LeaderboardService>,
                                    std::shared_ptr<Scene> connected) { scene = connected; };
    const auto noCleanup = [](std::shared_ptr<Leaderboard>, std::shared_ptr<Scene>) {};
    for (auto _ : state) {
        auto api = std::make_shared<ProbeLeaderboard>(setup().live->users);
        benchmark::DoNotOptimize(api->getService(keepScene, noCleanup, none).get());
        state.PauseTiming();
        scene->disconnect().get();
        scene.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(leaderboardQuery)->Name("BM_LeaderboardQuery")->Arg(9)->Arg(100)->UseRealTime();
BENCHMARK(leaderboardDecode)->Name("BM_LeaderboardDecode")->Arg(9)->Arg(100);
BENCHMARK(profilesRead)->Name("BM_GetProfiles9")->UseRealTime();
BENCHMARK(profilesDecode)->Name("BM_GetProfiles9Decode");
// The reply sizes of the three above (the decode benchmarks report them as reply_bytes).
BENCHMARK(echoOfSize)->Name("BM_SocialEchoOfReplySize")->Arg(469)->Arg(1254)->Arg(14090)->UseRealTime();
BENCHMARK(getServiceCached)->Name("BM_GetServiceCached");
BENCHMARK(getServiceFirst)->Name("BM_GetServiceThroughLocator")->Iterations(30)->UseRealTime();

}  // namespace
