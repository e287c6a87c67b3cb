// Sign-in and scene access through the real client against the test backend's authenticator and
// locator.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../kit/cancellation.h"
#include "../core/runtime_test_helpers.h"
#include "../kit/hex_text.h"
#include "../kit/live_signin.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using namespace Galewind;
using backendkit::LiveClient;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using backendkit::failureOf;
using runtimetest::waitUntil;

using backendkit::backendArgs;
using backendkit::none;

// The events named `name` among the lines that came and were not taken yet (the rest is dropped).
std::vector<BackendEvent> taken(TestBackend& backend, const std::string& name)
{
    std::vector<BackendEvent> events;
    // Taking the lines empties the backend's queue, so a call made only for its side effect serves
    // to discard old events before a quiet period is measured. Lines that do not parse as events
    // are skipped.
    for (const std::string& line : backend.takeLines()) {
        auto event = mf2test::parseBackendEvent(line);
        if (event && (*event)["event"] == name) {
            events.push_back(*event);
        }
    }
    return events;
}

// Collects the events named `name` until `count` came or the time ran out.
std::vector<BackendEvent> collect(TestBackend& backend, const std::string& name, std::size_t count, int ms)
{
    std::vector<BackendEvent> events;
    // The deadline is fixed once and each wait gets only what is left of it: with 4000 ms and a
    // first event after 1000 ms, the second wait lasts 3000 ms at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (events.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a whole millisecond left counts as run out.
        if (left.count() <= 0) {
            break;
        }
        auto event = backend.waitForEvent(name, {}, static_cast<int>(left.count()));
        if (!event) {
            break;
        }
        events.push_back(*event);
    }
    // May hold fewer than `count` events when the time ran out; the function reports no failure
    // itself, so callers must check the size.
    return events;
}

TEST(SignInThroughBackend, LoginTakesTheBackendsUserAndSendsTheClientVersion)
{
    TestBackend backend(backendArgs({}));
    LiveClient live(backend.httpEndpoint());
    ASSERT_EQ(failureOf(live.users->login()), "");
    EXPECT_EQ(live.users->userId(), "u1");
    EXPECT_EQ(live.users->username(), "u1");
    EXPECT_EQ(live.users->authentications(), (std::map<std::string, std::string>{{"test", "u1"}}));
    EXPECT_EQ(live.users->currentState().state, 2);
    // The list holds each report in order, repeats included: state 1 is reported twice on the way
    // to 2, so a changed number of reports fails here even if the final state is right.
    EXPECT_EQ(live.seenStates(), (std::vector<int>{1, 1, 2}));
    const auto login = backend.waitForEvent("login", {{"client", "1"}});
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["outcome"], "accepted");
    // The login's payload comes as hex text. Two characters are thus its first byte, and the
    // parameter name has to be turned into hex as well before it can be searched for.
    EXPECT_EQ((*login)["bytes"].substr(0, 2), "92");
    EXPECT_NE((*login)["bytes"].find(backendkit::hexOf(std::string("gameVersion.clientVersion"))), std::string::npos);
}

// A sign-in that ends for good: a row per cause.
TEST(SignInThroughBackend, FinalFailuresEndTheSignInWithTheirText)
{
    const std::string credentialsText =
        "An exception was thrown by an IAuthenticationEventHandler::retrieveCredentials() call "
        "[Inner exception message: No credentials found]";
    const std::string noSourceText =
        "No IAuthenticationEventHandler are present, and 'getCredentialsCallback' is not set. At least one "
        "IAuthenticationEventHandler should be available in the client's DependencyScope, or "
        "'getCredentialsCallback' should be set.";
    // `text` is what the caller of login() gets and `lastError` what the client keeps afterwards;
    // the two are separate because they differ for a bad version. `logins` counts the login calls
    // that reach the backend, which is 0 when the credentials fail first.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        backendkit::LiveClientOptions options;
        std::string text;
        std::vector<int> states;
        std::size_t logins;
        std::string lastError;
    };
    const std::vector<Case> cases = {
        {"refused", {"--login", "refuse:nope"}, {}, "Login failed : nope", {1, 1, 0}, 1, "Login failed : nope"},
        {"bad version", {"--require-version", "2.0.0.0"}, {"alice", true, "1.0.0.0"},
         "Bad client version: the server expected '2.0.0.0'", {1, 1, 0}, 1,
         "Login failed : badGameVersion?serverVersion=2.0.0.0"},
        {"no type", {}, {"", true}, credentialsText, {1, 1, 0}, 0, credentialsText},
        {"no credential source", {}, {"alice", false, "1.0.0.0", false}, noSourceText, {1, 0}, 0, noSourceText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBackend backend(backendArgs(c.args));
        LiveClient live(backend.httpEndpoint(), c.options);
        // failureOf waits for the task to end, so the state, the reports and the last error below
        // are read after the sign-in is over.
        EXPECT_EQ(failureOf(live.users->login()), c.text);
        EXPECT_EQ(live.users->currentState().state, 0);
        EXPECT_EQ(live.seenStates(), c.states);
        EXPECT_EQ(live.users->lastError(), c.lastError);
        // The counters live outside the polled function because each poll takes the lines away
        // from the backend; the totals must add up over several polls.
        std::size_t logins = 0, connected = 0, left = 0;
        // Without a login the authenticator scene may still have been connected before the
        // credentials failed: what counts is that no connected scene is kept.
        waitUntil([&] {
            for (const std::string& line : backend.takeLines()) {
                const auto event = mf2test::parseBackendEvent(line);
                if (!event) continue;
                logins += (*event)["event"] == "login" ? 1 : 0;
                connected += (*event)["event"] == "scene-connect" ? 1 : 0;
                left += (*event)["event"] == "scene-leave" && (*event)["by"] == "client" ? 1 : 0;
            }
            // In the refused row, connect and login give connected 1 and left 0, which keeps the
            // poll going until the client's leave makes it 1 and 1. When a login is expected, at
            // least one leave is required too. The result of the wait is not used: the comparisons
            // below name the count that is off.
            return logins == c.logins && left == connected && (left > 0 || c.logins == 0);
        }, std::chrono::milliseconds(3000));
        EXPECT_EQ(logins, c.logins);
        // A scene that was connected for the attempt is not kept.
        EXPECT_EQ(left, connected);
        // A login call needs a connected scene, so a row that expects one must also have seen a
        // scene left; equal counts of zero would not do.
        if (c.logins > 0) {
            EXPECT_GT(left, 0u);
        }
    }
}

// Passing failures are retried a second after each; the state stays 1 meanwhile. A failed
// attempt leaves its scene: the next one connects a fresh scene.
TEST(SignInThroughBackend, PassingFailuresAreRetriedASecondApartOnAFreshScene)
{
    {
        SCOPED_TRACE("error-first:3");
        // The first three logins fail in a passing way and the fourth is accepted. That gives four
        // logins on four scenes, but three leaves, since the scene of the accepted login is kept.
        TestBackend backend(backendArgs({"--login", "error-first:3"}));
        LiveClient live(backend.httpEndpoint());
        ASSERT_EQ(failureOf(live.users->login()), "");
        // The lines are taken once and the three kinds counted from the same batch; fetching them
        // kind by kind with taken() would drop the other kinds on the first call.
        const auto lines = backend.takeLines();
        std::vector<int64_t> logins;
        int connects = 0;
        int leaves = 0;
        for (const std::string& line : lines) {
            const auto event = mf2test::parseBackendEvent(line);
            const std::string name = event ? (*event)["event"] : "";
            // Inserting one or zero copies makes this a conditional append: only login events add
            // their time.
            logins.insert(logins.end(), name == "login" ? 1 : 0, event ? event->number("ms") : 0);
            connects += name == "scene-connect" ? 1 : 0;
            // An unparsed line has an empty name, so the comparison fails first and the event is
            // dereferenced only when there is one.
            leaves += name == "scene-leave" && (*event)["by"] == "client" ? 1 : 0;
        }
        ASSERT_EQ(logins.size(), 4u);
        for (std::size_t i = 1; i < logins.size(); ++i) {
            // Starts at the second login, so four logins give three gaps. The lower bound is the
            // pause of a second; the upper one leaves 1500 ms for leaving the failed scene and
            // connecting the next.
            EXPECT_GE(logins[i] - logins[i - 1], 1000) << i;
            EXPECT_LE(logins[i] - logins[i - 1], 2500) << i;
        }
        EXPECT_EQ(connects, 4);
        EXPECT_EQ(leaves, 3);
        EXPECT_EQ(live.logger->count("Login failed with recoverable error, doing another attempt."), 3);
        EXPECT_EQ(live.seenStates(), (std::vector<int>{1, 1, 2}));
        EXPECT_EQ(live.users->currentState().state, 2);
    }
    {
        SCOPED_TRACE("malformed");
        TestBackend backend(backendArgs({"--login", "malformed"}));
        LiveClient live(backend.httpEndpoint());
        // A malformed answer is a passing failure and the backend gives it each time, so this task
        // cannot succeed; it is held and not waited for, and the logout below ends it.
        auto login = live.users->login();
        const auto logins = collect(backend, "login", 2, 4000);
        ASSERT_EQ(logins.size(), 2u);
        EXPECT_EQ(logins[1]["outcome"], "malformed");
        EXPECT_GE(logins[1].number("ms") - logins[0].number("ms"), 1000);
        // Two failed answers must neither finish the caller's task nor move the state from 1.
        EXPECT_FALSE(login.is_done());
        EXPECT_EQ(live.users->currentState().state, 1);
        EXPECT_EQ(failureOf(live.users->logout(), 3000), "");
        // Only the fact of the failure is checked here, not its text; waiting for it also shows
        // that the logout does not leave the first caller hanging.
        EXPECT_NE(failureOf(login), "");
    }
}

// An attempt never answered runs out at its bound and is retried; a sign-out ends it at once.
TEST(SignInThroughBackend, UnansweredAttemptsRunOutAndLogoutEndsThem)
{
    TestBackend backend(backendArgs({"--login", "never"}));
    LiveClient live(backend.httpEndpoint());
    // The bound is shortened before login so that two attempts fit the test: 500 ms without an
    // answer plus the pause of a second puts the second login at about 1500 ms, well within the
    // 5000 ms allowed.
    live.users->loginAttemptTimeout = std::chrono::milliseconds(500);
    auto login = live.users->login();
    ASSERT_EQ(collect(backend, "login", 2, 5000).size(), 2u);
    EXPECT_NE(live.logger->count("Login failed with recoverable error"), 0);
    bool limitNamed = false;
    for (const auto& line : live.logger->lines()) {
        // The bound that ran out must be named in the data of some log line, so a timeout can be
        // told from other passing failures.
        limitNamed = limitNamed || line.data.find("limit of 500 ms") != std::string::npos;
    }
    EXPECT_TRUE(limitNamed);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf(live.users->logout(), 5000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(failureOf(login), "");
    EXPECT_TRUE(waitUntil([&] { return live.users->currentState().state == 0; }, std::chrono::milliseconds(5000)));
    const auto states = live.seenStates();
    ASSERT_GE(states.size(), 2u);
    // Only the last two reports are compared: whatever came before, a sign-out has to pass through
    // 3 and end at 0.
    EXPECT_EQ((std::vector<int>(states.end() - 2, states.end())), (std::vector<int>{3, 0}));
    // Drops the logins that came before the sign-out, so that the next check sees new ones only.
    // The 2000 ms that follow exceed one full round of 500 ms and a second's pause, so a retry
    // still running would show up.
    taken(backend, "login");
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_TRUE(taken(backend, "login").empty());
}

// Cancelling the token of the call that started the sign-in ends it; another waiter's token ends
// only its own wait; a later login starts anew.
TEST(SignInThroughBackend, ACancelledSignInStopsAndALaterLoginStartsAnew)
{
    // With a hundred failures ahead the sign-in stays in its retry loop for the whole first part
    // of the test, and only a cancellation can end it.
    TestBackend backend(backendArgs({"--login", "error-first:100"}));
    LiveClient live(backend.httpEndpoint());
    pplx::cancellation_token_source starter;
    pplx::cancellation_token_source other;
    auto login = live.users->login(starter.get_token());
    // Joins the sign-in that login() has just started, but with its own token; the order of these
    // two calls decides which token owns the sign-in.
    auto waiting = live.users->getAuthenticatorScene(other.get_token());
    ASSERT_TRUE(backend.waitForEvent("login"));
    other.cancel();
    EXPECT_EQ(failureOf(waiting, 1000), "cancelled");
    ASSERT_TRUE(backend.waitForEvent("login", {}, 3000));  // the sign-in runs on
    // Half a second after a failed login falls about in the middle of the pause before the next
    // one, so the cancellation is tried while no attempt is under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    starter.cancel();
    EXPECT_EQ(failureOf(login, 2000), "cancelled");
    EXPECT_TRUE(waitUntil([&] { return live.users->currentState().state == 0; }, std::chrono::milliseconds(1000)));
    // Old logins are dropped first; 3000 ms of quiet then cover more than two retry pauses, enough
    // for a surviving loop to be noticed.
    taken(backend, "login");
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(taken(backend, "login").empty());
    EXPECT_EQ(live.users->currentState().state, 0);

    // Few of the hundred failures have been used up, so without this change the later login would
    // go on being retried. It is made with no token, on the same client whose earlier sign-in was
    // cancelled.
    backend.command("login-mode accept");
    backend.command("clock");
    ASSERT_TRUE(backend.waitForEvent("clock"));
    EXPECT_EQ(failureOf(live.users->login()), "");
    EXPECT_EQ(live.users->currentState().state, 2);
}

// The scene lost during a slow login: one new sign-in, which both waiters follow.
TEST(SignInThroughBackend, ASceneLostDuringASlowLoginIsSignedInAgainForEveryWaiter)
{
    // The delayed answer opens a window of three seconds after the login event, in which the scene
    // can be taken away while the call is still pending.
    TestBackend backend(backendArgs({"--login", "delay:3000"}));
    LiveClient live(backend.httpEndpoint());
    const auto started = std::chrono::steady_clock::now();
    auto login = live.users->login();
    auto waiting = live.users->getAuthenticatorScene();
    const auto connected = backend.waitForEvent("scene-connect", {{"sceneId", "authenticator"}});
    ASSERT_TRUE(connected);
    ASSERT_TRUE(backend.waitForEvent("login"));
    backend.command("leave 1 " + (*connected)["handle"]);
    // The first login event was taken by the wait above, so this one can only be that of the
    // second attempt, whose answer takes three seconds again.
    ASSERT_TRUE(backend.waitForEvent("login", {}, 6000));
    EXPECT_EQ(failureOf(login, 8000), "");
    // One second is enough here, although the login had eight: both tasks follow the same sign-in,
    // so the second is done about when the first is.
    ASSERT_EQ(failureOf(waiting, 1000), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
    EXPECT_EQ(waiting.get()->getCurrentConnectionState().state, ConnectionState::Connected);
    // Compares pointers: a later call gets the very scene the waiter got, the new one, and not a
    // further connection or the lost scene.
    EXPECT_EQ(live.users->getAuthenticatorScene().get(), waiting.get());
    // The first 1, 1 is the interrupted attempt, 3 and 5 the loss of the scene, and 1, 1, 2 the
    // second sign-in. State 0 must not appear, as it would mean that the sign-in had ended for
    // good.
    EXPECT_EQ(live.seenStates(), (std::vector<int>{1, 1, 3, 5, 1, 1, 2}));
    EXPECT_TRUE(taken(backend, "login").empty());  // two logins in all
}

// With a users file the "user" of a test login picks the user; the login mode changes live.
TEST(SignInThroughBackend, UsersFileNamesTheUserAndTheLoginModeChangesLive)
{
    mf2test::TempDir folder;
    const std::string users = folder.path() + "/users.json";
    // The temporary stream closes with this statement, so the file is complete before the backend
    // is given its path.
    std::ofstream(users) << R"([{"id": "alice", "name": "Alice A", "extra": {"kept": true}}, {"id": "bob", "name": "Bob"}])";
    TestBackend backend(backendArgs({"--users", users}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();

    LiveClient alice(backend.httpEndpoint(), {"alice"});
    ASSERT_EQ(failureOf(alice.users->login()), "");
    EXPECT_EQ(alice.users->userId(), "alice");
    EXPECT_EQ(alice.users->username(), "Alice A");
    EXPECT_EQ(alice.users->authentications(), (std::map<std::string, std::string>{{"test", "alice"}}));

    // The name is not in the file, which is a final refusal and not a passing failure: the call
    // ends at once with state 0, and the backend goes on serving the other clients.
    LiveClient carol(backend.httpEndpoint(), {"carol"});
    EXPECT_EQ(failureOf(carol.users->login()), "Login failed : unknown user");
    EXPECT_EQ(carol.users->currentState().state, 0);

    backend.command("login-mode refuse:closed for repairs");
    // An unknown mode is answered by an error event that quotes the whole command, and the mode
    // set before stays: bob is still refused with "closed for repairs" below.
    backend.command("login-mode sometimes");
    const auto bad = backend.waitForEvent("error", {{"command", "login-mode sometimes"}});
    ASSERT_TRUE(bad);
    EXPECT_NE((*bad)["message"].find("usage: login-mode"), std::string::npos);
    LiveClient bob(backend.httpEndpoint(), {"bob"});
    EXPECT_EQ(failureOf(bob.users->login()), "Login failed : closed for repairs");
    EXPECT_EQ(bob.users->lastError(), "Login failed : closed for repairs");

    backend.command("login-mode accept");
    backend.command("clock");  // commands run in order: the mode is set once the clock is out
    ASSERT_TRUE(backend.waitForEvent("clock"));
    // The same client object is used again after its refusal, so a final failure must not keep a
    // later login from starting afresh.
    ASSERT_EQ(failureOf(bob.users->login()), "");
    EXPECT_EQ(bob.users->userId(), "bob");
}

// The locator names the scene of a known service type in either token form; the client connects it.
TEST(SignInThroughBackend, LocatorTokensConnectTheServiceScene)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json token" : "raw token");
        std::vector<std::string> extra = {"--service", "galewind.profiles=profiles"};
        if (json) {
            extra.push_back("--locator-json");
        }
        TestBackend backend(backendArgs(extra));
        LiveClient live(backend.httpEndpoint());
        ASSERT_EQ(failureOf(live.users->login()), "");
        auto token = live.users->getSceneConnectionToken("galewind.profiles", "", none);
        ASSERT_EQ(failureOf(token), "");
        // A JSON token is an object and so starts with a brace, while the raw form does not;
        // comparing with `json` checks both rounds in one line. The task is already finished here,
        // so get() does not block.
        EXPECT_EQ(token.get().front() == '{', json);
        // The client must read either form by itself: this call fetches a token and connects the
        // scene it names, without the test having to say which form is in use.
        auto scene = live.users->getSceneForService("galewind.profiles", "", none);
        ASSERT_EQ(failureOf(scene), "");
        EXPECT_EQ(scene.get()->id(), "profiles");
        const auto locate = backend.waitForEvent("locate", {{"type", "galewind.profiles"}});
        ASSERT_TRUE(locate);
        EXPECT_EQ((*locate)["scene"], "profiles");
        EXPECT_EQ((*locate)["name"], "");
        EXPECT_TRUE(backend.waitForEvent("scene-connect", {{"sceneId", "profiles"}}));

        // An unknown type fails with the same text in both rounds, so the token form does not
        // affect how errors are passed on.
        EXPECT_EQ(failureOf(live.users->getSceneForService("galewind.nothing", "", none)),
                  "No scene for service type 'galewind.nothing'");
    }
}

}  // namespace
