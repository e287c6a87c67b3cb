// The client's scene sequences against the local test backend: connecting public and private
// scenes, the confirmation, leaving at the caller's, the server's or the client's request, the
// connected scenes and what the client's end does to its scenes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cpprest/json.h>
#include <msgpack.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "../kit/cancellation.h"
#include "../core/runtime_test_helpers.h"
#include "../kit/capturing_logger.h"
#include "client/Client.h"
#include "client/Configuration.h"
#include "http/ApiClient.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/Plugin.h"
#include "scenes/Scene.h"
#include "../kit/hex_text.h"
#include "support/test_backend.h"
#include "transport/ConnectionsRepository.h"

namespace {

using backendkit::hexOf;
using backendkit::packedHex;

using namespace Galewind;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using runtimetest::waitUntil;

using backendkit::none;
// These must agree with the rest of the fixture: "acc" and "app" are the values SceneClient passes
// to Configuration::create, the last part is a scene id from SceneServer's scenes.json, and "c1"
// is also the key under which a test looks up the link.
const std::string lobbyUri = "scene:/c1/acc/app/lobby";
const std::string otherUri = "scene:/c1/acc/app/other";

// Polls for completion instead of blocking in get(), so a sequence that hangs fails its test after
// `limit` rather than stopping the run. An exception stored in the task is rethrown by get() and
// reaches the caller unchanged.
template <class T>
T await(pplx::task<T> task, std::chrono::milliseconds limit = std::chrono::milliseconds(15000))
{
    if (!waitUntil([&] { return task.is_done(); }, limit)) {
        throw std::runtime_error("the task did not end in time");
    }
    return task.get();
}

// Turns a failed connect into its message, and a successful one into "". A time-out in await()
// also comes back as a message here, so callers compare or search the text instead of only
// checking that it is not empty.
std::string sceneFailureOf(pplx::task<std::shared_ptr<Scene>> task)
{
    try {
        await(task);
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "";
}

// The backend with the scenes "lobby" (metadata a=b, the server route chat of handle 3) and "other".
struct SceneServer {
    explicit SceneServer(std::vector<std::string> extra = {})
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/mf2scenesXXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        const std::string path = dir + "/scenes.json";
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // description is complete on disk before the backend is given its path.
        std::ofstream(path) << R"({"lobby":{"metadata":{"a":"b"},"routes":[{"name":"chat","handle":3,"metadata":{}}]},)"
                            << R"("other":{"metadata":{},"routes":[]}})";
        std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0", "--scenes", path};
        // The test's own options follow the common ones, which lets a case add things such as a
        // first handle or a canned reply without repeating the ports and the scenes file.
        args.insert(args.end(), extra.begin(), extra.end());
        backend = std::make_unique<TestBackend>(args);
    }
    ~SceneServer()
    {
        // Members are destroyed only after this body has run, so the backend is ended explicitly
        // before the directory holding its scenes file is removed.
        backend.reset();
        // The overload taking an error code reports failure through it instead of throwing, which
        // a destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // The events up to the first named `name` whose members include `match`, that one included.
    std::vector<BackendEvent> until(const std::string& name, const std::map<std::string, std::string>& match = {})
    {
        std::vector<BackendEvent> seen;
        // The 10 seconds apply to each event, not to the whole search. Events read here are gone
        // from the sequence, so a second call continues after the previous match; the tests use
        // this to step from one phase to the next.
        while (auto event = backend->nextEvent(10000)) {
            seen.push_back(*event);
            bool matches = (*event)["event"] == name;
            // An empty `match` leaves the decision to the name alone; otherwise each listed member
            // has to be equal as text.
            for (const auto& [key, value] : match) {
                matches = matches && (*event)[key] == value;
            }
            if (matches) {
                return seen;
            }
        }
        // The failure is not fatal: the caller still gets what was seen, and its later
        // expectations show how far the sequence went.
        ADD_FAILURE() << "no " << name << " event";
        return seen;
    }
    // True when an event `name` with `match` comes within the time.
    bool comes(const std::string& name, const std::map<std::string, std::string>& match, int ms = 1000)
    {
        // When used to show that something does not happen, the full `ms` is spent waiting, so
        // such calls are kept to a few hundred milliseconds.
        return backend->waitForEvent(name, match, ms).has_value();
    }

    std::string dir;
    std::unique_ptr<TestBackend> backend;
};

// The states a scene published, with the threads they were published on.
struct StateLog {
    // The callback holds a plain pointer to this log, so the log must outlive whatever can still
    // publish on the scene. Tests therefore declare it before the SceneClient, since locals are
    // destroyed in reverse order.
    void watch(const std::shared_ptr<Scene>& scene)
    {
        scene->getConnectionStateChangedObservable().subscribe(
            [this](ConnectionState state) {
                std::lock_guard<std::mutex> lock(mutex);
                // The reason is appended only if there is one: state 3 with the reason "kicked"
                // becomes "3:kicked", without a reason just "3". The expected numbers are 1
                // connecting, 2 connected, 3 disconnecting and 0 disconnected.
                states.push_back(std::to_string(state.state) + (state.reason.empty() ? "" : ":" + state.reason));
                threads.push_back(std::this_thread::get_id());
            },
            [](std::exception_ptr) {});
    }
    std::vector<std::string> taken()
    {
        // Publishing happens on another thread, so a copy is taken under the lock and compared
        // outside it.
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
    bool reaches(const std::string& state)
    {
        // Looks at the latest state only. A state that is quickly followed by another can slip
        // between two polls, so wait for one in which the scene comes to rest.
        return waitUntil([&] {
            auto seen = taken();
            return !seen.empty() && seen.back() == state;
        });
    }
    std::mutex mutex;
    std::vector<std::string> states;
    // Filled together with `states` under the same lock, so equal indexes belong to the same
    // publication.
    std::vector<std::thread::id> threads;
};

// Counts how often the client announces its disconnection to plugins. The counter belongs to the
// SceneClient and is held by reference, so it has to outlive the plugin; it is atomic because the
// test may read it from another thread than the one running the hook.
class CountingPlugin : public IPlugin {
public:
    explicit CountingPlugin(std::atomic<int>& count) : _count(count) {}
    PluginDescription getDescription() override { return {"Counting", "1"}; }
    void clientDisconnecting(std::shared_ptr<IClient>) override { ++_count; }

private:
    std::atomic<int>& _count;
};

// A client with encryption on whose action dispatcher is pumped on a thread of its own, as the
// game's main thread pumps it.
struct SceneClient {
    explicit SceneClient(SceneServer& server)
    {
        auto configuration = Configuration::create(server.backend->httpEndpoint(), "acc", "app", "5.0.2");
        configuration->logger = logger;
        configuration->encryptionEnabled = true;
        configuration->actionDispatcher = dispatcher;
        configuration->addPlugin(new CountingPlugin(disconnectingHooks));
        // The tests need members of the concrete class, such as dependencyResolver(), that they
        // reach through Client rather than IClient.
        client = std::dynamic_pointer_cast<Client>(IClient::create(configuration));
        pump = std::thread([this] {
            // Stored before the first update, so any callback run by the dispatcher finds it
            // already set and tests can compare the recorded thread ids with it.
            pumpThread = std::this_thread::get_id();
            while (!stopping) {
                dispatcher->update(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~SceneClient()
    {
        // The client goes first, while the pump still runs: its end publishes states through the
        // dispatcher, and these would not be delivered once `stopping` is set. The join is needed
        // because destroying a joinable std::thread terminates the process.
        client.reset();
        stopping = true;
        pump.join();
    }
    // A public scene whose states `log` records, with the local route "moves" (its messages go to
    // `moves`).
    pplx::task<std::shared_ptr<Scene>> connect(const std::string& id, StateLog* log = nullptr)
    {
        // The initializer runs before the connection is made. Watching there catches the first
        // state, "1", and adding the route there puts it into the connection request. The lambdas
        // keep `this` and `log` as plain pointers, so both must outlive the scene's callbacks.
        return client->connectToPublicScene(
            id,
            [this, log](std::shared_ptr<Scene> scene) {
                if (log) {
                    log->watch(scene);
                }
                scene->addRoute("moves", [this](std::shared_ptr<ScenePacket> packet) {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Takes what is left unread in the packet, from the current position to its
                    // end, so the recorded hex is the message body: a backend send of 0102 is
                    // stored as "0102".
                    moves.push_back(hexOf(std::string(reinterpret_cast<const char*>(packet->stream.currentPtr()),
                                                      static_cast<std::size_t>(packet->stream.available()))));
                    moveThreads.push_back(std::this_thread::get_id());
                });
            },
            none);
    }
    int traces(const std::string& message)
    {
        int n = 0;
        for (const auto& line : logger->lines()) {
            // Both level and full text must match, so a test can require exactly one such trace.
            n += line.level == LogLevel::Trace && line.message == message ? 1 : 0;
        }
        return n;
    }
    // Gives the first line with this exact text at any level, as a copy; callers check level and
    // category themselves. Clear the logger first when an earlier step could have logged the same
    // text.
    std::optional<runtimetest::LogLine> line(const std::string& message)
    {
        for (const auto& seen : logger->lines()) {
            if (seen.message == message) {
                return seen;
            }
        }
        return std::nullopt;
    }

    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<MainThreadActionDispatcher> dispatcher = std::make_shared<MainThreadActionDispatcher>();
    // Declared before `client`, so the counter is constructed before the plugin that refers to it.
    std::atomic<int> disconnectingHooks{0};
    std::shared_ptr<Client> client;
    std::atomic<bool> stopping{false};
    std::thread::id pumpThread;
    std::thread pump;
    // Guards `moves` and `moveThreads`, which the route handler fills on the dispatcher's thread
    // while tests read them.
    std::mutex mutex;
    std::vector<std::string> moves;
    std::vector<std::thread::id> moveThreads;
};

// Follows one scene from the request to traffic in both directions, then adds a second on the same
// link. The handles show the backend's numbering: 141 for the first scene and 142 for the next.
TEST(SceneConnection, PublicSceneConnectsInOrderAndCarriesMessagesBothWays)
{
    SceneServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    StateLog states;  // outlives the client, whose end publishes states too
    SceneClient player(server);
    auto scene = await(player.connect("lobby", &states));
    ASSERT_TRUE(scene);
    EXPECT_EQ(scene->getCurrentConnectionState().state, ConnectionState::Connected);
    EXPECT_EQ(scene->getHostMetadata("a"), "b");

    // The description, the serializer sent once in the link's metadata, the connection with the
    // local route unmapped and the scene's metadata, then the confirmation of the handle given.
    std::vector<std::string> order;
    // Reads from the backend's start through the first confirmation and keeps just the steps of
    // interest. Comparing the whole list afterwards checks their order and also that none of them
    // occurs twice.
    for (const BackendEvent& event : server.until("scene-confirm")) {
        const std::string name = event["event"];
        if (name == "scene-info") {
            order.push_back("info " + event["sceneId"]);
        } else if (name == "received" && event["id"] == "134" && event["type"] == "0" &&
                   event["bytes"].find(packedHex("serializer") + packedHex("msgpack/array")) != std::string::npos) {
            order.push_back("metadata with serializer");
        } else if (name == "scene-connect") {
            // For the lobby this gives "connect lobby 141 moves:0; a:b;": the id, the handle
            // given, the local route with 0 because it has no handle yet, and the metadata from
            // scenes.json.
            order.push_back("connect " + event["sceneId"] + " " + event["handle"] + " " + event["routes"] + " " +
                            event["metadata"]);
        } else if (name == "scene-confirm") {
            order.push_back("confirm " + event["handle"]);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"info lobby", "metadata with serializer",
                                               "connect lobby 141 moves:0; a:b;", "confirm 141"}));
    EXPECT_EQ(states.taken(), (std::vector<std::string>{"1", "2"}));
    for (std::thread::id thread : states.threads) {
        EXPECT_EQ(thread, player.pumpThread);
    }
    auto received = player.line("SceneInfosDto received");
    ASSERT_TRUE(received);
    // Here the routes are the server's, written handle first: "3:chat;" comes from the entry with
    // handle 3 in scenes.json.
    EXPECT_EQ(received->data, "lobby msgpack/array Routes:[3:chat;] Metadata:[a:b;]");

    // The backend's message on the client's route arrives on the dispatcher's thread; the client's
    // on the server's route reaches the backend under that route's name.
    server.backend->command("scene-send 1 141 moves 0102");
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(player.mutex);
        return !player.moves.empty();
    }));
    {
        // The handler adds the message and its thread under one lock, so once `moves` is not empty
        // `moveThreads` has a first entry too.
        std::lock_guard<std::mutex> lock(player.mutex);
        EXPECT_EQ(player.moves, std::vector<std::string>{"0102"});
        EXPECT_EQ(player.moveThreads.front(), player.pumpThread);
    }
    scene->send("chat", [](obytestream& stream) { stream << uint8_t{0x0a} << uint8_t{0x0b}; });
    EXPECT_TRUE(server.comes("scene-message", {{"handle", "141"}, {"route", "chat"}, {"bytes", "0a0b"}}, 5000));

    // A second scene on the same link: its own handle, and the serializer is not sent again.
    auto other = await(player.connect("other"));
    bool serializerAgain = false;
    // The first scene's confirmation was already read above, so this covers what came after it, up
    // to the confirmation of handle 142.
    for (const BackendEvent& event : server.until("scene-confirm", {{"handle", "142"}})) {
        serializerAgain = serializerAgain || (event["event"] == "received" && event["type"] == "0");
    }
    EXPECT_FALSE(serializerAgain);
    EXPECT_NE(other, scene);
}

// One backend behaviour and its expected effect. `name` becomes the suffix of the test's name,
// `options` go to the backend, `confirmed` tells whether a request of type 16 must arrive and
// `errorLogged` whether the client must log an error about it.
struct ConfirmationCase {
    const char* name;
    std::vector<std::string> options;
    bool confirmed;
    bool errorLogged;
};

class SceneConfirmation : public ::testing::TestWithParam<ConfirmationCase> {};

TEST_P(SceneConfirmation, FollowsTheServerVersionAndNeverFailsTheScene)
{
    const ConfirmationCase& c = GetParam();
    SceneServer server(c.options);
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    SceneClient player(server);
    auto scene = await(player.connect("lobby"));
    // Reads past the connection itself, so the wait for the confirmation request starts after it.
    server.until("scene-connect");
    EXPECT_EQ(server.comes("request", {{"type", "16"}}), c.confirmed);
    // An expected error may take up to 5 seconds, and the wait ends as soon as it is seen. If none
    // is expected, the full 300 ms pass to give an unwanted one time to appear.
    const bool logged = waitUntil(
        [&] {
            auto line = player.line("An error occured during connection confirmation.");
            return line && line->level == LogLevel::Error && line->category == "client";
        },
        std::chrono::milliseconds(c.errorLogged ? 5000 : 300));
    EXPECT_EQ(logged, c.errorLogged);
    // Holds in each case: a confirmation that is skipped, answered without a value or refused
    // leaves the scene connected.
    EXPECT_EQ(scene->getCurrentConnectionState().state, ConnectionState::Connected);
}

// With server version 7.0.2 no confirmation is sent, so there is nothing to log. The last two
// cases do send it, but a bare acknowledgement and an error reply both end in the logged error.
INSTANTIATE_TEST_SUITE_P(
    Versions, SceneConfirmation,
    ::testing::Values(ConfirmationCase{"Current", {}, true, false},
                      ConfirmationCase{"Older", {"--server-version", "7.0.2"}, false, false},
                      ConfirmationCase{"AnsweredWithoutValue", {"--reply", "16=ack"}, true, true},
                      ConfirmationCase{"Refused", {"--reply", "16=error:no"}, true, true}),
    [](const ::testing::TestParamInfo<ConfirmationCase>& info) { return std::string(info.param.name); });

TEST(SceneConnection, ConcurrentRequestsShareOneAttemptAndAFailedOneStartsOver)
{
    SceneServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    SceneClient player(server);
    auto first = player.connect("lobby");
    // Requested before the first has been awaited, so it joins the attempt under way; both tasks
    // must give the same Scene object.
    auto second = player.connect("lobby");
    auto scene = await(first);
    EXPECT_EQ(await(second), scene);
    int descriptions = 0, connections = 0;
    for (const BackendEvent& event : server.until("scene-confirm")) {
        descriptions += event["event"] == "scene-info" ? 1 : 0;
        connections += event["event"] == "scene-connect" ? 1 : 0;
    }
    // The count below covers events up to the confirmation; this also rules out a description
    // requested later by the second call.
    EXPECT_FALSE(server.comes("scene-info", {}, 500));
    EXPECT_EQ(descriptions, 1);
    EXPECT_EQ(connections, 1);

    // Once it has left, the next request builds a new scene.
    await(scene->disconnect());
    auto again = await(player.connect("lobby"));
    // `scene` is still held here, so a new object cannot have been given its address and differing
    // pointers really mean a new scene.
    EXPECT_NE(again, scene);
    EXPECT_EQ(again->getCurrentConnectionState().state, ConnectionState::Connected);
    await(again->disconnect());

    // An initializer that throws fails the request; the next one starts from the beginning.
    auto refused = player.client->connectToPublicScene(
        "lobby", [](std::shared_ptr<Scene>) { throw std::runtime_error("initializer refuses"); }, none);
    // The initializer's exception reaches the caller with its own text, not wrapped in another
    // message.
    EXPECT_EQ(sceneFailureOf(refused), "initializer refuses");
    auto fresh = await(player.connect("lobby"));
    EXPECT_EQ(fresh->getCurrentConnectionState().state, ConnectionState::Connected);
}

// The token reply as the backend's HTTP side sent it, rebuilt from what the client read of it.
std::string jsonTokenReply(SceneClient& player, const std::string& sceneId)
{
    // Walks the client's own path to a token: the federation gives the endpoints, and the
    // ApiClient asks one of them for the scene "lobby" or whichever id is passed.
    auto federation = await(player.client->getFederation(none));
    auto api = player.client->dependencyResolver().resolve<ApiClient>();
    const SceneEndpoint endpoint =
        await(api->getSceneEndpoint(federation.current.endpoints, "acc", "app", sceneId, {}, none));
    using web::json::value;
    value raknet = value::array();
    // at() throws when the reply lists no "raknet" endpoints, which ends the test instead of
    // producing a token without addresses.
    const auto& listed = endpoint.tokenResponse.endpoints.at("raknet");
    for (std::size_t i = 0; i < listed.size(); ++i) {
        // Indexing a JSON array past its end enlarges it, so elements can be assigned in ascending
        // order without a size given beforehand.
        raknet[i] = value::string(listed[i]);
    }
    value reply = value::object();
    reply["token"] = value::string(endpoint.tokenResponse.token);
    // Indexing a missing member creates it, and a null value turns into an object when indexed by
    // name, so the nested objects need no setup of their own.
    reply["endpoints"]["raknet"] = raknet;
    reply["encryption"]["algorithm"] = value::string(endpoint.tokenResponse.encryption.algorithm);
    reply["encryption"]["mode"] = value::string(endpoint.tokenResponse.encryption.mode);
    reply["encryption"]["key"] = value::string(endpoint.tokenResponse.encryption.key);
    reply["encryption"]["token"] = value::string(endpoint.tokenResponse.encryption.token);
    return reply.serialize();
}

TEST(SceneConnection, PrivateSceneTokensByTheirFirstCharacter)
{
    SceneServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    SceneClient player(server);
    const std::string token = jsonTokenReply(player, "lobby");
    // The first character selects the reader, so the rest of the test depends on the serialized
    // object starting with a brace.
    ASSERT_EQ(token.front(), '{');
    // No initializer is passed, so this scene connects without local routes.
    auto scene = await(player.client->connectToPrivateScene(token, nullptr, none));
    EXPECT_EQ(scene->getCurrentConnectionState().state, ConnectionState::Connected);
    // until() ends its list with the matching event, so back() is the scene's connection.
    EXPECT_EQ(server.until("scene-connect").back()["sceneId"], "lobby");

    // The call itself throws: no task is made for a token that cannot be read.
    try {
        player.client->connectToPrivateScene("", nullptr, none);
        ADD_FAILURE() << "an empty token was taken";
    } catch (const std::invalid_argument& failure) {
        EXPECT_STREQ(failure.what(), "Empty token");
    }
    // Only a first "{" selects the JSON reply: " {" goes to the raw token's reader and fails there.
    bool thrown = false;
    // json_exception derives from std::exception, so its handler has to stand first; in the other
    // order the general one would take it and JSON parsing would go unnoticed.
    try {
        player.client->connectToPrivateScene(" {", nullptr, none);
    } catch (const web::json::json_exception&) {
        ADD_FAILURE() << "\" {\" was read as JSON";
        thrown = true;
    } catch (const std::exception&) {
        thrown = true;
    }
    EXPECT_TRUE(thrown);
}

// The backend is told to give 100 as its first handle, which the client does not accept for a
// scene. The failure must name that number, which also tells it apart from the time-out text of
// await().
TEST(SceneConnection, AHandleOutsideTheSceneRangeFailsTheConnectNamingIt)
{
    SceneServer server({"--first-scene-handle", "100"});
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    SceneClient player(server);
    const std::string failure = sceneFailureOf(player.connect("lobby"));
    EXPECT_NE(failure.find("100"), std::string::npos) << failure;
    // The failed attempt leaves nothing behind: looking up its URI gives null and not the broken
    // scene.
    EXPECT_EQ(await(player.client->getConnectedScene(lobbyUri, none)), nullptr);
    // A message under that handle reaches no scene.
    server.backend->command("scene-send 1 100 moves 01");
    // There is no event to wait for when nothing should happen, so a fixed pause gives the message
    // time to arrive. The lock taken next is released before `player` is destroyed, as it is
    // declared later.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(player.mutex);
    EXPECT_TRUE(player.moves.empty());
}

TEST(SceneLeaving, TheCallersLeaveSendsTheHandleThenPublishesDisconnectingAndDisconnected)
{
    SceneServer server({"--first-scene-handle", "200"});
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    StateLog states;  // outlives the client, whose end publishes states too
    SceneClient player(server);
    auto scene = await(player.connect("lobby", &states));
    await(scene->disconnect());
    auto leave = server.backend->waitForEvent("request", {{"type", "135"}});
    ASSERT_TRUE(leave);
    // The leave request carries the handle as a msgpack integer. 200 is 0xc8 and above 127, so it
    // takes the prefix cc for an unsigned byte: "ccc8".
    EXPECT_EQ((*leave)["bytes"], "ccc8");
    EXPECT_TRUE(server.comes("scene-leave", {{"handle", "200"}, {"by", "client"}}));
    // The scene's task ends only after both closing states were published, so no further wait is
    // needed. The caller gave no reason, and none is appended.
    EXPECT_EQ(states.taken(), (std::vector<std::string>{"1", "2", "3", "0"}));
    EXPECT_EQ(await(player.client->getConnectedScene(lobbyUri, none)), nullptr);
}

TEST(SceneLeaving, TheServersLeaveEndsWithItsReasonAndIsNotAnswered)
{
    SceneServer server({"--first-scene-handle", "200"});
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    StateLog states;  // outlives the client, whose end publishes states too
    SceneClient player(server);
    auto scene = await(player.connect("lobby", &states));
    server.until("scene-confirm");
    server.backend->command("leave 1 200 kicked");
    // Nothing here returns a task for a leave started by the server, so the final state is the
    // signal that the scene has ended.
    ASSERT_TRUE(states.reaches("0:kicked"));
    EXPECT_EQ(states.taken(), (std::vector<std::string>{"1", "2", "3:kicked", "0:kicked"}));
    // Request 135 is how a client leaves on its own; the server already knows about this leave, so
    // none may follow.
    EXPECT_FALSE(server.comes("request", {{"type", "135"}}, 500));
    // The scene is off the dispatcher: a message under its handle (route 1 is "moves") reaches nothing.
    server.backend->command("send 1 c8010001");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::lock_guard<std::mutex> lock(player.mutex);
    EXPECT_TRUE(player.moves.empty());
}

TEST(SceneLeaving, ARefusedLeaveIsLoggedAndTheSceneStillEnds)
{
    SceneServer server({"--reply", "135=error:x"});
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    StateLog states;  // outlives the client, whose end publishes states too
    SceneClient player(server);
    auto scene = await(player.connect("lobby", &states));
    EXPECT_NO_THROW(await(scene->disconnect()));
    // The refusal is recorded at trace level and swallowed, then the normal end is logged as well;
    // each line must appear exactly once.
    EXPECT_EQ(player.traces("Error while disconnecting scene " + lobbyUri), 1);
    EXPECT_EQ(player.traces("Scene " + lobbyUri + " disconnected"), 1);
    EXPECT_EQ(states.taken().back(), "0");
}

TEST(SceneLeaving, TheClientsDisconnectLeavesEverySceneClosesTheLinkAndALaterRequestConnectsAgain)
{
    SceneServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    SceneClient player(server);
    auto lobby = await(player.connect("lobby"));
    auto other = await(player.connect("other"));
    // Both scenes share this link. It is fetched before the disconnect so that its close reason
    // can be observed.
    auto link = player.client->dependencyResolver().resolve<IConnectionManager>()->getConnection("c1");
    ASSERT_TRUE(link);
    std::string closeReason;
    std::mutex reasonMutex;
    auto closing = link->onClose.subscribe([&](std::string reason) {
        std::lock_guard<std::mutex> lock(reasonMutex);
        closeReason = reason;
    });
    // Handle 142 is the second scene's. Once its confirmation is read, both scenes are set up and
    // the events that follow belong to the disconnect.
    server.until("scene-confirm", {{"handle", "142"}});

    await(player.client->disconnect(none));
    // The hook belongs to the client, so it runs once even though two scenes are leaving.
    EXPECT_EQ(player.disconnectingHooks, 1);
    std::vector<std::string> leaves;
    for (const BackendEvent& event : server.until("closed", {{"client", "1"}})) {
        if (event["event"] == "request" && event["type"] == "135") {
            leaves.push_back(event["bytes"]);
        }
    }
    // The order in which the two scenes leave is not fixed, so the requests are sorted before
    // comparing. Handles 141 and 142 are 0x8d and 0x8e, written in msgpack as cc8d and cc8e.
    std::sort(leaves.begin(), leaves.end());
    EXPECT_EQ(leaves, (std::vector<std::string>{"cc8d", "cc8e"}));
    {
        std::lock_guard<std::mutex> lock(reasonMutex);
        EXPECT_EQ(closeReason, "Client disconnection requested by user");
    }
    EXPECT_EQ(lobby->getCurrentConnectionState().state, ConnectionState::Disconnected);
    EXPECT_EQ(other->getCurrentConnectionState().state, ConnectionState::Disconnected);

    // The client's cancellation was renewed: the next request opens a new session and connects.
    auto again = await(player.connect("lobby"));
    EXPECT_EQ(again->getCurrentConnectionState().state, ConnectionState::Connected);
    // The backend numbers its clients by session, so "2" shows that a new link was opened and the
    // closed one was not reused.
    EXPECT_TRUE(server.comes("opened", {{"client", "2"}}, 5000));
}

TEST(SceneLeaving, TheClientsDisconnectWithoutSceneCallsNoHookAndSendsNothing)
{
    SceneServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    SceneClient player(server);
    await(player.client->disconnect(none));
    EXPECT_EQ(player.disconnectingHooks, 0);
    // Creating and disconnecting a client opens no session by itself; that takes a scene request.
    EXPECT_FALSE(server.comes("opened", {}, 300));

    // With a session open and its scene gone, still nothing reaches the backend.
    auto scene = await(player.connect("lobby"));
    await(scene->disconnect());
    server.until("scene-leave");
    // The pause and the emptied lines keep late traffic from the scene's leave out of the check
    // that follows the disconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    server.backend->takeLines();
    await(player.client->disconnect(none));
    EXPECT_EQ(player.disconnectingHooks, 0);
    EXPECT_FALSE(server.comes("received", {}, 500));
    // The stopped transport starts again for the next scene.
    EXPECT_EQ(await(player.connect("lobby"))->getCurrentConnectionState().state, ConnectionState::Connected);
}

TEST(ConnectedScenes, EmptyUnknownAndConnectingUris)
{
    // The server information of a new link comes late, so the scene is still connecting meanwhile.
    SceneServer server({"--http", "/=delay:800"});
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    SceneClient player(server);
    // The await is inside the try as well, so the test accepts the failure whether the call throws
    // or its task does.
    try {
        await(player.client->getConnectedScene("", none));
        ADD_FAILURE() << "an empty URI was looked up";
    } catch (const std::exception& failure) {
        EXPECT_STREQ(failure.what(), "SceneId is empty");
    }
    EXPECT_EQ(player.line("SceneId is empty")->level, LogLevel::Error);

    auto connecting = player.connect("lobby");
    pplx::task<std::shared_ptr<Scene>> found;
    // The request may not be registered yet on the first lookup, which then ends at once with
    // null. Polling stops at a task still pending, or at a scene, and keeps that task in `found`.
    ASSERT_TRUE(waitUntil([&] {
        found = player.client->getConnectedScene(lobbyUri, none);
        return !found.is_done() || found.get() != nullptr;
    }));
    // With the server information delayed by 800 ms, the request must still be running. The lookup
    // thus found the attempt in progress, and both tasks end with the same scene.
    EXPECT_FALSE(connecting.is_done());
    auto scene = await(found);
    EXPECT_EQ(scene, await(connecting));

    await(player.connect("other"));
    // Ensures that the line found next was logged by this lookup, since line() returns the first
    // match.
    player.logger->clear();
    EXPECT_EQ(await(player.client->getConnectedScene("scene:/c1/acc/app/nowhere", none)), nullptr);
    auto missing = player.line("scene:/c1/acc/app/nowhere not found.");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->level, LogLevel::Trace);
    // The trace lists the known scenes, each followed by ", ", in an order that is not fixed, so
    // both arrangements are accepted.
    EXPECT_TRUE(missing->data == lobbyUri + ", " + otherUri + ", " || missing->data == otherUri + ", " + lobbyUri + ", ")
        << missing->data;
}

TEST(ConnectedScenes, TheClientsEndTakesConnectedScenesDownAndLeavesAConnectingOneWithoutBlocking)
{
    SceneServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    StateLog states;
    // Holding the scene outside the block keeps it alive past the client, so the closing states
    // come from the client's end and not from the scene's destruction.
    std::shared_ptr<Scene> scene;
    {
        SceneClient player(server);
        scene = await(player.connect("lobby", &states));
    }
    EXPECT_EQ(states.taken(), (std::vector<std::string>{"1", "2", "3", "0"}));

    // The backend never answers request 134, the scene connection, so the second half of the test
    // has an attempt that stays in the connecting state.
    SceneServer silent({"--reply", "134=silent"});
    ASSERT_TRUE(silent.backend->ready()) << silent.backend->errorOutput();
    StateLog connectingStates;
    auto player = std::make_unique<SceneClient>(silent);
    auto attempt = player->connect("lobby", &connectingStates);
    ASSERT_TRUE(connectingStates.reaches("1"));
    // Waits until the request has reached the backend; ending the client earlier would test an
    // attempt that had not yet got that far.
    silent.until("request", {{"type", "134"}});
    // The client is ended on another thread so that the test can bound the time it takes.
    auto ended = std::async(std::launch::async, [&] { player.reset(); });
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the client's end blocked";
    // The client's end did not touch it (it would have published 3 and 0 without a reason); the
    // scene only follows its link, which the stopped transport closes.
    const auto seen = connectingStates.taken();
    EXPECT_EQ(seen.front(), "1");
    // Whole strings are compared, so an end with a reason, such as "0:" followed by text, is
    // allowed; only the bare forms that the client's own teardown would publish are ruled out.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "3"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "0"), 0);
}

}  // namespace
