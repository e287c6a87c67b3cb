// The plain functions: what they do without the layer, and the copiers against the layer's records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "online/app.h"
#include "online/metrics.h"
#include "online/online.h"
#include "online/party.h"
#include "online/party_list.h"
#include "online/session.h"
#include "online_kit.h"
#include "runtime/ActionDispatcher.h"

namespace {

using onlinekit::LogCapture;

// Compares raw bytes, padding included. After a test has filled a record with 0xff, this passes
// only if the whole record was cleared, not just its named fields. T must be a plain record that
// memset and memcmp may handle.
template <class T>
bool all_zero(const T& record)
{
    T zero;
    std::memset(&zero, 0, sizeof zero);
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

TEST(OnlineFunctions, WithoutTheLayer)
{
    LogCapture log;
    // Other tests here end with the layer still created, so this one removes it first and does not
    // depend on the order in which tests run.
    sm_app_destroy();
    // Each of these must log sm_40 exactly once when there is no layer. The log is cleared for
    // each call, so an extra or missing line is blamed on the right one.
    const struct {
        const char* name;
        std::function<void()> call;
    } starters[] = {
            {"login", [] { sm_app_login(); }},
            {"is online", [] { EXPECT_FALSE(sm_app_is_online()); }},
            {"server clock", [] { EXPECT_EQ(sm_app_get_server_clock(), 0u); }},
            {"clear pending", [] { sm_party_clear_pending(); }},
    };
    for (const auto& s : starters) {
        LogCapture::clear();
        s.call();
        EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_40"}) << s.name;
    }
    // From here to the end of the test nothing is cleared again, so the last expectation covers
    // every call below: they return their defaults and log nothing.
    LogCapture::clear();
    sm_app_update(0.016f);
    sm_app_logout();
    EXPECT_EQ(sm_app_get_state(), 0);
    EXPECT_EQ(sm_app_get_fail_reason(), 0);
    EXPECT_EQ(sm_metric_get_users_count(0), 0u);
    // The results are combined with a bitwise or, which is 0 only when every one of them is 0; a
    // sum could hide values that cancel out.
    EXPECT_EQ(sm_party_get_match_state() | sm_party_get_match_fail_code() | sm_party_get_kind() |
                      sm_party_get_create_flag() | sm_party_get_mode() | sm_party_get_state() | sm_party_get_fail_code(),
              0);
    EXPECT_EQ(sm_session_get_state() | sm_session_get_reset_state() | sm_session_get_score_state() |
                      sm_spectate_get_state() | sm_spectate_get_role(),
              0);
    EXPECT_FALSE(sm_session_is_open());
    EXPECT_FALSE(sm_session_has_peer("sid"));
    // Also requires a real empty string, since EXPECT_STREQ does not treat a null pointer as equal
    // to "".
    EXPECT_STREQ(sm_session_place_peer_id(0), "");
    EXPECT_EQ(sm_scene_peer_id(nullptr), "");
    EXPECT_FALSE(sm_party_has_pending());
    EXPECT_FALSE(sm_party_member_is_set(0));
    EXPECT_EQ(sm_party_get_member_count(), 0u);
    sm_profile_info_t profile;
    // The record starts as all ones, so the zeros checked afterwards must have been written by the
    // call, even though it returns false.
    std::memset(&profile, 0xff, sizeof profile);
    EXPECT_FALSE(sm_app_get_local_profile(&profile));
    EXPECT_TRUE(all_zero(profile));
    std::memset(&profile, 0xff, sizeof profile);
    EXPECT_FALSE(sm_session_get_player_profile(&profile, 0));
    EXPECT_TRUE(all_zero(profile));
    std::memset(&profile, 0xff, sizeof profile);
    EXPECT_FALSE(sm_session_get_opponent_profile(&profile));
    EXPECT_TRUE(all_zero(profile));
    sm_member_info_t member;
    std::memset(&member, 0xff, sizeof member);
    EXPECT_FALSE(sm_party_get_member(&member, 0));
    EXPECT_TRUE(all_zero(member));
    EXPECT_FALSE(sm_party_find_member(&member, "u"));
    EXPECT_TRUE(all_zero(member));
    uint32_t count = 5;
    EXPECT_FALSE(sm_party_list_get_count(&count));
    EXPECT_EQ(count, 0u);
    sm_party_list_info_t entry;
    std::memset(&entry, 0xff, sizeof entry);
    EXPECT_FALSE(sm_party_list_get_entry(&entry, 0));
    EXPECT_TRUE(all_zero(entry));
    EXPECT_TRUE(LogCapture::lines().empty());
}

sm_profile_t sample_profile(const std::string& id)
{
    sm_profile_t profile;
    // Gives each word its own value, word 15 being 115 for instance, so a copier that takes the
    // wrong word is caught.
    for (int w = 0; w < 24; ++w) profile.stats[w] = 100 + w;
    profile.user_id = id;
    profile.display_name = "name of " + id;
    profile.platform_kind = 3;
    profile.platform_user = "pu-" + id;
    return profile;
}

// The names are compared as pointers, not as text: info must point into the very strings of the
// given profile. Pass the layer's own record, not an equal copy. It also means info is good only
// while that record keeps its strings in place.
void expect_profile(const sm_profile_info_t& info, const sm_profile_t& profile)
{
    // The source word for each of the nine copied stats. Words 1, 4 and 5 are left out, so
    // info.stats[3] comes from profile.stats[6], which is 106 in a sample profile.
    const int words[9] = {0, 2, 3, 6, 7, 8, 9, 10, 11};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(info.stats[i], profile.stats[words[i]]) << "stats[" << i << "]";
    EXPECT_EQ(info.stat15, profile.stats[15]);
    EXPECT_EQ(info.stat18, profile.stats[18]);
    EXPECT_EQ(info.reserved_1[0] | info.reserved_1[1] | info.reserved_3, 0);
    for (int r : info.reserved_2) EXPECT_EQ(r, 0);
    EXPECT_EQ(info.display_name, profile.display_name.c_str());
    EXPECT_EQ(info.platform_kind, profile.platform_kind);
    EXPECT_EQ(info.platform_user, profile.platform_user.c_str());
}

TEST(OnlineFunctions, CopiersPointIntoTheLayersRecords)
{
    LogCapture log;
    sm_app_create(nullptr);
    auto& local = *sm_layer.app->profiles_req;
    local.entries = {sample_profile("me")};
    local.count = 1;
    sm_profile_info_t info;
    ASSERT_TRUE(sm_app_get_local_profile(&info));
    expect_profile(info, local.entries[0]);
    // While the request runs, the copier refuses and clears the output, so the info filled just
    // before loses its values as well.
    local.begin();  // a refresh runs
    EXPECT_FALSE(sm_app_get_local_profile(&info));
    EXPECT_TRUE(all_zero(info));
    local.clear();

    auto& party = *sm_layer.party;
    // Three records, with the middle one left at its defaults as the free record. Members keep
    // their index, so bob stays at 2 with a gap before him.
    party.members.resize(3);
    party.members[0] = {"alice", "c2Vzcw==", sample_profile("alice"), 1, 0, 1, 1};
    party.members[2] = {"bob", "c2Vzcg==", {}, 0, 1, 0, 1};  // profile not arrived
    sm_member_info_t member;
    ASSERT_TRUE(sm_party_get_member(&member, 0));
    expect_profile(member.profile, party.members[0].profile);
    EXPECT_EQ(member.user_id, party.members[0].user_id.c_str());
    EXPECT_EQ(member.session_id, party.members[0].session_id.c_str());
    EXPECT_EQ(member.index, 0);
    EXPECT_EQ(member.leader, 1);
    EXPECT_EQ(member.ready, 0);
    EXPECT_EQ(member.local, 1);
    EXPECT_FALSE(sm_party_get_member(&member, 1));  // a free record
    // A false result does not mean an empty record here: the id, index and flags are filled and
    // only the profile stays zero. Callers may show the member before the profile arrives, but the
    // profile's name pointers are null until then.
    EXPECT_FALSE(sm_party_get_member(&member, 2));  // member fields filled, no profile yet
    EXPECT_STREQ(member.user_id, "bob");
    EXPECT_EQ(member.index, 2);
    EXPECT_EQ(member.ready, 1);
    EXPECT_TRUE(all_zero(member.profile));
    EXPECT_FALSE(sm_party_find_member(&member, "ali"));  // a prefix is no match
    EXPECT_TRUE(sm_party_find_member(&member, "alice"));
    // Counts the records, the free one included. Code that walks the members by this number needs
    // sm_party_member_is_set to skip the gaps.
    EXPECT_EQ(sm_party_get_member_count(), 3u);
    EXPECT_TRUE(sm_party_member_is_set(2));
    EXPECT_FALSE(sm_party_member_is_set(1));
    EXPECT_FALSE(sm_party_member_is_set(3));

    auto& list = sm_layer.party_list->request;
    // The two data strings have different lengths, 5 for custom and 20 for indexed, so swapped
    // fields or lengths would show.
    list.entries = {{"id1", "galewind.sceneId", "plat", std::string(5, 'c'), std::string(20, 'i')}};
    list.count = 1;
    sm_party_list_info_t entry;
    ASSERT_TRUE(sm_party_list_get_entry(&entry, 0));
    EXPECT_EQ(entry.indexed_data_len, 20u);
    EXPECT_EQ(entry.custom_data_len, 5u);
    EXPECT_EQ(entry.indexed_data, list.entries[0].indexed_data.c_str());
    EXPECT_STREQ(entry.type, "galewind.sceneId");
    EXPECT_FALSE(sm_party_list_get_entry(&entry, 1));
    // With a refresh running, both calls fail and reset their outputs, although the entry read a
    // moment ago was valid.
    list.begin();
    uint32_t count = 9;
    EXPECT_FALSE(sm_party_list_get_count(&count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(sm_party_list_get_entry(&entry, 0));
    EXPECT_TRUE(all_zero(entry));

    auto& session = *sm_layer.session;
    session.players[0].profile = sample_profile("p0");
    session.players[1].profile = sample_profile("p1");
    // The map is crossed on purpose: place 0 shows record 1 and place 1 shows record 0. A lookup
    // that used the place directly as a record index would return the wrong player.
    session.slot_map[0] = 1;
    session.slot_map[1] = 0;
    ASSERT_TRUE(sm_session_get_player_profile(&info, 0));
    expect_profile(info, session.players[1].profile);
    // The peer id of each place follows the slot map, as the profiles do; no scene, no peer.
    session.players[0].peer_session_id = "sid0";
    session.players[1].peer_session_id = "sid1";
    EXPECT_STREQ(sm_session_place_peer_id(0), "sid1");
    EXPECT_STREQ(sm_session_place_peer_id(1), "sid0");
    // Places outside the two, on either side, give an empty string and not a null pointer.
    EXPECT_STREQ(sm_session_place_peer_id(2), "");
    EXPECT_STREQ(sm_session_place_peer_id(-1), "");
    EXPECT_FALSE(sm_session_has_peer("sid1"));
    EXPECT_EQ(session.local_slot, -1);
    EXPECT_FALSE(sm_session_get_opponent_profile(&info));
    EXPECT_TRUE(all_zero(info));
    // The opponent is the record other than the one local_slot numbers. With slot 0 that is
    // players[1], even though the crossed map puts that record at place 0.
    session.local_slot = 0;
    ASSERT_TRUE(sm_session_get_opponent_profile(&info));
    expect_profile(info, session.players[1].profile);

    EXPECT_FALSE(sm_party_has_pending());
    party.pending_id.id = "lobby";
    EXPECT_TRUE(sm_party_has_pending());
    // Emptied again so that the next check rests on pending_join alone: either the id or the flag
    // is enough to count as pending.
    party.pending_id.id.clear();
    sm_layer.app->pending_join = true;
    EXPECT_TRUE(sm_party_has_pending());
}

TEST(OnlineFunctions, ClearingThePendingPartyRebuildsTheLayer)
{
    LogCapture log;
    // Runs once with deferred_signout off and once with it on; both must end in a new layer whose
    // flag is off.
    for (const bool flagged : {false, true}) {
        sm_app_create(nullptr);
        const auto old_app = sm_layer.app;
        sm_layer.party->pending_id = {"lobby", "steamIDLobby", "storefront"};
        old_app->deferred_signout = flagged;
        sm_party_clear_pending();
        // The pending id is gone as soon as the call returns, while the rebuild itself comes
        // later, during the pumping below.
        EXPECT_TRUE(sm_layer.party->pending_id.id.empty());
        ASSERT_TRUE(onlinekit::pump_until([&] {
            old_app->dispatcher->update(std::chrono::milliseconds(5));
            // A different app pointer marks the new layer. The null test keeps a layer that is
            // gone but not yet recreated from counting as rebuilt.
            return sm_layer.app && sm_layer.app != old_app;
        })) << flagged;
        EXPECT_FALSE(sm_layer.app->deferred_signout);
        onlinekit::pump_for(50);  // one rebuild only
        sm_app_destroy();
    }
}

TEST(OnlineFunctions, UsersCountsAreEnabledWhileSignedInOutsideAJoinedParty)
{
    LogCapture log;
    sm_app_create(nullptr);
    auto& metrics = *sm_layer.metrics;
    // Starts from a value other than 0, so the update below is seen to reset the poll time of
    // disabled entries.
    for (auto& entry : metrics.entries) entry.last_poll = 5.0f;
    sm_app_update(0.0f);
    for (auto& entry : metrics.entries) {
        EXPECT_FALSE(entry.enabled);
        EXPECT_EQ(entry.last_poll, 0.0f);
    }
    sm_layer.app->connect_req.begin();
    sm_layer.app->connect_req.value.state = 4;
    sm_app_update(0.0f);
    // Signing in enables kinds 0 to 2 only; kinds 3 and 4 stay off.
    for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(metrics.entries[kind].enabled, kind < 3) << kind;
    metrics.entries[0].last_poll = 3.0f;
    sm_layer.party->party_req.begin();
    sm_layer.party->party_req.value.state = 4;
    // State 4 in the party request outweighs the sign-in: all five kinds go off and the poll time
    // set above returns to 0.
    sm_app_update(0.0f);
    for (int kind = 0; kind < 5; ++kind) EXPECT_FALSE(metrics.entries[kind].enabled) << kind;
    EXPECT_EQ(metrics.entries[0].last_poll, 0.0f);
    EXPECT_EQ(sm_metric_get_users_count(0), 0u);
    // The count is read from the stored value even though the entry is disabled at this point.
    metrics.entries[1].request.value.count = 7;
    EXPECT_EQ(sm_metric_get_users_count(1), 7u);
}

}  // namespace

namespace {

TEST(OnlinePlayerCounts, PollsEveryTwentyVirtualSecondsWhileEnabled)
{
    LogCapture log;
    sm_app_create(nullptr);
    const auto app = sm_layer.app;
    app->users.reset();  // every due poll of kind 0 reaches the users worker and stops there
    app->game_finder.reset();  // and of kinds 1 and 2 the finder worker
    app->connect_req.begin();
    app->connect_req.value.state = 4;
    // Counts since the last clear, so the expected number grows from 1 to 2 below and starts again
    // after each clear.
    const auto polls = [] { return LogCapture::count("sm_29"); };
    LogCapture::clear();
    sm_app_update(0.5f);  // the first connected frame enables and polls
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(LogCapture::count("sm_30"), 2);  // kinds 1 and 2: no game-finder service
    // The clock stands at 19.5, only 19 s after the poll at 0.5, so nothing is due yet.
    sm_app_update(19.0f);
    EXPECT_EQ(polls(), 1);
    sm_app_update(1.0f);  // clock 20.5, 20 s after the first: the next poll
    EXPECT_EQ(polls(), 2);
    // A refresh still running: a due poll logs code 5 and waits another 20 s.
    sm_layer.metrics->entries[0].request.begin();
    LogCapture::clear();
    // The clock reaches 40.5, 20 s after the second poll. Kind 0 is due but its request is still
    // running, so it logs the code without reaching the users worker.
    sm_app_update(20.0f);
    EXPECT_EQ(LogCapture::count("sm_05"), 1);
    EXPECT_EQ(polls(), 0);
    sm_layer.metrics->entries[0].request.clear();
    // At 50.5 the request is free again, yet the refused attempt at 40.5 restarted the wait, so
    // the next poll would be due at 60.5.
    sm_app_update(10.0f);
    EXPECT_EQ(polls(), 0);
    // A joined party disables the counts; leaving refreshes at once.
    sm_layer.party->party_req.begin();
    sm_layer.party->party_req.value.state = 4;
    sm_app_update(1.0f);
    sm_layer.party->party_req.clear();
    LogCapture::clear();
    // At 51.6 the counts are enabled again and poll at once, well before 60.5, because the time
    // spent disabled cleared the last poll time.
    sm_app_update(0.1f);
    EXPECT_EQ(polls(), 1);
    EXPECT_EQ(sm_metric_get_users_count(3) + sm_metric_get_users_count(4), 0u);
}

}  // namespace
