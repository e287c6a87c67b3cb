// Party creation and joining against a stand-in party service: the refusals, the stored capacity,
// the invitation-code hook, the failure codes of a failed start, the two kinds of join, a late
// completion; the party's joined and left events, the platform's join request and the settings
// that arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "online/app.h"
#include "online/json.h"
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

struct hook_calls_t {
    std::vector<std::string> codes;
    int failed = 0;
    int joined = 0;
    std::vector<std::pair<std::string, std::string>> settings_changed;  // blob bytes, text
    std::vector<std::pair<std::string, std::string>> settings_sent;
};
// Global because the hook table holds plain function pointers, and a lambda stored there cannot
// capture the fixture.
hook_calls_t hooks;
// Atomic because the hook may run on another thread while the test polls. A test that sees the new
// count can therefore read the recorded codes.
std::atomic<int> code_calls{0};  // counted after the code is recorded

// Continuations run on the task library's threads here (the records have no dispatcher).
bool wait_until(const std::function<bool()>& done, int timeout_ms)
{
    // This only sleeps between checks and does not run the layer's update, unlike the kit's pump.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The party service's outcome of a worker: "" on success, else the failure's text.
std::string outcome(const pplx::task<void>& task)
{
    try {
        task.get();
        return "";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

class PartyFlows : public testing::Test {
public:
    // Declared first, so its hooks are in place before the other members exist and it is destroyed
    // last, after the fixture's own pointers to the records are gone.
    LogCapture log;
    std::shared_ptr<PartyStandIn> api = std::make_shared<PartyStandIn>();
    std::shared_ptr<sm_app_t> app = std::make_shared<sm_app_t>();
    std::shared_ptr<sm_party_t> party = std::make_shared<sm_party_t>();
    std::shared_ptr<sm_session_t> session = std::make_shared<sm_session_t>();

    void SetUp() override
    {
        hooks = {};
        code_calls = 0;
        sm_hooks.sm_hook_party_code = [](const char* code) {
            hooks.codes.push_back(code);
            ++code_calls;
        };
        sm_hooks.sm_hook_party_failed = [] { ++hooks.failed; };
        sm_hooks.sm_hook_party_joined = [] { ++hooks.joined; };
        sm_hooks.sm_hook_settings_changed = [](const uint8_t* data, uint32_t length, const char* text, uint32_t text_length) {
            // The explicit lengths keep NUL bytes in the blob, and the copies stay readable after
            // the hook returns.
            hooks.settings_changed.push_back({std::string(reinterpret_cast<const char*>(data), length),
                                              std::string(text, text_length)});
        };
        sm_hooks.sm_hook_settings_sent = [](const uint8_t* data, uint32_t length, const char* text, uint32_t text_length) {
            hooks.settings_sent.push_back({std::string(reinterpret_cast<const char*>(data), length),
                                           std::string(text, text_length)});
            return true;
        };
        app->party_api = api;
        sm_party_reset(*party, true);
    }

    pplx::task<void> create(int32_t kind, uint32_t capacity = 2, int32_t flag = 0, uint8_t option = 0)
    {
        // Mind the order: the worker takes the flag before the capacity, this helper the capacity
        // before the flag.
        return sm_party_create_worker(party, session, kind, flag, capacity, option, app);
    }
    pplx::task<void> join(const std::string& id, const std::string& type = "galewind.sceneId")
    {
        return sm_party_join_worker(party, session, {id, type, "galewind"}, app);
    }
    std::vector<int32_t> values() const
    {
        // Expected lists follow this order: state and failure code of the party request, the same
        // two of the match request, then mode and kind. The party record must not be null.
        return {party->party_req.value.state, party->party_req.value.fail_code, party->match_req.value.state,
                party->match_req.value.fail_code, party->mode, party->kind};
    }
};

TEST_F(PartyFlows, CreateAndJoinRefuseInTheirOrderAndChangeNothing)
{
    struct row_t {
        const char* what;
        bool joining;                                   // the join worker, else the creation
        // Puts one obstacle in the way of an otherwise valid start. The empty-id row has two, a
        // null party as well, to show which check comes first.
        std::function<void(PartyFlows&)> arrange;
        std::string failure;
    } rows[] = {
        {"create: no party record", false, [](PartyFlows& t) { t.party = nullptr; }, "sm_56"},
        {"create: no session record", false, [](PartyFlows& t) { t.session = nullptr; }, "sm_58"},
        {"create: party request busy", false, [](PartyFlows& t) { t.party->party_req.begin(); }, "sm_05"},
        {"create: match request busy", false, [](PartyFlows& t) { t.party->match_req.begin(); }, "sm_05"},
        {"create: no party service", false, [](PartyFlows& t) { t.app->party_api.reset(); }, "sm_28"},
        {"create: already in a party", false, [](PartyFlows& t) { t.api->in_party = true; }, "sm_12"},
        {"join: empty id beats every other check", true, [](PartyFlows& t) { t.party = nullptr; }, "sm_65"},
        {"join: no party record", true, [](PartyFlows& t) { t.party = nullptr; }, "sm_56"},
        {"join: party request busy", true, [](PartyFlows& t) { t.party->party_req.begin(); }, "sm_05"},
        {"join: no party service", true, [](PartyFlows& t) { t.app->party_api.reset(); }, "sm_28"},
        {"join: already in a party", true, [](PartyFlows& t) { t.api->in_party = true; }, "sm_12"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.what);
        // New records must come before the set-up: the previous row may have set the party to
        // null, which the reset in there would dereference.
        party = std::make_shared<sm_party_t>();
        session = std::make_shared<sm_session_t>();
        api = std::make_shared<PartyStandIn>();
        SetUp();
        row.arrange(*this);
        // With a null party there is nothing to read, so the comparison is skipped for those rows.
        const auto before = party ? values() : std::vector<int32_t>{};
        // The row's description decides whether an empty id is passed, so rewording that row
        // changes what it tests.
        const bool empty_id = std::string(row.what).find("empty id") != std::string::npos;
        const auto task = row.joining ? join(empty_id ? "" : "scene-1") : create(2);
        EXPECT_EQ(outcome(task), row.failure);
        if (party) {
            EXPECT_EQ(values(), before);
        }
        // A refusal comes before the service is asked, and it does not count as a failed start, so
        // the failure hook stays silent.
        EXPECT_TRUE(api->creations.empty() && api->joins.empty());
        EXPECT_EQ(hooks.failed, 0);
    }
}

TEST_F(PartyFlows, ACreateWhileAJoinRunsLeavesTheJoinAsItIs)
{
    // Holding the call keeps the join under way until it is completed below, so the create really
    // meets a busy request.
    api->join.held = true;
    const auto joining = join("scene-1");
    const auto before = values();
    EXPECT_EQ(outcome(create(2)), "sm_05");
    EXPECT_EQ(values(), before);
    EXPECT_EQ(party->party_req.value.state, 3);
    api->join.complete();
    // The refused create must not have ended or reset the join's request, so the join still
    // succeeds and reports itself once.
    EXPECT_EQ(outcome(joining), "");
    EXPECT_EQ(hooks.joined, 1);
    EXPECT_TRUE(api->creations.empty());
}

TEST_F(PartyFlows, TheCapacityIsTheRequestedOneUpToEight)
{
    // The limit is applied to the unsigned number: -1 arrives as 4294967295 and is stored as 8.
    // Zero is passed through and not raised to a minimum.
    const struct {
        uint32_t requested;
        int32_t stored;
    } rows[] = {{2, 2}, {8, 8}, {9, 8}, {static_cast<uint32_t>(-1), 8}, {0, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.requested);
        // The previous party is still active after its creation, and without a reset the next
        // create would be refused as busy.
        SetUp();
        EXPECT_EQ(outcome(create(3, row.requested)), "");
        EXPECT_EQ(party->capacity, row.stored);
        ASSERT_EQ(api->creations.size(), 1u);
        // The creation document carries the stored capacity.
        sm_json_t document = sm_json_open(api->creations.back().customData);
        int32_t capacity = -5;
        EXPECT_TRUE(sm_json_get_int(document, sm_setting(sm_setting_t::party_create_capacity_key), capacity));
        EXPECT_EQ(capacity, row.stored);
        api->creations.clear();
    }
}

TEST_F(PartyFlows, EachCreationCallsTheCodeHookOnce)
{
    // Kinds 0 to 2 give mode 1, kind 3 gives mode 2 and kind 4 gives mode 3. Only the kind-4 rows
    // ask the service for a code; the others still call the hook, with an empty text, as does a
    // kind 4 whose code fails.
    const struct {
        int32_t kind;
        bool code_fails;
        std::string failure;
        std::vector<std::string> codes;
        int32_t mode;
    } rows[] = {
        {0, false, "", {""}, 1},
        {1, false, "", {""}, 1},
        {2, false, "", {""}, 1},
        {3, false, "", {""}, 2},
        {4, false, "", {"K7Q2-MX4P"}, 3},
        {4, true, "sm_112", {""}, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << (row.code_fails ? ", code fails" : ""));
        SetUp();
        api = std::make_shared<PartyStandIn>();
        app->party_api = api;
        if (row.code_fails) api->code_failure = "no code today";
        EXPECT_EQ(outcome(create(row.kind)), row.failure);
        EXPECT_EQ(hooks.codes, row.codes);
        EXPECT_EQ(api->code_requests, row.kind == 4 ? 1 : 0);
        // A party whose code could not be made stays created.
        EXPECT_TRUE(party->party_req.active());
        // The same state is expected with and without a code failure, although the worker itself
        // ends with sm_112 in the failing row.
        EXPECT_EQ(values(), (std::vector<int32_t>{3, 0, 1, 0, row.mode, row.kind}));
        ASSERT_EQ(api->creations.size(), 1u);
        EXPECT_EQ(api->creations[0].gameFinderName, sm_party_kind_name(row.kind));
        EXPECT_EQ(api->creations[0].thirdFlag, row.kind >= 3);
        if (row.kind == 4) {
            // The log is not cleared between rows. A count of 1 holds because each of these two
            // outcomes occurs in one row.
            EXPECT_EQ(LogCapture::count(row.code_fails ? "sm_112" : "sm_113"), 1);
        }
    }
}

TEST_F(PartyFlows, ACreatedPartyIsMadeReadyUnlessItsCodeCouldNotBeMade)
{
    auto holder = std::make_shared<int>(0);
    // The aliasing constructor shares the holder's count but stores a null pointer. No real
    // session object is needed, and the pointer must not be dereferenced.
    std::shared_ptr<Galewind::GameSessions::GameSession> service{holder, nullptr};
    app->game_session = service;
    api->enters_party = true;
    // Unlike the workers, the public call takes no records as arguments; it finds them in the
    // global layer, so they are placed there first.
    sm_layer.app = app;
    sm_layer.party = party;
    sm_layer.session = session;
    sm_party_create(2, 0, 0);
    // The ready step asks for the status once the match state is 3.
    ASSERT_TRUE(wait_until([&] { return api->status_calls == 1; }, 5000));
    EXPECT_EQ(party->match_req.value.state, 3);
    EXPECT_EQ(api->statuses, std::vector<int32_t>{1});

    // A kind-4 party whose code fails stays created and is not made ready.
    // Fresh records and service: the first chain's last step may still run on its own thread.
    party = std::make_shared<sm_party_t>();
    sm_party_reset(*party, true);
    api = std::make_shared<PartyStandIn>();
    api->enters_party = true;
    app = std::make_shared<sm_app_t>();
    // The app, party and service are replaced together, so a late step of the first chain cannot
    // touch what is checked below.
    app->party_api = api;
    app->game_session = service;
    sm_layer.app = app;
    sm_layer.party = party;
    api->code_failure = "no code";
    sm_party_create(4, 0, 0);
    // The count is 2 because the first creation already called the hook once and there was no
    // set-up in between.
    ASSERT_TRUE(wait_until([&] { return code_calls == 2; }, 5000));
    EXPECT_EQ(hooks.codes.back(), "");
    // A call that should not happen cannot be waited for, so the chain gets a moment in which a
    // wrong ready step would show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(api->status_calls, 0);
    EXPECT_TRUE(party->party_req.active());
    EXPECT_EQ(party->party_req.value.state, 3);
    EXPECT_FALSE(party->match_req.active());
    // Drops the layer's references to the records before the log capture tears the layer down.
    sm_layer = {};
}

TEST_F(PartyFlows, AFailedStartGivesTheCodeOfItsFailureText)
{
    // The text is matched from its start: words added after a known text still give its code,
    // while "failed: " in front of one gives 10, the code for everything unknown. The codes do not
    // follow the numbering of the settings; the second text gives 3 and the third gives 5.
    const struct {
        std::string text;
        int32_t code;
    } rows[] = {
        {sm_setting(sm_setting_t::party_failure_1), 1},
        {sm_setting(sm_setting_t::party_failure_2) + ": while creating", 3},
        {sm_setting(sm_setting_t::party_failure_3), 5},
        {sm_setting(sm_setting_t::party_failure_4), 4},
        {sm_setting(sm_setting_t::party_failure_5) + " steam", 6},
        {sm_setting(sm_setting_t::party_failure_6), 7},
        {sm_setting(sm_setting_t::party_failure_7), 9},
        {sm_setting(sm_setting_t::party_failure_8), 8},
        {"failed: " + sm_setting(sm_setting_t::party_failure_1), 10},
        {"", 10},
        {"something else", 10},
    };
    for (const bool joining : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << (joining ? "join: " : "create: ") << row.text);
            SetUp();
            (joining ? api->join : api->create).failure = row.text;
            // The caller sees a general code for the join or the creation; the precise reason is
            // only in the party record.
            EXPECT_EQ(outcome(joining ? join("scene-1") : create(3)), joining ? "sm_15" : "sm_14");
            // The party request is back at state 1 with the reason and the match request is at 2
            // with code 1. Mode and kind are 0 even though the creation asked for kind 3.
            EXPECT_EQ(values(), (std::vector<int32_t>{1, row.code, 2, 1, 0, 0}));
            EXPECT_FALSE(party->party_req.active());
            EXPECT_EQ(hooks.failed, 1);
            EXPECT_TRUE(hooks.codes.empty());
            // The subscriptions ended with the start.
            EXPECT_TRUE(party->party_req.cancel_handlers.empty());
            // With the handlers gone, a joined event that comes late must not move the failed
            // party out of state 1.
            api->joined();
            EXPECT_EQ(party->party_req.value.state, 1);
        }
    }
    // A cancelled task carries none of the known texts, so it falls to the same general code.
    EXPECT_EQ(sm_party_failure_code(std::make_exception_ptr(pplx::task_canceled())), 10);
}

TEST_F(PartyFlows, AJoinByInvitationCodeUsesTheCodeJoin)
{
    // The id's type chooses the call: this type sends the id text to the code join, other types go
    // to the ordinary join with id, type and platform unchanged.
    EXPECT_EQ(outcome(join("K7Q2-MX4P", sm_setting(sm_setting_t::party_code_type))), "");
    EXPECT_EQ(api->code_joins, std::vector<std::string>{"K7Q2-MX4P"});
    EXPECT_TRUE(api->joins.empty());

    SetUp();
    EXPECT_EQ(outcome(sm_party_join_worker(party, session, {"109775241", "steamIDLobby", "steam"}, app)), "");
    ASSERT_EQ(api->joins.size(), 1u);
    EXPECT_EQ(api->joins[0].id, "109775241");
    EXPECT_EQ(api->joins[0].type, "steamIDLobby");
    EXPECT_EQ(api->joins[0].platform, "steam");
    // A join leaves mode and kind at 0, because the id does not tell them; they are taken later
    // from the settings that arrive.
    EXPECT_EQ(values(), (std::vector<int32_t>{3, 0, 1, 0, 0, 0}));

    // An id text alone is what a player types on the lobby browser's code page: a code join.
    SetUp();
    EXPECT_EQ(outcome(sm_party_join_id_worker(party, session, "482913", app)), "");
    EXPECT_EQ(api->code_joins, (std::vector<std::string>{"K7Q2-MX4P", "482913"}));
    EXPECT_EQ(api->joins.size(), 1u);
}

TEST_F(PartyFlows, AJoinOfAnEmptyPendingIdIsRefused)
{
    // After a reset there is no pending id, so joining it without a platform request before must
    // fail and must not start the party request.
    EXPECT_EQ(outcome(sm_party_join_worker(party, session, party->pending_id, app)), "sm_65");
    EXPECT_TRUE(party->pending_id.id.empty());
    EXPECT_FALSE(party->party_req.active());
}

TEST_F(PartyFlows, AJoinThatEndsAfterTheExitResetChangesNothing)
{
    api->join.held = true;
    const auto joining = join("scene-1");
    // The reset comes while the service still works on the join, as when the player leaves during
    // it.
    sm_party_reset(*party, false);
    const auto before = values();
    api->join.complete("party.joinDenied");
    // The late completion is itself a failure, yet the worker ends with sm_04 and not with the
    // join's own code. It must not write a failure code or call the failure hook, since the record
    // no longer belongs to that join.
    EXPECT_EQ(outcome(joining), "sm_04");
    EXPECT_EQ(values(), before);
    EXPECT_EQ(hooks.failed, 0);
}

TEST_F(PartyFlows, JoinedAndLeftEventsMoveThePartyState)
{
    // A leave is raised only after a joined event, as a party must be entered before it can be
    // left. The reason decides the end state: 6 for leaving, 7 for being kicked.
    const struct {
        const char* what;
        std::function<void(PartyStandIn&)> raise;
        int32_t state;
    } rows[] = {
        {"joined", [](PartyStandIn& a) { a.joined(); }, 4},
        {"left", [](PartyStandIn& a) { a.joined(); a.left(MemberDisconnectionReason::Left); }, 6},
        {"kicked", [](PartyStandIn& a) { a.joined(); a.left(MemberDisconnectionReason::Kicked); }, 7},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        EXPECT_EQ(outcome(join("scene-1")), "");
        row.raise(*api);
        EXPECT_EQ(party->party_req.value.state, row.state);
    }
    // After the party request ends, the events are no longer heard; a direct call only logs code 4.
    party->party_req.reset();
    api->joined();
    EXPECT_EQ(party->party_req.value.state, 0);
    LogCapture::clear();
    sm_party_on_joined(party);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_04"});
}

TEST_F(PartyFlows, ThePlatformJoinRequestIsStoredAsThePendingId)
{
    sm_party_start(party, app);
    // Starting the party must have registered a handler; calling an empty function object would
    // raise an exception.
    ASSERT_TRUE(api->join_handler);
    JoinPartyFromSystemArgs args;
    args.partyId = {"steamIDLobby", "1001", "steam"};
    EXPECT_FALSE(api->join_handler(args).get());
    args.partyId = {"steamIDLobby", "1002", "steam"};
    // There is one pending id and no queue, so the second request replaces the first and 1002 is
    // what remains.
    EXPECT_FALSE(api->join_handler(args).get());
    EXPECT_EQ(party->pending_id.id, "1002");
    EXPECT_EQ(party->pending_id.type, "steamIDLobby");
    EXPECT_EQ(party->pending_id.platform, "steam");
    EXPECT_EQ(LogCapture::count("sm_45"), 2);
    // The pending id outlives the exit's reset.
    sm_party_reset(*party, false);
    EXPECT_EQ(party->pending_id.id, "1002");
}

TEST_F(PartyFlows, ArrivingSettingsNameAJoinedPartysKindAndCarryTheBlob)
{
    EXPECT_EQ(outcome(join("scene-1")), "");
    api->joined();
    // Adds an unrelated member to the custom data, and the blob only when a text is given, so the
    // same helper covers updates with and without one.
    auto settings_with = [](const std::string& finder, const std::string& blob_text, const std::string& text) {
        PartySettings settings;
        settings.gameFinderName = finder;
        sm_json_t document = sm_json_open("{\"other\":1}");
        if (!blob_text.empty()) sm_json_set_string(document, sm_setting(sm_setting_t::party_blob_key), blob_text, false);
        settings.customData = sm_json_to_text(document);
        settings.indexedData = text;
        return settings;
    };
    LogCapture::clear();
    // A blob that is not Base64 is absent: no hook, one line with its failure text; the kind is named.
    api->settings_updated(settings_with(sm_party_kind_name(4), "@@not base64@@", "t1"));
    EXPECT_TRUE(hooks.settings_changed.empty());
    EXPECT_EQ(LogCapture::lines().size(), 1u);
    // The kind comes from the finder name and does not depend on the blob, so a broken blob still
    // leaves kind 4 and its mode 3.
    EXPECT_EQ(party->kind, 4);
    EXPECT_EQ(party->mode, 3);
    // The next valid update applies; a named kind stays.
    const std::string blob("\x01\x00\xff", 3);
    // The finder now names kind 2, but the party already has kind 4 and keeps it; only the blob
    // and the text are taken from this update.
    api->settings_updated(settings_with(sm_party_kind_name(2), sm_base64_encode(blob), "lobby text"));
    ASSERT_EQ(hooks.settings_changed.size(), 1u);
    EXPECT_EQ(hooks.settings_changed[0].first, blob);
    EXPECT_EQ(hooks.settings_changed[0].second, "lobby text");
    EXPECT_EQ(party->kind, 4);
    // No blob: no hook.
    api->settings_updated(settings_with(sm_party_kind_name(2), "", "x"));
    EXPECT_EQ(hooks.settings_changed.size(), 1u);
}

TEST_F(PartyFlows, ASettingsUpdateWritesTheBlobAndTheTextAndReportsThemSent)
{
    const std::string blob("\x05\x00\x07", 3);
    auto run = [&](const uint8_t* b, uint32_t bl, const char* t, uint32_t tl) {
        return outcome(sm_party_settings_worker(party, b, bl, t, tl, app));
    };
    const auto* bytes = reinterpret_cast<const uint8_t*>(blob.data());
    // The three refusals build on each other: sm_04 before there is a party request, sm_13 once
    // the join has ended but no joined event came, and sm_126 for a null blob with a length of 3.
    EXPECT_EQ(run(bytes, 3, "x", 1), "sm_04");
    EXPECT_EQ(outcome(join("scene-1")), "");
    EXPECT_EQ(run(bytes, 3, "x", 1), "sm_13");
    api->joined();
    EXPECT_EQ(run(nullptr, 3, "x", 0), "sm_126");
    // These are the service's current settings, which the worker reads and extends, so members it
    // does not know must survive the update.
    api->settings.customData = "{\"keep\":true}";
    api->settings.indexedData = "old";
    EXPECT_EQ(run(bytes, 3, "new text", 8), "");
    ASSERT_EQ(api->settings_updates.size(), 1u);
    sm_json_t document = sm_json_open(api->settings_updates[0].customData);
    std::string blob_text;
    bool keep = false;
    EXPECT_TRUE(sm_json_get_string(document, sm_setting(sm_setting_t::party_blob_key), blob_text));
    EXPECT_EQ(sm_base64_decode(blob_text), blob);
    EXPECT_TRUE(sm_json_get_bool(document, "keep", keep) && keep);
    EXPECT_EQ(api->settings_updates[0].indexedData, "new text");
    ASSERT_EQ(hooks.settings_sent.size(), 1u);
    // The hook receives the raw bytes, not the Base64 text stored in the settings.
    EXPECT_EQ(hooks.settings_sent[0], (std::pair<std::string, std::string>{blob, "new text"}));

    // A text alone keeps the custom data; a failed update still reports, and fails.
    api->update_settings.failure = "party.settingsOutdated";
    // Here the service's own text comes through unchanged, unlike a failed join or creation.
    EXPECT_EQ(run(nullptr, 0, "only text", 9), "party.settingsOutdated");
    EXPECT_EQ(api->settings_updates[1].customData, api->settings.customData);
    EXPECT_EQ(hooks.settings_sent.size(), 2u);
    EXPECT_EQ(LogCapture::count("sm_114"), 1);

    // Custom data that is not JSON becomes an object holding only the blob; a blob alone keeps the
    // indexed data.
    api->update_settings.failure.reset();
    api->settings.customData = "not json";
    EXPECT_EQ(run(bytes, 3, nullptr, 0), "");
    const std::string blob_only =
            "{\"" + sm_setting(sm_setting_t::party_blob_key) + "\":\"" + sm_base64_encode(blob) + "\"}";
    EXPECT_EQ(api->settings_updates.back().customData, blob_only);
    EXPECT_EQ(api->settings_updates.back().indexedData, "old");
}

}  // namespace
