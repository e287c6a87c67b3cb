// The storefront plugin beside what it stands on, each pair in one run (the lobby pair first: the
// stand-in is one per process, and the sign-in world starts it again on a folder of its own): a storefront-ticket
// sign-in against a sign-in with the test provider (both through the whole client against the test
// backend, the link already open), and the lobby read of `requestLobbyData` (4 members, 20 data
// pairs, through the storefront stand-in and one callback pump) against a plain read of that
// lobby's file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "../../tests/backend/kit/live_signin.h"
#include "../../tests/backend/kit/steam_kit.h"
#include "plugins/steam/SteamPlugin.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;

// Polls the condition every 50 microseconds for up to ten seconds and returns false once that time
// has passed. The condition is tested before the first sleep, so one that already holds costs no
// delay. Otherwise the wait can end about one sleep late, which counts when the caller is being
// timed.
bool until(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// The test client of SignInWorld is built without options, so what separates the two sign-ins on
// the client side is set here.
backendkit::LiveClientOptions steamOptions()
{
    backendkit::LiveClientOptions options;
    options.authPlugin = false;
    options.configure = [](Configuration& configuration) {
        configuration.addPlugin(new GameFinder::GameFinderPlugin());
        configuration.addPlugin(new Party::PartyPlugin());
        configuration.addPlugin(new Steam::SteamPlugin());
    };
    return options;
}

// A lobby of four members with twenty data pairs, read as user 1001.
struct LobbyWorld {
    LobbyWorld()
    {
        {
            backendkit::SteamClient owner({1001, "", "", false, {}}, dir.file("shared"));
            const auto none = pplx::cancellation_token::none();
            // The continuation stores the new id in lobby, which is 0 until then, so this has to
            // settle before the loop below uses the id.
            owner.settle(owner.steam->createLobby(SF_LOBBY_PUBLIC, 8, true, {}, none).then([this](uint64_t id) { lobby = id; }));
            // Writes key0 to key19, each value forty equal letters, from a for key0 to t for
            // key19.
            for (int i = 0; i < 20; ++i) {
                owner.settle(owner.steam->setLobbyData(lobby, "key" + std::to_string(i), std::string(40, char('a' + i)), none));
            }
        }
        for (uint32_t account : {1002u, 1003u, 1004u}) {
            backendkit::SteamClient member({account, "", "", false, {}}, dir.file("shared"));
            member.settle(member.steam->joinLobby(lobby, pplx::cancellation_token::none()));
        }
        reader = std::make_unique<backendkit::SteamClient>(backendkit::SteamSetup{1001, "", "", false, {}}, dir.file("shared"));
        file = dir.file("shared") + "/lobby." + std::to_string(lobby);
    }
    // Declared first and so destroyed last, after the reader that was opened on it.
    mf2test::TempDir dir;
    uint64_t lobby = 0;
    std::unique_ptr<backendkit::SteamClient> reader;
    std::string file;
};

// Built on first use, before the calling benchmark enters its timed loop, and shared by both lobby
// benchmarks, so the plain read opens the file of the same lobby.
LobbyWorld& lobbyWorld()
{
    static LobbyWorld world;
    return world;
}

void BM_RequestLobbyData(benchmark::State& state)
{
    LobbyWorld& w = lobbyWorld();
    for (auto _ : state) {
        Steam::Lobby lobby;
        auto read = w.reader->steam->requestLobbyData(w.lobby, pplx::cancellation_token::none());
        // Pumps without sleeping, because a pause between updates would swamp a time reported in
        // microseconds.
        while (!read.is_done()) {
            w.reader->update();
        }
        try {
            lobby = read.get();
        } catch (const std::exception&) {
            state.SkipWithError("the read failed");
            break;
        }
        if (lobby.members.size() != 4 || lobby.data.size() != 20) {
            state.SkipWithError("not the lobby");
        }
        benchmark::DoNotOptimize(lobby);
    }
}
BENCHMARK(BM_RequestLobbyData)->Unit(benchmark::kMicrosecond);

void BM_PlainLobbyFileRead(benchmark::State& state)
{
    LobbyWorld& w = lobbyWorld();
    char buffer[1 << 16];
    for (auto _ : state) {
        int fd = ::open(w.file.c_str(), O_RDONLY);
        // A failed open gives -1 here, so it meets the same check below as a failed read or an
        // empty file.
        ssize_t n = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
        if (fd >= 0) ::close(fd);
        if (n <= 0) {
            state.SkipWithError("no file");
        }
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_PlainLobbyFileRead)->Unit(benchmark::kMicrosecond);


struct SignInWorld {
    // Members are initialised in the order they are declared: the folder and environment come
    // first, then the backend that is given the folder, then the clients that need its endpoint.
    // The body signs each client in and out once, which keeps opening the link out of the timed
    // rounds.
    SignInWorld()
        : shared(prepare(dir.file("shared"))),
          backend({"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared}),
          test(backend.httpEndpoint()),
          steam(backend.httpEndpoint(), steamOptions())
    {
        for (backendkit::LiveClient* live : {&test, &steam}) {
            live->users->login().wait();
            live->users->logout().wait();
            until([&] { return live->users->currentState().state == Users::GameConnectionState::Disconnected; });
        }
    }
    static std::string prepare(const std::string& folder)
    {
        sf_shutdown();  // the stand-in starts again on this world's folder
        setenv("MF2_STOREFRONT_SHARED", folder.c_str(), 1);
        setenv("MF2_STOREFRONT_USER", "1001", 1);
        return folder;
    }
    mf2test::TempDir dir;
    std::string shared;
    mf2test::TestBackend backend;
    backendkit::LiveClient test;
    backendkit::LiveClient steam;
};

SignInWorld& signInWorld()
{
    static SignInWorld world;
    return world;
}

void steamRounds(benchmark::internal::Benchmark* b)
{
    // With one iteration per repetition, each of the twenty samples is a single sign-in. Wall time
    // is used because this thread's CPU time would miss the time spent waiting for the backend.
    b->Iterations(1)->Repetitions(20)->ReportAggregatesOnly(true)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void loginRound(backendkit::LiveClient& live, benchmark::State& state)
{
    for (auto _ : state) {
        pplx::task<void> login = live.users->login();
        if (!until([&] { return login.is_done(); })) {
            state.SkipWithError("no answer");
        }
        // The task is already done after a successful poll, so this adds no waiting; it rethrows
        // the error of a login that failed.
        login.wait();
        state.PauseTiming();
        // Signing out is not timed, and the poll for Disconnected lets the next login start from
        // the same state as this one.
        live.users->logout().wait();
        until([&] { return live.users->currentState().state == Users::GameConnectionState::Disconnected; });
        state.ResumeTiming();
    }
}

void BM_SignInWithTestProvider(benchmark::State& state) { loginRound(signInWorld().test, state); }
BENCHMARK(BM_SignInWithTestProvider)->Apply(steamRounds);

void BM_SignInWithStorefrontTicket(benchmark::State& state) { loginRound(signInWorld().steam, state); }
BENCHMARK(BM_SignInWithStorefrontTicket)->Apply(steamRounds);

}  // namespace
