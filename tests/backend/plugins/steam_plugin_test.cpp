// The Steam plugin over the storefront stand-in: its settings, the callback pump per dispatcher
// update, the three operations the server sends (from the server only), lobbies, friends and the
// sign-in ticket.
#include <gtest/gtest.h>

#include <filesystem>

#include "../core/runtime_test_helpers.h"
#include "../kit/signin_kit.h"
#include "../kit/steam_kit.h"
#include "foundation/Serializer.h"
#include "plugins/party/PartyApi.h"
#include "plugins/steam/SteamAuthentication.h"
#include "plugins/steam/SteamPartyProvider.h"
#include "plugins/steam/SteamService.h"

namespace {

using namespace backendkit;
using namespace Galewind::Steam;

// A valid lobby id of the stand-in's kind that no lobby has.
constexpr uint64_t unknownLobby = (1ull << 56) | (8ull << 52) | (0x40000ull << 32) | 0xfffffff0ull;

// Counts the entries of the shared folder whose name starts with `lobby.`: `rfind(..., 0)` looks
// at position 0 only, so a match returns 0 and adds 1. A folder not yet there counts as 0, as
// directory_iterator would throw on it.
int lobbyFiles(const std::string& shared)
{
    int n = 0;
    if (!std::filesystem::exists(shared)) {
        return 0;
    }
    for (const auto& e : std::filesystem::directory_iterator(shared)) {
        n += e.path().filename().string().rfind("lobby.", 0) == 0;
    }
    return n;
}

TEST(SteamPlugin, FlagsAreOffOnlyForTheExactTextFalse)
{
    // `auth`, `init` and `pump` are the expected flags. Only lower-case `false` with nothing
    // around it turns one off; `FALSE`, the empty text, `0` and ` false` leave it on.
    // `steam.connectLobby` is kept as the text it was given.
    const struct { const char* what; std::unordered_map<std::string, std::string> parameters; bool auth, init, pump; std::string lobby; } cases[] = {
        {"no keys", {}, true, true, true, ""},
        {"capital letters", {{"steam.steamApi.runCallbacks", "FALSE"}}, true, true, true, ""},
        {"empty value", {{"steam.authentication.enabled", ""}}, true, true, true, ""},
        {"digit 0", {{"steam.steamApi.initialize", "0"}}, true, true, true, ""},
        {"all false", {{"steam.authentication.enabled", "false"}, {"steam.steamApi.initialize", "false"},
                       {"steam.steamApi.runCallbacks", "false"}, {"steam.connectLobby", "123"}}, false, false, false, "123"},
        {"padded", {{"steam.authentication.enabled", " false"}}, true, true, true, ""},
    };
    for (const auto& c : cases) {
        SteamConfiguration configuration(c.parameters);
        EXPECT_EQ(configuration.authenticationEnabled, c.auth) << c.what;
        EXPECT_EQ(configuration.steamApiInitialize, c.init) << c.what;
        EXPECT_EQ(configuration.steamApiRunCallbacks, c.pump) << c.what;
        // Taking returns the text and empties it, so the plain read after it must find nothing.
        // Swapping these two lines would break the case that has `123`.
        EXPECT_EQ(configuration.takeConnectLobby(), c.lobby) << c.what;
        EXPECT_EQ(configuration.connectLobby(), "") << "taken once";
    }
}

TEST(SteamPlugin, TheCallbackPumpRunsOncePerDispatcherUpdate)
{
    const struct { const char* what; std::map<std::string, std::string> parameters; bool pumps; } cases[] = {
        {"defaults", {}, true},
        {"FALSE still pumps", {{"steam.steamApi.runCallbacks", "FALSE"}}, true},
        {"the game pumps", {{"steam.steamApi.runCallbacks", "false"}}, false},
        {"the game starts the storefront", {{"steam.steamApi.initialize", "false"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The braces hold, in order, the storefront user, its friends, the faults to set, whether
        // the start is to fail, and the plugin parameters, as the tests below use them.
        SteamClient f({1001, "", "", false, c.parameters});
        int raised = 0;
        auto subscription = f.steam->onJoinLobbyRequested().subscribe([&](uint64_t) { ++raised; });
        sf_game_lobby_join_requested_t request{unknownLobby, 0};
        for (int frame = 1; frame <= 3; ++frame) {
            // Posting only queues the callback; the update delivers it. One post and one update
            // per round make `raised` equal `frame` (1, 2, 3) when the plugin pumps, and keep it
            // at 0 when the parameter leaves that to the game.
            sf_post_callback(SF_CB_GAME_LOBBY_JOIN_REQUESTED, &request, sizeof request);
            f.update();
            EXPECT_EQ(raised, c.pumps ? frame : 0);
        }
    }
}

TEST(SteamPlugin, AFailedStartIsLoggedOnceAndLeavesTheOperationsUnregistered)
{
    SteamClient f({1001, "", "", true, {}});
    EXPECT_EQ(f.logger->count("SteamAPI_Init failed"), 1);
    sf_game_lobby_join_requested_t request{unknownLobby, 0};
    sf_post_callback(SF_CB_GAME_LOBBY_JOIN_REQUESTED, &request, sizeof request);
    int raised = 0;
    auto subscription = f.steam->onJoinLobbyRequested().subscribe([&](uint64_t) { ++raised; });
    // The request is already posted and a subscriber is waiting, so this update would raise the
    // event if the pump ran.
    f.update();
    EXPECT_EQ(raised, 0);
    auto call = std::make_shared<ServerCall>(packValues(std::string(""), std::string("Steam.GetFriends"), 10));
    // Without a successful start the operation is not registered, so even a call with the server's
    // empty origin ends as not found rather than as a refusal.
    EXPECT_EQ(f.settle(f.users->handleOperation(call)), "operation.notfound");
    EXPECT_EQ(f.steam->getSteamId(), 0u) << "no user interface without a start";
}

// The reply values of one operation from an origin, and its outcome.
struct Served {
    // Empty on success, otherwise the error's text; a cancelled task reads `<cancelled>`.
    std::string outcome;
    std::vector<std::vector<uint8_t>> values;
    std::vector<int32_t> priorities;
};
// Packs origin, operation name and arguments one after another into the bytes of one server call
// and sends that through the client's own dispatch. The reply values are read only after `settle`
// has run the operation to its end.
template <class... A>
Served serve(SteamClient& f, const std::string& origin, const std::string& operation, const A&... arguments)
{
    auto call = std::make_shared<ServerCall>(packValues(origin, operation, arguments...));
    Served s;
    s.outcome = f.settle(f.users->handleOperation(call));
    s.values = call->values();
    s.priorities = call->priorities();
    return s;
}

TEST(SteamOperations, FriendsAreListedInTheirWireForm)
{
    {
        SteamClient f;
        auto none = serve(f, "", "Steam.GetFriends", 10u);
        EXPECT_EQ(none.outcome, "");
        ASSERT_EQ(none.values.size(), 1u);
        EXPECT_EQ(none.values[0], std::vector<uint8_t>{0x90}) << "an empty fixarray";
        EXPECT_EQ(none.priorities, std::vector<int32_t>{2});
    }
    SteamClient f({1001, "1002,1003", "", false, {}});
    auto listed = serve(f, "", "Steam.GetFriends", 10u);
    ASSERT_EQ(listed.values.size(), 1u);
    using Row = std::tuple<std::string, std::string, uint64_t>;
    // A row is a three-element array of the id as decimal text, the word `friend` and 0. Comparing
    // whole packed bytes also fixes the order, which follows the configured friend list.
    EXPECT_EQ(listed.values[0], packValues(std::vector<Row>{{std::to_string(sf_user_id_of(1002)), "friend", 0},
                                                           {std::to_string(sf_user_id_of(1003)), "friend", 0}}));
    // The argument caps the list: 1 keeps just the first of two friends, 0 gives the empty array.
    EXPECT_EQ(serve(f, "", "Steam.GetFriends", 1u).values[0],
              packValues(std::vector<Row>{{std::to_string(sf_user_id_of(1002)), "friend", 0}}));
    EXPECT_EQ(serve(f, "", "Steam.GetFriends", 0u).values[0], std::vector<uint8_t>{0x90});
    EXPECT_NE(serve(f, "", "Steam.GetFriends", std::string("ten")).outcome, "") << "a type error";
}

TEST(SteamOperations, OnlyTheServerMayCreateOrJoinLobbiesOrAskForFriends)
{
    SteamClient owner({1002, "", "", false, {}});
    uint64_t lobby = 0;
    // A real public, joinable lobby with 1 of 4 seats taken, so nothing about the lobby itself
    // stands in the way of the join that the second client is refused.
    ASSERT_EQ(owner.settle(owner.steam->createLobby(SF_LOBBY_PUBLIC, 4, true, {}, pplx::cancellation_token::none())
                               .then([&](uint64_t id) { lobby = id; })), "");
    SteamClient f({1001, "1002", "", false, {}}, owner.shared());
    const int before = lobbyFiles(f.shared());
    // The arguments are well formed, so a refusal can't come from a type error.
    const struct { const char* operation; std::vector<uint8_t> argument; } cases[] = {
        {"Steam.GetFriends", packValues(10u)},
        {"Steam.CreateLobby", packValues(std::make_tuple(1, 8, true))},
        {"Steam.JoinLobby", packValues(std::vector<uint64_t>{lobby})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        f.logger->clear();
        // Origin `u2` stands for a user instead of the server's empty origin. The argument is
        // already packed and is appended as raw bytes; passing it through `serve` would pack it a
        // second time, as a value of its own.
        std::vector<uint8_t> bytes = packValues(std::string("u2"), std::string(c.operation));
        bytes.insert(bytes.end(), c.argument.begin(), c.argument.end());
        auto call = std::make_shared<ServerCall>(bytes);
        const std::string outcome = f.settle(f.users->handleOperation(call));
        EXPECT_NE(outcome.find(c.operation), std::string::npos) << outcome;
        EXPECT_TRUE(call->values().empty());
        bool warned = false;
        for (const auto& line : f.logger->lines()) {
            warned |= line.level == Galewind::LogLevel::Warn && line.data == "origin=u2";
        }
        EXPECT_TRUE(warned);
    }
    EXPECT_EQ(lobbyFiles(f.shared()), before) << "nothing created";
    EXPECT_EQ(f.steam->currentLobbyId(), 0u) << "nothing joined";
    EXPECT_EQ(sf_matchmaking()->get_num_lobby_members(lobby), 1);
}

TEST(SteamOperations, TheServerCreatesAndJoinsLobbies)
{
    SteamClient f({1001, "1002", "", false, {}});
    // The tuple is lobby type, member limit, joinable and initial data; the trailing two may be
    // left out, as the two-element call below does.
    auto created = serve(f, "", "Steam.CreateLobby", std::make_tuple(1, 8, true, std::map<std::string, std::string>{{"mode", "duel"}}));
    ASSERT_EQ(created.outcome, "");
    ASSERT_EQ(created.values.size(), 1u);
    uint64_t lobby = msgpack::unpack(reinterpret_cast<const char*>(created.values[0].data()), created.values[0].size())
                         .get()
                         .as<uint64_t>();
    EXPECT_EQ(f.steam->currentLobbyId(), lobby);
    const sf_matchmaking_t* mm = sf_matchmaking();
    EXPECT_EQ(mm->get_lobby_member_limit(lobby), 8);
    EXPECT_EQ(mm->get_lobby_data_count(lobby), 1);

    // Two elements: not joinable, no data.
    auto bare = serve(f, "", "Steam.CreateLobby", std::make_tuple(2, 4));
    ASSERT_EQ(bare.outcome, "");
    // The reply is not unpacked this time: the newest lobby has become the current one. The
    // assertion that follows makes sure it isn't still the first.
    uint64_t closed = f.steam->currentLobbyId();
    ASSERT_NE(closed, lobby);
    EXPECT_EQ(mm->get_lobby_data_count(closed), 0);
    f.update();  // the follow-up calls have run
    SteamClient other({1002, "1001", "", false, {}}, f.shared());
    EXPECT_EQ(other.settle(other.steam->joinLobby(closed, pplx::cancellation_token::none())),
              "Enter lobby failed (NotAllowed)");
    // The server makes the other player join the first lobby, twice: the second finds it a member.
    for (int round = 0; round < 2; ++round) {
        auto joined = serve(other, "", "Steam.JoinLobby", std::vector<uint64_t>{lobby});
        EXPECT_EQ(joined.outcome, "");
        EXPECT_TRUE(joined.values.empty());
        EXPECT_EQ(other.steam->currentLobbyId(), lobby);
        EXPECT_EQ(sf_matchmaking()->get_num_lobby_members(lobby), 2);
    }
    EXPECT_EQ(other.logger->count("Join lobby"), 2) << "the refused one and the first round";
    // An empty array names no lobby: a type error before anything changes.
    auto empty = serve(other, "", "Steam.JoinLobby", std::vector<uint64_t>{});
    EXPECT_NE(empty.outcome, "");
    EXPECT_EQ(other.steam->currentLobbyId(), lobby);
}

TEST(SteamLobbies, CreationJoiningAndDataFollowTheirLimits)
{
    SteamClient f;
    auto none = pplx::cancellation_token::none();
    for (int32_t members : {0, 251, -1}) {
        EXPECT_EQ(f.settle(f.steam->createLobby(SF_LOBBY_PUBLIC, members, true, {}, none)), "maxMembers must be between 1 and 250");
    }
    uint64_t lobby = 0;
    // Both lobbies stay open. `lobby` ends up as the one for 250 members, and the rest of the test
    // works on it.
    for (int32_t members : {1, 250}) {
        EXPECT_EQ(f.settle(f.steam->createLobby(SF_LOBBY_PUBLIC, members, true, {}, none).then([&](uint64_t id) { lobby = id; })), "");
    }
    // A second creation gives the first one up.
    auto first = f.steam->createLobby(SF_LOBBY_PUBLIC, 4, true, {}, none);
    // Started before the first is settled; with the first already complete there would be nothing
    // to give up.
    auto second = f.steam->createLobby(SF_LOBBY_PUBLIC, 4, true, {}, none);
    EXPECT_EQ(f.settle(first), "<cancelled>");
    EXPECT_EQ(f.settle(second), "");

    // Longest key and value that are accepted. One character more, 256 or 8193, must fail.
    const std::string key255(255, 'k'), value8192(8192, 'v');
    EXPECT_EQ(f.settle(f.steam->setLobbyData(lobby, key255, value8192, none)), "");
    EXPECT_EQ(f.settle(f.steam->setLobbyData(lobby, key255 + "k", "v", none)), "Steam.SetLobbyData failed: key size too long.");
    EXPECT_EQ(f.settle(f.steam->setLobbyData(lobby, "k", value8192 + "v", none)), "Steam.SetLobbyData failed: value size too long.");
    EXPECT_EQ(f.settle(f.steam->setLobbyMemberData(lobby, key255 + "k", "v", none)), "Steam.SetLobbyData failed: key size too long.");
    Lobby read;
    EXPECT_EQ(f.settle(f.steam->requestLobbyData(lobby, none).then([&](Lobby l) { read = l; })), "");
    EXPECT_EQ(read.data.size(), 1u);
    EXPECT_EQ(read.data[key255], value8192) << "the longest pair reads back whole";
    EXPECT_EQ(read.owner, f.steam->getSteamId());
    EXPECT_EQ(read.numMembers, 1);

    // Two requests of one lobby share its answer.
    auto a = f.steam->requestLobbyData(lobby, none);
    // Asked while the first request is still open, so neither may hang or cancel the other, unlike
    // two creations.
    auto b = f.steam->requestLobbyData(lobby, none);
    EXPECT_EQ(f.settle(a), "");
    EXPECT_EQ(f.settle(b), "");
    EXPECT_EQ(f.settle(f.steam->isLobbyOwner(lobby, none).then([](bool owner) { EXPECT_TRUE(owner); })), "");
    // `unknownLobby` has the form of a valid id, so it isn't refused for its form; it fails on the
    // data request, which the membership question relies on.
    EXPECT_EQ(f.settle(f.steam->isLobbyMember(unknownLobby, none)), "Steam request lobby data failed (success == false)");
    EXPECT_EQ(f.settle(f.steam->joinLobby(unknownLobby, none)), "Enter lobby failed (DoesntExist)");

    // The token is cancelled before the calls start. They must end as cancelled without acting:
    // the list further down still counts this lobby, and the later leave still succeeds.
    pplx::cancellation_token_source cancelled;
    cancelled.cancel();
    EXPECT_EQ(f.settle(f.steam->leaveLobby(lobby, cancelled.get_token())), "<cancelled>");
    EXPECT_EQ(f.settle(f.steam->setLobbyJoinable(lobby, false, cancelled.get_token())), "<cancelled>");
    EXPECT_EQ(f.settle(f.steam->requestLobbyData(lobby, cancelled.get_token())), "<cancelled>");
    // A fault stays in force until it is set back to 0, so each one is cleared right after its
    // call; otherwise later calls of the same kind would fail too.
    sf_test_fault(SF_FAULT_SET_JOINABLE_REFUSED, 1);
    EXPECT_EQ(f.settle(f.steam->setLobbyJoinable(lobby, false, none)), "Steam::SetLobbyJoinable Api call failed");
    sf_test_fault(SF_FAULT_SET_JOINABLE_REFUSED, 0);
    sf_test_fault(SF_FAULT_CREATE_RESULT, SF_RESULT_LIMIT_EXCEEDED);
    EXPECT_EQ(f.settle(f.steam->createLobby(SF_LOBBY_PUBLIC, 4, true, {}, none)), "Create lobby failed (LimitExceeded)");
    sf_test_fault(SF_FAULT_CREATE_RESULT, 0);
    sf_test_fault(SF_FAULT_LIST_IO_FAILURE, 1);
    EXPECT_EQ(f.settle(f.steam->requestLobbyList({}, none)), "Steam request lobby list failed");
    sf_test_fault(SF_FAULT_LIST_IO_FAILURE, 0);
    std::vector<Lobby> found;
    EXPECT_EQ(f.settle(f.steam->requestLobbyList({}, none).then([&](std::vector<Lobby> l) { found = l; })), "");
    // The 1- and 250-member lobbies and the second of the two 4-member ones make 3. The creation
    // given up and the one refused with LimitExceeded add none.
    EXPECT_EQ(found.size(), 3u) << "the three public lobbies";
    // The only member leaves, and with it the lobby goes: the same request that succeeded above
    // now fails as it does for an id that no lobby has.
    EXPECT_EQ(f.settle(f.steam->leaveLobby(lobby, none)), "");
    EXPECT_EQ(f.settle(f.steam->requestLobbyData(lobby, none)), "Steam request lobby data failed (success == false)");
}

// The storefront's provider among the client's party platform providers.
std::shared_ptr<Galewind::Party::Platform::IPlatformSupportProvider> steamProvider(SteamClient& f)
{
    // More than one platform may register a provider, so the platform name picks the one wanted.
    // The returned pointer keeps that provider alive after the resolved list is gone; null means
    // none matched.
    for (auto& provider :
         f.client->dependencyResolver().resolveAll<Galewind::Party::Platform::IPlatformSupportProvider>()) {
        if (provider->getPlatformName() == "steam") {
            return provider;
        }
    }
    return nullptr;
}

// True if one line has both texts exactly; message and data from two different lines do not count.
// It looks at everything logged since the last clear.
bool logged(SteamClient& f, const std::string& message, const std::string& data)
{
    for (const auto& line : f.logger->lines()) {
        if (line.message == message && line.data == data) {
            return true;
        }
    }
    return false;
}

TEST(SteamPartyProvider, ResolvesEveryTimeAndRefusesWhatIsNotALobbyOfAParty)
{
    SteamClient f;
    auto provider = steamProvider(f);
    ASSERT_TRUE(provider);
    EXPECT_NE(provider, steamProvider(f)) << "a new provider at each resolve";
    const auto none = pplx::cancellation_token::none();
    EXPECT_EQ(f.settle(provider->getPartySceneId({"galewind.sceneId", "1", "steam"}, none)), "Unknown PartyId type");
    // Bad ids throw from the call itself, not through the task, hence no `settle`. `lobby` has no
    // digits; twenty nines exceed the largest 64-bit value, 18446744073709551615.
    EXPECT_THROW(provider->getPartySceneId({"steamIDLobby", "lobby", "steam"}, none), std::invalid_argument);
    EXPECT_THROW(provider->getPartySceneId({"steamIDLobby", "99999999999999999999", "steam"}, none), std::out_of_range);
    // A lobby without a token names no party scene.
    uint64_t lobby = 0;
    ASSERT_EQ(f.settle(f.steam->createLobby(SF_LOBBY_FRIENDS_ONLY, 4, true, {}, none).then([&](uint64_t id) { lobby = id; })), "");
    // A start value other than the empty text tells an empty answer from a continuation that never
    // ran.
    std::string scene = "unset";
    EXPECT_EQ(f.settle(provider->getPartySceneId({"steamIDLobby", std::to_string(lobby), "steam"}, none).then(
                  [&](std::string id) { scene = id; })),
              "");
    EXPECT_EQ(scene, "");
    // No backing lobby: leaving, a member update and the invitation dialog touch nothing.
    EXPECT_EQ(f.settle(provider->leaveSessionForParty("")), "");
    Galewind::Party::MembersUpdate update;
    update.updatedMembers.push_back({Galewind::Party::PartyUserDto{}, Galewind::Party::PartyMemberUpdateFlags::BecameLeader});
    EXPECT_EQ(f.settle(provider->updateSessionMembers(update)), "");
    auto party = f.client->dependencyResolver().resolve<Galewind::Party::PartyApi>();
    EXPECT_FALSE(provider->showPlatformInvitationUI(party));
    EXPECT_TRUE(logged(f, "Not in a party", ""));
    // The settings are the leader's affair: out of a party the check throws.
    Galewind::Party::PartySettings settings;
    settings.serverData["SteamIDLobby"] = std::to_string(lobby);
    EXPECT_THROW(provider->updateSessionSettings(settings), std::runtime_error);
    // Advertised parties need the storefront scene of a backend even for no friend at all.
    EXPECT_NE(f.settle(provider->getAdvertisedParties(none)), "");
}

TEST(SteamPartyProvider, JoinRequestsWithoutATokenAndTheStartUpLobbyReachTheFirstSubscriberOnce)
{
    using Request = Galewind::Party::Platform::PlatformInvitationRequestContext;
    // Lobby 0 counts as no start-up lobby at all: it raises no request, not even an invalid one.
    const struct {
        const char* what;
        std::string connectLobby;
        int first;  // requests the first subscriber receives
    } cases[] = {
        {"a start-up lobby", std::to_string(unknownLobby), 1},
        {"lobby 0", "0", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SteamClient f({1001, "", "", false, {{"steam.connectLobby", c.connectLobby}}});
        std::vector<Request> first, second;
        // Each subscription resolves its own provider, so what keeps the second one from getting
        // the start-up lobby must be state that the providers share.
        auto a = steamProvider(f)->subscribeOnJoinPartyRequestedByPlatform([&](const Request& r) { first.push_back(r); });
        auto b = steamProvider(f)->subscribeOnJoinPartyRequestedByPlatform([&](const Request& r) { second.push_back(r); });
        // Pumped until the request ends (or, for no request, a while).
        runtimetest::waitUntil(
            [&] {
                // The lobby's data arrives through the callback pump, so the wait must itself run
                // updates. With no request expected the condition stays false and the whole 300 ms
                // pass, giving a stray one time to show up.
                f.update();
                return !first.empty();
            },
            std::chrono::milliseconds(c.first ? 5000 : 300));
        ASSERT_EQ(static_cast<int>(first.size()), c.first);
        EXPECT_TRUE(second.empty());
        if (c.first) {
            // The unknown lobby has no token: the party hears of an invalid invitation.
            EXPECT_EQ(first[0].error, "party.invalidInvitation");
            EXPECT_TRUE(logged(f, "Game invitation ignored", "Steam request lobby data failed (success == false)"));
        }
    }
    // A start-up lobby that is not a number fails the first subscription, once.
    SteamClient f({1001, "", "", false, {{"steam.connectLobby", "lobby"}}});
    // The start-up text is used up even though reading it as a number throws, so the next
    // subscription finds none and succeeds.
    EXPECT_THROW(steamProvider(f)->subscribeOnJoinPartyRequestedByPlatform([](const Request&) {}), std::invalid_argument);
    EXPECT_NO_THROW(steamProvider(f)->subscribeOnJoinPartyRequestedByPlatform([](const Request&) {}));

    // A join request for a lobby without a token.
    uint64_t lobby = 0;
    const auto none = pplx::cancellation_token::none();
    ASSERT_EQ(f.settle(f.steam->createLobby(SF_LOBBY_FRIENDS_ONLY, 4, true, {}, none).then([&](uint64_t id) { lobby = id; })), "");
    std::vector<Request> seen;
    auto subscription = steamProvider(f)->subscribeOnJoinPartyRequestedByPlatform([&](const Request& r) { seen.push_back(r); });
    // Calling the event raises it directly, with no posted callback; the updates below are still
    // needed for the data request behind it.
    f.steam->onJoinLobbyRequested()(lobby);
    ASSERT_TRUE(runtimetest::waitUntil([&] {
        f.update();
        return !seen.empty();
    }));
    EXPECT_EQ(seen[0].error, "party.invalidInvitation");
    EXPECT_TRUE(logged(f, "Game invitation ignored", "partyDataToken not found in Steam lobby metadata"));
    // With a token: the lobby's party id of the storefront's kind, and this storefront user.
    ASSERT_EQ(f.settle(f.steam->setLobbyData(lobby, "partyDataToken", "t", none)), "");
    // Without this the wait would end at once on the earlier request, before the one for the lobby
    // with a token.
    seen.clear();
    f.steam->onJoinLobbyRequested()(lobby);
    ASSERT_TRUE(runtimetest::waitUntil([&] {
        f.update();
        return !seen.empty();
    }));
    EXPECT_EQ(seen[0].error, "");
    EXPECT_EQ(seen[0].partyId.type, "steamIDLobby");
    EXPECT_EQ(seen[0].partyId.id, std::to_string(lobby));
    EXPECT_EQ(seen[0].partyId.platform, "steam");
    auto user = std::dynamic_pointer_cast<SteamPlatformUserId>(seen[0].platformUserId);
    ASSERT_TRUE(user);
    EXPECT_EQ(user->steamId, f.steam->getSteamId());
}

TEST(SteamLobbies, ResultTextsAndIdValidity)
{
    // Result codes with their texts. A code without a text of its own, such as 4, gives `Unknow`;
    // that spelling is what the function returns.
    const std::pair<int32_t, const char*> created[] = {{1, "OK"}, {2, "Fail"}, {3, "NoConnection"}, {15, "AccessDenied"},
                                                       {16, "Timeout"}, {25, "LimitExceeded"}, {4, "Unknow"}};
    for (const auto& [code, text] : created) EXPECT_EQ(SteamImpl::lobbyCreatedResultText(code), text);
    // The known codes have gaps: 0, 12 and 13 fall to `Unknow`, although 11 and 15 on either side
    // have names.
    const std::pair<uint32_t, const char*> entered[] = {{1, "Success"}, {4, "Full"}, {11, "YouBlockedMember"},
                                                        {12, "Unknow"}, {13, "Unknow"}, {15, "RatelimitExceeded"}, {0, "Unknow"}};
    for (const auto& [code, text] : entered) EXPECT_EQ(SteamImpl::lobbyEnterResponseText(code), text);
    // From the top, an id holds universe (bits 56 and up), type (4 bits from 52), instance (from
    // 32) and account (low 32 bits). Type 1 with instance 0 is invalid, while type 7 needs
    // instance 0; type 11 and universe 5 are refused even with an account set.
    const std::pair<uint64_t, bool> ids[] = {
        {sf_user_id_of(7), true}, {unknownLobby, true}, {0, false}, {sf_user_id_of(0), false},
        {(1ull << 56) | (1ull << 52) | 7, false},                  // individual, instance 0
        {(1ull << 56) | (7ull << 52) | 5, true},                   // clan, instance 0
        {(1ull << 56) | (7ull << 52) | (1ull << 32) | 5, false},   // clan, instance 1
        {(1ull << 56) | (3ull << 52), false},                      // game server without account
        {(5ull << 56) | (1ull << 52) | (1ull << 32) | 7, false},   // universe 5
        {(1ull << 56) | (11ull << 52) | 7, false},                 // type 11
    };
    for (const auto& [id, valid] : ids) EXPECT_EQ(isValidSteamId(id), valid) << id;
}

TEST(SteamSignIn, TheTicketIsWrittenAsUpperCaseHexadecimalThatTheVerifierKnows)
{
    // Two digits for each byte, leading zero kept: 0a, ff, 00 becomes six characters.
    EXPECT_EQ(SteamAuthenticationEventHandler::ticketText(std::vector<uint8_t>{0x0a, 0xff, 0x00}.data(), 3), "0AFF00");
    SteamClient f;
    auto hook = std::make_shared<SteamAuthenticationEventHandler>(
        std::make_shared<SteamConfiguration>(std::unordered_map<std::string, std::string>{}));
    hook->bindCallback();
    Galewind::Users::CredentialsContext login{std::make_shared<Galewind::Users::AuthParameters>()};
    ASSERT_EQ(f.settle(hook->retrieveCredentials(login)), "");
    EXPECT_EQ(login.authParameters->type, "steam");
    EXPECT_EQ(login.authParameters->parameters["provider"], "steam");
    const std::string ticket = login.authParameters->parameters["ticket"];
    ASSERT_EQ(ticket.size(), 2u * SF_TICKET_BYTES);
    EXPECT_EQ(ticket.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    std::vector<uint8_t> bytes;
    // Turns each pair of digits back into a byte, `0A` to 10. The size check above guarantees an
    // even length, so no pair is cut.
    for (size_t i = 0; i < ticket.size(); i += 2) bytes.push_back(uint8_t(std::stoi(ticket.substr(i, 2), nullptr, 16)));
    uint64_t user = 0;
    // The verifier works on the shared folder and the raw bytes; it hands back the user the ticket
    // was issued to, which must be this client's.
    ASSERT_TRUE(sf_ticket_verify(f.shared().c_str(), bytes.data(), uint32_t(bytes.size()), &user, nullptr));
    EXPECT_EQ(user, f.steam->getSteamId());

    // A renewal writes no provider type; a newer request cancels an older one still waiting.
    Galewind::Users::CredentialsRenewalContext renewal{"steam", std::make_shared<Galewind::Users::RenewCredentialsParameters>(), nullptr};
    auto older = hook->retrieveCredentials(login);
    // A renewal takes the place of a waiting login request too, though the two come through
    // different methods.
    auto newer = hook->renewCredentials(renewal);
    EXPECT_EQ(f.settle(older), "<cancelled>");
    EXPECT_EQ(f.settle(newer), "");
    EXPECT_EQ(renewal.response->parameters["provider"], "steam");
    EXPECT_EQ(renewal.response->parameters["ticket"].size(), 2u * SF_TICKET_BYTES);
    EXPECT_NE(renewal.response->parameters["ticket"], ticket);
}

TEST(SteamSignIn, EachTicketFailureReachesTheLogin)
{
    // A failure shows in one of two ways: `thrown` is the text of an exception from the call
    // itself, `outcome` that of the task's error. The one not expected is empty.
    const struct { const char* faults; std::string thrown, outcome; } cases[] = {
        {"ticket-result=2", "", "Steam GetAuthSessionTicket failed : EResult = 2"},
        {"ticket-zero-response", "", "Steam GetAuthSessionTicket failed : Invalid user authentication ticket"},
        {"ticket-no-handle", "Steam : invalid user authentication ticket", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        SteamClient f({1001, "", c.faults, false, {}});
        auto hook = std::make_shared<SteamAuthenticationEventHandler>(
            std::make_shared<SteamConfiguration>(std::unordered_map<std::string, std::string>{}));
        hook->bindCallback();
        Galewind::Users::CredentialsContext login{std::make_shared<Galewind::Users::AuthParameters>()};
        try {
            // If the call returns where it should have thrown, the check of `thrown` fails, as
            // that text isn't empty. If it throws where the task should have failed, the catch
            // compares against an empty text and fails too.
            auto task = hook->retrieveCredentials(login);
            EXPECT_EQ(c.thrown, "");
            EXPECT_EQ(f.settle(task), c.outcome);
        } catch (const std::exception& e) {
            EXPECT_EQ(e.what(), c.thrown);
        }
        // The type is written only once a ticket has been obtained; after a failure of either kind
        // it is still empty.
        EXPECT_EQ(login.authParameters->type, "");
    }
    // Off: nothing asked, nothing written, even with the storefront stopped.
    sf_shutdown();
    // The storefront is stopped by now. A disabled hook returns a finished task without asking it;
    // the enabled one below throws in the same state.
    auto off = std::make_shared<SteamAuthenticationEventHandler>(std::make_shared<SteamConfiguration>(
        std::unordered_map<std::string, std::string>{{"steam.authentication.enabled", "false"}}));
    Galewind::Users::CredentialsContext login{std::make_shared<Galewind::Users::AuthParameters>()};
    EXPECT_TRUE(off->retrieveCredentials(login).is_done());
    EXPECT_EQ(login.authParameters->type, "");
    auto on = std::make_shared<SteamAuthenticationEventHandler>(
        std::make_shared<SteamConfiguration>(std::unordered_map<std::string, std::string>{}));
    // EXPECT_THROW looks only at the type, so the inner catch compares the text and throws on.
    // Without that `throw` the macro would see no exception.
    EXPECT_THROW(
        {
            try {
                on->retrieveCredentials(login);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Steam is not running");
                throw;
            }
        },
        std::runtime_error);
}

}  // namespace

namespace {

// The answers of the storefront scene as the backend may send them, and the friend list's headers.
TEST(SteamRecords, AnswersReadByTheirRulesAndFailWithTheTypeError)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> p(buffer);
    // {"a": [id, text, 7], nil: [nil], "b": [bin], "a": ["later"]}
    p.pack_map(4);
    // The map is packed by hand because a std::map can't hold the key `a` twice, nor a nil key
    // beside text keys.
    p.pack("a"), p.pack_array(3), p.pack("scene-1"), p.pack("text"), p.pack(7);
    p.pack_nil(), p.pack_array(1), p.pack_nil();
    p.pack("b"), p.pack_array(2), p.pack_bin(2), p.pack_bin_body("s2", 2), p.pack("t");
    p.pack("a"), p.pack_array(1), p.pack("later");
    auto decoded = readDecodedTokens(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
    // Four entries make three results: the second `a` goes into the first, and the nil key reads
    // as the empty text.
    ASSERT_EQ(decoded.size(), 3u);
    EXPECT_EQ(decoded["a"].partyId, "later") << "a later entry's elements overwrite";
    // The later array had one element, so it replaced the id only; text and number are still those
    // of the first entry.
    EXPECT_EQ(decoded["a"].advertisedText, "text");
    EXPECT_EQ(decoded["a"].extraNumber, 7u);
    EXPECT_EQ(decoded[""].partyId, "");
    EXPECT_EQ(decoded["b"].partyId, "s2");
    EXPECT_EQ(decoded["b"].extraNumber, 0u) << "a two-element array";

    // Each body breaks one rule. The last is cut short: 0x81 opens a map of one pair and 0xa1 a
    // one-byte key, whose byte is missing.
    const struct { const char* what; std::vector<uint8_t> bytes; } badDecodes[] = {
        {"not a map", packValues(std::vector<int>{1})},
        {"integer key", packValues(std::map<int, std::vector<std::string>>{{1, {"p"}}})},
        {"element not an array", packValues(std::map<std::string, std::string>{{"a", "p"}})},
        {"negative number", packValues(std::map<std::string, std::tuple<std::string, std::string, int>>{{"a", {"p", "t", -1}}})},
        {"integer id", packValues(std::map<std::string, std::vector<int>>{{"a", {5}}})},
        {"empty", {}},
        {"cut", {0x81, 0xa1}},
    };
    for (const auto& c : badDecodes) {
        // Accepts an exception of any type, so this fixes that such input fails, not how.
        EXPECT_ANY_THROW(readDecodedTokens(c.bytes.data(), c.bytes.size())) << c.what;
    }
    const std::vector<uint8_t> answer = packValues(std::map<uint64_t, std::string>{{5, "u5"}, {6, "u6"}});
    auto ids = readUserIds(answer.data(), answer.size());
    EXPECT_EQ(ids, (std::unordered_map<uint64_t, std::string>{{5, "u5"}, {6, "u6"}}));
    const struct { const char* what; std::vector<uint8_t> bytes; } badIds[] = {
        {"text key", packValues(std::map<std::string, std::string>{{"5", "u5"}})},
        {"number value", packValues(std::map<uint64_t, int>{{5, 1}})},
        {"array", packValues(std::vector<uint64_t>{5})},
    };
    for (const auto& c : badIds) {
        EXPECT_ANY_THROW(readUserIds(c.bytes.data(), c.bytes.size())) << c.what;
    }

    // Array headers take their shortest forms: fixarray up to 15, array 16 above.
    for (const auto& [count, header] : std::vector<std::pair<size_t, uint8_t>>{{0, 0x90}, {15, 0x9f}, {16, 0xdc}}) {
        Galewind::obytestream out;
        writeFriendList(out, std::vector<SteamFriend>(count, SteamFriend{"76561197960265729", "friend", 0}));
        // A fixarray header is 0x90 plus the count, so 15 gives 0x9f. 16 does not fit its four
        // bits and moves to 0xdc, with the count in the bytes after it.
        EXPECT_EQ(out.startPtr()[0], header) << count;
    }
    Galewind::obytestream one;
    writeFriendList(one, {SteamFriend{"7", "friend", 0}});
    // Array of one, array of three, then `7` behind its length header 0xa1, `friend` behind 0xa6
    // (six bytes), and 0 as the single byte 0x00.
    const std::vector<uint8_t> expected = {0x91, 0x93, 0xa1, '7', 0xa6, 'f', 'r', 'i', 'e', 'n', 'd', 0x00};
    EXPECT_EQ(std::vector<uint8_t>(one.startPtr(), one.startPtr() + one.currentPosition()), expected);
}

}  // namespace
