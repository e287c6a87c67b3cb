// Readiness, group matchmaking's events and the party exit against a stand-in party service, as
// sequences of steps with the party and match states and the hooks called after each.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/app.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "online_kit.h"
#include "party_standin.h"

namespace Galewind::GameSessions {
class GameSession;
}

namespace {

using onlinekit::LogCapture;
using onlinekit::PartyStandIn;
using namespace Galewind::Party;

// Hook names in the order they fired. The list sits at file scope because the hooks are set as
// lambdas that capture nothing, and it keeps growing across the steps of a test.
std::vector<std::string> ready_calls;

std::string ready_outcome(const pplx::task<void>& task)
{
    try {
        task.get();
        return "";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

class PartyReadiness : public testing::Test {
public:
    LogCapture log;
    std::shared_ptr<PartyStandIn> api = std::make_shared<PartyStandIn>();
    std::shared_ptr<sm_app_t> app = std::make_shared<sm_app_t>();
    std::shared_ptr<sm_party_t> party = std::make_shared<sm_party_t>();
    std::shared_ptr<sm_session_t> session = std::make_shared<sm_session_t>();
    // The ready step only asks whether the game-session service exists.
    std::shared_ptr<int> service_holder = std::make_shared<int>(0);
    // The aliasing constructor shares service_holder's count but stores a null pointer, so
    // use_count() is above zero while get() is null. A check of ownership finds the service, but
    // nothing may dereference it.
    std::shared_ptr<Galewind::GameSessions::GameSession> service{service_holder, nullptr};

    // Also called by hand between table rows, so it has to put back what a row took away: both
    // services in the app, the membership flag and the party record.
    void SetUp() override
    {
        ready_calls.clear();
        api->in_party = false;
        api->statuses.clear();
        sm_hooks.sm_hook_party_exited = [] { ready_calls.push_back("exited"); };
        sm_hooks.sm_hook_party_left = [] { ready_calls.push_back("left"); };
        sm_hooks.sm_hook_party_failed = [] { ready_calls.push_back("failed"); };
        sm_hooks.sm_hook_party_code = [](const char*) {};
        app->party_api = api;
        app->game_session = service;
        sm_party_reset(*party, true);
        party->pending_id = {"1001", "steamIDLobby", "steam"};
        EXPECT_EQ(ready_outcome(sm_party_create_worker(party, session, 2, 0, 2, 0, app)), "");
        api->joined();
        api->in_party = true;
        // Drops whatever the create and the join called, so the expected lists start from empty.
        ready_calls.clear();
    }

    // The states, the fail code and the calls are what holds after the step, not what the step
    // changed: calls lists the hooks since SetUp.
    struct step_t {
        const char* what;
        std::function<std::string(PartyReadiness&)> run;  // the task's outcome, "" for an event
        std::string outcome;
        int32_t party_state, match_state, match_fail;
        std::vector<std::string> calls;
    };
    void play(const std::vector<step_t>& steps)
    {
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            EXPECT_EQ(step.run(*this), step.outcome);
            EXPECT_EQ(party->party_req.value.state, step.party_state);
            EXPECT_EQ(party->match_req.value.state, step.match_state);
            EXPECT_EQ(party->match_req.value.fail_code, step.match_fail);
            EXPECT_EQ(ready_calls, step.calls);
        }
    }
    static std::string ready(PartyReadiness& t) { return ready_outcome(sm_party_ready_worker(t.party, t.app)); }
    static std::string exit(PartyReadiness& t) { return ready_outcome(sm_party_exit_worker(t.party, t.app)); }
    // The status is captured by value because the returned function runs later, inside play.
    static std::function<std::string(PartyReadiness&)> status(PartyGameFinderStatus s)
    {
        return [s](PartyReadiness& t) { t.api->finder_status(s); return std::string(); };
    }
    static std::string finder_failed(PartyReadiness& t)
    {
        t.api->finder_failure(PartyGameFinderFailure{"no game"});
        return "";
    }
};

TEST_F(PartyReadiness, MatchmakingMovesTheMatchStateUntilItFails)
{
    // The match state goes 3 on ready, 4 while searching and 0 when the search stops, yet the
    // request still listens: the next search brings it back to 4. That is also why the second
    // ready is refused with the state at 0. After the finder's failure (state 2, code 2) a status
    // changes nothing, and the exit is accepted.
    play({
        {"ready", ready, "", 4, 3, 0, {}},
        {"searching", status(PartyGameFinderStatus::PartySearching), "", 4, 4, 0, {}},
        {"not searching", status(PartyGameFinderStatus::PartyNotSearching), "", 4, 0, 0, {}},
        {"a second ready is refused", ready, "sm_05", 4, 0, 0, {}},
        {"searching again", status(PartyGameFinderStatus::PartySearching), "", 4, 4, 0, {}},
        {"the finder fails", finder_failed, "", 4, 2, 2, {}},
        {"later events are not heard", status(PartyGameFinderStatus::PartySearching), "", 4, 2, 2, {}},
        {"an exit after the failure", exit, "", 0, 0, 0, {"exited", "left"}},
    });
    EXPECT_EQ(LogCapture::count("sm_17"), 1);
    EXPECT_EQ(LogCapture::count("sm_50"), 1);
}

TEST_F(PartyReadiness, AFailedReadinessEndsTheMatchmakingSubscriptions)
{
    api->status.failure = "party.settingsOutdated";
    play({
        {"ready fails", ready, "sm_17", 4, 2, 2, {}},
        {"a later status is not heard", status(PartyGameFinderStatus::PartySearching), "", 4, 2, 2, {}},
    });
    EXPECT_EQ(api->statuses, std::vector<int32_t>{1});
    EXPECT_FALSE(party->match_req.active());
    EXPECT_TRUE(party->match_req.cancel_handlers.empty());
}

TEST_F(PartyReadiness, TheReadyStepRefusesInItsOrder)
{
    const struct {
        const char* what;
        std::function<void(PartyReadiness&)> arrange;
        std::string failure;
    } rows[] = {
        {"session record gone", [](PartyReadiness& t) { t.party->session.reset(); }, "sm_58"},
        {"no party request", [](PartyReadiness& t) { t.party->party_req.clear(); }, "sm_04"},
        {"not in a party", [](PartyReadiness& t) { t.api->in_party = false; }, "sm_13"},
        {"no game-session service", [](PartyReadiness& t) { t.app->game_session.reset(); }, "sm_27"},
        {"no party service", [](PartyReadiness& t) { t.app->party_api.reset(); }, "sm_28"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row breaks one condition of a party that is otherwise ready, so the state is
        // rebuilt first; otherwise the membership flag cleared by the third row would still be
        // false in the fourth.
        SetUp();
        row.arrange(*this);
        EXPECT_EQ(ready(*this), row.failure);
        EXPECT_FALSE(party->match_req.active());
        // No recorded status means the refusal came before the party service was asked for
        // anything.
        EXPECT_TRUE(api->statuses.empty());
    }
}

TEST_F(PartyReadiness, TheExitResetsTheRecordWhateverThePartyServiceAnswers)
{
    EXPECT_EQ(ready(*this), "");
    play({{"an exit while the match request is active", exit, "sm_05", 4, 3, 0, {}}});
    // The exit was refused because of the active match request, so that request is ended by hand
    // before the next try.
    party->match_req.reset();

    // While the exit waits, the party's own left event is not heard.
    api->leave.held = true;
    // The leave is held before this call, so the task stays open and the waiting state 5 can be
    // looked at. Calling get() on it before complete() would block the test.
    const auto exiting = sm_party_exit_worker(party, app);
    EXPECT_EQ(party->party_req.value.state, 5);
    EXPECT_TRUE(party->exit_req.active());
    api->left(MemberDisconnectionReason::Left);
    EXPECT_EQ(party->party_req.value.state, 5);
    EXPECT_EQ(ready_outcome(sm_party_exit_worker(party, app)), "sm_05");
    api->leave.complete("party.clientDestroyed");
    EXPECT_EQ(ready_outcome(exiting), "sm_16");
    // A failed leave ends in "failed" where a successful one ends in "left". The left event raised
    // during the wait added no call either.
    EXPECT_EQ(ready_calls, (std::vector<std::string>{"exited", "failed"}));
    EXPECT_FALSE(party->party_req.active());
    EXPECT_FALSE(party->exit_req.active());
    EXPECT_EQ(party->party_req.value.state, 0);
    EXPECT_EQ(party->mode, 0);
    EXPECT_EQ(party->kind, 0);
    EXPECT_EQ(party->capacity, 2);
    EXPECT_EQ(party->pending_id.id, "1001");
    EXPECT_EQ(LogCapture::count("sm_16"), 1);
    EXPECT_EQ(LogCapture::count("sm_50"), 0);
}

}  // namespace
