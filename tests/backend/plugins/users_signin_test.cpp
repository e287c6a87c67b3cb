// The sign-in through the real UsersApi against a scripted authenticator: what the player gets,
// the failures that end it, the retries and their bound, cancellation, sign-out during a sign-in,
// a scene lost while signing in or signed in, and one loop per sign-in throughout.
#include <gtest/gtest.h>

#include "../kit/signin_kit.h"
#include "plugins/gameversion/GameVersion.h"

namespace {

using namespace backendkit;
using Galewind::GameVersion::detail::AuthEventHandler;
using std::chrono::milliseconds;

// Compared with the logged message as a whole, so it must match the sign-in's text exactly. Its
// count tells how many failed attempts were taken as worth retrying.
constexpr const char* recoverableWarn = "Login failed with recoverable error, doing another attempt.";

std::shared_ptr<IAuthenticationEventHandler> versionHandler(const std::string& version)
{
    auto configuration = Configuration::create("", "acc", "app", "5.0.2");
    // The handler adds this parameter to the credentials; the first test finds both the key and
    // the version in the login's arguments.
    configuration->additionalParameters["gameVersion.clientVersion"] = version;
    return std::make_shared<AuthEventHandler>(configuration);
}

// A login script: the given reply for the first `count` logins, then the known users.
Authenticator::Script firstLogins(int count, AuthReply reply)
{
    // The index counts logins from 0: with a count of 3, logins 0, 1 and 2 get the reply and login
    // 3 is accepted. With a count of 0 the next login succeeds whatever its index. Both values are
    // captured by copy, so the script can outlive this call.
    return [count, reply](const std::string& procedure, const std::vector<uint8_t>&, int index) {
        if (procedure != "Authentication.Login") {
            return AuthReply{};
        }
        return index < count ? reply : accepted("A", "Ann");
    };
}

template <class T>
bool finishes(SignInFixture& f, pplx::task<T>& task, milliseconds limit = milliseconds(10000))
{
    // Only asks whether the task is done and never reads it, so a failure stays in the task for
    // SignInFixture::outcome to report.
    return f.waitFor([&] { return task.is_done(); }, limit);
}

TEST(UsersSignIn, GetsTheUserFromTheServerAndPublishesTheAttemptThenTheScene)
{
    // Both handlers feed the same credentials: the first adds the version, the second sets the
    // type to test.
    SignInFixture f({versionHandler("1.0.0.0"), std::make_shared<TestAuthHandler>("uA")});
    pplx::task<void> login = f.users->login();
    ASSERT_TRUE(finishes(f, login));
    // An empty outcome means success; a cancelled task gives <cancelled> and a failed one its
    // message.
    EXPECT_EQ(SignInFixture::outcome(login), "");
    EXPECT_EQ(f.users->userId(), "A");
    EXPECT_EQ(f.users->username(), "Ann");
    EXPECT_EQ(f.users->authentications(), (std::map<std::string, std::string>{{"test", "A"}}));
    EXPECT_EQ(f.users->currentState().state, GameConnectionState::Authenticated);
    // The last entry, 2, goes with the Authenticated state checked above. The second 1 repeats the
    // state already held: it is published but, as the log count below shows, not stored as a
    // change.
    EXPECT_EQ(f.states(), (std::vector<int32_t>{1, 1, 2}));
    const auto logins = f.server->callsOf("Authentication.Login");
    ASSERT_EQ(logins.size(), 1u);
    ASSERT_FALSE(logins[0].arguments.empty());
    EXPECT_EQ(logins[0].arguments[0], 0x92);
    // msgpack keeps the characters of a text unchanged, so the key and the version can be searched
    // for without unpacking.
    const std::string argument(logins[0].arguments.begin(), logins[0].arguments.end());
    EXPECT_NE(argument.find("gameVersion.clientVersion"), std::string::npos);
    EXPECT_NE(argument.find("1.0.0.0"), std::string::npos);
    EXPECT_EQ(f.users->lastCredentials().type, "test");
    // Only stored changes log: two of them.
    int logged = 0;
    for (const auto& line : f.pair.a.services.logger->lines()) {
        logged += line.message == "Game connection state changed" ? 1 : 0;
    }
    EXPECT_EQ(logged, 2);

    // A signed-in sign-in is shared: no new attempt, the same scene.
    pplx::task<void> again = f.users->login();
    pplx::task<std::shared_ptr<Scene>> scene = f.users->getAuthenticatorScene();
    ASSERT_TRUE(finishes(f, again));
    ASSERT_TRUE(finishes(f, scene));
    // The cast gives both sides the same pointer type; the check is that it is the very same scene
    // object.
    EXPECT_EQ(scene.get(), std::static_pointer_cast<Scene>(f.client->latest()));
    EXPECT_EQ(f.logins(), 1u);
    EXPECT_EQ(f.client->publicConnects, 1);
}

TEST(UsersSignIn, NothingStartsBeforeLogin)
{
    SignInFixture f;
    // Asking for the scene does not start a sign-in by itself; the task fails with the text below,
    // and no connection is made.
    pplx::task<std::shared_ptr<Scene>> scene = f.users->getAuthenticatorScene();
    ASSERT_TRUE(finishes(f, scene));
    EXPECT_EQ(SignInFixture::outcome(scene), "Authenticator disconnected. Call login before using the UsersApi.");
    // Needs the authenticator scene first, so it fails with the same text and the Locator
    // procedure is not called.
    pplx::task<std::string> token = f.users->getSceneConnectionToken("galewind.friends", "", pplx::cancellation_token::none());
    ASSERT_TRUE(finishes(f, token));
    EXPECT_EQ(SignInFixture::outcome(token), "Authenticator disconnected. Call login before using the UsersApi.");
    EXPECT_EQ(f.client->publicConnects, 0);
    EXPECT_TRUE(f.server->callsOf("Locator.GetSceneConnectionToken").empty());
    EXPECT_TRUE(f.states().empty());
}

// A handler whose onLoggedIn throws the exception that stops the retries.
class UnrecoverableAfterLogin : public TestAuthHandler {
public:
    UnrecoverableAfterLogin() : TestAuthHandler("uA") {}
    pplx::task<void> onLoggedIn(LoginCredentialsResult) override
    {
        // The failure is carried by the returned task. It comes after the server has accepted the
        // login, so the row that uses this handler expects a 2 before the final 0.
        return pplx::task_from_exception<void>(UnrecoverableException("banned"));
    }
};

TEST(UsersSignIn, FinalFailuresEndAtOnceWithTheirText)
{
    const std::string noSource =
        "No IAuthenticationEventHandler are present, and 'getCredentialsCallback' is not set. At least one "
        "IAuthenticationEventHandler should be available in the client's DependencyScope, or 'getCredentialsCallback' "
        "should be set.";
    // failure is the text login() ends with and lastError is what the users API keeps. They differ
    // when the version is refused: the caller gets a readable sentence, while lastError keeps the
    // server's text behind its prefix.
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<IAuthenticationEventHandler>> handlers;
        bool emptyCallback;
        AuthReply firstLogin;
        std::string failure;
        std::size_t logins;
        std::string lastError;
        std::vector<int32_t> states;
    };
    // The rows also fix how far each sign-in gets. Without any source of credentials it ends after
    // a single 1 and no login call. With an empty type it publishes the second 1 but still sends
    // no login. Refusals by the server cost exactly one login.
    const std::vector<Case> cases = {
        {"refused", {std::make_shared<TestAuthHandler>("uA")}, false, refused("nope"), "Login failed : nope", 1,
         "Login failed : nope", {1, 1, 0}},
        {"bad version", {versionHandler("1.0.0.0"), std::make_shared<TestAuthHandler>("uA")}, false,
         refused("badGameVersion?serverVersion=2.0.0.0"), "Bad client version: the server expected '2.0.0.0'", 1,
         "Login failed : badGameVersion?serverVersion=2.0.0.0", {1, 1, 0}},
        {"no type", {}, true, AuthReply{},
         "An exception was thrown by an IAuthenticationEventHandler::retrieveCredentials() call [Inner exception "
         "message: No credentials found]",
         0,
         "An exception was thrown by an IAuthenticationEventHandler::retrieveCredentials() call [Inner exception "
         "message: No credentials found]",
         {1, 1, 0}},
        {"no handler nor callback", {}, false, AuthReply{}, noSource, 0, noSource, {1, 0}},
        {"unknown user", {std::make_shared<TestAuthHandler>("uZ")}, false, AuthReply{AuthReply::Never, {}, {}, {}}, "Login failed : unknown user", 1,
         "Login failed : unknown user", {1, 1, 0}},
        {"unrecoverable hook", {std::make_shared<UnrecoverableAfterLogin>()}, false, accepted("A", "Ann"), "banned", 1,
         "banned", {1, 1, 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInFixture f(c.handlers);
        if (c.emptyCallback) {
            // Default parameters have an empty type, which is what leads to the No credentials
            // found text.
            f.users->getCredentialsCallback = [] { return pplx::task_from_result(AuthParameters{}); };
        }
        // Never is used here to mean that the authenticator keeps its own script. The unknown user
        // row relies on that: the refusal of uZ comes from the script, not from the table.
        if (c.firstLogin.kind != AuthReply::Never) {
            // Only the first login gets the reply. A wrongly retried attempt would be accepted,
            // and would show as an empty outcome and one login too many.
            f.server->setScript(firstLogins(1, c.firstLogin));
        }
        pplx::task<void> login = f.users->login();
        ASSERT_TRUE(finishes(f, login));
        EXPECT_EQ(SignInFixture::outcome(login), c.failure);
        EXPECT_EQ(f.users->currentState().state, GameConnectionState::Disconnected);
        EXPECT_EQ(f.users->lastError(), c.lastError);
        EXPECT_EQ(f.logins(), c.logins);
        EXPECT_EQ(f.states(), c.states);
        EXPECT_EQ(f.pair.a.services.logger->count(recoverableWarn), 0);
        // The sign-in is over: no further attempt.
        std::this_thread::sleep_for(milliseconds(1300));
        // The pause above is longer than the one-second gap between attempts, so a scheduled retry
        // would have been counted by now.
        EXPECT_EQ(f.logins(), c.logins);
    }
}

TEST(UsersSignIn, PassingFailuresAreRetriedASecondApart)
{
    // An answer whose success is the integer 1 cannot be read. Unlike a refusal, which is a
    // readable answer with false, it is treated as a passing failure.
    msgpack::sbuffer malformed;
    msgpack::packer<msgpack::sbuffer> packer(malformed);
    packer.pack_array(2), packer.pack(""), packer.pack(1);
    struct Case {
        const char* name;
        int failures;
        AuthReply reply;
    };
    const std::vector<Case> cases = {
        {"success sent as the integer 1", 1,
         AuthReply{AuthReply::Value, std::vector<uint8_t>(malformed.data(), malformed.data() + malformed.size()), {}, {}}},
        {"three call errors", 3, AuthReply{AuthReply::Error, {}, "overloaded", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SignInFixture f;
        f.server->setScript(firstLogins(c.failures, c.reply));
        pplx::task<void> login = f.users->login();
        // Three failures mean at least three seconds of waiting between attempts, hence a limit
        // above the default.
        ASSERT_TRUE(finishes(f, login, milliseconds(20000)));
        EXPECT_EQ(SignInFixture::outcome(login), "");
        const auto logins = f.server->callsOf("Authentication.Login");
        // One login for each failure and one that succeeds: three call errors give four logins and
        // so three gaps to check.
        ASSERT_EQ(logins.size(), static_cast<std::size_t>(c.failures + 1));
        for (std::size_t i = 1; i < logins.size(); ++i) {
            const auto gap = logins[i].at - logins[i - 1].at;
            // One second apart, not growing (the third of a doubling wait would be four seconds).
            EXPECT_GE(gap, milliseconds(1000));
            EXPECT_LE(gap, milliseconds(3000));
        }
        EXPECT_EQ(f.pair.a.services.logger->count(recoverableWarn), c.failures);
        const auto states = f.states();
        // A retry does not pass through Disconnected, so no 0 may appear between attempts.
        EXPECT_EQ(std::count(states.begin(), states.end(), 0), 0);
        EXPECT_EQ(states.front(), 1);
        EXPECT_EQ(states.back(), 2);
        EXPECT_EQ(f.users->currentState().state, GameConnectionState::Authenticated);
    }
}

TEST(UsersSignIn, AnAttemptNeverAnsweredEndsAtItsLimitAndSignOutEndsTheLoop)
{
    // An attempt can hang in two places: at the login call, or earlier, before the scene is
    // connected.
    struct Case {
        const char* name;
        bool holdScene;
    };
    for (const Case& c : {Case{"login call never answered", false}, Case{"scene connection never answered", true}}) {
        SCOPED_TRACE(c.name);
        SignInFixture f;
        // Set before login() so that the first attempt already runs under it. The logged failure
        // names this limit, which the search for 500 ms below relies on.
        f.users->loginAttemptTimeout = milliseconds(500);
        // More failures than the test can reach, so no login succeeds and only the sign-out ends
        // the loop.
        f.server->setScript(firstLogins(1000, AuthReply{AuthReply::Never, {}, {}, {}}));
        f.sceneHost.hold = c.holdScene;
        pplx::task<void> login = f.users->login();
        // Attempts follow one another: each ends at its limit.
        ASSERT_TRUE(f.waitFor([&] { return f.client->publicConnects >= 3; }, milliseconds(10000)));
        EXPECT_FALSE(login.is_done());
        EXPECT_GE(f.pair.a.services.logger->count(recoverableWarn), 2);
        bool namesTheLimit = false;
        for (const auto& line : f.pair.a.services.logger->lines()) {
            // Accumulates with or, so one matching line is enough and later lines cannot undo it.
            namesTheLimit |= line.message == recoverableWarn && line.data.find("500 ms") != std::string::npos;
        }
        EXPECT_TRUE(namesTheLimit);

        const auto start = Clock::now();
        pplx::task<void> logout = f.users->logout();
        ASSERT_TRUE(finishes(f, logout, milliseconds(5000)));
        // Sign-out may have to wait for the attempt in progress, so the bound is its limit plus a
        // margin: 500 ms and 3000 ms make 3.5 seconds. The wait above allows 5, so a slow sign-out
        // is reported here with its duration.
        EXPECT_LE(Clock::now() - start, f.users->loginAttemptTimeout + milliseconds(3000));
        EXPECT_EQ(SignInFixture::outcome(logout), "");
        ASSERT_TRUE(finishes(f, login));
        // Only that login fails is fixed, not with which text.
        EXPECT_NE(SignInFixture::outcome(login), "");
        const auto states = f.states();
        // Guards the step back by two from the end. The entries before 3 and 0 depend on how many
        // attempts ran, so only the last two are compared.
        ASSERT_GE(states.size(), 2u);
        EXPECT_EQ(std::vector<int32_t>(states.end() - 2, states.end()), (std::vector<int32_t>{3, 0}));
        const int connects = f.client->publicConnects;
        // Longer than the wait between attempts, so a loop still running would connect again.
        std::this_thread::sleep_for(milliseconds(1500));
        EXPECT_EQ(f.client->publicConnects, connects);
        // Lets go of the connections that were held, before the fixture is destroyed.
        f.sceneHost.release();
    }
}

TEST(UsersSignIn, ACancelledSignInEndsAtZeroAndStaysEnded)
{
    SignInFixture f;
    // Call errors are retried, so the sign-in stays in its loop until it is cancelled.
    f.server->setScript(firstLogins(1000, AuthReply{AuthReply::Error, {}, "overloaded", {}}));
    pplx::cancellation_token_source source;
    pplx::task<void> login = f.users->login(source.get_token());
    // Another waiter whose own token ends only its own wait.
    pplx::cancellation_token_source otherSource;
    // Both waiters join the sign-in that login started. One has its own token, the other none,
    // which separates ending one wait from ending the sign-in.
    pplx::task<std::shared_ptr<Scene>> other = f.users->getAuthenticatorScene(otherSource.get_token());
    pplx::task<std::shared_ptr<Scene>> untimed = f.users->getAuthenticatorScene();
    otherSource.cancel();
    ASSERT_TRUE(finishes(f, other));
    EXPECT_EQ(SignInFixture::outcome(other), "<cancelled>");
    EXPECT_FALSE(login.is_done());

    // With two logins made, the cancellation falls in the middle of the retries, not in the first
    // attempt.
    ASSERT_TRUE(f.waitFor([&] { return f.logins() >= 2; }));
    source.cancel();
    ASSERT_TRUE(finishes(f, login, milliseconds(3000)));
    EXPECT_EQ(SignInFixture::outcome(login), "<cancelled>");
    ASSERT_TRUE(finishes(f, untimed, milliseconds(3000)));
    // Cancelling the token that started the sign-in ends it for every waiter.
    EXPECT_EQ(SignInFixture::outcome(untimed), "<cancelled>");
    // The tasks can finish before the state is published, so the counts and states are copied only
    // after Disconnected is seen.
    ASSERT_TRUE(f.waitFor([&] { return f.users->currentState().state == GameConnectionState::Disconnected; }));
    const std::size_t logins = f.logins();
    const auto states = f.states();
    // More than twice the wait between attempts, so a surviving loop would have logged in again.
    std::this_thread::sleep_for(milliseconds(2500));
    // No sign-in of its own starts after a cancellation.
    EXPECT_EQ(f.logins(), logins);
    EXPECT_EQ(f.states(), states);
    EXPECT_EQ(states.back(), 0);
    // In these tests a 5 is published when a lost scene is about to be signed in again, so none
    // may appear here.
    EXPECT_EQ(std::count(states.begin(), states.end(), 5), 0);

    // A later login starts anew.
    f.server->setScript(firstLogins(0, AuthReply{}));
    pplx::task<void> again = f.users->login();
    ASSERT_TRUE(finishes(f, again));
    EXPECT_EQ(SignInFixture::outcome(again), "");
    EXPECT_EQ(f.users->currentState().state, GameConnectionState::Authenticated);
}

TEST(UsersSignIn, ASceneLostDuringTheLoginCallLeavesOneLoopThatBothWaitersFollow)
{
    SignInFixture f;
    f.server->setScript([](const std::string& procedure, const std::vector<uint8_t>&, int index) {
        if (procedure != "Authentication.Login") {
            return AuthReply{};
        }
        AuthReply reply = accepted("A", "Ann");
        // The first reply takes 1500 ms, which leaves time to drop the scene while the call is
        // still open. The second is quick enough for the new sign-in to finish well within the
        // wait.
        reply.delay = milliseconds(index == 0 ? 1500 : 300);
        return reply;
    });
    pplx::task<void> login = f.users->login();
    pplx::task<std::shared_ptr<Scene>> waiter = f.users->getAuthenticatorScene();
    // The scene may only be dropped once the server has the login, or the loss would hit the
    // connection instead of the call.
    ASSERT_TRUE(f.waitFor([&] { return f.logins() == 1; }));
    // Holding the lost scene keeps its address from being reused, so the check that the waiter got
    // a different scene cannot fail by chance.
    auto lost = f.client->latest();
    f.client->dropScene("");
    ASSERT_TRUE(finishes(f, login));
    ASSERT_TRUE(finishes(f, waiter));
    EXPECT_EQ(SignInFixture::outcome(login), "");
    ASSERT_EQ(SignInFixture::outcome(waiter), "");
    EXPECT_NE(waiter.get(), std::static_pointer_cast<Scene>(lost));
    EXPECT_EQ(waiter.get(), std::static_pointer_cast<Scene>(f.client->latest()));
    // The first 1, 1 belong to the attempt that is lost, 3 and 5 to the loss, and 1, 1, 2 to the
    // sign-in that replaces it.
    EXPECT_EQ(f.states(), (std::vector<int32_t>{1, 1, 3, 5, 1, 1, 2}));
    // The first sign-in's late failure starts nothing.
    std::this_thread::sleep_for(milliseconds(2500));
    EXPECT_EQ(f.logins(), 2u);
    EXPECT_EQ(f.client->publicConnects, 2);
    EXPECT_EQ(f.states().size(), 7u);
    EXPECT_EQ(f.users->currentState().state, GameConnectionState::Authenticated);
}

TEST(UsersSignIn, ALostSceneIsSignedInAgainUnlessItsReasonIsFinal)
{
    // after lists only the states that follow the first sign-in's 1, 1, 2.
    struct Case {
        const char* reason;
        bool declined;  // the reconnection callback answers false
        std::vector<int32_t> after;
        std::size_t logins;
        int clientDisconnects;
    };
    // The first three reasons end the sign-in even though the callback answers true. Other
    // reasons, the empty one included, lead to a second login. The last row has such a reason too,
    // but the callback declines, and it ends like a final one.
    const std::vector<Case> cases = {
        {"User connected elsewhere", false, {3, 0}, 1, 1},
        {"Authentication failed", false, {3, 0}, 1, 1},
        {"auth.login.new_connection", false, {3, 0}, 1, 1},
        {"", false, {3, 5, 1, 1, 2}, 2, 0},
        {"server restart", false, {3, 5, 1, 1, 2}, 2, 0},
        {"server restart", true, {3, 0}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reason) + (c.declined ? " (declined)" : ""));
        SignInFixture f;
        std::vector<std::string> asked;
        f.users->reconnectionCallback = [&](const std::string& reason) {
            asked.push_back(reason);
            return !c.declined;
        };
        pplx::task<void> login = f.users->login();
        ASSERT_TRUE(finishes(f, login));
        ASSERT_EQ(SignInFixture::outcome(login), "");
        f.client->dropScene(c.reason);
        // Three states from the first sign-in plus those of the row: 3 + 5 = 8 when it signs in
        // again, 3 + 2 = 5 when it ends.
        const std::size_t expected = 3 + c.after.size();
        ASSERT_TRUE(f.waitFor([&] { return f.states().size() >= expected; })) << f.states().size();
        const auto states = f.states();
        EXPECT_EQ(std::vector<int32_t>(states.begin() + 3, states.end()), c.after);
        // Gives a surplus sign-in time to show, since the wait above stops as soon as enough
        // states are there.
        std::this_thread::sleep_for(milliseconds(1200));
        EXPECT_EQ(f.states().size(), expected);
        EXPECT_EQ(f.logins(), c.logins);
        // A loss that ends the sign-in also disconnects the client, once; one that is signed in
        // again leaves it connected.
        EXPECT_EQ(f.client->disconnects, c.clientDisconnects);
        // The reason is kept as the last error only when the loss is final. After a new sign-in
        // the last error is empty.
        if (c.after.back() == 0) {
            EXPECT_EQ(f.users->lastError(), c.reason);
        } else {
            EXPECT_EQ(f.users->lastError(), "");
        }
    }
}

TEST(UsersSignIn, SignOutLeavesTheSceneAndNothingFollows)
{
    SignInFixture f;
    pplx::task<void> login = f.users->login();
    ASSERT_TRUE(finishes(f, login));
    pplx::task<void> logout = f.users->logout();
    ASSERT_TRUE(finishes(f, logout));
    EXPECT_EQ(SignInFixture::outcome(logout), "");
    // The logout task may finish before the last state is published, so the exact list is compared
    // only after this wait.
    ASSERT_TRUE(f.waitFor([&] { return f.users->currentState().state == GameConnectionState::Disconnected; }));
    EXPECT_EQ(f.states(), (std::vector<int32_t>{1, 1, 2, 3, 0}));
    EXPECT_EQ(f.sceneHost.leaves().size(), 1u);
    // Signed out, a second sign-out changes nothing.
    pplx::task<void> again = f.users->logout();
    ASSERT_TRUE(finishes(f, again));
    std::this_thread::sleep_for(milliseconds(300));
    // Still the five states from above, so the second sign-out published neither 3 nor 0.
    EXPECT_EQ(f.states().size(), 5u);
    EXPECT_EQ(f.logins(), 1u);

    // During a scene connection the attempt fails with the sign-out's text, unretried.
    f.sceneHost.hold = true;
    pplx::task<void> next = f.users->login();
    // The first sign-in made one connection, so the second is this attempt's, now waiting on the
    // held host.
    ASSERT_TRUE(f.waitFor([&] { return f.sceneHost.connects() == 2; }));
    // The sign-out has to be requested before the release; otherwise the attempt could go on to
    // its login call.
    pplx::task<void> during = f.users->logout();
    f.sceneHost.release();
    ASSERT_TRUE(finishes(f, next));
    EXPECT_EQ(SignInFixture::outcome(next), "Auto recconnection is disabled please login before");
    ASSERT_TRUE(finishes(f, during));
    EXPECT_EQ(SignInFixture::outcome(during), "");
    std::this_thread::sleep_for(milliseconds(1300));
    // Still the login from the first sign-in: the interrupted attempt did not reach the server's
    // login, and the pause above rules out a retry.
    EXPECT_EQ(f.logins(), 1u);
    EXPECT_EQ(f.users->currentState().state, GameConnectionState::Disconnected);
}

TEST(UsersSignIn, TheClientsDisconnectionSignsOut)
{
    SignInFixture f;
    // Without a sign-in it changes nothing.
    f.client->disconnect(pplx::cancellation_token::none()).wait();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(f.states().empty());
    // The client still resolves the same users API after a disconnection, so a later login can go
    // through the instance the test holds.
    EXPECT_EQ(f.users, f.client->dependencyResolver().resolve<UsersApi>());

    pplx::task<void> login = f.users->login();
    ASSERT_TRUE(finishes(f, login));
    f.client->disconnect(pplx::cancellation_token::none()).wait();
    ASSERT_TRUE(f.waitFor([&] { return f.users->currentState().state == GameConnectionState::Disconnected; }));
    // The same states and the single leave that an explicit logout() gives.
    EXPECT_EQ(f.states(), (std::vector<int32_t>{1, 1, 2, 3, 0}));
    EXPECT_EQ(f.sceneHost.leaves().size(), 1u);
}

TEST(UsersSignIn, HundredRoundsOfSignInSceneLossAndSignOutNeverHang)
{
    // One fixture serves all the rounds, so anything a round leaves behind meets the next one.
    SignInFixture f;
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        pplx::task<void> login = f.users->login();
        ASSERT_TRUE(finishes(f, login));
        ASSERT_EQ(SignInFixture::outcome(login), "");
        const std::size_t logins = f.logins();
        f.client->dropScene("");
        // Both conditions are needed. Right after the drop the state may still be Authenticated
        // from the old scene, and the login count rises before the new answer has arrived.
        ASSERT_TRUE(f.waitFor([&] {
            return f.logins() == logins + 1 && f.users->currentState().state == GameConnectionState::Authenticated;
        }));
        pplx::task<void> logout = f.users->logout();
        ASSERT_TRUE(finishes(f, logout));
        // The next round's login must start anew, so the round ends only when Disconnected is
        // visible.
        ASSERT_TRUE(f.waitFor([&] { return f.users->currentState().state == GameConnectionState::Disconnected; }));
    }
}

}  // namespace
