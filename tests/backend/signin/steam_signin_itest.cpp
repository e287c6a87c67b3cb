// Sign-in with a storefront ticket through the real client and the Steam plugin against the test
// backend's "steam" provider, which verifies the ticket in the storefront stand-in's shared folder.
#include <gtest/gtest.h>

#include <cpprest/json.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "../kit/live_signin.h"
#include "plugins/gamefinder/GameFinderPlugin.h"
#include "plugins/party/PartyPlugin.h"
#include "plugins/party/Platform.h"
#include "plugins/profiles/Profiles.h"
#include "plugins/steam/SteamImpl.h"
#include "plugins/steam/SteamPlugin.h"
#include "storefront/storefront.h"
#include "support/test_backend.h"
#include "support/test_support.h"

namespace {

using backendkit::LiveClient;
using backendkit::LiveClientOptions;
using mf2test::TestBackend;
using backendkit::failureOf;
using runtimetest::waitUntil;

// The storefront stand-in of this process runs as `account` on the test's folder.
struct SteamSignIn : ::testing::Test {
    // Must stay declared before `shared`, whose initializer asks it for a path; members are
    // initialized in the order of their declaration.
    mf2test::TempDir dir;
    std::string shared = dir.file("shared");
    std::string saved;

    void SetUp() override
    {
        // Keeps the value the environment had before the test so that TearDown can put it back;
        // environment variables belong to the process and would otherwise carry over into later
        // tests.
        if (const char* v = std::getenv("MF2_STOREFRONT_SHARED")) saved = v;
        startAs(1001, "");
    }
    void TearDown() override
    {
        sf_shutdown();
        setenv("MF2_STOREFRONT_SHARED", saved.c_str(), 1);
        unsetenv("MF2_STOREFRONT_USER");
        unsetenv("MF2_STOREFRONT_FAULTS");
    }
    void startAs(uint32_t account, const std::string& faults)
    {
        sf_shutdown();
        setenv("MF2_STOREFRONT_SHARED", shared.c_str(), 1);
        setenv("MF2_STOREFRONT_USER", std::to_string(account).c_str(), 1);
        setenv("MF2_STOREFRONT_FAULTS", faults.c_str(), 1);
    }
    std::vector<std::string> args(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> all = {"--raknet-port", "0", "--http-port", "0", "--storefront-dir", shared};
        all.insert(all.end(), extra.begin(), extra.end());
        return all;
    }
    static LiveClientOptions steamOptions(std::map<std::string, std::string> parameters = {})
    {
        LiveClientOptions options;
        // Without the kit's own authentication plugin the Steam plugin is the only source of
        // credentials, so switching its authentication off leaves none at all.
        options.authPlugin = false;
        // The parameters are captured by copy because the function is called later, when the
        // argument of steamOptions no longer exists.
        options.configure = [parameters](Galewind::Configuration& configuration) {
            for (const auto& [key, value] : parameters) {
                configuration.additionalParameters[key] = value;
            }
            configuration.addPlugin(new Galewind::GameFinder::GameFinderPlugin());
            configuration.addPlugin(new Galewind::Party::PartyPlugin());
            configuration.addPlugin(new Galewind::Profiles::ProfilePlugin());
            configuration.addPlugin(new Galewind::Steam::SteamPlugin());
        };
        return options;
    }
};

// The "user" document of `userId`'s profile as the profiles service answers it: display name,
// platform and user text on the storefront; "no profile" and the failure when there is none.
std::string identityOf(LiveClient& live, const std::string& userId)
{
    auto profiles = live.client->dependencyResolver().resolve<Galewind::Profiles::ProfilesApi>();
    auto profile = profiles->getProfile(userId, {}, pplx::cancellation_token::none());
    // failureOf waits for the task and gives an empty text on success, so the get() below neither
    // blocks nor throws.
    const std::string failure = failureOf(profile);
    if (!failure.empty()) {
        return "no profile: " + failure;
    }
    const Galewind::Profiles::Profile found = profile.get();
    const auto document = found.data.find("user");
    if (document == found.data.end()) {
        return "no user document";
    }
    // The document is JSON text. A missing member makes at() throw, which fails the test, so the
    // result has either all three parts, as in "Player 1001|storefront|" and the id, or one of the
    // texts above.
    const web::json::value identity = web::json::value::parse(document->second);
    return identity.at("displayName").as_string() + "|" + identity.at("platform").as_string() + "|" +
           identity.at("platforms").at("storefront").at("storefront").as_string();
}

TEST_F(SteamSignIn, ARecordedTicketSignsInItsStorefrontUserAndNothingLogsIt)
{
    TestBackend backend(args());
    std::string firstTicket;
    // Both rounds use a new client on the same backend. The backend must know the storefront user
    // again and answer s1 twice, where a second made user would be s2.
    for (const char* round : {"first sign-in makes the user", "the same storefront user again"}) {
        SCOPED_TRACE(round);
        LiveClient live(backend.httpEndpoint(), steamOptions());
        ASSERT_EQ(failureOf(live.users->login()), "");
        EXPECT_EQ(live.users->userId(), "s1");
        EXPECT_EQ(live.users->authentications(),
                  (std::map<std::string, std::string>{{"steam", std::to_string(sf_user_id_of(1001))}}));
        const auto credentials = live.users->lastCredentials();
        EXPECT_EQ(credentials.type, "steam");
        const std::string ticket = credentials.parameters.at("ticket");
        // The ticket is sent as hex text, two characters for each byte.
        ASSERT_EQ(ticket.size(), 2u * SF_TICKET_BYTES);
        // Holds trivially in the first round, where there is no earlier ticket; in the second it
        // shows that each sign-in gets a fresh one.
        EXPECT_NE(ticket, firstTicket);
        firstTicket = ticket;
        const auto verdict = backend.waitForEvent("storefront-login");
        ASSERT_TRUE(verdict);
        EXPECT_EQ((*verdict)["storefrontId"], std::to_string(sf_user_id_of(1001)));
        EXPECT_EQ((*verdict)["user"], "s1");
        EXPECT_EQ((*verdict)["result"], "accepted");
        // Neither the backend's events nor any level of the client's log hold the ticket.
        backend.waitForEvent("login");
        for (const std::string& line : backend.takeLines()) {
            EXPECT_EQ(line.find(ticket), std::string::npos) << line;
        }
        // The log is searched for a lower-case copy as well, since hex digits may be written
        // either way and a search for the sent form alone would miss the other.
        std::string lower = ticket;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (const auto& line : live.logger->lines()) {
            for (const std::string& text : {line.message, line.data}) {
                EXPECT_EQ(text.find(ticket), std::string::npos) << text;
                EXPECT_EQ(text.find(lower), std::string::npos) << text;
            }
        }
    }
    // Another storefront user of the same folder is another backend user. Each made user has its
    // default profile documents, which the other reads: its name, the storefront, its storefront id.
    startAs(1002, "");
    LiveClient other(backend.httpEndpoint(), steamOptions());
    ASSERT_EQ(failureOf(other.users->login()), "");
    EXPECT_EQ(other.users->userId(), "s2");
    // The second user reads the first one's profile, so the documents are visible to other users
    // and not just to their owner. No third user was ever made, hence the failure for s3.
    EXPECT_EQ(identityOf(other, "s1"), "Player 1001|storefront|" + std::to_string(sf_user_id_of(1001)));
    EXPECT_EQ(identityOf(other, "s2"), "Player 1002|storefront|" + std::to_string(sf_user_id_of(1002)));
    EXPECT_EQ(identityOf(other, "s3"), "no profile: No profile");
}

TEST_F(SteamSignIn, ARenewalsTicketIsVerifiedAndItsAnswerNeverShown)
{
    TestBackend backend(args());
    LiveClient live(backend.httpEndpoint(), steamOptions());
    ASSERT_EQ(failureOf(live.users->login()), "");
    ASSERT_TRUE(backend.waitForEvent("storefront-login", {{"result", "accepted"}}));
    for (const char* faults : {"", "ticket-unrecorded"}) {
        SCOPED_TRACE(*faults ? faults : "recorded");
        sf_test_fault(SF_FAULT_TICKET_UNRECORDED, *faults ? 1 : 0);
        // The backend asks the first client for new credentials; the verdict that follows shows
        // that the ticket sent in reply was checked like that of a login.
        backend.command("renew 1 steam");
        const auto verdict = backend.waitForEvent("storefront-login", {}, 10000);
        ASSERT_TRUE(verdict);
        EXPECT_EQ((*verdict)["result"], *faults ? "Invalid storefront ticket" : "accepted");
        EXPECT_EQ((*verdict)["user"], *faults ? "" : "s1");
        const auto answer = backend.waitForEvent("rpc-answer", {{"kind", "next"}});
        ASSERT_TRUE(answer);
        // The event of the answer is reported, but with its bytes left empty for a good and a
        // refused ticket alike, so the ticket cannot be read from the backend's output.
        EXPECT_EQ((*answer)["bytes"], "");
    }
    // The last round leaves the fault switched on, so it is cleared before the next test asks for
    // tickets.
    sf_test_fault(SF_FAULT_TICKET_UNRECORDED, 0);
}

TEST_F(SteamSignIn, TheStorefrontSceneKnowsSignedInIdsAndDecodesOnlyTheTokensItSigned)
{
    TestBackend backend(args());
    LiveClient live(backend.httpEndpoint(), steamOptions());
    ASSERT_EQ(failureOf(live.users->login()), "");
    auto steam = live.client->dependencyResolver().resolve<Galewind::Steam::SteamImpl>();
    const auto none = pplx::cancellation_token::none();

    auto ids = steam->queryUserIds({sf_user_id_of(1001), sf_user_id_of(1002)}, none);
    ASSERT_EQ(failureOf(ids), "");
    // Account 1002 has not signed in on this backend. Its id is left out of the answer, neither
    // mapped to an empty user nor turned into a failure of the whole query.
    EXPECT_EQ(ids.get(), (std::unordered_map<uint64_t, std::string>{{sf_user_id_of(1001), "s1"}}));

    // Tokens of the backend's form with a wrong mark, and plain texts, are never decoded.
    const std::string forged = "pdt1.party-1." + std::string(64, '0');
    // Three inputs go in: the right form with a mark of 64 zeros, a bare scene name and an empty
    // text. The call itself succeeds and simply leaves out what it cannot verify, so callers have
    // to compare the result with what they asked for.
    auto decoded = steam->decodePartyDataBearerTokens({{"1", forged}, {"2", "party-1"}, {"3", ""}}, none);
    ASSERT_EQ(failureOf(decoded), "");
    EXPECT_TRUE(decoded.get().empty());

    // A lobby holding such a token names no party scene.
    auto lobby = steam->createLobby(1, 4, true, {{"partyDataToken", forged}}, none);
    ASSERT_EQ(failureOf(lobby), "");
    std::shared_ptr<Galewind::Party::Platform::IPlatformSupportProvider> provider;
    for (auto& candidate :
         live.client->dependencyResolver().resolveAll<Galewind::Party::Platform::IPlatformSupportProvider>()) {
        // Keeps the current choice unless the candidate is the one for Steam; the pointer stays
        // null when none matches, which the assertion below catches.
        provider = candidate->getPlatformName() == "steam" ? candidate : provider;
    }
    ASSERT_TRUE(provider);
    // The provider reads the token from the lobby's data and has it decoded. One token asked for
    // and none returned is a size mismatch, which becomes this failure instead of a party scene
    // taken from unverified data.
    EXPECT_EQ(failureOf(provider->getPartySceneId({"steamIDLobby", std::to_string(lobby.get()), "steam"}, none)),
              "decodePartyDataBearerTokens returned invalid result size");
    for (const std::string& line : backend.takeLines()) {
        EXPECT_EQ(line.find(forged), std::string::npos) << line;
    }
}

TEST_F(SteamSignIn, TicketsThatAreNotValidHereAndNoCredentialsFail)
{
    const std::string noCredentials =
        "An exception was thrown by an IAuthenticationEventHandler::retrieveCredentials() call "
        "[Inner exception message: No credentials found]";
    // `verdict` says whether a ticket should reach the backend at all. It does in the first two
    // rows, where the backend refuses it; in the last the client has no credentials and stops
    // before sending any.
    const struct {
        const char* what;
        std::string faults;
        std::vector<std::string> extra;
        std::map<std::string, std::string> parameters;
        std::string text;
        bool verdict;
    } cases[] = {
        {"unrecorded ticket", "ticket-unrecorded", {}, {}, "Login failed : Invalid storefront ticket", true},
        {"another application", "", {"--storefront-app-id", "481"}, {}, "Login failed : Invalid storefront ticket", true},
        {"authentication off", "", {}, {{"steam.authentication.enabled", "false"}}, noCredentials, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startAs(1001, c.faults);
        TestBackend backend(args(c.extra));
        LiveClient live(backend.httpEndpoint(), steamOptions(c.parameters));
        EXPECT_EQ(failureOf(live.users->login()), c.text);
        EXPECT_EQ(live.users->userId(), "");
        // The login has already failed here, so a verdict that is expected gets a generous 5000
        // ms, while one that must not come can only be waited for: 300 ms keeps that row short.
        const auto verdict = backend.waitForEvent("storefront-login", {}, c.verdict ? 5000 : 300);
        ASSERT_EQ(verdict.has_value(), c.verdict);
        if (verdict) {
            EXPECT_EQ((*verdict)["result"], "Invalid storefront ticket");
            // A refused ticket names no user, so the verdict gives away no account for it.
            EXPECT_EQ((*verdict)["user"], "");
        }
    }
}

}  // namespace
