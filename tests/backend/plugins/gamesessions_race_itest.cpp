// The game-session connection in this process, against the test backend: a client gone before the
// connection starts, and the accessors read from another thread while connections start, are
// cancelled and are left (run under tsan too).
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../kit/live_signin.h"
#include "plugins/gamesessions/GameSession.h"
#include "plugins/gamesessions/GameSessionsPlugin.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using backendkit::failureOf;
using backendkit::LiveClient;
using Galewind::GameSessions::GameSession;
using mf2test::TestBackend;

struct Live {
    Live()
    {
        std::ofstream(folder.file("users.json")) << R"([{"id":"alice","name":"Alice"}])";
        backend = std::make_unique<TestBackend>(backendkit::backendArgs({"--users", folder.file("users.json")}));
        if (!backend->ready()) {
            return;
        }
        backendkit::LiveClientOptions options;
        options.plugins = {[] { return new Galewind::GameSessions::GameSessionsPlugin(); }};
        player = std::make_unique<LiveClient>(backend->httpEndpoint(), options);
        session = player->client->dependencyResolver().resolve<GameSession>();
        signedIn = failureOf(player->users->login()).empty();
    }
    std::string token(const std::string& scene)
    {
        backend->command("gs-token " + scene + " alice");
        const auto issued = backend->waitForEvent("gs-token", {{"scene", scene}});
        return issued ? (*issued)["token"] : "";
    }

    mf2test::TempDir folder;
    std::unique_ptr<TestBackend> backend;
    std::unique_ptr<LiveClient> player;
    std::shared_ptr<GameSession> session;
    bool signedIn = false;
};

TEST(GameSessionInProcess, AConnectionOfAClientThatIsGoneFailsNamingIt)
{
    Live live;
    ASSERT_TRUE(live.signedIn);
    const std::string token = live.token("gamesession-gone");
    live.player.reset();
    EXPECT_EQ(failureOf(live.session->connectToGameSession(token, "", false)), "object_deleted: IClient");
    EXPECT_FALSE(live.session->isHost());
    EXPECT_EQ(live.session->scene(), nullptr);
}

// 1,000 rounds of the three accessors race connections that succeed, that are cancelled at once,
// that fail on a scene already set up, and leaves.
TEST(GameSessionInProcess, AccessorReadsRaceConnectionsCancellationsAndLeaves)
{
    Live live;
    ASSERT_TRUE(live.signedIn);
    std::vector<std::string> tokens;
    for (int i = 0; i < 6; ++i) {
        tokens.push_back(live.token("gamesession-race" + std::to_string(i)));
    }
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, hosts{0};
    std::thread reader([&] {
        while (!done || reads < 1000) {
            const auto scene = live.session->scene();
            const auto peer = live.session->hostPeer();
            hosts += live.session->isHost() ? 1 : 0;
            EXPECT_EQ(peer, nullptr);  // the host has no host peer
            (void)scene;
            ++reads;
        }
    });
    std::vector<std::string> outcomes;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        pplx::cancellation_token_source source;
        auto connecting = live.session->connectToGameSession(tokens[i], "", false, source.get_token());
        if (i % 2 == 1) {
            source.cancel();
        }
        outcomes.push_back(failureOf(connecting));
        // Once more on the same scene: after a success it fails at once (its role was given); after
        // a cancellation the scene was left, and it may connect afresh.
        const std::string again = failureOf(live.session->connectToGameSession(tokens[i], "", false));
        outcomes.push_back(again.empty() && i % 2 == 0 ? "again ok" : again == "still running" ? again : "");
        if (i % 3 == 2) {
            outcomes.push_back(failureOf(live.session->disconnectFromGameSession()));
        }
    }
    done = true;
    reader.join();
    EXPECT_GE(reads.load(), 1000);
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(outcomes[i], "still running");
        EXPECT_NE(outcomes[i], "again ok");
    }
    EXPECT_EQ(outcomes[0], "");  // the first connection hosts
    EXPECT_EQ(failureOf(live.session->disconnectFromGameSession()), "");
    EXPECT_FALSE(live.session->isHost());
}

}  // namespace
