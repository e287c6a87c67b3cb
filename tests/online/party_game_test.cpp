// The party's way to its game and back against a stand-in party service, as sequences of steps with
// the party and match states, the match-state transitions and the hooks called in each: leaving
// after a match, the found game, the party tick, and the flows of a running party game session.
// Continuations run on the layer's dispatcher, which the test pumps on its own thread.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "online/app.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "online_kit.h"
#include "party_standin.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Route.h"

namespace Galewind::GameSessions {
// A forward declaration is enough because the tests hold no more than a shared_ptr to it with a
// null pointer.
class GameSession;
}

namespace {

using onlinekit::LogCapture;
using onlinekit::PartyStandIn;
using namespace onlinekit;
using Galewind::GameFinder::GameFoundEvent;
using Packer = msgpack::packer<msgpack::sbuffer>;

// The hooks the flows call, by their number in the hook table.
std::vector<int> hooks_called;
// Answers the installed hooks give. The hooks read them at call time, so a step may change them
// for the steps after it; SetUp puts them back to these values.
bool local_is_player = true;
bool count_two = false;
bool count_three = false;

// Each hook that matters to a flow records its number when called, so the vector shows both which
// hooks ran and in what order. The party-code hook records nothing and so never appears in an
// expected list.
void install_hooks()
{
    sm_hooks.sm_hook_party_code = [](const char*) {};
    sm_hooks.sm_hook_party_exited = [] { hooks_called.push_back(7); };
    sm_hooks.sm_hook_party_failed = [] { hooks_called.push_back(8); };
    sm_hooks.sm_hook_party_left = [] { hooks_called.push_back(10); };
    // The asking hooks record themselves before they answer, so a question put twice in one frame
    // shows as two entries, as in {23, 23}.
    sm_hooks.sm_hook_is_count_three = [] {
        hooks_called.push_back(22);
        return count_three;
    };
    sm_hooks.sm_hook_is_count_two = [] {
        hooks_called.push_back(23);
        return count_two;
    };
    sm_hooks.sm_hook_local_is_player = [] {
        hooks_called.push_back(24);
        return local_is_player;
    };
    sm_hooks.sm_hook_notice_two = [] { hooks_called.push_back(26); };
    sm_hooks.sm_hook_notice_eight = [] { hooks_called.push_back(27); };
    sm_hooks.sm_hook_party_task_done = [] { hooks_called.push_back(28); };
    sm_hooks.sm_hook_party_leaving = [] { hooks_called.push_back(31); };
}

// The match-state transitions logged since the last clear, "old>new" each.
std::vector<std::string> match_transitions()
{
    std::vector<std::string> out;
    for (const std::string& line : LogCapture::lines()) {
        int from = 0, to = 0;
        // Both numbers must parse for a line to count; other log lines are passed over. "sm_22 (3,
        // 6)" becomes "3>6".
        if (std::sscanf(line.c_str(), "sm_22 (%d, %d)", &from, &to) == 2)
            out.push_back(std::to_string(from) + ">" + std::to_string(to));
    }
    return out;
}

class PartyGame : public testing::Test {
public:
    LogCapture log;
    std::shared_ptr<PartyStandIn> api = std::make_shared<PartyStandIn>();
    std::shared_ptr<sm_app_t> app = std::make_shared<sm_app_t>();
    std::shared_ptr<sm_party_t> party = std::make_shared<sm_party_t>();
    std::shared_ptr<sm_session_t> session = std::make_shared<sm_session_t>();
    // The flows only ask whether the game-session service exists; a session join finds it empty
    // and is refused with code 27.
    std::shared_ptr<int> service_holder = std::make_shared<int>(0);
    // The aliasing constructor shares ownership with service_holder but stores a null pointer. A
    // weak_ptr taken from it is not expired while the holder lives, yet get() returns null and a
    // plain bool test is false.
    std::shared_ptr<Galewind::GameSessions::GameSession> service{service_holder, nullptr};
    // Owns the bytes packed by found(). The packet's stream is handed a bare pointer and a length,
    // so the buffers are kept here until the next SetUp rather than dying with that function.
    std::vector<std::shared_ptr<msgpack::sbuffer>> buffers;

    // Fresh records and a fresh stand-in (a table's rows each start from here).
    void SetUp() override
    {
        // The records are made anew although the members have initialisers, because table tests
        // call TearDown and SetUp by hand for each row and no state may pass from one row to the
        // next.
        api = std::make_shared<PartyStandIn>();
        app = std::make_shared<sm_app_t>();
        party = std::make_shared<sm_party_t>();
        session = std::make_shared<sm_session_t>();
        buffers.clear();
        hooks_called.clear();
        local_is_player = true;
        count_two = count_three = false;
        install_hooks();
        app->party_api = api;
        app->game_session = service;
        app->dispatcher = std::make_shared<Galewind::MainThreadActionDispatcher>();
        Galewind::ContainerBuilder builder;
        builder.registerInstance<Galewind::ILogger>(std::make_shared<Galewind::NullLogger>());
        app->dispatcher->start(builder.build());
        // The same id heads the list in two_players and appears as "me" in the member changes,
        // which is how the local player is recognised in both.
        api->local.userId = "me";
        sm_party_start(party, app);
        // Tests compare this id after a leave and after a removal: "1001" must outlive both.
        party->pending_id = {"1001", "steamIDLobby", "steam"};
    }
    void TearDown() override
    {
        // The global layer holds shared pointers to the records in tests that set it; clearing it
        // keeps the next test or row from reaching old ones.
        sm_layer = {};
        // Stopping is a task that this thread has to help along by updating the dispatcher. The
        // loop is bounded at 100 rounds so that a stop which does not end cannot hang the test
        // run.
        const auto stopped = app->dispatcher->stop();
        for (int i = 0; i < 100 && !stopped.is_done(); ++i) app->dispatcher->update(std::chrono::milliseconds(5));
    }

    // Runs the dispatcher's work until `done` holds and a few more rounds (continuations of tasks
    // that ended on the task library's threads reach it a moment later), or 2 s have passed.
    void pump(const std::function<bool()>& done = [] { return true; })
    {
        // A liveness bound for a loaded machine: a done() that holds ends the pump far sooner.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Counts the rounds in which done() held after the update, ten in total; a round where it
        // does not hold adds nothing but does not reset the count. With the default done() the
        // pump therefore runs ten rounds, at least 20 ms of sleeping.
        int quiet = 0;
        while (quiet < 10 && std::chrono::steady_clock::now() < deadline) {
            app->dispatcher->update(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (done()) ++quiet;
        }
    }
    // Turns a task into a string a table can compare: empty for success, the exception's text for
    // a failure.
    std::string outcome(const pplx::task<void>& task)
    {
        pump([&task] { return task.is_done(); });
        // Must come before get(), which would block this thread on an unfinished task, and this is
        // the thread that has to run the dispatcher's continuations.
        if (!task.is_done()) return "not ended";
        try {
            task.get();
            return "";
        } catch (const std::exception& failure) {
            return failure.what();
        }
    }
    // A party of the kind, created and joined, its local member in the party.
    void create(int32_t kind)
    {
        api->enters_party = true;
        // A failed ASSERT returns from this helper alone; the calling test goes on.
        ASSERT_EQ(outcome(sm_party_create_worker(party, session, kind, 1, 2, 0, app)), "");
        api->joined();
        pump();
        ASSERT_EQ(party->party_req.value.state, 4);
        // Hooks and log lines from the creation are dropped, so a test starts with nothing but its
        // own.
        hooks_called.clear();
        LogCapture::clear();
    }
    // Delivers the changes in one update, as a single event, then lets the work it starts run out.
    void members(const std::vector<change_t>& changes)
    {
        api->members_updated(members_update(changes));
        pump();
    }
    // The found game's update after its token: the bytes that `list` packs.
    GameFoundEvent found(const std::function<void(Packer&)>& list)
    {
        auto buffer = std::make_shared<msgpack::sbuffer>();
        Packer packer(*buffer);
        list(packer);
        buffers.push_back(buffer);
        GameFoundEvent event;
        event.gameFinder = "mf2-quick";
        event.connectionToken = "found-token";
        event.packet = std::make_shared<Galewind::ScenePacket>();
        event.packet->stream.reset(reinterpret_cast<const uint8_t*>(buffer->data()),
                                   static_cast<std::streamsize>(buffer->size()));
        return event;
    }
    // Packs [["me", "me-name"], ["bob", "bob-name"]]. The local player comes first, so a list that
    // is read gives local slot 0 and puts bob in players[1].
    static void two_players(Packer& packer)
    {
        packer.pack_array(2);
        for (const char* user : {"me", "bob"}) {
            packer.pack_array(2);
            packer.pack(std::string(user));
            packer.pack(std::string(user) + "-name");
        }
    }

    // One action and what must hold once its work has run out. The states are those left standing;
    // transitions and hooks are those of this step alone.
    struct step_t {
        const char* what;
        std::function<std::string(PartyGame&)> run;  // the task's outcome, "" for an event
        std::string outcome;
        int32_t party_state, match_state;
        // Not each change of state is logged: a leave from 3 is expected as "3>6" with a final
        // state of 0, and a first readiness as "0>3" although the state before it was 1.
        std::vector<std::string> transitions;
        std::vector<int> hooks;
    };
    // Steps run in order on the same party, so each starts from the state the one before left. A
    // failed check does not stop the sequence, and the trace names the step it belongs to.
    void play(const std::vector<step_t>& steps)
    {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            // Cleared before each step, so a LogCapture::count made after play() sees the last
            // step's lines only.
            LogCapture::clear();
            hooks_called.clear();
            EXPECT_EQ(step.run(*this), step.outcome);
            // Work that goes on after the task has ended, or that an event or frame merely
            // started, is still counted to this step.
            pump();
            EXPECT_EQ(party->party_req.value.state, step.party_state);
            EXPECT_EQ(party->match_req.value.state, step.match_state);
            EXPECT_EQ(match_transitions(), step.transitions);
            EXPECT_EQ(hooks_called, step.hooks);
        }
    }
    static std::string ready(PartyGame& t) { return t.outcome(sm_party_ready_worker(t.party, t.app)); }
    static std::string leave(PartyGame& t) { return t.outcome(sm_party_leave_worker(t.party, t.app)); }
    // A frame has no task to wait for, so its outcome is empty; whatever it starts is finished by
    // the pump in play().
    static std::string frame(PartyGame& t)
    {
        sm_event_list_run(t.app->events, 0.016f, t.app);
        return "";
    }
    // Wraps an action without a task as a step. The callable is copied into the returned function,
    // so a temporary lambda may be passed.
    static std::function<std::string(PartyGame&)> event(std::function<void(PartyGame&)> raise)
    {
        return [raise](PartyGame& t) {
            raise(t);
            return std::string();
        };
    }
};

// Hook 31 marks the leave of the match, 7 and 10 the exit from the party. A party that was never
// ready has no match to leave, so its row expects no hook 31, no transition and no status sent.
TEST_F(PartyGame, LeavingAfterAMatchExitsThePartyUnlessAKindFourPartyStays)
{
    const struct {
        const char* what;
        int32_t kind;
        bool made_ready;
        uint8_t lobby;  // 1: the lobby's leave
        int32_t party_state;
        std::vector<int> hooks;
        std::vector<int32_t> statuses;
    } rows[] = {
            {"a kind-4 party stays", 4, true, 0, 4, {31}, {1, 0}},
            {"the lobby's leave exits a kind-4 party", 4, true, 1, 0, {31, 7, 10}, {1, 0}},
            {"a kind-2 party is exited", 2, true, 0, 0, {31, 7, 10}, {1, 0}},
            {"a party never made ready: the leave is refused, the exit follows", 2, false, 0, 0, {7, 10}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        // The leave calls below take no records as arguments and find them through the global
        // layer, which the worker-based tests do not fill.
        sm_layer.app = app;
        sm_layer.party = party;
        sm_layer.session = session;
        create(row.kind);
        if (row.made_ready) {
            ASSERT_EQ(ready(*this), "");
        }
        LogCapture::clear();
        hooks_called.clear();
        if (row.lobby) sm_party_leave_lobby();
        else sm_party_leave(0);
        // The leave and the exit after it run on the pool: wait for their end, not for a quiet spell.
        pump([&] {
            return !party->leave_req.active() && !party->match_req.active() &&
                   party->party_req.value.state == row.party_state && hooks_called.size() >= row.hooks.size();
        });
        EXPECT_EQ(party->party_req.value.state, row.party_state);
        EXPECT_EQ(party->match_req.value.state, 0);
        EXPECT_FALSE(party->match_req.active());
        EXPECT_FALSE(party->leave_req.active());
        EXPECT_EQ(hooks_called, row.hooks);
        EXPECT_EQ(api->statuses, row.statuses);
        EXPECT_EQ(match_transitions(), row.made_ready ? std::vector<std::string>{"3>6"} : std::vector<std::string>{});
        EXPECT_EQ(party->pending_id.id, "1001");
        EXPECT_EQ(party->party_req.active(), row.party_state == 4);
    }
}

// Hook 24 answers no here, so the found game goes 3>5 and straight on to 5>6 without a join. Hooks
// 7 and 10 stay out because the party itself is kept.
TEST_F(PartyGame, AGameFoundWhileTheLocalPlayerOnlyWatchesLeavesTheGameAndKeepsTheParty)
{
    create(2);
    local_is_player = false;
    play({
            {"ready", ready, "", 4, 3, {"0>3"}, {}},
            {"a game found", event([](PartyGame& t) { t.api->game_found(t.found(two_players)); }), "", 4, 0,
             {"3>5", "5>6"}, {24, 31}},
            {"a later game found is not heard", event([](PartyGame& t) { t.api->game_found(t.found(two_players)); }),
             "", 4, 0, {}, {}},
    });
    EXPECT_EQ(api->statuses, (std::vector<int32_t>{1, 0}));
    // The player list is read into the session before the local player is asked about, so it is
    // filled even though the game is left.
    EXPECT_EQ(session->players[0].profile.user_id, "me");
    EXPECT_EQ(session->players[1].profile.user_id, "bob");
    EXPECT_EQ(session->local_slot, 0);
}

TEST_F(PartyGame, AFoundGameThatCannotBeJoinedLeavesItThenThePartyUnlessAKindFourPartyStays)
{
    // Two ways to spoil the list: a bare number in place of the outer array, and a proper outer
    // array whose entry holds a number where the user's strings belong.
    const auto wrong_type = [](Packer& packer) { packer.pack(7); };
    const auto entry_of_wrong_type = [](Packer& packer) {
        packer.pack_array(1);
        packer.pack_array(1);
        packer.pack(12);
    };
    const struct {
        const char* what;
        int32_t kind;
        std::function<void(Packer&)> list;
        // Whether the flow got past the list. Then hook 24 is asked, bob is stored and the refused
        // join logs sm_27; with an unreadable list none of these happens.
        bool list_read;
        int32_t party_state;
        std::vector<int> hooks;
    } rows[] = {
            {"a list that is not an array", 2, wrong_type, false, 0, {31, 7, 10}},
            {"an entry of the wrong type", 2, entry_of_wrong_type, false, 0, {31, 7, 10}},
            {"a list that is not an array, kind 4", 4, wrong_type, false, 4, {31}},
            {"a join the session service refuses", 2, two_players, true, 0, {24, 31, 7, 10}},
            {"a join the session service refuses, kind 4", 4, two_players, true, 4, {24, 31}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        create(row.kind);
        members({{ARRIVE, "me"}, {ARRIVE, "bob"}});
        ASSERT_EQ(ready(*this), "");
        LogCapture::clear();
        hooks_called.clear();
        api->game_found(found(row.list));
        // The leave and the exit end on the task library's threads: wait for their last hook.
        pump([&] { return hooks_called.size() >= row.hooks.size(); });
        EXPECT_EQ(party->party_req.value.state, row.party_state);
        EXPECT_EQ(party->match_req.value.state, 0);
        EXPECT_EQ(match_transitions(), (std::vector<std::string>{"3>5", "5>6"}));
        EXPECT_EQ(hooks_called, row.hooks);
        EXPECT_EQ(api->statuses, (std::vector<int32_t>{1, 0}));
        EXPECT_EQ(LogCapture::count("sm_27") > 0, row.list_read);
        EXPECT_EQ(session->players[1].profile.user_id, row.list_read ? "bob" : "");
    }
}

TEST_F(PartyGame, AFailedReadinessHearsNoLaterGameFound)
{
    create(2);
    api->status.failure = "party.settingsOutdated";
    play({
            {"ready fails", ready, "sm_17", 4, 2, {"0>3", "3>2"}, {}},
            {"a game found is not heard", event([](PartyGame& t) { t.api->game_found(t.found(two_players)); }), "",
             4, 2, {}, {}},
    });
    EXPECT_EQ(api->statuses, std::vector<int32_t>{1});
}

TEST_F(PartyGame, TheFlowsOfARunningGameSession)
{
    create(2);
    play({
            {"a place while the party has no game session",
             [](PartyGame& t) { return t.outcome(sm_party_game_worker(t.party, t.app)); }, "sm_132", 4, 1, {}, {26}},
            {"a leave after a game with no game session joined",
             [](PartyGame& t) { return t.outcome(sm_party_leave_after_game_worker(t.party, t.app)); }, "sm_04", 4,
             1, {}, {}},
    });
    EXPECT_EQ(LogCapture::count("sm_132"), 0);
    // From here the party has a game session, so the worker gets as far as the reservation. A
    // refused one ends at 0 with no "5>6" and no hook 31: there is nothing yet to leave.
    api->in_game_session = true;
    api->reservation_failure = "party.notInGameSession";
    play({{"a reservation the server refuses",
           [](PartyGame& t) { return t.outcome(sm_party_game_worker(t.party, t.app)); }, "sm_133", 4, 0, {"0>5"},
           {26}}});
    EXPECT_FALSE(party->match_req.active());
    EXPECT_EQ(LogCapture::count("sm_133"), 1);
    api->reservation_failure.reset();
    play({{"a reservation whose session join fails",
           [](PartyGame& t) { return t.outcome(sm_party_game_worker(t.party, t.app)); }, "sm_27", 4, 0,
           {"0>5", "5>6"}, {26, 31}}});
    // One refused and one granted; the first place request ended before asking for any. Only the
    // granted one, whose join then failed, sent a status, the single 0.
    EXPECT_EQ(api->reservations, 2);
    EXPECT_EQ(api->statuses, std::vector<int32_t>{0});

    // The leave after the game ends with hook 28 even when marking the member not ready fails.
    ASSERT_EQ(ready(*this), "");
    // Marks a session as joined without a join, which this fixture refuses; without it the leave
    // ends with sm_04 as in the earlier step.
    session->session_req.begin();
    // Set after ready(), which needs a status update that succeeds. The failure then hits the
    // leave's update, which is logged as sm_18 and not passed on to the caller.
    api->status.failure = "party.settingsOutdated";
    play({{"a leave after the game whose status update fails",
           [](PartyGame& t) { return t.outcome(sm_party_leave_after_game_worker(t.party, t.app)); }, "", 4, 0,
           {"3>6"}, {31, 28}}});
    EXPECT_GE(LogCapture::count("sm_18"), 1);
    EXPECT_FALSE(party->leave_req.active());
}

using PartyTick = PartyGame;

// The member event alone changes neither state; the frame after it sees that bob is gone and does
// both leaves in one chain, the game first.
TEST_F(PartyTick, AKindThreeLobbyLeftByItsOtherMemberLeavesItsGameAndThePartyOnTheNextFrame)
{
    create(3);
    play({
            {"both arrive", event([](PartyGame& t) { t.members({{ARRIVE, "me"}, {ARRIVE, "bob"}}); }), "", 4, 1, {},
             {}},
            {"ready", ready, "", 4, 3, {"0>3"}, {}},
            {"a frame fetches their profiles", frame, "", 4, 3, {}, {}},
            {"bob leaves", event([](PartyGame& t) { t.members({{LEAVE, "bob"}}); }), "", 4, 3, {}, {}},
            {"the next frame leaves the game, then the party", frame, "", 0, 0, {"3>6"}, {31, 7, 10}},
    });
}

// Readiness hangs on a fetch, not on the member count: after the leave both members are still
// there, yet a frame does nothing until carol's arrival gives it a new profile to fetch.
TEST_F(PartyTick, AKindThreeLobbyIsMadeReadyOnlyBehindAProfileFetch)
{
    create(3);
    play({
            {"both arrive", event([](PartyGame& t) { t.members({{ARRIVE, "me"}, {ARRIVE, "bob"}}); }), "", 4, 1, {},
             {}},
            {"a frame fetches their profiles, then readies", frame, "", 4, 3, {"0>3"}, {}},
            {"a leave", leave, "", 4, 0, {"3>6"}, {31}},
            {"a frame without a fetch does nothing", frame, "", 4, 0, {}, {}},
            {"carol arrives", event([](PartyGame& t) { t.members({{ARRIVE, "carol"}}); }), "", 4, 0, {}, {}},
            {"her fetch readies again", frame, "", 4, 3, {"0>3"}, {}},
    });
    EXPECT_EQ(api->statuses, (std::vector<int32_t>{1, 0, 1}));
}

// The hook lists show the order within a frame. A ready party is checked first: a local record not
// yet ready leaves at once, otherwise 23 is asked, then 22 if 23 says no. After that 23 is asked
// again to decide on readying. With both counts false this gives 23, 22, 31, 23.
TEST_F(PartyTick, AKindFourLobbyFollowsTheCountHooksAndTheLocalReadiness)
{
    create(4);
    play({
            {"both arrive", event([](PartyGame& t) { t.members({{ARRIVE, "me"}, {ARRIVE, "bob"}}); }), "", 4, 1, {},
             {}},
            {"not two players yet: only the fetch", frame, "", 4, 1, {}, {23}},
            {"two players: ready", event([](PartyGame&) { count_two = true; }), "", 4, 1, {}, {}},
            {"the frame readies", frame, "", 4, 3, {"0>3"}, {23}},
            {"the local record not ready yet: left, then ready again", frame, "", 4, 3, {"3>6", "0>3"}, {31, 23}},
            {"the status arrives", event([](PartyGame& t) { t.members({{STATUS, "me", 1}}); }), "", 4, 3, {}, {}},
            {"ready and counted: nothing", frame, "", 4, 3, {}, {23, 23}},
            {"neither count any more",
             event([](PartyGame&) {
                 count_two = false;
                 count_three = false;
             }),
             "", 4, 3, {}, {}},
            {"the frame leaves", frame, "", 4, 0, {"3>6"}, {23, 22, 31, 23}},
    });
    EXPECT_EQ(api->statuses, (std::vector<int32_t>{1, 0, 1, 0}));
}

// The removal event just sets state 7; members, mode and the request are cleared by the frame
// after it. Hook 10 comes without 7 here, and the fail code 9 remains readable after the cleanup.
TEST_F(PartyTick, ARemovalIsCleanedUpOnTheNextFrame)
{
    create(4);
    members({{ARRIVE, "me"}, {ARRIVE, "bob"}});
    play({
            {"removed", event([](PartyGame& t) { t.api->left(MemberDisconnectionReason::Kicked); }), "", 7, 1, {}, {}},
            {"the next frame cleans up", frame, "", 1, 0, {}, {31, 10}},
            {"later frames do nothing", frame, "", 1, 0, {}, {}},
    });
    EXPECT_EQ(party->party_req.value.fail_code, 9);
    EXPECT_FALSE(party->party_req.active());
    EXPECT_TRUE(party->members.empty());
    EXPECT_EQ(party->local_member, -1);
    EXPECT_EQ(party->mode, 0);
    EXPECT_EQ(party->pending_id.id, "1001");
}

TEST_F(PartyTick, WhileAChainRunsLaterFramesWait)
{
    create(3);
    members({{ARRIVE, "me"}, {ARRIVE, "bob"}});
    // Holds the status update open, so the chain started by the next frame, fetch and then
    // readiness, cannot end.
    api->status.held = true;
    frame(*this);
    pump();
    ASSERT_TRUE(party->tick_req.active());
    members({{ARRIVE, "carol"}});
    // Each frame is pumped so that a second chain, if one were started, would have time to take
    // carol's id from the pending list.
    for (int i = 0; i < 5; ++i) {
        frame(*this);
        pump();
    }
    EXPECT_EQ(party->pending_profile_ids, std::vector<std::string>{"carol"});
    // Lets the held update finish and the chain end; carol's profile is then fetched by the next
    // frame, not by the chain that was running.
    api->status.complete();
    pump();
    EXPECT_FALSE(party->tick_req.active());
    frame(*this);
    pump();
    EXPECT_TRUE(party->pending_profile_ids.empty());
}

}  // namespace
