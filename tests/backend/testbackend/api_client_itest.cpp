// The HTTP API client against the test backend program: the endpoint walk, the token request as
// the backend records it, both token reply forms, the federation, ping and the server information.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cpprest/http_msg.h>

#include "../kit/cancellation.h"
#include "../kit/capturing_logger.h"
#include "../kit/loopback_port.h"
#include "http/TokenHandler.h"
#include "http/ApiClient.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;
using mf2test::BackendEvent;
using mf2test::TestBackend;

using backendkit::none;


// Each bend becomes its own --http pair, so {"/info=never"} gives --raknet-port 0 --http
// /info=never. An empty list gives a backend that answers normally.
std::vector<std::string> bentBackendArgs(const std::vector<std::string>& bends)
{
    std::vector<std::string> args = {"--raknet-port", "0"};
    for (const std::string& bend : bends) {
        args.insert(args.end(), {"--http", bend});
    }
    return args;
}

// The HTTP event lines that came within the time (the walk has ended when this is called).
std::vector<BackendEvent> httpEvents(TestBackend& backend, int timeoutMs = 300)
{
    std::vector<BackendEvent> events;
    // The time limit applies to each line and not to the whole loop, so a call lasts at least
    // timeoutMs after the last line. Lines of other kinds are read and dropped.
    while (auto event = backend.nextEvent(timeoutMs)) {
        if ((*event)["event"] == "http") events.push_back(*event);
    }
    return events;
}

// The header's value as the backend recorded it ("" when absent).
std::string header(const BackendEvent& event, const std::string& name)
{
    // The added newline lets the first header match like the others, and it keeps a name from
    // matching the tail of a longer one.
    const std::string headers = "\n" + event["headers"];
    const std::size_t at = headers.find("\n" + name + ": ");
    if (at == std::string::npos) return {};
    // The three extra characters are the newline, the colon and the blank. For "Accept" found at 0
    // the value starts at 9.
    const std::size_t start = at + name.size() + 3;
    // For a last header without a newline, find gives npos; the length is then huge and substr
    // stops at the end of the text.
    return headers.substr(start, headers.find('\n', start) - start);
}

// An ApiClient with its own settings and a logger that keeps its lines, so a test can check what
// one client logged without lines from another.
struct Client {
    explicit Client(std::vector<std::string> endpoints, int32_t mode = 0)
    {
        // The endpoints and the mode are set before the ApiClient is built from the settings.
        settings.serverEndpoints = std::move(endpoints);
        settings.endpointSelectionMode = mode;
        api = std::make_shared<ApiClient>(logger, settings, std::make_shared<TokenHandler>(logger));
    }
    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    HttpSettings settings;
    std::shared_ptr<ApiClient> api;
};

// The order must match kindNames, which is indexed by the enum's value.
enum class Kind { Federation, Token, Generic };

// Runs one request of the kind over the endpoints; "" when it succeeded, else its error text.
std::string run(Kind kind, Client& client, pplx::cancellation_token token = pplx::cancellation_token::none())
{
    // Federation and token requests are handed the endpoints explicitly. The generic request gets
    // just a path and finds the endpoints through the settings the client was built with.
    const std::vector<std::string>& endpoints = client.settings.serverEndpoints;
    // The calls return tasks, and get() waits and rethrows a task's exception here, so failures of
    // all three kinds come back as text that can be compared.
    try {
        switch (kind) {
        case Kind::Federation:
            client.api->getFederation(endpoints, token).get();
            break;
        case Kind::Token:
            client.api->getSceneEndpoint(endpoints, "acc", "app", "lobby", {}, token).get();
            break;
        case Kind::Generic:
            client.api->getServerInfo("/info", token).get();
            break;
        }
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

const char* const kindNames[] = {"federation", "token", "generic"};

// The tests share four backend programs, started once for the suite: one answers normally, one
// with 503, one with 201 and one not at all. Sharing works because SetUp clears the recorded lines
// before each test.
class ApiClientWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        good = new TestBackend(bentBackendArgs({}));
        // The /e1 to /e3 paths let this one program stand for three separate failing endpoints in
        // the shuffle test.
        bent = new TestBackend(bentBackendArgs({"/_federation=status:503", "/acc/app/scenes/lobby/token=status:503",
                                            "/info=status:503", "/e1/_federation=status:503",
                                            "/e2/_federation=status:503", "/e3/_federation=status:503"}));
        created = new TestBackend(bentBackendArgs(
            {"/_federation=status:201", "/acc/app/scenes/lobby/token=status:201", "/info=status:201"}));
        silent = new TestBackend(bentBackendArgs({"/_federation=never", "/acc/app/scenes/lobby/token=never",
                                              "/info=never"}));
    }
    static void TearDownTestSuite()
    {
        for (TestBackend* backend : {good, bent, created, silent}) delete backend;
    }
    void SetUp() override
    {
        // A program that is not ready fails here, and the test body is then skipped. Taking the
        // lines drops what earlier tests left behind, so the event counts in a test cover its own
        // requests only.
        for (TestBackend* backend : {good, bent, created, silent}) {
            ASSERT_TRUE(backend->ready()) << backend->errorOutput();
            backend->takeLines();
        }
    }
    static TestBackend* good;
    static TestBackend* bent;
    static TestBackend* created;
    static TestBackend* silent;
};
// Static members that are not inline need a definition outside the class; they stay null until
// SetUpTestSuite runs.
TestBackend* ApiClientWalk::good = nullptr;
TestBackend* ApiClientWalk::bent = nullptr;
TestBackend* ApiClientWalk::created = nullptr;
TestBackend* ApiClientWalk::silent = nullptr;

// Both endpoints fail in different ways, one without a connection and one with a status, and the
// final error must name both in the order tried.
TEST_F(ApiClientWalk, RefusedThen503ListsBothAttempts)
{
    const std::string refused = backendkit::refusedHttpEndpoint();
    const std::string second = bent->httpEndpoint();
    const struct {
        Kind kind;
        // The federation's error names the full request address, while the token's error names the
        // endpoint alone, hence the empty path.
        std::string path;
    } rows[] = {{Kind::Federation, "/_federation"}, {Kind::Token, ""}};
    for (const auto& row : rows) {
        Client client({refused, second});
        const std::string error = run(row.kind, client);
        // The text between this start and the ending below comes from the HTTP library and varies,
        // so only the two ends are compared.
        const std::string first = "Failed to connect to the configured server endpoints : [Can't reach the server endpoint. " +
                                  refused + ":";
        const std::string last = "][HTTP request on '" + second + row.path + "' returned status code 503:503]";
        EXPECT_EQ(error.rfind(first, 0), 0u) << error;
        // This also protects the substr below: with a shorter error the unsigned subtraction would
        // wrap around and substr would throw.
        ASSERT_GT(error.size(), first.size() + last.size()) << "the library's error text is missing: " << error;
        EXPECT_EQ(error.substr(error.size() - last.size()), last) << error;
        // One event shows that the walk went on to the second endpoint after the refusal and did
        // not repeat the request there. Reading the events also empties them for the next row.
        EXPECT_EQ(httpEvents(*bent).size(), 1u);
    }
    // The generic request has its own wording: one sentence per attempt, separated by newlines,
    // with the reply's body included. The bent status leaves that body as the usual server
    // information.
    Client generic({refused, second});
    const std::string error = run(Kind::Generic, generic);
    EXPECT_EQ(error.rfind("An exception occured while performing an http request to" + refused, 0), 0u) << error;
    EXPECT_NE(error.find("\nAn error occured while performing an http request to '" + second +
                         "/info' status code : '503', message : '" +
                         R"({"name":"testbackend","version":"7.0.3"})" + "\n"),
              std::string::npos)
        << error;
}

TEST_F(ApiClientWalk, SuccessStatusesPerKind)
{
    for (Kind kind : {Kind::Federation, Kind::Token, Kind::Generic}) {
        SCOPED_TRACE(kindNames[static_cast<int>(kind)]);
        // A fresh client per kind keeps its log separate, so the check for warnings below concerns
        // this one request.
        Client one({good->httpEndpoint()});
        EXPECT_EQ(run(kind, one), "");
        EXPECT_EQ(httpEvents(*good).size(), 1u);
        for (const runtimetest::LogLine& line : one.logger->lines()) {
            EXPECT_NE(line.level, LogLevel::Warn) << line.message;
        }

        // 201 is a success for the federation and the token, a failed attempt for the generic request.
        Client made({created->httpEndpoint()});
        // The three kinds disagree here: with 201 the first two give "", while the generic request
        // reports the status and the body, although the body is the same JSON a 200 would carry.
        const std::string error = run(kind, made);
        if (kind == Kind::Generic) {
            const std::string body = R"({"name":"testbackend","version":"7.0.3"})";
            EXPECT_EQ(error, "An error occured while performing an http request to '" + created->httpEndpoint() +
                                 "/info' status code : '201', message : '" + body + "\n");
        } else {
            EXPECT_EQ(error, "");
        }
    }
    // The walk logs the status text and the reply at Trace.
    Client federation({good->httpEndpoint()});
    run(Kind::Federation, federation);
    EXPECT_EQ(federation.logger->count("HTTP request on '" + good->httpEndpoint() +
                                       "/_federation' returned status code 200"), 1);
    EXPECT_EQ(federation.logger->count("Response"), 1);
    EXPECT_EQ(federation.logger->count("Federation data obtained."), 1);
}

TEST_F(ApiClientWalk, SelectionModesAndEmptyLists)
{
    for (Kind kind : {Kind::Federation, Kind::Token}) {
        // Mode 2 is refused before a request is sent, which the empty event list of the good
        // backend confirms further down.
        Client mode2({good->httpEndpoint()}, 2);
        EXPECT_EQ(run(kind, mode2), "Error selecting server endpoint.");
        Client none({}, 0);
        EXPECT_EQ(run(kind, none), "No server endpoints found in configuration.");
    }
    // The generic request takes its endpoints from the settings, so the empty list has to be given
    // to the client itself.
    Client none({}, 0);
    EXPECT_EQ(run(Kind::Generic, none), "No server endpoints found in configuration.");
    EXPECT_TRUE(httpEvents(*good).empty());

    // Mode 2 leaves the generic request in the configured order.
    Client generic({bent->httpEndpoint(), good->httpEndpoint()}, 2);
    EXPECT_EQ(run(Kind::Generic, generic), "");
    EXPECT_EQ(httpEvents(*bent).size(), 1u);
    EXPECT_EQ(httpEvents(*good).size(), 1u);

    // Mode 1 tries every endpoint once, in some order, and lists each failure.
    const std::string base = bent->httpEndpoint();
    // All three endpoints fail, which forces the walk through the whole list; a success would end
    // it early and leave the others untested.
    Client shuffled({base + "/e1", base + "/e2", base + "/e3"}, 1);
    const std::string error = run(Kind::Federation, shuffled);
    // Each failure is searched for separately because the shuffle makes the order of the entries
    // in the error unknown.
    for (const char* e : {"/e1", "/e2", "/e3"}) {
        EXPECT_NE(error.find("[HTTP request on '" + base + e + "/_federation' returned status code 503:503]"),
                  std::string::npos)
            << error;
    }
    std::vector<std::string> paths;
    for (const BackendEvent& event : httpEvents(*bent)) paths.push_back(event["path"]);
    // Sorting removes the shuffle's order. Equality with three entries then proves that no
    // endpoint was left out or tried twice.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{"/e1/_federation", "/e2/_federation", "/e3/_federation"}));
    // One endpoint in mode 1 is that endpoint.
    Client single({good->httpEndpoint()}, 1);
    EXPECT_EQ(run(Kind::Federation, single), "");
}

// The backend accepts the request and stays silent, so cancellation is what ends the wait. The
// caller then sees the ordinary error of a failed attempt, with the endpoint's name in it.
TEST_F(ApiClientWalk, CancelledWaitCountsAsAFailedAttempt)
{
    for (Kind kind : {Kind::Federation, Kind::Token, Kind::Generic}) {
        SCOPED_TRACE(kindNames[static_cast<int>(kind)]);
        Client client({silent->httpEndpoint()});
        pplx::cancellation_token_source source;
        // The delay gives the request time to get under way, so the cancellation meets a waiting
        // request. The source is captured by reference and must outlive the thread, which the join
        // below ensures.
        std::thread canceller([&source] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            source.cancel();
        });
        const auto start = std::chrono::steady_clock::now();
        const std::string error = run(kind, client, source.get_token());
        // A thread destroyed while still joinable ends the process. The join is reached even when
        // the request fails, because run() turns exceptions into text.
        canceller.join();
        // The cancellation comes after 200 ms, so a limit of five seconds leaves room for a slow
        // machine and still shows that the wait was cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        const std::string prefix = kind == Kind::Generic
                                       ? "An exception occured while performing an http request to" + silent->httpEndpoint()
                                       : "Failed to connect to the configured server endpoints : [Can't reach the server endpoint. " +
                                             silent->httpEndpoint() + ":";
        EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    }
}

// The token request as the backend records it, and the reply forms by the reply's "x-version".
TEST(ApiClientToken, RequestAndReplyForms)
{
    // Each scene id has its own token path, so one backend can serve every reply form. The three
    // bends on the "empty" path act together: status 204, no body and no x-version header.
    TestBackend backend(bentBackendArgs({"/acc/app/scenes/v2/token=x-version:2", "/acc/app/scenes/none/token=no-x-version",
                                     "/acc/app/scenes/v1/token=x-version:1", "/acc/app/scenes/v20/token=x-version:2.0",
                                     "/acc/app/scenes/v22/token=x-version:22",
                                     "/acc/app/scenes/empty/token=status:204", "/acc/app/scenes/empty/token=empty",
                                     "/acc/app/scenes/empty/token=no-x-version"}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    Client client({backend.httpEndpoint()});
    // The extra Accept header is passed to see how it combines with the client's own, which is
    // checked in the recorded request below.
    const SceneEndpoint lobby =
        client.api->getSceneEndpoint({backend.httpEndpoint()}, "acc", "app", "lobby", {{"Accept", "x"}}, none).get();
    EXPECT_EQ(lobby.tokenData.sceneId, "lobby");
    EXPECT_EQ(lobby.tokenData.accountId, "acc");
    EXPECT_EQ(lobby.tokenResponse.encryption.algorithm, "aes256");
    EXPECT_EQ(lobby.tokenResponse.endpoints.at("raknet"), std::vector<std::string>{backend.raknetEndpoint()});
    const std::vector<runtimetest::LogLine> lines = client.logger->lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].message, "Get Scene endpoint data");
    EXPECT_EQ(lines[0].data, "acc/app/lobby");
    // The version logged is that of the reply, which is 2 here, although the request itself asks
    // with x-version 3.
    EXPECT_EQ(client.logger->count("Get token API version : 2"), 1);

    const std::vector<BackendEvent> events = httpEvents(backend);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["method"], "POST");
    EXPECT_EQ(events[0]["path"], "/acc/app/scenes/lobby/token");
    EXPECT_EQ(header(events[0], "Content-Type"), "text/plain; charset=utf-8, application/msgpack");
    // The caller's value is appended to the client's own after a comma and does not replace it.
    EXPECT_EQ(header(events[0], "Accept"), "application/json, x");
    EXPECT_EQ(header(events[0], "x-version"), "3");
    EXPECT_EQ(header(events[0], "Content-Length"), "0");
    EXPECT_EQ(events[0].number("bodyLength"), 0);

    // A leading blank of a header value is not part of it on the wire, so " 2" arrives as "2".
    const struct {
        const char* sceneId;
        // Only the exact text "2" selects version 2. A missing header, "1", "2.0" and "22" all
        // fall back to 1, so neither a number parse nor a prefix match would pass these rows.
        int version;
    } forms[] = {{"v2", 2}, {"none", 1}, {"v1", 1}, {"v20", 1}, {"v22", 1}};
    for (const auto& form : forms) {
        // Without clearing, lines from earlier requests would add to the count of one expected
        // below.
        client.logger->clear();
        SCOPED_TRACE(form.sceneId);
        const SceneEndpoint endpoint =
            client.api->getSceneEndpoint({backend.httpEndpoint()}, "acc", "app", form.sceneId, {}, none).get();
        EXPECT_EQ(endpoint.tokenData.sceneId, form.sceneId);
        // A version 1 reply leaves the encryption key empty and a version 2 reply fills it, so the
        // two sides must be equal in either case.
        EXPECT_EQ(endpoint.tokenResponse.encryption.key.empty(), form.version == 1) << form.sceneId;
        EXPECT_EQ(client.logger->count("Get token API version : " + std::to_string(form.version)), 1) << form.sceneId;
    }
    try {
        // An empty reply must surface as invalid_argument from get(); an exception of another type
        // would not be caught here and would fail the test.
        client.api->getSceneEndpoint({backend.httpEndpoint()}, "acc", "app", "empty", {}, none).get();
        FAIL() << "an empty token was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Empty token");
    }
}

TEST(ApiClientToken, SecretsStayOutOfTheLogAndSegmentsStayWhole)
{
    TestBackend backend(bentBackendArgs({}));
    ASSERT_TRUE(backend.ready()) << backend.errorOutput();
    Client client({backend.httpEndpoint()});
    // Left unescaped, the slash would split the scene id into two segments, and the question mark
    // and the hash would end the path early.
    const std::string sceneId = "a/b?c#d";
    const SceneEndpoint endpoint =
        client.api->getSceneEndpoint({backend.httpEndpoint()}, "acc", "app", sceneId, {}, none).get();
    EXPECT_EQ(endpoint.tokenData.sceneId, sceneId);
    const SceneTokenEncryption& encryption = endpoint.tokenResponse.encryption;
    // 32 bytes are the 256 bits that an aes256 key needs.
    ASSERT_EQ(utility::conversions::from_base64(encryption.key).size(), 32u);
    for (const std::string& secret : {encryption.key, encryption.token, endpoint.token}) {
        // An empty text is found in every line, so an empty secret would make the checks below
        // fail with a misleading message.
        ASSERT_FALSE(secret.empty());
        for (const runtimetest::LogLine& line : client.logger->lines()) {
            EXPECT_EQ(line.message.find(secret), std::string::npos) << line.message;
            EXPECT_EQ(line.data.find(secret), std::string::npos) << line.message << ": " << line.data;
        }
    }
    const std::vector<BackendEvent> events = httpEvents(backend);
    ASSERT_EQ(events.size(), 1u);
    const std::string path = events[0]["path"];
    // The list starts with one empty segment, which stays empty because the path begins with a
    // slash. "/acc/app/scenes/ID/token" gives six segments, with the scene id at index 4; an
    // unescaped slash in the id would give seven.
    std::vector<std::string> segments(1);
    for (char c : path) {
        if (c == '/') segments.emplace_back();
        else segments.back() += c;
    }
    ASSERT_EQ(segments.size(), 6u) << path;
    EXPECT_EQ(web::uri::decode(segments[4]), sceneId);
    // As a whole segment ".." means the parent directory in a URL, so its dots are escaped. The
    // dot inside "lobby.v2" has no such meaning and stays.
    EXPECT_EQ(encodePathSegment(".."), "%2E%2E");
    EXPECT_EQ(encodePathSegment("lobby.v2"), "lobby.v2");
}

TEST(ApiClientFederation, FetchPingAndServerInformation)
{
    TestBackend backend(bentBackendArgs({"/missing/_federation=status:404", "/plain=plain"}));
    // The id, the version and the cluster list are given on the command line, so the values
    // expected below can be told from the defaults such as 7.0.3.
    TestBackend versioned({"--raknet-port", "0", "--server-version", "9.1", "--cluster-id", "main", "--clusters",
                           R"([{"id":"eu","endpoints":["http://eu:1"],"tags":["t"]}])"});
    ASSERT_TRUE(backend.ready() && versioned.ready()) << backend.errorOutput() << versioned.errorOutput();
    Client client({versioned.httpEndpoint()});
    const Federation federation = client.api->getFederation({versioned.httpEndpoint()}, none).get();
    // The current cluster takes its id from --cluster-id, and its one endpoint is the address the
    // client used; the clusters from --clusters are listed apart from it.
    EXPECT_EQ(federation.current, (Cluster{"main", {versioned.httpEndpoint()}, {}}));
    ASSERT_EQ(federation.clusters.size(), 1u);
    EXPECT_EQ(federation.clusters[0], (Cluster{"eu", {"http://eu:1"}, {"t"}}));

    // The argument here is a full endpoint, whereas run() passes the path "/info"; both forms lead
    // to the server information.
    const ServerInfo info = client.api->getServerInfo(versioned.httpEndpoint(), none).get();
    EXPECT_EQ(info.name, "testbackend");
    EXPECT_EQ(info.version, "9.1");

    // A time for any reply, a failure when nothing answers.
    EXPECT_GE(client.api->ping(backend.httpEndpoint() + "/missing", none).get(), 0);
    EXPECT_THROW(client.api->ping(backendkit::refusedHttpEndpoint(), none).get(), web::http::http_exception);

    // A 200 that is not JSON fails with the library's content-type error.
    Client plain({backend.httpEndpoint()});
    // The status is a success, so this failure comes from reading the body and not from the check
    // of the status.
    EXPECT_THROW(plain.api->getServerInfo("/plain", none).get(), web::http::http_exception);
}

}  // namespace
