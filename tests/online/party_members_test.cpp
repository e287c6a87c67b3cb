// The party's member records through the party service's members updates (raised by a stand-in
// service): arrivals into free records, reuse, double arrivals, departures and removals, the local
// member, leaders, member data that is not Base64, and profiles fetched afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "../backend/core/runtime_test_helpers.h"
#include "online/app.h"
#include "online/json.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "online_kit.h"
#include "party_standin.h"

namespace {

using onlinekit::LogCapture;
using onlinekit::PartyStandIn;
using namespace Galewind::Party;

// The hook calls of the current test in the order they came, one text each, such as "removed 0 2"
// for record index 0 and change bits 2. It stands at file scope because the hook lambdas capture
// nothing and so cannot reach the fixture.
std::vector<std::string> member_calls;

// Empties the call list and points the member hooks at it, so a test compares the whole list and
// thereby also proves that no other of these hooks was called.
void record_hooks()
{
    member_calls.clear();
    sm_hooks.sm_hook_member_added = [](uint32_t i) { member_calls.push_back("added " + std::to_string(i)); };
    sm_hooks.sm_hook_member_changed = [](uint32_t i) { member_calls.push_back("changed " + std::to_string(i)); };
    // `bits` are the change bits of the update's entry: LEAVE alone shows as 2 and LEAVE with KICK
    // as 6. A KICK alone goes to the dropped hook with 4.
    sm_hooks.sm_hook_member_removed = [](uint32_t i, uint32_t bits) {
        member_calls.push_back("removed " + std::to_string(i) + " " + std::to_string(bits));
    };
    sm_hooks.sm_hook_member_dropped = [](uint32_t i, uint32_t bits) {
        member_calls.push_back("dropped " + std::to_string(i) + " " + std::to_string(bits));
    };
    // The text is built from pointer and length, so zero bytes inside the data are kept.
    sm_hooks.sm_hook_member_data = [](uint32_t i, const uint8_t* data, uint32_t length) {
        member_calls.push_back("data " + std::to_string(i) + " " + std::string(reinterpret_cast<const char*>(data), length));
    };
    sm_hooks.sm_hook_member_leader = [](uint32_t i) { member_calls.push_back("leader " + std::to_string(i)); };
    sm_hooks.sm_hook_member_not_leader = [](uint32_t i) { member_calls.push_back("not leader " + std::to_string(i)); };
}

using namespace onlinekit;

class PartyMembers : public testing::Test {
public:
    LogCapture log;
    std::shared_ptr<PartyStandIn> api = std::make_shared<PartyStandIn>();
    std::shared_ptr<sm_app_t> app = std::make_shared<sm_app_t>();
    std::shared_ptr<sm_party_t> party = std::make_shared<sm_party_t>();
    std::shared_ptr<sm_session_t> session = std::make_shared<sm_session_t>();

    // The order matters: the app needs its party service before the join worker runs, and the
    // local user id must be known before updates arrive that look for it. The worker is waited for
    // before the service reports the party as joined. One test calls this again for each table
    // row, so it must also bring a used party back to its start.
    void SetUp() override
    {
        record_hooks();
        app->party_api = api;
        api->local.userId = "me";
        sm_party_reset(*party, true);
        sm_party_join_worker(party, session, {"scene-1", "galewind.sceneId", "galewind"}, app).wait();
        api->joined();
    }

    // Raises one members update holding all the changes, applied in their order. A change is its
    // bits, the user id, then as needed the ready status, the Base64 data and whether an arriving
    // member leads.
    void update(const std::vector<change_t>& changes) { api->members_updated(members_update(changes)); }
    // The user ids of the records, "-" for a free one.
    std::vector<std::string> records() const
    {
        // Free records keep their place in the result, so a position here is the record index that
        // the hooks report.
        std::vector<std::string> ids;
        for (const auto& m : party->members) ids.push_back(m.in_use ? m.user_id : "-");
        return ids;
    }
};

// Every row runs on a party set up afresh. In the second row a, b and c take records 0, 1 and 2,
// and a and b leave, which frees 0 and 1. Then d takes 1, e takes 0, and f, with no free record
// left, is appended as 3, giving e, d, c, f.
TEST_F(PartyMembers, UpdatesFillFreeRecordsFromTheHighestIndex)
{
    const std::string b64 = sm_base64_encode("hi");
    const struct {
        const char* what;
        // Each inner list is one update, so a row can tell changes within one update from changes
        // spread over several.
        std::vector<std::vector<change_t>> updates;
        std::vector<std::string> records;
        // Within one entry the calls come as added, data, leader. A new arrival reports its data
        // even without the DATA bit, but a member already present needs that bit. Arriving as
        // leader calls no leader hook; only the LEAD bit does.
        std::vector<std::string> calls;
        // The ids of members that went, whether they left or were kicked. A departure of someone
        // who was never in the party adds nothing here.
        std::vector<std::string> departed;
    } rows[] = {
        {"two arrivals in one update", {{{ARRIVE, "a"}, {ARRIVE, "b"}}}, {"a", "b"}, {"added 0", "added 1"}, {}},
        {"arrivals take the highest free records first",
         {{{ARRIVE, "a"}, {ARRIVE, "b"}, {ARRIVE, "c"}}, {{LEAVE, "a"}, {LEAVE, "b"}}, {{ARRIVE, "d"}, {ARRIVE, "e"}, {ARRIVE, "f"}}},
         {"e", "d", "c", "f"},
         {"added 0", "added 1", "added 2", "removed 0 2", "removed 1 2", "added 1", "added 0", "added 3"},
         {"a", "b"}},
        {"a left record is reused", {{{ARRIVE, "a"}, {ARRIVE, "b"}}, {{LEAVE, "a"}}, {{ARRIVE, "c"}}}, {"c", "b"},
         {"added 0", "added 1", "removed 0 2", "added 0"}, {"a"}},
        {"a double arrival calls nothing; its other bits apply, data only with bit 4",
         {{{ARRIVE, "a"}}, {{ARRIVE | STATUS | LEAD, "a", 1, b64}}, {{ARRIVE | DATA, "a", 1, b64}}}, {"a"},
         {"added 0", "leader 0", "data 0 hi"}, {}},
        {"an arrival with data reports it", {{{ARRIVE, "a", 0, b64}}}, {"a"}, {"added 0", "data 0 hi"}, {}},
        {"a removal (bits 1 and 2) is reported once", {{{ARRIVE, "a"}}, {{LEAVE | KICK, "a"}}}, {"-"},
         {"added 0", "removed 0 6"}, {"a"}},
        {"a kick alone is a drop", {{{ARRIVE, "a"}}, {{KICK, "a"}}}, {"-"}, {"added 0", "dropped 0 4"}, {"a"}},
        {"an unknown member's departure leaves a free record", {{{LEAVE, "ghost"}}}, {"-"}, {}, {}},
        {"an entry without a user id is ignored", {{{ARRIVE, ""}, {ARRIVE, "a"}}, {{LEAVE, ""}}}, {"a"}, {"added 0"},
         {}},
        {"leadership", {{{ARRIVE, "a", 0, "", true}}, {{UNLEAD, "a"}}, {{LEAD, "a"}}}, {"a"},
         {"added 0", "not leader 0", "leader 0"}, {}},
        {"one entry, several changes", {{{ARRIVE | STATUS | DATA | LEAD, "a", 1, b64}}}, {"a"},
         {"added 0", "data 0 hi", "leader 0"}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The framework calls SetUp once per test, so the rows after the first need this call to
        // start without the records, departed ids and hook calls of the row before.
        SetUp();
        for (const auto& u : row.updates) update(u);
        EXPECT_EQ(records(), row.records);
        EXPECT_EQ(member_calls, row.calls);
        EXPECT_EQ(party->departed_ids, row.departed);
    }
}

TEST_F(PartyMembers, RecordsHoldTheMembersFlags)
{
    update({{ARRIVE, "a", 0, "", true}, {ARRIVE, "b"}});
    update({{STATUS, "b", 1}});
    ASSERT_EQ(party->members.size(), 2u);
    EXPECT_EQ(party->members[0].is_leader, 1);
    EXPECT_EQ(party->members[1].is_ready, 1);
    // The session id in the form the client and its peers give it: standard Base64 of its 16 bytes.
    EXPECT_EQ(party->members[1].session_id, "+wAAAAAAAAAAAAAAAAAAAA==");
    // Each arrival queues its user id for a profile fetch; the status change of b in between adds
    // no second entry.
    EXPECT_EQ(party->pending_profile_ids, (std::vector<std::string>{"a", "b"}));
    // A ready change calls no hook.
    EXPECT_EQ(member_calls, (std::vector<std::string>{"added 0", "added 1"}));
    update({{STATUS, "b", 0}});
    EXPECT_EQ(party->members[1].is_ready, 0);
}

// Departure frees the record and clears its is_local, but local_member stays at 1 until the party
// is reset. A freed record can be taken by a later arrival, so the index alone does not show that
// the local member is still there.
TEST_F(PartyMembers, TheLocalMembersIndexOutlivesItsDeparture)
{
    update({{ARRIVE, "a"}, {ARRIVE, "me"}});
    EXPECT_EQ(party->local_member, 1);
    EXPECT_EQ(party->members[1].is_local, 1);
    EXPECT_EQ(party->members[0].is_local, 0);
    update({{LEAVE, "me"}});
    EXPECT_EQ(party->members[1].in_use, 0);
    EXPECT_EQ(party->members[1].is_local, 0);
    EXPECT_EQ(party->local_member, 1);
    sm_party_reset(*party, false);
    EXPECT_EQ(party->local_member, -1);
    EXPECT_TRUE(party->members.empty());
}

TEST_F(PartyMembers, WithoutTheLocalIdTheUpdateAppliesWithNoLocalRecord)
{
    // The service now throws when asked for the local member. That costs the update its local mark
    // and one log line, not its arrivals.
    api->local_throws = true;
    // Clearing drops the lines logged while joining, so the comparison below can demand exactly
    // one line.
    LogCapture::clear();
    update({{ARRIVE, "me"}, {ARRIVE, "b"}});
    EXPECT_EQ(records(), (std::vector<std::string>{"me", "b"}));
    EXPECT_EQ(party->local_member, -1);
    EXPECT_EQ(party->members[0].is_local, 0);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"party.notInParty"});
}

TEST_F(PartyMembers, MemberDataThatIsNotBase64IsAbsent)
{
    update({{ARRIVE, "a"}});
    LogCapture::clear();
    member_calls.clear();
    // Undecodable data is logged once and reaches no hook, and the valid data sent next is still
    // delivered.
    update({{DATA, "a", 0, "**not base64**"}});
    EXPECT_TRUE(member_calls.empty());
    EXPECT_EQ(LogCapture::lines().size(), 1u);
    // The length 2 is given because a string built from the literal alone would end at its first
    // zero byte.
    update({{DATA, "a", 0, sm_base64_encode(std::string("\x00\x01", 2))}});
    EXPECT_EQ(member_calls, std::vector<std::string>{"data 0 " + std::string("\x00\x01", 2)});
}

TEST_F(PartyMembers, UpdatesOutsideAnActivePartyAreDropped)
{
    // Without an active party request the whole update is dropped with one log line, and no record
    // is made even for a plain arrival.
    party->party_req.clear();
    LogCapture::clear();
    update({{ARRIVE, "a"}});
    EXPECT_TRUE(party->members.empty());
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_04"});
}

TEST_F(PartyMembers, FetchedProfilesFillTheRecordsOfTheirMembers)
{
    update({{ARRIVE, "a"}, {ARRIVE, "b"}});
    update({{LEAVE, "b"}});
    member_calls.clear();
    auto profile = [](const std::string& id, const std::string& name) {
        sm_profile_t p;
        p.user_id = id;
        p.display_name = name;
        p.stats[1] = 1500;
        return p;
    };
    // The order differs from the records on purpose: a holds record 0 but comes second here, so
    // matching must go by user id. Member b has left and zz never came, so neither profile may
    // land anywhere or call a hook.
    party->profiles_req->entries = {profile("b", "Bee"), profile("a", "Ann"), profile("zz", "Nobody")};
    party->profiles_req->count = 3;
    // An already finished task stands for the fetch, so just the step that hands out the profiles
    // runs here.
    EXPECT_NO_THROW(sm_party_profiles_done(party, pplx::task_from_result()).get());
    EXPECT_EQ(party->members[0].profile.display_name, "Ann");
    EXPECT_EQ(party->members[0].profile.stats[1], 1500);
    EXPECT_TRUE(party->members[1].profile.user_id.empty());
    EXPECT_EQ(member_calls, std::vector<std::string>{"changed 0"});
    EXPECT_EQ(party->profiles_req->count, 0u);

    // A failed fetch consumes the entries and fails as the fetch did.
    party->profiles_req->count = 3;
    auto failed = pplx::task_from_exception<void>(std::runtime_error("fetch failed"));
    // The error passes through to the caller, but the count still returns to 0 and no changed hook
    // is called.
    EXPECT_THROW(sm_party_profiles_done(party, failed).get(), std::runtime_error);
    EXPECT_EQ(party->profiles_req->count, 0u);
    EXPECT_EQ(member_calls.size(), 1u);
}

// A large party's updates and profiles take time in proportion to their entries, not to the
// entries times the records: 64,000 arrivals, half of them leaving, 32,000 more arriving into the
// freed records, and every profile; walking the records for each took tens of seconds.
TEST_F(PartyMembers, UpdatesOverManyMembersTakeTimeInProportionToTheirEntries)
{
    constexpr int count = 64000;
    std::vector<change_t> arrivals, departures, returns;
    for (int i = 0; i < count; ++i) arrivals.emplace_back(ARRIVE, "m" + std::to_string(i));
    // The even numbered members leave, 32,000 in all, so m1 and the last member, m63999, stay.
    for (int i = 0; i < count; i += 2) departures.emplace_back(LEAVE, "m" + std::to_string(i));
    for (int i = 0; i < count / 2; ++i) returns.emplace_back(ARRIVE, "n" + std::to_string(i));
    // Two arrivals of an id that is in the party already change nothing.
    returns.emplace_back(ARRIVE, "m1");
    // This id arrives earlier in the same update, so a double must be noticed within one update as
    // well as across updates.
    returns.emplace_back(ARRIVE, "n0");
    party->profiles_req->entries.clear();
    // Profiles exist for the first arrivals only; none of the n members has one.
    for (const change_t& c : arrivals) {
        sm_profile_t profile;
        profile.user_id = c.user;
        profile.display_name = "P-" + c.user;
        party->profiles_req->entries.push_back(profile);
    }
    party->profiles_req->count = count;

    // The process's CPU time, which other work on the machine does not stretch as it does the
    // wall clock's.
    const auto cpu_seconds = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    const double start = cpu_seconds();
    update(arrivals);
    update(departures);
    update(returns);
    EXPECT_NO_THROW(sm_party_profiles_done(party, pplx::task_from_result()).get());
    // The walk per entry took tens of seconds in the default build: bounded in CPU time, which load
    // does not stretch; the sanitizers' checks of every access take several times the linear one's.
    EXPECT_LT(cpu_seconds() - start, runtimetest::sanitizedBuild ? 50.0 : 5.0) << "seconds of CPU";

    // The 32,000 new members fit exactly into the freed records, so the vector has not grown.
    ASSERT_EQ(party->members.size(), static_cast<std::size_t>(count));
    // The freed records were taken from the highest index down.
    EXPECT_EQ(party->members[count - 2].user_id, "n0");
    // The freed indexes run from 63998 down to 0 in steps of two, so n0 gets 63998 and the last
    // one, n31999, gets 0.
    EXPECT_EQ(party->members[0].user_id, "n" + std::to_string(count / 2 - 1));
    EXPECT_EQ(party->members[count - 1].user_id, "m" + std::to_string(count - 1));
    EXPECT_EQ(party->departed_ids.size(), static_cast<std::size_t>(count / 2));
    // 64,000 first arrivals and 32,000 later ones make 96,000; the two double arrivals queue
    // nothing.
    EXPECT_EQ(party->pending_profile_ids.size(), static_cast<std::size_t>(count + count / 2));
    // Profiles reached the members still in the party only.
    EXPECT_EQ(party->members[1].profile.display_name, "P-m1");
    // Record 0 now belongs to n31999. The profile fetched for its former member m0 must not show
    // up in it.
    EXPECT_TRUE(party->members[0].profile.display_name.empty());
    // One changed call for each of the 32,000 odd numbered members, whose profiles found a record.
    EXPECT_EQ(std::count_if(member_calls.begin(), member_calls.end(),
                            [](const std::string& call) { return call.rfind("changed ", 0) == 0; }),
              count / 2);
}

TEST_F(PartyMembers, MemberDataAndKicksGoToThePartyServiceAndChangeNoRecord)
{
    update({{ARRIVE, "me"}, {ARRIVE, "b"}});
    // Static so that the lambda below can use it without a capture, and therefore emptied by hand.
    static std::vector<std::string> sent;
    sent.clear();
    sm_hooks.sm_hook_member_data_sent = [](uint32_t i, const uint8_t* data, uint32_t length) {
        sent.push_back(std::to_string(i) + " " + std::string(reinterpret_cast<const char*>(data), length));
        return true;
    };
    const uint8_t data[] = {'x', 0, 'y'};
    EXPECT_NO_THROW(sm_party_member_data_worker(party, data, 3, app).get());
    // The service gets Base64 of all three bytes, while the hook gets them raw with the local
    // member's index, 0 here because "me" arrived first.
    EXPECT_EQ(api->data_updates, std::vector<std::string>{sm_base64_encode(std::string("x\0y", 3))});
    EXPECT_EQ(sent, std::vector<std::string>{"0 " + std::string("x\0y", 3)});

    api->update_data.failure = "party.notInParty";
    LogCapture::clear();
    EXPECT_THROW(sm_party_member_data_worker(party, data, 3, app).get(), std::runtime_error);
    EXPECT_EQ(LogCapture::count("sm_115"), 1);
    // The hook was called for the refused send too, so a call of it does not mean that the service
    // took the data.
    EXPECT_EQ(sent.size(), 2u);

    const auto before = records();
    api->kick.failure = "unauthorized";
    LogCapture::clear();
    EXPECT_THROW(sm_party_kick_worker(party, "b", app).get(), std::runtime_error);
    // sm_121 is logged before the outcome is known; sm_123 follows a refusal and sm_122 a success.
    EXPECT_EQ(LogCapture::lines(), (std::vector<std::string>{"sm_121", "sm_123"}));
    EXPECT_EQ(records(), before);
    api->kick.failure.reset();
    LogCapture::clear();
    EXPECT_NO_THROW(sm_party_kick_worker(party, "b", app).get());
    EXPECT_EQ(LogCapture::lines(), (std::vector<std::string>{"sm_121", "sm_122"}));
    // Both requests reached the service, the refused one included.
    EXPECT_EQ(api->kicks, (std::vector<std::string>{"b", "b"}));
    // Even an accepted kick leaves the record in use. Records change through the service's members
    // updates, as in the KICK rows above.
    EXPECT_EQ(records(), before);

    // Not joined: refused before the party service is asked.
    party->party_req.value.state = 3;
    EXPECT_THROW(sm_party_kick_worker(party, "b", app).get(), std::runtime_error);
    // Still two kicks, so the third never reached the service.
    EXPECT_EQ(api->kicks.size(), 2u);
}

}  // namespace
