// The storefront stand-in's shared folder: ids across processes, refused folders, damaged files,
// sign-in tickets and their verification, join requests, and storefrontctl.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "standins/storefront_fixture.h"

namespace {

using sftest::SharedStorefront;
namespace fs = std::filesystem;

// Tests the shared folder as the meeting point of separate processes: sessions in this process,
// forked children and the control program, which see each other's work through its files. The
// tests change those files directly or run the program, then check what the running session
// reports through return values, callbacks and notices. Recorded notices and callbacks pile up
// until cleared, so a test clears them just before the step it wants to judge.
struct StorefrontShared : SharedStorefront {
    static std::string ctl() { return mf2test::binary_dir() + "/tools/storefrontctl"; }
    // The folder option is put in front of the given arguments, so a test names just the command
    // and its operands.
    mf2test::ChildResult run_ctl(std::vector<std::string> args) {
        args.insert(args.begin(), {"--dir", shared});
        return mf2test::run_program(ctl(), args, {}, dir.path());
    }
    // Searches all notices since the last clear, so a match may come from an earlier step unless
    // the list was cleared first.
    bool logged(const std::string& part) const {
        for (const auto& line : sftest::notices())
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(StorefrontShared, TwoProcessesMakingLobbiesGetDistinctIds) {
    // The fixture's session ends before the fork, so neither child inherits an open one. Both then
    // start as user 1001 on the same folder and compete for new ids.
    stop();
    pid_t children[2];
    for (pid_t& child : children) {
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int made = 0;
            if (sf_init())
                for (int i = 0; i < 100; ++i) {
                    sftest::Delivery d;
                    sf_call_t call = sf_matchmaking()->create_lobby(SF_LOBBY_PUBLIC, 4);
                    sf_register_call_result(call, sftest::record_call, &d);
                    // The pump must run inside the loop body, because d is the target of the
                    // binding and ends with this iteration.
                    sf_run_callbacks();
                    // The size is checked first so that as() is not called on an empty payload.
                    // Each successful creation adds 1.
                    made += d.payload.size() == sizeof(sf_lobby_created_t) && d.as<sf_lobby_created_t>().result == SF_RESULT_OK;
                }
            // A failed expectation in a child would not reach the parent's test result, so the
            // count is reduced to an exit status.
            _exit(made == 100 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Two children with 100 lobbies each must leave 200 files. Had two creations received the same
    // id, they would share a file name and the set would be smaller.
    std::set<uint64_t> ids;
    for (const auto& e : fs::directory_iterator(shared)) {
        std::string name = e.path().filename().string();
        // The prefix is six characters long, and the rest of the name is the id in decimal. Other
        // files in the folder are skipped.
        if (name.rfind("lobby.", 0) == 0) ids.insert(std::stoull(name.substr(6)));
    }
    EXPECT_EQ(ids.size(), 200u);
    for (uint64_t id : ids) EXPECT_TRUE(sf_id_is_valid(id)) << id;
}

// One directory is offered first through a link and later by its own path, so the link is what
// gets it refused. The plain file covers a path that is no directory.
TEST_F(StorefrontShared, RefusesALinkedOrForeignFolderAndMakesItsOwnPrivate) {
    stop();
    std::string real = dir.file("real"), link = dir.file("link"), plain = dir.file("plain");
    fs::create_directory(real);
    fs::create_directory_symlink(real, link);
    mf2test::write_file(plain, "x");
    for (const std::string& path : {link, plain}) {
        sftest::notices().clear();
        setenv("MF2_STOREFRONT_SHARED", path.c_str(), 1);
        // Starting succeeds even when the folder is refused. The refusal shows in the null
        // matchmaking and friends tables, so callers have to check those and not just sf_init.
        ASSERT_TRUE(sf_init());
        EXPECT_EQ(sf_matchmaking(), nullptr) << path;
        EXPECT_EQ(sf_friends(), nullptr) << path;
        EXPECT_NE(sf_user(), nullptr) << "the user is there without a folder";
        EXPECT_TRUE(logged("is refused")) << path;
        sf_shutdown();
        // The verifier takes the folder as an argument and runs here after the shutdown, so it has
        // to refuse a bad path by itself.
        EXPECT_FALSE(sf_ticket_verify(path.c_str(), "ticket", 6, nullptr, nullptr));
    }
    EXPECT_TRUE(fs::is_empty(real)) << "nothing written through the link";
    // Opened to other users on purpose: starting on a folder of one's own must tighten the mode
    // from 0755 to 0700.
    chmod(real.c_str(), 0755);
    setenv("MF2_STOREFRONT_SHARED", real.c_str(), 1);
    ASSERT_TRUE(sf_init());
    EXPECT_NE(sf_matchmaking(), nullptr);
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    sf_shutdown();
    unsetenv("MF2_STOREFRONT_SHARED");
    unsetenv("XDG_RUNTIME_DIR");
    ASSERT_TRUE(sf_init());
    EXPECT_EQ(sf_matchmaking(), nullptr) << "no folder setting at all";
    setenv("MF2_STOREFRONT_SHARED", shared.c_str(), 1);
}

// Each damaged version is written over the same lobby file while the session runs, so the reader
// must notice new contents and reject the whole file instead of using the lines that parse.
TEST_F(StorefrontShared, DamagedLobbyFilesCountAsMissing) {
    const sf_matchmaking_t* mm = sf_matchmaking();
    uint64_t lobby = create(SF_LOBBY_PUBLIC, 4);
    ASSERT_TRUE(mm->set_lobby_data(lobby, "secret", "hidden value"));
    const std::string good = mf2test::read_file(lobby_path(lobby));
    // Values are stored as hexadecimal, with h as 68 and i as 69. The assertion proves the value
    // is in the file, which gives meaning to the later check that notices do not quote it.
    const std::string secret_hex = "68696464656e2076616c7565";  // "hidden value"
    ASSERT_NE(good.find(secret_hex), std::string::npos);
    // Most rows append one bad line to a valid file or alter its ends, so a single defect is at
    // work. The odd row has three digits where pairs are needed, the stranger is account 7, who is
    // no member, and the twenty nines exceed the 64-bit maximum of 18446744073709551615.
    const struct { const char* what; std::string bytes; } damaged[] = {
        {"cut inside the last line", good.substr(0, good.size() - 3)},
        {"wrong header", "mf2-lobby 2" + good.substr(good.find('\n'))},
        {"unknown line", good + "colour red\n"},
        {"odd hexadecimal", good + "data 6b 123\n"},
        {"member data of a stranger", good + "mdata 7 6b 76\n"},
        {"no members", "mf2-lobby 1\nowner 1\ntype 2\nlimit 4\njoinable 1\n"},
        {"a number too large", "mf2-lobby 1\nowner 99999999999999999999\ntype 2\nlimit 4\njoinable 1\nmember 1\n"},
        {"empty", ""},
        {"oversized", good + std::string(1 << 20, 'x')},
    };
    for (const auto& c : damaged) {
        sftest::notices().clear();
        sftest::callbacks().clear();
        mf2test::write_file(lobby_path(lobby), c.bytes);
        EXPECT_EQ(mm->get_num_lobby_members(lobby), 0) << c.what;
        EXPECT_EQ(mm->get_lobby_owner(lobby), 0u) << c.what;
        EXPECT_EQ(enter(lobby), SF_ENTER_DOESNT_EXIST) << c.what;
        // The request is still accepted for a damaged lobby; the failure arrives later as an
        // update with success 0.
        EXPECT_TRUE(mm->request_lobby_data(lobby));
        sf_run_callbacks();
        bool answered = false;
        // The list is searched by id because the attempt to enter above also pumped and may have
        // left other callbacks in it.
        for (const auto& d : sftest::callbacks())
            if (d.id == SF_CB_LOBBY_DATA_UPDATE) {
                answered = true;
                EXPECT_EQ(d.as<sf_lobby_data_update_t>().success, 0) << c.what;
            }
        EXPECT_TRUE(answered) << c.what;
        EXPECT_TRUE(logged("damaged shared file lobby." + std::to_string(lobby))) << c.what;
        for (const auto& line : sftest::notices()) EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
    }
    // Restoring the bytes is enough: reading a damaged file must neither delete it nor mark the
    // lobby as lost.
    mf2test::write_file(lobby_path(lobby), good);
    EXPECT_EQ(mm->get_num_lobby_members(lobby), 1) << "a mended file is read again";
    // A linked lobby file is not followed.
    fs::remove(lobby_path(lobby));
    mf2test::write_file(dir.file("elsewhere"), good);
    // The target holds the valid bytes, so the count of 0 can only be due to the link.
    fs::create_symlink(dir.file("elsewhere"), lobby_path(lobby));
    EXPECT_EQ(mm->get_num_lobby_members(lobby), 0);
}

// Follows one ticket from issue to verification: the caller gets the bytes, the pump confirms the
// handle, and the verifier needs just the folder and the bytes to name the user and application.
TEST_F(StorefrontShared, TicketsAreRecordedForTheVerifierAndNeverStoredInTheClear) {
    const sf_user_t* user = sf_user();
    ASSERT_NE(user, nullptr);
    uint8_t first[1024], second[1024];
    uint32_t first_length = 0, second_length = 0;
    uint32_t handle = user->get_auth_ticket(first, sizeof first, &first_length);
    ASSERT_NE(handle, 0u);
    // A second request in the same session must give a new handle and different bytes.
    ASSERT_NE(user->get_auth_ticket(second, sizeof second, &second_length), handle);
    ASSERT_EQ(first_length, uint32_t(SF_TICKET_BYTES));
    EXPECT_NE(std::string(first, first + first_length), std::string(second, second + second_length));
    sf_run_callbacks();
    // One response for each ticket, in the order of the requests, so the first belongs to handle.
    ASSERT_EQ(sftest::callbacks().size(), 2u);
    auto response = sftest::callbacks()[0].as<sf_auth_ticket_response_t>();
    EXPECT_EQ(response.ticket, handle);
    EXPECT_EQ(response.result, SF_RESULT_OK);

    uint64_t who = 0;
    uint32_t app = 0;
    ASSERT_TRUE(sf_ticket_verify(shared.c_str(), first, first_length, &who, &app));
    EXPECT_EQ(who, sf_user_id_of(1001));
    EXPECT_EQ(app, sf_app_id());
    // Flipping a single bit must make the ticket unknown. The same operation further down restores
    // it for the search in the file.
    first[10] ^= 1;
    EXPECT_FALSE(sf_ticket_verify(shared.c_str(), first, first_length, &who, &app));
    EXPECT_FALSE(sf_ticket_verify(shared.c_str(), first, 0, &who, &app));
    first[10] ^= 1;
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // Each byte becomes two digits, high half first, so 0x3a turns into 3a. This is the form in
    // which the folder's files keep their values, so a stored ticket would be found this way.
    for (uint32_t i = 0; i < first_length; ++i) hex += {digits[first[i] >> 4], digits[first[i] & 15]};
    EXPECT_EQ(mf2test::read_file(shared + "/tickets").find(hex), std::string::npos);
    // A buffer one byte too small yields handle 0 instead of a shortened ticket.
    EXPECT_EQ(user->get_auth_ticket(first, SF_TICKET_BYTES - 1, &first_length), 0u) << "no room";
}

// Here the faults come from the environment, so each case sets the variable before start_as and
// restarts the session to have it read.
TEST_F(StorefrontShared, TicketKnobsMakeEachFailure) {
    // ticket_seen tells whether the response names the handle or 0, and recorded whether the
    // verifier accepts the ticket. The two are independent: a silent ticket verifies although no
    // response comes, and an unrecorded one gets an OK response but does not verify. The last row
    // shows that an unknown name does not disable the one after it.
    const struct { const char* setting; bool handle; int responses; uint32_t ticket_seen; int32_t result; bool recorded; } cases[] = {
        {"ticket-no-handle", false, 0, 0, 0, false},
        {"ticket-result=2", true, 1, 1, SF_RESULT_FAIL, true},
        {"ticket-zero-response", true, 1, 0, SF_RESULT_OK, true},
        {"ticket-silent", true, 0, 0, 0, true},
        {"ticket-unrecorded", true, 1, 1, SF_RESULT_OK, false},
        {"unknown-knob,ticket-unrecorded", true, 1, 1, SF_RESULT_OK, false},
    };
    for (const auto& c : cases) {
        setenv("MF2_STOREFRONT_FAULTS", c.setting, 1);
        start_as(1001);
        sftest::callbacks().clear();
        uint8_t ticket[1024];
        uint32_t length = 0;
        uint32_t handle = sf_user()->get_auth_ticket(ticket, sizeof ticket, &length);
        EXPECT_EQ(handle != 0, c.handle) << c.setting;
        sf_run_callbacks();
        ASSERT_EQ(int(sftest::callbacks().size()), c.responses) << c.setting;
        if (c.responses) {
            auto r = sftest::callbacks()[0].as<sf_auth_ticket_response_t>();
            EXPECT_EQ(r.ticket, c.ticket_seen ? handle : 0u) << c.setting;
            EXPECT_EQ(r.result, c.result) << c.setting;
        }
        // Without a handle the ticket buffer was not filled, so the verifier is asked only when
        // there is one.
        EXPECT_EQ(handle && sf_ticket_verify(shared.c_str(), ticket, length, nullptr, nullptr), c.recorded) << c.setting;
    }
    EXPECT_EQ(sf_fault_from_name("set-joinable-refused"), SF_FAULT_SET_JOINABLE_REFUSED);
    EXPECT_STREQ(sf_fault_name(SF_FAULT_TICKET_SILENT), "ticket-silent");
}

// A join request whose inbox could not be read (the folder's lock cannot be opened) is read on a
// later poll, without another file arriving first.
TEST_F(StorefrontShared, AnInboxLeftUnreadIsReadOnALaterPoll) {
    // Uses up the first poll, so the request below arrives in a session that has already looked at
    // its inbox.
    sf_run_callbacks();
    ASSERT_EQ(run_ctl({"join-request", "1001", "77", "1002"}).exit_code, 0);
    const std::string lock = shared + "/lock";
    fs::remove(lock);
    // A directory under the lock's name makes opening the lock fail, whatever the permissions are.
    fs::create_directory(lock);
    sftest::callbacks().clear();
    sftest::notices().clear();
    sf_run_callbacks();
    EXPECT_TRUE(sftest::callbacks().empty());
    EXPECT_TRUE(logged("lock cannot be opened"));
    fs::remove(lock);
    // Nothing in the inbox changed since the failed poll, so the request arrives only if that poll
    // left it marked as unread.
    sf_run_callbacks();
    ASSERT_EQ(sftest::callbacks().size(), 1u);
    EXPECT_EQ(sftest::callbacks()[0].id, SF_CB_GAME_LOBBY_JOIN_REQUESTED);
    EXPECT_EQ(sftest::callbacks()[0].as<sf_game_lobby_join_requested_t>().friend_id, sf_user_id_of(1002));
}

// Runs the program beside a live session and checks both directions: what it writes must reach the
// session without a restart, and what the session writes must appear in its listings.
TEST_F(StorefrontShared, ControlProgramShowsAndEditsTheFolder) {
    // The rows cover a missing and an unknown command, too few and too many operands, text in
    // place of a number, and account 0. All of them end with exit code 2 and the usage text.
    for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
             {}, {"nonsense"}, {"friend", "1"}, {"friend", "x", "2"}, {"join-request", "1", "lobby"},
             {"lobbies", "extra"}, {"friend", "0", "2"}}) {
        auto r = run_ctl(bad);
        EXPECT_EQ(r.exit_code, 2) << (bad.empty() ? "" : bad[0]);
        EXPECT_NE(r.err.find("usage:"), std::string::npos);
    }
    // Friendships written by the program are seen by a running user, both ways.
    ASSERT_EQ(run_ctl({"friend", "1001", "1002"}).exit_code, 0);
    EXPECT_EQ(sf_friends()->get_friend_count(SF_FRIEND_FLAG_IMMEDIATE), 1);
    auto users = run_ctl({"users"});
    EXPECT_NE(users.out.find("user 1001 id " + std::to_string(sf_user_id_of(1001)) + " name \"Player 1001\" online"),
              std::string::npos) << users.out;
    // 1002 has not run yet and is listed because of the friendship alone, seen from its own side.
    EXPECT_NE(users.out.find("user 1002 id " + std::to_string(sf_user_id_of(1002)) + " offline friends 1001"),
              std::string::npos) << users.out;

    const sf_matchmaking_t* mm = sf_matchmaking();
    uint64_t lobby = create(SF_LOBBY_FRIENDS_ONLY, 8);
    ASSERT_TRUE(mm->set_lobby_data(lobby, "partyDataToken", "bearer-secret"));
    mm->set_lobby_member_data(lobby, "galewind.userId", "user-a");
    auto lobbies = run_ctl({"lobbies"});
    EXPECT_EQ(lobbies.exit_code, 0);
    EXPECT_NE(lobbies.out.find("lobby " + std::to_string(lobby) + " owner " + std::to_string(sf_user_id_of(1001)) +
                               " type 1 limit 8 joinable 1 members 1"),
              std::string::npos) << lobbies.out;
    EXPECT_NE(lobbies.out.find("galewind.userId=user-a"), std::string::npos);
    // The value is given by its length: bearer-secret has 13 characters. Member data, in contrast,
    // is printed in full, as the line above expects.
    EXPECT_NE(lobbies.out.find("data partyDataToken (13 bytes)"), std::string::npos);
    EXPECT_EQ(lobbies.out.find("bearer-secret"), std::string::npos) << "lobby values are not shown";

    // A join request, as an accepted invitation and as a join of a friend's game, written while
    // the running user has polled and found none: the next poll has it.
    sf_run_callbacks();
    sf_run_callbacks();
    // The operands are the receiving user, the lobby and the user shown as the friend in the
    // callback.
    ASSERT_EQ(run_ctl({"join-request", "1001", std::to_string(lobby), "1002"}).exit_code, 0);
    // Here 1002 is the receiver and the lobby is looked up from 1001's presence. 1002 is not
    // running, so the request waits in its inbox until start_as(1002) below.
    EXPECT_EQ(run_ctl({"join-friend", "1002", "1001"}).exit_code, 0);
    // Exit code 1 marks a well-formed command that could not be carried out, unlike 2 for wrong
    // usage.
    EXPECT_EQ(run_ctl({"join-friend", "1001", "1002"}).exit_code, 1) << "1002 is in no lobby";
    sftest::callbacks().clear();
    sf_run_callbacks();
    // Two requests were written, but one is addressed to 1002, so 1001 must see just its own.
    ASSERT_EQ(sftest::callbacks().size(), 1u);
    auto request = sftest::callbacks()[0].as<sf_game_lobby_join_requested_t>();
    EXPECT_EQ(request.lobby, lobby);
    EXPECT_EQ(request.friend_id, sf_user_id_of(1002));
    sf_run_callbacks();
    EXPECT_EQ(sftest::callbacks().size(), 1u) << "each request once";
    ASSERT_EQ(run_ctl({"join-request", "1001", std::to_string(lobby), "1003"}).exit_code, 0);
    sf_run_callbacks();
    ASSERT_EQ(sftest::callbacks().size(), 2u) << "a later request after polls that found none";
    EXPECT_EQ(sftest::callbacks()[1].as<sf_game_lobby_join_requested_t>().friend_id, sf_user_id_of(1003));
    // From here on the session belongs to 1002, which is why the dialog and ticket lines below
    // carry that user's id.
    start_as(1002);
    sftest::callbacks().clear();
    sf_run_callbacks();
    ASSERT_EQ(sftest::callbacks().size(), 1u);
    EXPECT_EQ(sftest::callbacks()[0].as<sf_game_lobby_join_requested_t>().lobby, lobby);
    EXPECT_EQ(sftest::callbacks()[0].as<sf_game_lobby_join_requested_t>().friend_id, sf_user_id_of(1001));

    // Dialogs and tickets are listed without the tickets themselves.
    sf_friends()->activate_invite_dialog(lobby);
    EXPECT_NE(run_ctl({"dialogs"}).out.find("dialog user " + std::to_string(sf_user_id_of(1002)) + " lobby " +
                                            std::to_string(lobby)),
              std::string::npos);
    uint8_t ticket[1024];
    uint32_t length;
    uint32_t handle = sf_user()->get_auth_ticket(ticket, sizeof ticket, &length);
    EXPECT_NE(run_ctl({"tickets"}).out.find("ticket " + std::to_string(handle) + " user " +
                                            std::to_string(sf_user_id_of(1002)) + " app 480"),
              std::string::npos);
    // The accounts are given in the opposite order to the friend command, so removal must work
    // from either side. The running session sees it without a restart.
    ASSERT_EQ(run_ctl({"unfriend", "1002", "1001"}).exit_code, 0);
    EXPECT_EQ(sf_friends()->get_friend_count(SF_FRIEND_FLAG_IMMEDIATE), 0);
}

}  // namespace
