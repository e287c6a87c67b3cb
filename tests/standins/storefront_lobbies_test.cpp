// The storefront stand-in's lobbies over its shared folder: membership and ownership, metadata
// limits, the search, friends in lobbies, and asynchronous call results.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>

#include "standins/storefront_fixture.h"

namespace {

using sftest::SharedStorefront;
using sftest::callbacks;

// Drives lobbies through the matchmaking and friends tables, playing several users in turn. A
// change of user is a restart on the same folder, so membership, ownership and metadata must
// survive in the lobby files to be seen by the next user. Where two users have to be online
// together, a forked child plays the second one. Injected faults stay on until set back to 0, so a
// test that sets one clears it before its next case.
struct StorefrontLobbies : SharedStorefront {};

// User 1001 prepares the lobbies, then 1002 is refused, befriended, let in and finally left as
// owner. Each start_as ends the previous user's session without leaving the lobby, so members
// remain members while their user is not running.
TEST_F(StorefrontLobbies, JoinsAreRefusedAsMissingNotAllowedOrFullAndOwnershipPassesOn) {
    const sf_matchmaking_t* mm = sf_matchmaking();
    ASSERT_NE(mm, nullptr);
    uint64_t friends_only = create(SF_LOBBY_FRIENDS_ONLY, 3);
    uint64_t closed = create(SF_LOBBY_PUBLIC, 8);
    // The creator counts as a member, so a limit of 1 makes this lobby full from the start.
    uint64_t full = create(SF_LOBBY_PUBLIC, 1);
    ASSERT_TRUE(sf_id_is_valid(friends_only));
    EXPECT_EQ(mm->get_lobby_owner(friends_only), sf_user_id_of(1001));
    EXPECT_EQ(mm->get_num_lobby_members(friends_only), 1);
    EXPECT_EQ(mm->get_lobby_member_by_index(friends_only, 0), sf_user_id_of(1001));
    EXPECT_EQ(mm->get_lobby_member_limit(friends_only), 3);
    ASSERT_TRUE(mm->set_lobby_joinable(closed, false));
    // Setting the low 24 bits keeps the upper part of a real id, so the lookup gets a plausible id
    // for which no lobby was created.
    uint64_t never_made = (friends_only | 0xffffff);

    start_as(1002);  // a stranger to 1001
    mm = sf_matchmaking();
    EXPECT_FALSE(mm->set_lobby_joinable(closed, true)) << "only the owner";
    const struct { const char* what; uint64_t lobby; uint32_t response; } refusals[] = {
        {"missing", never_made, SF_ENTER_DOESNT_EXIST},
        {"closed", closed, SF_ENTER_NOT_ALLOWED},
        {"friends only, to a stranger", friends_only, SF_ENTER_NOT_ALLOWED},
        {"full", full, SF_ENTER_FULL},
    };
    for (const auto& c : refusals) EXPECT_EQ(enter(c.lobby), c.response) << c.what;
    // A refused join must leave the member list alone: the creator is still the one member.
    EXPECT_EQ(mm->get_num_lobby_members(full), 1);

    // The account is the same stranger as before and only the friends setting differs, so the
    // friendship alone explains why the same lobby now opens.
    start_as(1002, "1001");
    // Cleared so that the size check below counts this join's callback and not those of the
    // refused attempts.
    callbacks().clear();
    EXPECT_EQ(enter(friends_only), SF_ENTER_SUCCESS);
    // The enter notice is also a callback, at the same pump.
    ASSERT_EQ(callbacks().size(), 1u);
    EXPECT_EQ(callbacks()[0].id, SF_CB_LOBBY_ENTER);
    EXPECT_EQ(callbacks()[0].as<sf_lobby_enter_t>().lobby, friends_only);
    // Joining again succeeds but must not add a second entry, which the count of 2 below confirms.
    EXPECT_EQ(enter(friends_only), SF_ENTER_SUCCESS) << "already a member";
    mm = sf_matchmaking();
    EXPECT_EQ(mm->get_num_lobby_members(friends_only), 2);
    EXPECT_FALSE(mm->set_lobby_data(friends_only, "k", "v")) << "only the owner sets data";
    mm->set_lobby_member_data(friends_only, "galewind.userId", "u2");

    start_as(1001);
    mm = sf_matchmaking();
    EXPECT_STREQ(mm->get_lobby_member_data(friends_only, sf_user_id_of(1002), "galewind.userId"), "u2");
    // A key that was not set reads as an empty string, not as null, so callers can compare it
    // directly.
    EXPECT_STREQ(mm->get_lobby_member_data(friends_only, sf_user_id_of(1002), "other"), "");
    // With 1001 gone, 1002 is the one member left and inherits the lobby although it is not
    // running. The former owner loses the right to set data at once.
    mm->leave_lobby(friends_only);
    EXPECT_EQ(mm->get_lobby_owner(friends_only), sf_user_id_of(1002)) << "the next member owns";
    EXPECT_FALSE(mm->set_lobby_data(friends_only, "k", "v"));

    start_as(1002);
    mm = sf_matchmaking();
    EXPECT_TRUE(mm->set_lobby_data(friends_only, "k", "v"));
    mm->leave_lobby(friends_only);
    // 1001 is still a member of the closed lobby, so that file stays. It shows that the missing
    // file below comes from the last member leaving, not from a general cleanup.
    EXPECT_NE(access(lobby_path(closed).c_str(), F_OK), -1);
    EXPECT_EQ(access(lobby_path(friends_only).c_str(), F_OK), -1) << "the last member removes it";
    EXPECT_EQ(enter(friends_only), SF_ENTER_DOESNT_EXIST);
}

// Both limits are tested at the last accepted length and one past it: 255 and 256 bytes for a key,
// 8192 and 8193 for a value.
TEST_F(StorefrontLobbies, MetadataKeepsItsLimitsAndOrder) {
    const sf_matchmaking_t* mm = sf_matchmaking();
    uint64_t lobby = create(SF_LOBBY_PRIVATE, 4);
    const std::string key255(255, 'k'), key256(256, 'k'), value8192(8192, 'v'), value8193(8193, 'v');
    const struct { const char* what; std::string key, value; bool stored; } pairs[] = {
        {"longest key", key255, "a", true},
        {"key too long", key256, "a", false},
        {"longest value", "big", value8192, true},
        {"value too long", "bigger", value8193, false},
        {"empty key", "", "a", false},
        {"newline and spaces", "line", "one two\nthree", true},
        {"empty value", "empty", "", true},
    };
    // Three of the seven pairs are refused, and a refused pair must store nothing, which leaves
    // the four entries counted below.
    for (const auto& p : pairs) EXPECT_EQ(mm->set_lobby_data(lobby, p.key.c_str(), p.value.c_str()), p.stored) << p.what;
    // Overwriting the first key must neither append an entry nor move it, so index 0 is expected
    // to hold the new value and the count stays 4.
    ASSERT_TRUE(mm->set_lobby_data(lobby, key255.c_str(), "replaced"));  // keeps its place
    ASSERT_EQ(mm->get_lobby_data_count(lobby), 4);
    // One byte more than each limit, for the terminating zero of the longest key and value.
    std::vector<char> key(SF_LOBBY_KEY_MAX + 1), value(SF_LOBBY_VALUE_MAX + 1);
    const std::pair<std::string, std::string> expected[] = {
        {key255, "replaced"}, {"big", value8192}, {"line", "one two\nthree"}, {"empty", ""}};
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(mm->get_lobby_data_by_index(lobby, i, key.data(), int32_t(key.size()), value.data(), int32_t(value.size())));
        EXPECT_EQ(std::string(key.data()), expected[i].first);
        EXPECT_EQ(std::string(value.data()), expected[i].second);
    }
    // Buffers without room for the final zero.
    EXPECT_FALSE(mm->get_lobby_data_by_index(lobby, 0, key.data(), SF_LOBBY_KEY_MAX, value.data(), int32_t(value.size())));
    // Entry 1 is the one with the 8192-byte value, so here the value buffer is one byte short,
    // while entry 0 above tests the key buffer.
    EXPECT_FALSE(mm->get_lobby_data_by_index(lobby, 1, key.data(), int32_t(key.size()), value.data(), SF_LOBBY_VALUE_MAX));
    // Indexes run from 0 to 3, so 4 is the first one past the end and must be refused even with
    // large enough buffers.
    EXPECT_FALSE(mm->get_lobby_data_by_index(lobby, 4, key.data(), int32_t(key.size()), value.data(), int32_t(value.size())));
    // Another process's reader sees the same after a restart.
    start_as(1001);
    EXPECT_EQ(sf_matchmaking()->get_lobby_data_count(lobby), 4);
}

TEST_F(StorefrontLobbies, SearchSeesVisibleJoinableLobbiesThroughItsFilters) {
    const sf_matchmaking_t* mm = sf_matchmaking();
    // A null mode or level leaves that key unset. The id is returned so that the expected lists
    // can name lobbies by what they hold.
    auto lobby_with = [&](int32_t type, int32_t limit, const char* mode, const char* level) {
        uint64_t id = create(type, limit);
        if (mode) {
            EXPECT_TRUE(mm->set_lobby_data(id, "mode", mode));
        }
        if (level) {
            EXPECT_TRUE(mm->set_lobby_data(id, "level", level));
        }
        return id;
    };
    // The first three lobbies are the ones a search may find, and their order of creation is the
    // order expected when no near filter is set. The four after them are each hidden for one
    // reason: closed, friends only, private or full.
    uint64_t ranked5 = lobby_with(SF_LOBBY_PUBLIC, 4, "ranked", "5");
    uint64_t ranked9 = lobby_with(SF_LOBBY_PUBLIC, 2, "ranked", "9");
    uint64_t casual = lobby_with(SF_LOBBY_PUBLIC, 4, "casual", "6");
    uint64_t closed = lobby_with(SF_LOBBY_PUBLIC, 4, "ranked", "5");
    mm->set_lobby_joinable(closed, false);
    lobby_with(SF_LOBBY_FRIENDS_ONLY, 4, "ranked", "5");
    lobby_with(SF_LOBBY_PRIVATE, 4, "ranked", "5");
    lobby_with(SF_LOBBY_PUBLIC, 1, "ranked", "5");  // full

    auto search = [&](auto add_filters) {
        // Filters go in before the request and apply to that request alone. The search by level
        // below finds the casual lobby, which it could not do if the ranked filter of the search
        // before it were still active.
        add_filters();
        sftest::Delivery list = await(mm->request_lobby_list());
        EXPECT_EQ(list.id, SF_CB_LOBBY_MATCH_LIST);
        std::vector<uint64_t> ids;
        uint32_t count = list.as<sf_lobby_match_list_t>().count;
        for (uint32_t i = 0; i < count; ++i) ids.push_back(mm->get_lobby_by_index(int32_t(i)));
        return ids;
    };
    using ids = std::vector<uint64_t>;
    // The searching user created all seven lobbies and is a member of each, yet the hidden four
    // must still be left out.
    EXPECT_EQ(search([] {}), (ids{ranked5, ranked9, casual}));
    EXPECT_EQ(search([&] { mm->add_filter_string("mode", "ranked", SF_CMP_EQ); }), (ids{ranked5, ranked9}));
    // The stored strings are compared as numbers: 9 and 6 pass, 5 does not.
    EXPECT_EQ(search([&] { mm->add_filter_numerical("level", 6, SF_CMP_GE); }), (ids{ranked9, casual}));
    // Each lobby has one member, so limits of 4 leave three free slots and ranked9, with a limit
    // of 2, leaves one and drops out.
    EXPECT_EQ(search([&] { mm->add_filter_slots_available(2); }), (ids{ranked5, casual}));
    // A near filter sorts without excluding. The distances from 8 are 1 for level 9, 2 for level 6
    // and 3 for level 5.
    EXPECT_EQ(search([&] { mm->add_filter_near_value("level", 8); }), (ids{ranked9, casual, ranked5}));
    EXPECT_EQ(search([&] {
                  mm->add_filter_near_value("level", 8);
                  // The count is applied after sorting, so the nearest lobby remains and not the
                  // first one created, which would be ranked5.
                  mm->add_filter_result_count(1);
              }),
              (ids{ranked9}));
    // A lobby without the key does not match, even when the comparison is "not equal".
    EXPECT_EQ(search([&] { mm->add_filter_string("missing", "x", SF_CMP_NE); }), ids{});
    // The empty result has replaced the earlier lists, so index 0 no longer names a lobby.
    EXPECT_EQ(mm->get_lobby_by_index(0), 0u);
}

TEST_F(StorefrontLobbies, AFriendOnlineInALobbyPlaysThisApplication) {
    // The child sends its lobby id through ready. Nothing is written to hold, so the child's read
    // blocks and keeps its process, and with it 1001's presence, alive until the kill.
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The fork copied the fixture's running session, so the child closes its copy before it
        // starts again with the friends setting.
        stop();
        setenv("MF2_STOREFRONT_USER", "1001", 1);
        setenv("MF2_STOREFRONT_FRIENDS", "1002", 1);
        // The id stays 0 if a step fails and is written all the same, so the parent gets an answer
        // and fails on the zero instead of waiting.
        uint64_t lobby = 0;
        if (sf_init()) {
            sf_call_t call = sf_matchmaking()->create_lobby(SF_LOBBY_FRIENDS_ONLY, 4);
            sftest::Delivery d;
            sf_register_call_result(call, sftest::record_call, &d);
            sf_run_callbacks();
            if (d.payload.size() == sizeof(sf_lobby_created_t)) lobby = d.as<sf_lobby_created_t>().lobby;
        }
        (void)!write(ready[1], &lobby, sizeof lobby);
        char c;
        (void)!read(hold[0], &c, 1);
        // _exit skips destructors and exit handlers, so the child does not run the fixture's
        // cleanup on the folder the parent is still using.
        _exit(0);
    }
    uint64_t lobby = 0;
    ASSERT_EQ(read(ready[0], &lobby, sizeof lobby), ssize_t(sizeof lobby));
    ASSERT_NE(lobby, 0u);
    // 1002 starts without a friends setting of its own, so the friendship found below can only
    // come from what 1001 declared.
    start_as(1002);
    const sf_friends_t* friends = sf_friends();
    ASSERT_NE(friends, nullptr);
    ASSERT_EQ(friends->get_friend_count(SF_FRIEND_FLAG_IMMEDIATE), 1) << "friendship is symmetric";
    EXPECT_EQ(friends->get_friend_count(0), 0);
    uint64_t a = friends->get_friend_by_index(0, SF_FRIEND_FLAG_IMMEDIATE);
    EXPECT_EQ(a, sf_user_id_of(1001));
    EXPECT_EQ(friends->get_friend_relationship(a), SF_RELATIONSHIP_FRIEND);
    EXPECT_EQ(friends->get_friend_relationship(sf_user_id_of(1003)), 0);
    sf_friend_game_t game{};
    ASSERT_TRUE(friends->get_friend_game_played(a, &game));
    EXPECT_EQ(game.game_id, sf_app_id());
    EXPECT_EQ(game.lobby, lobby);
    EXPECT_EQ(enter(lobby), SF_ENTER_SUCCESS) << "a friend may enter a friends-only lobby";
    // A dead process's presence is offline.
    kill(child, SIGKILL);
    // Waiting reaps the child. Until then the killed process would remain as a zombie whose pid
    // still exists, and the presence check could race with its end.
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(friends->get_friend_game_played(a, &game));
    close(ready[0]), close(ready[1]), close(hold[0]), close(hold[1]);
}

TEST_F(StorefrontLobbies, CallResultsGoOnceToTheirBindingWithTheirFailures) {
    const sf_matchmaking_t* mm = sf_matchmaking();
    sftest::Delivery unbound;
    // The call is already pending when its binding is removed, so the pump has a result but must
    // not write it to the Delivery, whose id stays 0.
    sf_call_t dropped = mm->create_lobby(SF_LOBBY_PUBLIC, 4);
    ASSERT_TRUE(sf_register_call_result(dropped, sftest::record_call, &unbound));
    sf_unregister_call_result(dropped);
    sf_run_callbacks();
    EXPECT_EQ(unbound.id, 0);
    EXPECT_FALSE(sf_register_call_result(0, sftest::record_call, &unbound));

    // For the first fault the value is the result code to report, for the second it just switches
    // the fault on. Both still deliver a full payload, which is why await can be used here.
    const struct { const char* what; sf_fault_t fault; int32_t value; int32_t result; bool io; } cases[] = {
        {"refused", SF_FAULT_CREATE_RESULT, SF_RESULT_LIMIT_EXCEEDED, SF_RESULT_LIMIT_EXCEEDED, false},
        {"i/o failure", SF_FAULT_CREATE_IO_FAILURE, 1, SF_RESULT_FAIL, true},
    };
    for (const auto& c : cases) {
        sf_test_fault(c.fault, c.value);
        auto d = await(mm->create_lobby(SF_LOBBY_PUBLIC, 4));
        EXPECT_EQ(d.as<sf_lobby_created_t>().result, c.result) << c.what;
        EXPECT_EQ(d.io_failure, c.io) << c.what;
        sf_test_fault(c.fault, 0);
    }
    // A limit of 251 is refused through the result: the call itself gets a valid handle, as await
    // expects.
    EXPECT_EQ(await(mm->create_lobby(SF_LOBBY_PUBLIC, 251)).as<sf_lobby_created_t>().result, SF_RESULT_FAIL);
    sf_test_fault(SF_FAULT_CREATE_NO_CALL, 1);
    // Called directly because await treats a zero call as a failure.
    EXPECT_EQ(mm->create_lobby(SF_LOBBY_PUBLIC, 4), 0u);
    sf_test_fault(SF_FAULT_CREATE_NO_CALL, 0);

    // A delivered result does not come again.
    sftest::Delivery once;
    sf_call_t call = mm->create_lobby(SF_LOBBY_PUBLIC, 4);
    sf_register_call_result(call, sftest::record_call, &once);
    sf_run_callbacks();
    EXPECT_EQ(once.id, SF_CB_LOBBY_CREATED);
    // Only the id is reset, as a marker that a second delivery would overwrite. The payload is
    // kept because the lobby id is read from it below.
    once.id = 0;
    sf_run_callbacks();
    EXPECT_EQ(once.id, 0);

    // Lobby data requests and their knobs.
    uint64_t lobby = once.as<sf_lobby_created_t>().lobby;
    // SF_FAULT_COUNT fills the row that runs without a fault. The rows separate a request refused
    // at once, one answered with success 0, and one accepted but not answered, which the caller
    // can tell apart only by the absent callback.
    const struct { const char* what; sf_fault_t fault; bool accepted; int updates; uint8_t success; } data_cases[] = {
        {"answered", SF_FAULT_COUNT, true, 1, 1},
        {"refused", SF_FAULT_LOBBY_DATA_REFUSED, false, 0, 0},
        {"unsuccessful", SF_FAULT_LOBBY_DATA_UNSUCCESSFUL, true, 1, 0},
        {"silent", SF_FAULT_LOBBY_DATA_SILENT, true, 0, 0},
    };
    for (const auto& c : data_cases) {
        sf_test_fault(c.fault, 1);
        callbacks().clear();
        EXPECT_EQ(mm->request_lobby_data(lobby), c.accepted) << c.what;
        sf_run_callbacks();
        ASSERT_EQ(int(callbacks().size()), c.updates) << c.what;
        if (c.updates) {
            auto u = callbacks()[0].as<sf_lobby_data_update_t>();
            EXPECT_EQ(u.lobby, lobby);
            // An update about the lobby itself carries the lobby id in the member field too.
            EXPECT_EQ(u.member, lobby);
            EXPECT_EQ(u.success, c.success) << c.what;
        }
        sf_test_fault(c.fault, 0);
    }
    EXPECT_FALSE(mm->request_lobby_data(0)) << "not a lobby id";
}

}  // namespace
