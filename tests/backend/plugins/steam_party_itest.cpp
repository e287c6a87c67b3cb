// Parties backed by storefront lobbies, end to end: client programs, each its own storefront user
// on one shared folder, signed in with verified tickets against the test backend as it starts by
// default; storefrontctl shows what they share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "../kit/live_party.h"
#include "storefront/storefront.h"
#include "support/test_backend.h"
#include "support/test_support.h"
#include "support/build_paths.h"

namespace steam_party_itest {

using mf2test::BackendEvent;
using mf2test::TestBackend;

struct StorefrontParty : ::testing::Test {
    mf2test::TempDir dir;
    std::string shared = dir.file("shared");

    std::unique_ptr<TestBackend> backend;
    std::unique_ptr<backendkit::BackendLog> log;

    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared};
        args.insert(args.end(), extra.begin(), extra.end());
        backend = std::make_unique<TestBackend>(args);
        ASSERT_TRUE(backend->ready());
        log = std::make_unique<backendkit::BackendLog>(*backend);
    }
    // A client program as storefront user `account` with these friends, signed in.
    std::unique_ptr<TestBackend> player(uint32_t account, const std::string& friends,
                                        std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"--http", backend->httpEndpoint(), "--party-storefront"};
        args.insert(args.end(), extra.begin(), extra.end());
        setenv("MF2_STOREFRONT_SHARED", shared.c_str(), 1);
        setenv("MF2_STOREFRONT_USER", std::to_string(account).c_str(), 1);
        setenv("MF2_STOREFRONT_FRIENDS", friends.c_str(), 1);
        auto program = std::make_unique<TestBackend>(mf2build::testclient_binary, args, "testclient ready", "");
        unsetenv("MF2_STOREFRONT_FRIENDS");
        unsetenv("MF2_STOREFRONT_USER");
        program->command("party-login");
        EXPECT_TRUE(program->waitForEvent("party-login", {}, 15000)) << program->errorOutput();
        return program;
    }
    static std::optional<BackendEvent> ask(TestBackend& program, const std::string& command, const std::string& event)
    {
        program.command(command);
        return program.waitForEvent(event, {}, 15000);
    }
    std::string ctl(const std::vector<std::string>& words)
    {
        std::vector<std::string> args = {"--dir", shared};
        args.insert(args.end(), words.begin(), words.end());
        return mf2test::run_program(mf2test::binary_dir() + "/tools/storefrontctl", args, {}, dir.path()).out;
    }
    // A creates a party and installs it; the backend makes it create the lobby. The lobby's id.
    std::string createParty(TestBackend& a)
    {
        const auto token = ask(a, "party-create lobby-party", "party-token");
        EXPECT_TRUE(token);
        if (!token) return "";
        EXPECT_TRUE(ask(a, "party-install " + (*token)["token"], "party-installed"));
        const auto created = log->find("storefront-lobby", {{"operation", "Steam.CreateLobby"}}, 15000);
        EXPECT_TRUE(created);
        return created ? (*created)["outcome"] : "";
    }
    static std::string userId(uint32_t account) { return std::to_string(sf_user_id_of(account)); }
};

TEST_F(StorefrontParty, ALobbyBacksThePartyAndFriendsSeeItAdvertisedAndJoinIt)
{
    start();
    auto a = player(1001, "1002,1003");
    auto b = player(1002, "");
    const std::string lobby = createParty(*a);
    ASSERT_TRUE(!lobby.empty() && lobby.find_first_not_of("0123456789") == std::string::npos) << lobby;

    // The lobby holds the token and A's backend id; A's party settings name the lobby.
    const std::string lobbies = ctl({"lobbies"});
    EXPECT_NE(lobbies.find("lobby " + lobby + " owner " + userId(1001) + " type 1 limit 8 joinable 1 members 1"),
              std::string::npos)
        << lobbies;
    EXPECT_NE(lobbies.find("galewind.userId=s1"), std::string::npos) << lobbies;
    EXPECT_NE(lobbies.find("data partyDataToken"), std::string::npos) << lobbies;
    ASSERT_TRUE(runtimetest::waitUntil([&] {
        const auto mirror = ask(*a, "party-mirror", "party-mirror");
        return mirror && (*mirror)["server"] == "SteamIDLobby=" + lobby + ";";
    }));

    // B's advertised parties: A's lobby, decoded and with A's backend id, in one decode and one query.
    const auto advertised = ask(*b, "steam-advertised", "steam-advertised");
    ASSERT_TRUE(advertised);
    const std::string parties = (*advertised)["parties"];
    const std::string fields = "party-1|s1|" + userId(1001) + "|" + lobby + "|" + userId(1001) + "|8|1|";
    EXPECT_EQ(parties.substr(0, fields.size()), fields);
    for (const char* key : {"galewind.friendId,", "steam.lobbyData.partyDataToken,", "steam.lobbyMemberLimit,", "steam.lobbyOwner,",
                            "steam.numLobbyMembers,", "steam.steamIDFriend,", "steam.steamIDLobby,"}) {
        EXPECT_NE(parties.find(key), std::string::npos) << key << " in " << parties;
    }
    EXPECT_EQ(std::count(parties.begin(), parties.end(), ';'), 1) << parties;
    EXPECT_EQ(log->count("rpc-called", {{"route", "Steam.DecodePartyDataBearerTokens"}}, 200), 1);
    EXPECT_EQ(log->count("rpc-called", {{"route", "Steam.QueryUserIds"}}), 1);

    // A join request in B's inbox reaches the provider's subscribers and the party's handler,
    // which says yes: B joins the party that the lobby's token names, and the backend makes it
    // join the lobby, which then has two members.
    ASSERT_TRUE(ask(*b, "steam-join-requests", "steam-join-requests"));
    const auto handler = ask(*b, "party-join-handler yes", "party-join-handler-done");
    ASSERT_TRUE(handler);
    EXPECT_EQ((*handler)["outcome"], "ok");
    backendkit::BackendLog bEvents(*b);
    ctl({"join-request", "1002", lobby, "1001"});
    const auto request = bEvents.find("steam-join-request", {}, 15000);
    ASSERT_TRUE(request);
    EXPECT_EQ((*request)["type"], "steamIDLobby");
    EXPECT_EQ((*request)["id"], lobby);
    EXPECT_EQ((*request)["platform"], "steam");
    EXPECT_EQ((*request)["error"], "");
    EXPECT_EQ((*request)["user"], userId(1002));
    const auto decided = bEvents.find("party-join-request", {}, 15000);
    ASSERT_TRUE(decided);
    EXPECT_EQ((*decided)["type"], "steamIDLobby");
    EXPECT_EQ((*decided)["id"], lobby);
    ASSERT_TRUE(bEvents.find("party-joined", {}, 15000));
    EXPECT_EQ(bEvents.count("party-join-request"), 1);
    const auto bMirror = ask(*b, "party-mirror", "party-mirror");
    ASSERT_TRUE(bMirror);
    EXPECT_EQ((*bMirror)["members"], "s1,0;s2,0;");
    EXPECT_TRUE(log->find("locate", {{"client", "2"}, {"type", "galewind.plugins.party"}, {"name", "party-1"}}));
    const auto scene = ask(*b, "steam-scene-id " + lobby, "steam-scene-id");
    ASSERT_TRUE(scene);
    EXPECT_EQ((*scene)["id"], "party-1");
    const auto joined = log->find("storefront-lobby", {{"operation", "Steam.JoinLobby"}}, 15000);
    ASSERT_TRUE(joined);
    EXPECT_EQ((*joined)["outcome"], "ok");
    const auto both = ask(*a, "steam-lobby", "steam-lobby");
    ASSERT_TRUE(both);
    EXPECT_EQ((*both)["members"], userId(1001) + "=s1;" + userId(1002) + "=s2;");
    EXPECT_EQ((*both)["keys"], "partyDataToken;");

    // The invitation dialog is recorded with the lobby.
    const auto shown = ask(*b, "steam-invite-ui", "steam-invite-ui");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["shown"], "1");
    EXPECT_NE(ctl({"dialogs"}).find("dialog user " + userId(1002) + " lobby " + lobby), std::string::npos);

    // Not joinable: only the leader's client closes the lobby, and a third friend is refused.
    backend->command("party-settings party-1 {\"isJoinable\":false}");
    ASSERT_TRUE(runtimetest::waitUntil([&] { return ctl({"lobbies"}).find("joinable 0") != std::string::npos; },
                                       std::chrono::seconds(10)));
    auto c = player(1003, "");
    const auto cJoined = ask(*c, "party-join-scene party-1", "party-join-scene-done");
    ASSERT_TRUE(cJoined);
    EXPECT_EQ((*cJoined)["outcome"], "ok");
    const auto refused = log->find("storefront-lobby", {{"operation", "Steam.JoinLobby"}, {"client", "3"}}, 15000);
    ASSERT_TRUE(refused);
    EXPECT_EQ((*refused)["outcome"], "Enter lobby failed (NotAllowed)");

    // A promotes B: A, the lobby's owner, writes a fresh token; B asks for none.
    const int tokensBefore = log->count("rpc-called", {{"route", "SteamParty.CreatePartyDataBearerToken"}});
    backend->command("party-leader party-1 s2");
    ASSERT_TRUE(log->find("rpc-called", {{"route", "SteamParty.CreatePartyDataBearerToken"}}, 15000,
                          log->size()));
    EXPECT_EQ(log->count("rpc-called", {{"route", "SteamParty.CreatePartyDataBearerToken"}}, 500), tokensBefore + 1);
    EXPECT_EQ(log->count("rpc-called", {{"route", "SteamParty.CreatePartyDataBearerToken"}, {"client", "2"}}), 0);
    const auto notOwner = b->waitForEvent(
        "log", {{"message", "An error occurred while updating platform-specific session members for platform steam"}},
        10000);
    ASSERT_TRUE(notOwner);
    EXPECT_NE((*notOwner)["data"].find("Not lobby owner"), std::string::npos) << (*notOwner)["data"];
    const auto stillDecodes = ask(*b, "steam-scene-id " + lobby, "steam-scene-id");
    ASSERT_TRUE(stillDecodes);
    EXPECT_EQ((*stillDecodes)["id"], "party-1");

    // A leaves with the party's leave: B owns the lobby.
    ASSERT_TRUE(ask(*a, "steam-leave", "steam-left"));
    const auto after = ask(*b, "steam-lobby " + lobby, "steam-lobby");
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["owner"], userId(1002));
    EXPECT_EQ((*after)["members"], userId(1002) + "=s2;");

    // No event of the backend, nor a line the players print, holds a token: the lobby's data is
    // shown by key only.
    for (TestBackend* program : {backend.get(), a.get(), b.get(), c.get()}) {
        for (const std::string& line : program->takeLines()) {
            EXPECT_EQ(line.find("pdt1."), std::string::npos) << line;
        }
    }
}

TEST_F(StorefrontParty, TheServerOperationsComeOnlyFromTheServer)
{
    start({"--no-storefront-lobbies"});
    auto a = player(1001, "1002");
    // The login of client 1 done, its friend list from the empty origin, then from a user.
    backend->command("send-request 1 \"\" Steam.GetFriends 0a");
    const auto friends = log->find("rpc-answer", {{"client", "1"}, {"kind", "next"}}, 15000);
    ASSERT_TRUE(friends);
    // [[id, "friend", 0]]: a one-element array of a three-element array.
    const std::string id = userId(1002);
    const auto hex = [](const std::string& text) { return backendkit::hexOf(text.data(), text.size()); };
    const std::string expected =
        "9193" + hex(std::string(1, static_cast<char>(0xa0 + id.size()))) + hex(id) + "a6" + hex("friend") + "00";
    EXPECT_EQ((*friends)["bytes"], expected);
    for (const char* operation : {"Steam.GetFriends", "Steam.JoinLobby"}) {
        SCOPED_TRACE(operation);
        const std::size_t from = log->size();
        const std::string argument = std::string(operation) == "Steam.GetFriends" ? "0a" : "91cf0110000000000001";
        backend->command(std::string("send-request 1 u2 ") + operation + " " + argument);
        ASSERT_TRUE(log->find("rpc-answer", {{"client", "1"}, {"kind", "error"}}, 15000, from));
        EXPECT_EQ(log->count("rpc-answer", {{"client", "1"}, {"kind", "next"}}, 300), 1);
    }
    EXPECT_EQ(ctl({"lobbies"}).find("lobby "), std::string::npos);

    // A party that no lobby backs has no invitation dialog.
    const auto token = ask(*a, "party-create", "party-token");
    ASSERT_TRUE(token);
    ASSERT_TRUE(ask(*a, "party-install " + (*token)["token"], "party-installed"));
    const auto shown = ask(*a, "steam-invite-ui", "steam-invite-ui");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["shown"], "0");
    EXPECT_EQ(ctl({"dialogs"}).find("dialog "), std::string::npos);
}

}  // namespace steam_party_itest
