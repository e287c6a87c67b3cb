// Game sessions through the online layer: layer drivers (tests/online/driver) signed in to the
// local test backend join one session as players or a watcher, send on the session's routes,
// report a result, reset, spectate and leave.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "layer_driver_process.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using mf2test::BackendEvent;
using mf2test::TestBackend;
using Clock = std::chrono::steady_clock;

using onlinekit::Driver;

const char* const session_users_json = R"([{"id":"alice","name":"Alice","profile":{"mf2stats":{"rating":100}}},)"
                               R"({"id":"bob","name":"Bob","profile":{"mf2stats":{"rating":100}}},)"
                               R"({"id":"carol","name":"Carol"}])";

class OnlineSessions : public ::testing::Test {
protected:
    void SetUp() override
    {
        mf2test::write_file(folder.file("users.json"), session_users_json);
        backend = std::make_unique<TestBackend>(
                std::vector<std::string>{"--raknet-port", "0", "--http-port", "0", "--users", folder.file("users.json")});
        ASSERT_TRUE(backend->ready());
    }

    // A session of A and B (A first, so A's record 0 hosts); its token.
    // Two started drivers sign in as alice and bob.
    void sign_in_pair(Driver& a, Driver& b)
    {
        ASSERT_TRUE(a.ready() && b.ready());
        ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
        ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));
    }
    std::string session_of(Driver& a, Driver& b, const std::string& scene)
    {
        backend->command("gs-token " + scene + " " + a.user_id);
        const auto made = backend->waitForEvent("gs-token", {{"user", a.user_id}});
        backend->command("gs-token " + scene + " " + b.user_id);
        backend->waitForEvent("gs-token", {{"user", b.user_id}});
        return made ? (*made)["token"] : std::string();
    }
    // Both drivers: the party kind 2 in `mode`, the found players A then B with their session ids.
    static void fill(Driver& d, const Driver& a, const Driver& b, int mode)
    {
        d.command("party 2 " + std::to_string(mode));
        d.command("players " + a.user_id + " " + a.session_id + " " + b.user_id + " " + b.session_id);
        d.command("route test.route");
    }

    // Two signed-in players fill their records and join the session of `scene` as kind 1.
    void join_pair(Driver& a, Driver& b, const std::string& scene)
    {
        const std::string token = session_of(a, b, scene);
        ASSERT_FALSE(token.empty());
        fill(a, a, b, 1);
        fill(b, a, b, 1);
        a.command("join " + token + " 1");
        b.command("join " + token + " 1");
        ASSERT_TRUE(a.event("joined", 20000));
        ASSERT_TRUE(b.event("joined", 20000));
    }

    mf2test::TempDir folder;
    std::unique_ptr<TestBackend> backend;
};

TEST_F(OnlineSessions, TwoPlayersJoinTakeTheirPlacesSendByteForByteReportResetAndLeave)
{
    Driver a("A"), b("B");
    ASSERT_NO_FATAL_FAILURE(sign_in_pair(a, b));
    ASSERT_NO_FATAL_FAILURE(join_pair(a, b, "gamesession-pair"));

    // Exactly one host, which plays place 0; each side's hooks in order, then hook 38 2 s later.
    const BackendEvent sa = a.state(), sb = b.state();
    EXPECT_EQ(sa.number("state"), 8);
    EXPECT_EQ(sb.number("state"), 8);
    EXPECT_EQ(sa.number("is_host") + sb.number("is_host"), 1);
    for (Driver* d : {&a, &b}) {
        ASSERT_TRUE(d->until([](const BackendEvent& e) { return e.number("hook") == 38; }, 5000));
        std::vector<int64_t> order;
        for (int64_t hook : d->hooks())
            if (hook == 41 || hook == 42 || hook == 30 || hook == 38) order.push_back(hook);
        EXPECT_EQ(order, (std::vector<int64_t>{41, 42, 30, 38}));
        Clock::time_point placed, asked;
        const BackendEvent* place = d->first_hook(30, &placed);
        ASSERT_TRUE(place && d->first_hook(38, &asked));
        const bool host = (d == &a ? sa : sb).number("is_host") == 1;
        EXPECT_EQ(place->number("place"), host ? 0 : 1);
        EXPECT_EQ(place->number("host"), host ? 1 : 0);
        const double waited = std::chrono::duration<double>(asked - placed).count();
        EXPECT_GT(waited, 1.7);
        EXPECT_LT(waited, 3.5);
    }

    // A buffer on the test route arrives byte for byte with the sender's session id.
    a.command("send test.route * 00ff7f8001");
    const auto got = b.event("route");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["hex"], "00ff7f8001");
    EXPECT_EQ((*got)["sender"], a.session_id);
    b.command("send test.route " + a.session_id + " 0a0b0c 0");
    const auto back = a.event("route");
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["hex"], "0a0b0c");
    EXPECT_EQ((*back)["sender"], b.session_id);
    // A buffer for a peer the scene does not have, or on a route its peer does not have, is
    // reported with code 37, once; a sent one reports nothing.
    EXPECT_EQ(a.count_log("sm_37"), 0);
    for (const char* send : {"send test.route no-such-peer 01", "send no.route * 01"}) {
        SCOPED_TRACE(send);
        a.command(send);
        ASSERT_TRUE(a.log("sm_37"));
    }
    EXPECT_EQ(a.count_log("sm_37"), 2);

    // A reports 5:3 with a reset after it; B reports its side, 3:5.
    a.command("score 5 3 0 1");
    ASSERT_TRUE(a.event_of({"scored", "score-failed"}));
    EXPECT_EQ(a.seen.back().event["event"], "scored");
    const auto called = backend->waitForEvent("rpc-called", {{"route", "gamesession.postresults"}});
    ASSERT_TRUE(called);
    // [ "alice", false, [[ "alice", 5, 3 ]] ]
    EXPECT_EQ((*called)["bytes"], "93a5616c696365c29193a5616c6963650503");
    // The reset after the report: state 9, then 8 again.
    ASSERT_TRUE(a.seen_or_until([](const BackendEvent& e) { return e["log"] == "sm_23 (9, 8)"; }));
    EXPECT_EQ(a.count_log("sm_23 (8, 9)"), 1);
    b.command("score 3 5 0 0");
    ASSERT_TRUE(b.event_of({"scored", "score-failed"}));
    EXPECT_EQ(b.seen.back().event["event"], "scored");
    for (Driver* d : {&a, &b}) {
        const BackendEvent s = d->state();
        EXPECT_EQ(s.number("score_state"), 2);
        // Record 0 is alice (winner, +15), record 1 bob (-15); the rating words start at 0 here.
        EXPECT_EQ(s["p0_stats"].substr(0, 14), "0,0,0,15,0,15,") << s.line;
        EXPECT_EQ(s["p1_stats"].substr(0, 8), "0,0,0,0,") << s.line;
    }
    EXPECT_EQ(a.state().number("reset_state"), 2);
    // The backend changed the stored ratings once.
    a.command("profile alice");
    const auto alice = a.event("profile");
    ASSERT_TRUE(alice);
    EXPECT_EQ((*alice)["rating"], "115");
    a.command("profile bob");
    const auto bob = a.event("profile");
    ASSERT_TRUE(bob);
    EXPECT_EQ((*bob)["rating"], "85");

    // Leaving: closed at once, state 2, then 0.
    a.command("leave");
    a.command("state");
    const auto leaving = a.event("state");
    ASSERT_TRUE(leaving);
    EXPECT_EQ((*leaving)["open"], "false");
    EXPECT_EQ(leaving->number("state"), 2);
    ASSERT_TRUE(a.event("left"));
    EXPECT_EQ(a.state().number("state"), 0);
}

// A drawn match names no winner: both players report it, the answer changes no rating, and both
// programs keep the same ratings as the backend (before, each gave itself the winner's +15).
TEST_F(OnlineSessions, ADrawReportedByBothChangesNoRatingOnEitherSide)
{
    Driver a("A"), b("B");
    ASSERT_NO_FATAL_FAILURE(sign_in_pair(a, b));
    ASSERT_NO_FATAL_FAILURE(join_pair(a, b, "gamesession-draw"));
    for (Driver* d : {&a, &b}) {
        d->command("score 2 2 0 0");
        ASSERT_TRUE(d->event_of({"scored", "score-failed"}));
        EXPECT_EQ(d->seen.back().event["event"], "scored");
    }
    for (int i = 0; i < 2; ++i) {
        const auto reported = backend->waitForEvent("results");
        ASSERT_TRUE(reported);
        EXPECT_EQ((*reported)["winner"], "");
        EXPECT_EQ((*reported)["loser"], "");
    }
    for (Driver* d : {&a, &b}) {
        const BackendEvent s = d->state();
        EXPECT_EQ(s.number("score_state"), 2);
        // Words 3 to 6 (rating, previous, best, last change) of both records: no change.
        EXPECT_EQ(s["p0_stats"].substr(0, 14), "0,0,0,0,0,0,0,") << s.line;
        EXPECT_EQ(s["p1_stats"].substr(0, 14), "0,0,0,0,0,0,0,") << s.line;
    }
    for (const char* user : {"alice", "bob"}) {
        a.command(std::string("profile ") + user);
        const auto profile = a.event("profile");
        ASSERT_TRUE(profile);
        EXPECT_EQ((*profile)["rating"], "100") << user;
    }
}

// Net play's link to the layer (the table the game reaches the session through): routes added by
// it carry buffers sent by it with the sender's session id, and its peer and place answers follow
// the backend's session.
TEST_F(OnlineSessions, NetPlaysLinkSendsOnTheSessionsRoutesAndAnswersItsPeersAndPlaces)
{
    Driver a("A"), b("B");
    ASSERT_NO_FATAL_FAILURE(sign_in_pair(a, b));
    const std::string token = session_of(a, b, "gamesession-link");
    ASSERT_FALSE(token.empty());
    auto has_peer = [](Driver& d, const std::string& id) {
        d.command("link-peer " + id);
        const auto answer = d.event("link-peer");
        return answer ? (*answer)["has"] : std::string("none");
    };
    auto place_peer = [](Driver& d, int place) {
        d.command("link-place " + std::to_string(place));
        const auto answer = d.event("link-place");
        return answer ? (*answer)["peer"] : std::string("none");
    };
    // Outside a lobby the records name no peer; no scene yet: no peer.
    a.command("party 2 1");
    a.command("players " + a.user_id + " " + a.session_id + " " + b.user_id + " " + b.session_id);
    EXPECT_EQ(place_peer(a, 0), "");
    EXPECT_EQ(place_peer(a, 1), "");
    EXPECT_EQ(has_peer(a, b.session_id), "0");

    // A lobby game: the records carry the members' session ids.
    for (Driver* d : {&a, &b}) {
        fill(*d, a, b, 3);
        d->command("link-route link.route");
    }
    b.command("link-answer-route link.answer link.route");
    a.command("join " + token + " 2");
    b.command("join " + token + " 2");
    ASSERT_TRUE(a.event("joined", 20000));
    ASSERT_TRUE(b.event("joined", 20000));
    Driver* host = a.state().number("is_host") == 1 ? &a : &b;
    Driver* other = host == &a ? &b : &a;
    for (Driver* d : {&a, &b}) {
        const Driver& them = d == &a ? b : a;
        const auto joined = d->seen_or_until([](const BackendEvent& e) { return e.number("hook") == 36; });
        ASSERT_TRUE(joined) << d->user_id;
        EXPECT_EQ((*joined)["link_peer"], them.session_id);
        const struct {
            std::string id;
            const char* has;
        } peers[] = {{them.session_id, "1"}, {d->session_id, "0"}, {"AAAAAAAAAAAAAAAAAAAAAA==", "0"}};
        for (const auto& p : peers) EXPECT_EQ(has_peer(*d, p.id), p.has) << d->user_id << " asked for " << p.id;
        // The host plays place 0 on both sides.
        EXPECT_EQ(place_peer(*d, 0), host->session_id) << d->user_id;
        EXPECT_EQ(place_peer(*d, 1), other->session_id) << d->user_id;
        EXPECT_EQ(place_peer(*d, 2), "") << d->user_id;
        EXPECT_EQ(place_peer(*d, -1), "") << d->user_id;
    }

    // To every peer, reliable; back to one peer, unreliable: byte for byte, with the sender's id.
    a.command("link-send link.route * 00ff7f8001 1");
    const auto got = b.event("link-route");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["hex"], "00ff7f8001");
    EXPECT_EQ((*got)["sender"], a.session_id);
    b.command("link-send link.route " + a.session_id + " 0a0b0c 0");
    const auto back = a.event("link-route");
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["hex"], "0a0b0c");
    EXPECT_EQ((*back)["sender"], b.session_id);

    // A route of B's taken in where the message arrives answers from there, to the sender
    // alone: the buffer comes back to A on the plain route, byte for byte, with B's id.
    a.command("link-send link.answer " + b.session_id + " 07080900ff 1");
    const auto answered = a.event("link-route");
    ASSERT_TRUE(answered);
    EXPECT_EQ((*answered)["hex"], "07080900ff");
    EXPECT_EQ((*answered)["sender"], b.session_id);

    // A leaves: its scene has no peer any more, and B's disconnection hook names A.
    a.command("leave");
    ASSERT_TRUE(a.event("left"));
    EXPECT_EQ(has_peer(a, b.session_id), "0");
    const auto gone = b.until([](const BackendEvent& e) { return e.number("hook") == 37; });
    ASSERT_TRUE(gone);
    EXPECT_EQ((*gone)["link_peer"], a.session_id);
    EXPECT_EQ(has_peer(b, a.session_id), "0");
}

TEST_F(OnlineSessions, ALobbyGameOpensThePeerLinkFromTheClientWhileTheHostWaits)
{
    Driver a("A"), b("B");
    ASSERT_NO_FATAL_FAILURE(sign_in_pair(a, b));
    const std::string token = session_of(a, b, "gamesession-lobby");
    fill(a, a, b, 3);
    fill(b, a, b, 3);
    a.command("join " + token + " 2");
    b.command("join " + token + " 2");
    ASSERT_TRUE(a.event("joined", 25000));
    ASSERT_TRUE(b.event("joined", 25000));
    EXPECT_EQ(a.count_log("sm_108"), 1);
    EXPECT_EQ(a.count_log("sm_117"), 1);
    EXPECT_EQ(b.count_log("sm_108"), 1);
    EXPECT_EQ(b.count_log("sm_117"), 0);
    EXPECT_EQ(a.count_log("sm_110"), 1);
    EXPECT_EQ(b.count_log("sm_110"), 1);
    const BackendEvent sa = a.state(), sb = b.state();
    EXPECT_EQ(sa.number("is_host"), 1);
    EXPECT_EQ(sb.number("is_host"), 0);
    EXPECT_EQ(sa["p1_peer"], b.session_id);
    EXPECT_EQ(sb["p0_peer"], a.session_id);
}

TEST_F(OnlineSessions, AWatcherPlaysEveryFrameInOrderWithTheSendersNamesThenStopsAfterFiveSeconds)
{
    Driver a("A"), b("B"), c("C");
    ASSERT_TRUE(a.ready() && b.ready() && c.ready());
    ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
    ASSERT_NO_FATAL_FAILURE(b.sign_in(backend->httpEndpoint(), "bob"));
    ASSERT_NO_FATAL_FAILURE(c.sign_in(backend->httpEndpoint(), "carol"));
    ASSERT_NO_FATAL_FAILURE(join_pair(a, b, "gamesession-watched"));

    // Frames 0 to 24 before the watcher comes, frame 25 after it plays; each one call.
    std::vector<std::string> payloads;
    for (int i = 0; i < 25; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x%02x", i, 255 - i);
        payloads.push_back(hex);
    }
    payloads.push_back("40414243");
    for (int i = 0; i < 25; ++i) {
        a.command("send any spectate " + payloads[i]);
        ASSERT_TRUE(a.event("sent"));
    }
    for (int i = 0; i < 25; ++i)
        ASSERT_TRUE(backend->waitForEvent("spectate", {{"procedure", "Spectate.SendFrames"}, {"frames", "1"}}));
    backend->command("gs-spectator-token gamesession-watched");
    const auto watcher = backend->waitForEvent("gs-spectator-token");
    ASSERT_TRUE(watcher);
    c.command("join " + (*watcher)["token"] + " 4");
    ASSERT_TRUE(c.event("joined", 20000));
    EXPECT_EQ(c.count_hook(43), 1);
    EXPECT_EQ(c.count_hook(41) + c.count_hook(42) + c.count_hook(30), 0);
    // The 25 earlier frames are asked for with 0 and 25, one after the other.
    const auto fetched = backend->waitForEvent("rpc-called", {{"route", "Spectate.GetFrames"}});
    ASSERT_TRUE(fetched);
    EXPECT_EQ((*fetched)["bytes"], "0019");
    const std::string last_early = payloads[24];
    ASSERT_TRUE(c.seen_or_until(
            [&last_early](const BackendEvent& e) { return e.number("hook") == 34 && e["hex"] == last_early; }));
    a.command("send any spectate " + payloads[25]);
    ASSERT_TRUE(c.until([](const BackendEvent& e) { return e.number("hook") == 34 && e["hex"] == "40414243"; }));
    const auto stopped_sending = Clock::now();
    std::vector<std::string> played;
    for (const auto& line : c.seen)
        if (line.event.number("hook") == 34) played.push_back(line.event["hex"]);
    EXPECT_EQ(played, payloads);
    const BackendEvent watching = c.state();
    EXPECT_EQ(watching["p0_user"], "alice");
    EXPECT_EQ(watching["p0_name"], "alice-name");  // the names the sender's records hold
    EXPECT_EQ(watching["p1_user"], "bob");
    EXPECT_EQ(watching["p1_name"], "bob-name");
    EXPECT_EQ(watching.number("spectate_role"), 2);

    // Five seconds later: one stop, hook 35 once, role 0 and state 5.
    ASSERT_TRUE(c.until([](const BackendEvent& e) { return e["log"] == "sm_106 (4, 5)"; }, 9000));
    const double waited = std::chrono::duration<double>(Clock::now() - stopped_sending).count();
    EXPECT_GT(waited, 4.5);
    EXPECT_LT(waited, 7.5);
    c.until([](const BackendEvent&) { return false; }, 300);
    EXPECT_EQ(c.count_hook(35), 1);
    const BackendEvent after = c.state();
    EXPECT_EQ(after.number("spectate_role"), 0);
    EXPECT_EQ(after.number("spectate_state"), 5);
    int stops = 0;
    for (const std::string& line : backend->takeLines()) {
        const auto event = mf2test::parseBackendEvent(line);
        stops += event && (*event)["event"] == "spectate" && (*event)["procedure"] == "Spectate.Stop";
    }
    EXPECT_EQ(stops, 1);
}

TEST_F(OnlineSessions, AWatcherWhoseServerNeverAnswersFailsAfterFiveSeconds)
{
    const struct {
        const char* procedure;
        int frames;         // frames the sender sends before the watcher comes
        const char* fails;  // the watcher's change to state 6
        const char* code;
    } cases[] = {
            {"Spectate.SubscribeToFrames", 0, "sm_106 (1, 6)", "sm_104"},
            {"Spectate.GetFrames", 3, "sm_106 (2, 6)", "sm_96"},
    };
    for (const auto& w : cases) {
        SCOPED_TRACE(w.procedure);
        Driver a("A"), b("B"), c("C");
        ASSERT_TRUE(c.ready());
        ASSERT_NO_FATAL_FAILURE(sign_in_pair(a, b));
        ASSERT_NO_FATAL_FAILURE(c.sign_in(backend->httpEndpoint(), "carol"));
        const std::string scene = std::string("gamesession-silent-") + std::to_string(w.frames);
        ASSERT_NO_FATAL_FAILURE(join_pair(a, b, scene));
        for (int i = 0; i < w.frames; ++i) {
            a.command("send any spectate 0102");
            ASSERT_TRUE(a.event("sent"));
            ASSERT_TRUE(backend->waitForEvent("spectate", {{"procedure", "Spectate.SendFrames"}, {"frames", "1"}}));
        }
        ASSERT_TRUE(backend->commandInForce("procedure " + scene + " " + w.procedure + " never"));
        backend->command("gs-spectator-token " + scene);
        const auto watcher = backend->waitForEvent("gs-spectator-token");
        ASSERT_TRUE(watcher);
        const auto asked = Clock::now();
        c.command("join " + (*watcher)["token"] + " 4");
        ASSERT_TRUE(c.until([&w](const BackendEvent& e) { return e["log"] == w.fails; }, 15000));
        const double waited = std::chrono::duration<double>(Clock::now() - asked).count();
        EXPECT_GT(waited, 4.5);
        EXPECT_LT(waited, 10.0);
        EXPECT_EQ(c.count_log(w.code), 1);
        EXPECT_EQ(c.state().number("spectate_state"), 6);
    }
}

}  // namespace

namespace {

// A frame the server refuses is logged once, with code 97; the feed stays open, so each later
// frame is one more call, refused and logged alike.
TEST_F(OnlineSessions, EachRefusedSpectateFrameIsLoggedOnceAndTheFeedGoesOn)
{
    Driver a("A"), b("B");
    ASSERT_NO_FATAL_FAILURE(sign_in_pair(a, b));
    const std::string scene = "gamesession-refused-frames";
    ASSERT_NO_FATAL_FAILURE(join_pair(a, b, scene));
    ASSERT_TRUE(backend->commandInForce("procedure " + scene + " Spectate.SendFrames error:no-room-for-frames"));
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        a.command("send any spectate 0102");
        ASSERT_TRUE(a.event("sent"));
        ASSERT_TRUE(a.log("sm_97"));
        ASSERT_TRUE(backend->waitForEvent("rpc-called", {{"route", "Spectate.SendFrames"}}));
    }
    // A second log of a frame comes with the driver's next updates, after the wait above.
    EXPECT_FALSE(a.log("sm_97", 1000)) << a.transcript();
    const BackendEvent state = a.state();
    EXPECT_EQ(a.count_log("sm_97"), 3) << a.transcript();
    EXPECT_EQ(state.number("spectate_state"), 3) << "the feed stays open";
    EXPECT_EQ(state.number("frame_counter"), 3);
}

TEST_F(OnlineSessions, AJoinWithoutTheLocalPlayersRecordIsLeftWithCodeFour)
{
    Driver a("A"), b("B");
    a.user_id = "alice";
    a.session_id = "AAAAAAAAAAAAAAAAAAAAAA==";
    b.user_id = "bob";
    b.session_id = "AQEBAQEBAQEBAQEBAQEBAQ==";
    const struct {
        int kind;
        int mode;
        const char* scene;
    } cases[] = {{1, 1, "gamesession-nolocal1"}, {2, 1, "gamesession-nolocal2"}};  // mode 3 would take record 0
    for (const auto& k : cases) {
        Driver c("C");
        ASSERT_TRUE(c.ready());
        ASSERT_NO_FATAL_FAILURE(c.sign_in(backend->httpEndpoint(), "carol"));
        const std::string token = session_of(a, b, k.scene);
        fill(c, a, b, k.mode);
        EXPECT_EQ(c.state().number("local_slot"), -1) << k.kind;
        c.command("join " + token + " " + std::to_string(k.kind));
        const auto ended = c.event_of({"joined", "join-failed"}, 20000);
        ASSERT_TRUE(ended) << k.kind;
        EXPECT_EQ((*ended)["event"], "join-failed") << k.kind;
        EXPECT_EQ((*ended)["text"], "sm_04") << k.kind;
        const BackendEvent after = c.state();
        EXPECT_EQ(after["open"], "false") << k.kind;
        EXPECT_EQ(after.number("state"), 0) << k.kind;
        EXPECT_EQ(c.count_hook(30), 0) << k.kind;
        EXPECT_EQ(c.count_log("sm_108"), 0) << k.kind;
        EXPECT_EQ(c.count_log("sm_118"), 0) << k.kind;
    }
}

// The host of a lobby game whose other player never comes: after 20 s the wait fails (sm_109) and
// the session is left. A second host leaves before then: the disconnection fails its wait and its
// join, and still the leave ends as left and resets the session, so its time-out finds it reset.
TEST_F(OnlineSessions, TheHostWaitRunsOutAfterTwentySecondsAndAResetBeforeItIsIgnored)
{
    Driver waiting("waiting"), leaving("leaving");
    ASSERT_NO_FATAL_FAILURE(sign_in_pair(waiting, leaving));
    Driver* hosts[] = {&waiting, &leaving};
    for (Driver* host : hosts) {
        Driver absent("absent");
        absent.user_id = "carol";
        absent.session_id = "AQEBAQEBAQEBAQEBAQEBAQ==";
        const std::string token = session_of(*host, absent, std::string("gamesession-wait-") + host->user_id);
        fill(*host, *host, absent, 3);
        host->command("join " + token + " 2");
    }
    const auto started = Clock::now();
    ASSERT_TRUE(waiting.log("sm_117", 10000));
    ASSERT_TRUE(leaving.log("sm_117", 10000));
    // The backend answers the scene's disconnection late, so that the join the leave interrupts
    // has failed before the leave ends.
    ASSERT_TRUE(backend->commandInForce("leave-delay 500"));
    leaving.command("leave");
    const auto left = leaving.event_of({"left", "leave-failed"}, 10000);
    ASSERT_TRUE(left) << leaving.transcript();
    EXPECT_EQ((*left)["event"], "left") << leaving.transcript();
    EXPECT_TRUE(leaving.seen_or_until([](const BackendEvent& e) { return e["event"] == "join-failed"; }));
    ASSERT_TRUE(leaving.log("sm_127", 25000));
    EXPECT_EQ(leaving.count_log("sm_119"), 0);

    const auto failed = waiting.event_of({"joined", "join-failed"}, 25000);
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["event"], "join-failed");
    const double waited = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_GT(waited, 19.0);
    EXPECT_LT(waited, 24.0);
    EXPECT_EQ(waiting.count_log("sm_109"), 1);
    EXPECT_EQ(waiting.count_log("sm_127"), 0);
    waiting.until([](const BackendEvent& e) { return e["log"] == "sm_68"; }, 5000);
    const BackendEvent after = waiting.state();
    EXPECT_EQ(after["open"], "false");
    EXPECT_EQ(after.number("state"), 0);
}

}  // namespace

namespace {

// A lobby game's client whose first join fails in the peer-to-peer phase (the host's id it was
// given names nobody) joins the same session again once its records are filled again: the routes
// its hook declares on the new scene are the ones it declared before.
TEST_F(OnlineSessions, AKindTwoJoinAfterAFailedOneJoinsWithTheSameRoutes)
{
    Driver a("A"), b("B");
    ASSERT_NO_FATAL_FAILURE(sign_in_pair(a, b));
    const std::string token = session_of(a, b, "gamesession-rejoin");
    fill(a, a, b, 3);
    a.command("join " + token + " 2");
    ASSERT_TRUE(a.log("sm_117"));

    Driver nobody("nobody");
    nobody.user_id = a.user_id;
    nobody.session_id = "AAAAAAAAAAAAAAAAAAAAAA==";
    fill(b, nobody, b, 3);
    b.command("join " + token + " 2");
    const auto first = b.event_of({"joined", "join-failed"}, 25000);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["event"], "join-failed");
    EXPECT_EQ(b.count_log("sm_109"), 1);
    EXPECT_EQ(b.state()["open"], "false");

    fill(b, a, b, 3);
    b.command("join " + token + " 2");
    const auto second = b.event_of({"joined", "join-failed"}, 25000);
    ASSERT_TRUE(second);
    EXPECT_EQ((*second)["event"], "joined") << (*second)["text"];
    EXPECT_EQ(b.count_log("sm_110"), 1);
    EXPECT_EQ(b.state().number("state"), 8);
    a.command("send test.route " + b.session_id + " 5a5b");
    const auto got = b.event("route");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["hex"], "5a5b");
    EXPECT_EQ((*got)["sender"], a.session_id);
}

}  // namespace

namespace {

// The report's answer as the backend gives it: anything but an array fails the report with code
// 77 and changes no word; a short array takes the defaults.
TEST_F(OnlineSessions, AReportWhoseAnswerIsNotAnArrayFailsWithCodeSeventySeven)
{
    Driver a("A");
    ASSERT_TRUE(a.ready());
    ASSERT_NO_FATAL_FAILURE(a.sign_in(backend->httpEndpoint(), "alice"));
    Driver b("B");
    b.user_id = "bob";
    b.session_id = "AQEBAQEBAQEBAQEBAQEBAQ==";
    const std::string scene = "gamesession-answers";
    const std::string token = session_of(a, b, scene);
    fill(a, a, b, 1);
    a.command("join " + token + " 1");
    ASSERT_TRUE(a.event("joined", 20000));
    const std::string words_before = a.state()["p0_stats"];

    const struct {
        const char* answer;
        const char* ends;
    } cases[] = {
            {"a3616263", "score-failed"},  // a text
            {"05", "score-failed"},        // an integer
            {"80", "score-failed"},        // a map
            {"c0", "score-failed"},        // nil
            {"90", "scored"},              // an empty array: every field its default
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(backend->commandInForce("procedure " + scene + " gamesession.postresults value:" + c.answer));
        // The previous case's last lines first, so that its failure log is not counted here.
        a.until([](const BackendEvent&) { return false; }, 300);
        const std::size_t from = a.seen.size();
        a.command("score 5 3 0 0");
        const auto ended = a.event_of({"scored", "score-failed"});
        ASSERT_TRUE(ended) << c.answer;
        EXPECT_EQ((*ended)["event"], c.ends) << c.answer;
        const BackendEvent s = a.state();
        a.until([](const BackendEvent&) { return false; }, 300);
        int failures = 0;
        for (std::size_t i = from; i < a.seen.size(); ++i) failures += a.seen[i].event["log"] == "sm_77";
        if (std::string(c.ends) == "scored") {
            EXPECT_EQ(s.number("score_state"), 2) << c.answer;
            EXPECT_EQ(failures, 0) << c.answer;
        } else {
            EXPECT_EQ(s.number("score_state"), 3) << c.answer;
            EXPECT_GE(failures, 1) << c.answer;
            EXPECT_EQ(s["p0_stats"], words_before) << c.answer;
        }
    }
}

}  // namespace
