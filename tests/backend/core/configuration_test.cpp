// Client configuration defaults, plugin descriptions and the system request record.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "client/Configuration.h"
#include "client/IClient.h"
#include "scenes/Plugin.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "raknet/RakNetTransport.h"
#include "runtime/ActionDispatcher.h"
#include "transport/PacketDispatcher.h"
#include "runtime/Scheduler.h"
#include "requests/SystemRequest.h"
#include "scenes/RpcPlugin.h"
#include "transport/Transport.h"
#include "../kit/connection_pair.h"

namespace {

using namespace Galewind;

// Keeps the bare pointers it is given: the name and version strings must outlive the plugin, and
// so must the flag, which the destructor sets to true. Without a flag the destruction goes
// unrecorded.
struct NamedPlugin : IPlugin {
    NamedPlugin(const char* name, const char* version, bool* destroyed = nullptr)
        : name(name), version(version), destroyed(destroyed)
    {
    }
    ~NamedPlugin() override
    {
        if (destroyed) *destroyed = true;
    }
    PluginDescription getDescription() override { return PluginDescription(name, version); }
    const char* name;
    const char* version;
    bool* destroyed;
};

// Checks one record twice, first as create returns it and then after a client has been made from
// it. The reference c stays bound to the same object, so the later checks see what IClient::create
// wrote into the caller's configuration.
TEST(Configuration, Defaults)
{
    auto configuration = Configuration::create("http://gw.local", "acc", "app", "5.0.2");
    const Configuration& c = *configuration;
    EXPECT_EQ(c.account, "acc");
    EXPECT_EQ(c.application, "app");
    EXPECT_EQ(c.maxPeers, 10);
    EXPECT_EQ(c.localPort, 0);
    EXPECT_TRUE(c.reservedFlag);
    EXPECT_EQ(c.reservedNumber, 0);
    EXPECT_EQ(c.tunnelServerPort, 7777);
    EXPECT_TRUE(c.p2pLocalAddresses.empty());
    EXPECT_TRUE(c.p2pUseTransportAddresses);
    EXPECT_TRUE(c.serverEndpointOverride.empty());
    EXPECT_TRUE(c.synchronisedClock);
    EXPECT_EQ(c.synchronisedClockInterval, 5000);
    EXPECT_EQ(c.endpointSelectionMode, 0);
    EXPECT_EQ(c.connectionTimeout, 5000);
    EXPECT_TRUE(c.validateCertificates);
    EXPECT_FALSE(c.encryptionEnabled);
    EXPECT_EQ(c.tunnelClientPort, 0);
    EXPECT_FALSE(c.tunnelUseIpv6);
    EXPECT_TRUE(c.useClusterEndpoints);
    EXPECT_TRUE(c.additionalParameters.empty());
    EXPECT_TRUE(c.tokenRequestHeaders.empty());
    EXPECT_STREQ(c.headersVersion, "5.0.2");
    EXPECT_EQ(c.serverEndpoints, (std::vector<std::string>{"http://gw.local"}));
    // The services are the client's to make: the record holds none until a client is made from it.
    EXPECT_FALSE(c.actionDispatcher);
    EXPECT_FALSE(c.logger);
    EXPECT_FALSE(c.scheduler);
    EXPECT_FALSE(c.packetDispatcherFactory);
    EXPECT_FALSE(c.transportFactory);
    EXPECT_TRUE(c.plugins.empty());

    auto client = IClient::create(configuration);
    ASSERT_TRUE(client);
    // An assertion that stops the test, because the lines below dereference the dispatcher; the
    // plugin count is asserted for the same reason before plugins[0] is read.
    ASSERT_TRUE(c.actionDispatcher);
    EXPECT_NE(dynamic_cast<SameThreadActionDispatcher*>(c.actionDispatcher.get()), nullptr);
    EXPECT_TRUE(c.actionDispatcher->isRunning());  // the client starts it
    EXPECT_NE(dynamic_cast<NullLogger*>(c.logger.get()), nullptr);
    EXPECT_NE(dynamic_cast<DefaultScheduler*>(c.scheduler.get()), nullptr);
    ASSERT_EQ(c.plugins.size(), 1u);
    EXPECT_EQ(c.plugins[0]->getDescription().displayText(), "RPC(1.0.0)");
    // The client's services are the configuration's.
    const DependencyScope& scope = client->dependencyResolver();
    EXPECT_EQ(scope.resolve<ILogger>(), c.logger);
    EXPECT_EQ(scope.resolve<IActionDispatcher>(), c.actionDispatcher);
    // The cast gives null for any other transport type, so this pins the default transport as well
    // as its presence in the scope.
    EXPECT_NE(std::dynamic_pointer_cast<RakNetTransport>(scope.resolve<ITransport>()), nullptr);

    // The default packet dispatcher factory takes its logger from the scope.
    ContainerBuilder builder;
    // The logger is the one service registered in this scope, so the factory has to manage with
    // that alone.
    builder.registerInstance<ILogger>(c.logger);
    auto dispatcher = c.packetDispatcherFactory(builder.build());
    EXPECT_NE(dynamic_cast<DefaultPacketDispatcher*>(dispatcher.get()), nullptr);
}

// What the caller put in the configuration stays: the client fills only what was left empty.
TEST(Configuration, TheCallersServicesStay)
{
    auto configuration = Configuration::create("", "acc", "app", "5.0.2");
    auto logger = std::make_shared<runtimetest::CapturingLogger>();
    auto scheduler = std::make_shared<DefaultScheduler>();
    // Made with a bare new and not deleted here, since the client destroys the plugins of its
    // configuration.
    auto rpc = new RpcPlugin();
    configuration->logger = logger;
    configuration->scheduler = scheduler;
    configuration->addPlugin(rpc);
    auto client = IClient::create(configuration);
    EXPECT_EQ(configuration->logger, logger);
    EXPECT_EQ(configuration->scheduler, scheduler);
    // Compares the whole list: one entry, and the very pointer added above. A default RPC plugin
    // put beside it would make the size 2.
    EXPECT_EQ(configuration->plugins, (std::vector<IPlugin*>{rpc}));  // no second RPC plugin
    EXPECT_EQ(client->dependencyResolver().resolve<ILogger>(), logger);
}

TEST(Configuration, PluginsAndEndpointsAppendAfterTheFirstAndOutliveIt)
{
    // Declared before the configuration and the client, so it is destroyed after them. The
    // plugin's destructor writes to it, even when a failed assertion leaves the test early.
    bool destroyed = false;
    NamedPlugin* users = new NamedPlugin("Users", "1.0.0", &destroyed);
    auto configuration = Configuration::create("", "acc", "app", "5.0.2");
    configuration->addPlugin(users);
    configuration->addServerEndpoint("http://second");
    // The endpoint given to create keeps the first place even when it is empty; added ones follow
    // it.
    EXPECT_EQ(configuration->serverEndpoints, (std::vector<std::string>{"", "http://second"}));
    EXPECT_EQ(configuration->plugins, (std::vector<IPlugin*>{users}));
    auto client = IClient::create(configuration);
    ASSERT_EQ(configuration->plugins.size(), 2u);
    // The default RPC plugin goes in front of the caller's, so Users moves from index 0 to index 1
    // when the client is made.
    EXPECT_EQ(configuration->plugins[0]->getDescription().name, "RPC");
    EXPECT_EQ(configuration->plugins[1], users);
    configuration.reset();
    EXPECT_FALSE(destroyed);  // the plugins belong to the client, not the configuration
    client.reset();
    EXPECT_TRUE(destroyed);
}

TEST(PluginDescription, DisplayTexts)
{
    // Name and version are joined as they stand, with the version in parentheses. It is not parsed
    // as a number, so a dated form and plain digits both pass through, and two empty strings still
    // give the parentheses.
    const struct {
        const char* name;
        const char* version;
        const char* text;
    } cases[] = {
        {"RPC", "1.0.0", "RPC(1.0.0)"},
        {"Party", "2020-08-21.1", "Party(2020-08-21.1)"},
        {"GameFinder", "202006091", "GameFinder(202006091)"},
        {"", "", "()"},
    };
    for (const auto& c : cases) {
        NamedPlugin plugin(c.name, c.version);
        EXPECT_EQ(plugin.getDescription().displayText(), c.text);
    }
}

// Calls the hooks that NamedPlugin does not override. The task hooks get null arguments and must
// be finished on return: is_done is asked at once, with no wait.
TEST(PluginDefaults, HooksDoNothingAndTaskHooksAreCompleted)
{
    NamedPlugin plugin("X", "1");
    NetworkAccessContext context;
    plugin.networkAccessRequested(context);
    EXPECT_TRUE(context.allowed);
    EXPECT_TRUE(plugin.spareTaskHook(nullptr).is_done());
    EXPECT_TRUE(plugin.prepareNetworkAccess(nullptr, nullptr).is_done());
    // This plugin was not added to any configuration, so its weak reference has nothing behind it.
    EXPECT_TRUE(plugin.configuration.expired());
}

// Every instance passes the same "fake" string to its base, so that string cannot be what tells
// two of them apart where replies are matched to their origin.
struct FakeConnection : backendkit::MemoryConnection {
    FakeConnection() : MemoryConnection("fake", services()) {}
    // Static because it is called while the base is still being constructed, before any member of
    // this object exists. The services are created on the first call and shared by all fakes.
    static backendkit::Services& services()
    {
        static backendkit::Services shared;
        return shared;
    }
};

TEST(SystemRequest, FieldsAndSingleCompletion)
{
    auto origin = std::make_shared<FakeConnection>();
    std::string description = "clock ping";
    pplx::cancellation_token_source source;
    pplx::cancellation_token token = source.get_token();
    SystemRequest request(2, 17, std::move(description), std::move(token), origin);
    // The constructor takes over both arguments: the caller's string is left empty and its token
    // loses its link to the source, while the request's own token stays cancelable.
    EXPECT_TRUE(description.empty());
    EXPECT_FALSE(token.is_cancelable());
    EXPECT_EQ(request.id(), 17);
    EXPECT_EQ(request.operation(), 2);
    EXPECT_EQ(request.description(), "clock ping");
    EXPECT_TRUE(request.token().is_cancelable());

    auto task = request.task();
    // The two packets carry different bytes and are different objects, so the pointer comparison
    // at the end shows which one the task kept.
    auto reply = std::make_shared<Packet>(origin, std::vector<uint8_t>{2});
    auto late = std::make_shared<Packet>(origin, std::vector<uint8_t>{3});
    EXPECT_TRUE(request.complete(reply));
    EXPECT_FALSE(request.complete(late));
    // A late exception is refused too. Had it replaced the result, task.get() below would throw
    // instead of returning the first reply.
    EXPECT_FALSE(request.setException(std::make_exception_ptr(std::runtime_error("late"))));
    EXPECT_EQ(task.get(), reply);
}

// Replies find their request in the pending table only from the connection it went out on: a
// stray reply with the right id changes nothing, and the real reply still ends the request.
TEST(PendingSystemRequests, RepliesCountOnlyFromTheRequestsOrigin)
{
    enum class Reply { Data137, Complete138, Complete138WithPacket, Error139 };
    enum class Outcome { Completed, Failed, Pending };
    struct Case {
        Reply reply;
        bool fromOrigin;
        Outcome outcome;
    };
    // Four kinds of reply, each from both connections. From the origin three complete the request
    // and one fails it; from the other connection all four must leave it pending.
    const Case cases[] = {
        {Reply::Data137, true, Outcome::Completed},
        {Reply::Complete138, true, Outcome::Completed},
        {Reply::Complete138WithPacket, true, Outcome::Completed},
        {Reply::Error139, true, Outcome::Failed},
        {Reply::Data137, false, Outcome::Pending},
        {Reply::Complete138, false, Outcome::Pending},
        {Reply::Complete138WithPacket, false, Outcome::Pending},
        {Reply::Error139, false, Outcome::Pending},
    };
    auto origin = std::make_shared<FakeConnection>();
    auto other = std::make_shared<FakeConnection>();
    for (const Case& c : cases) {
        // The trace number is the reply's index times ten, plus one when it comes from the origin:
        // Error139 from the origin shows as 31, Complete138 from the other connection as 10.
        SCOPED_TRACE(static_cast<int>(c.reply) * 10 + c.fromOrigin);
        PendingSystemRequests pending;
        auto request = std::make_shared<SystemRequest>(2, 40, std::string("ping"), pplx::cancellation_token::none(),
                                                       origin);
        ASSERT_TRUE(pending.add(request));
        // A second request under id 40 is refused and the first stays in the table; otherwise the
        // reply would end the wrong request and the task taken below would not finish.
        EXPECT_FALSE(pending.add(std::make_shared<SystemRequest>(2, 40, std::string(), pplx::cancellation_token::none())));
        auto task = request->task();
        Packet arrived(c.fromOrigin ? origin : other, {0x8a, 40, 0});
        // What a reply handler does with the request it finds.
        if (auto found = pending.takeReply(40, arrived)) {
            // Reached only when the table handed the request over. For a stray reply found is null
            // and nothing here runs.
            switch (c.reply) {
            case Reply::Data137:
            case Reply::Complete138WithPacket:
                EXPECT_TRUE(found->complete(std::make_shared<Packet>(arrived.connection, std::vector<uint8_t>{1})));
                break;
            case Reply::Complete138:
                // A null packet is a valid result: the task counts as completed and get() returns
                // without throwing.
                EXPECT_TRUE(found->complete(nullptr));
                break;
            case Reply::Error139:
                EXPECT_TRUE(found->setException(std::make_exception_ptr(std::runtime_error("server said no"))));
                break;
            }
        }
        switch (c.outcome) {
        case Outcome::Completed:
            // Asserted before get(), which would block the test for good on a task that nobody
            // ends.
            ASSERT_TRUE(task.is_done());
            EXPECT_NO_THROW(task.get());
            EXPECT_FALSE(pending.contains(40));
            break;
        case Outcome::Failed:
            ASSERT_TRUE(task.is_done());
            try {
                task.get();
                // Reached only if get() returned normally. An exception of another type is not
                // caught below and fails the test as well.
                FAIL() << "not failed";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "server said no");
            }
            EXPECT_FALSE(pending.contains(40));
            break;
        case Outcome::Pending: {
            EXPECT_FALSE(task.is_done());
            // The stray reply must leave the entry in the table, or the real reply below would
            // find nothing to complete.
            ASSERT_TRUE(pending.contains(40));
            // The real reply still completes it.
            Packet real(origin, {0x8a, 40, 0});
            auto found = pending.takeReply(40, real);
            ASSERT_TRUE(found);
            EXPECT_TRUE(found->complete(nullptr));
            EXPECT_TRUE(task.is_done());
            break;
        }
        }
        // No case calls remove, so the table has to be emptied by the replies themselves,
        // including the one that was pending at first.
        EXPECT_EQ(pending.size(), 0u);
    }
    // Cancellation and close remove a request whoever asks; an unknown id finds nothing.
    PendingSystemRequests pending;
    ASSERT_TRUE(pending.add(std::make_shared<SystemRequest>(2, 7, std::string(), pplx::cancellation_token::none(), origin)));
    // The connection is right but the id is 8, not 7. The first remove(7) still returns true, so
    // the miss took nothing out.
    Packet stray(origin, {0x8a, 8, 0});
    EXPECT_FALSE(pending.takeReply(8, stray));
    EXPECT_TRUE(pending.remove(7));
    EXPECT_FALSE(pending.remove(7));
}

// Each call adds 1 if it completed the request and 0 if not, so the sum must be exactly 1. A
// request can be completed once, hence a new one per round, and many rounds give the two threads
// more chances to overlap.
TEST(SystemRequest, ConcurrentCompletionsCompleteExactlyOnce)
{
    for (int round = 0; round < 200; ++round) {
        std::string description;
        pplx::cancellation_token token = pplx::cancellation_token::none();
        SystemRequest request(2, 1, std::move(description), std::move(token));
        std::atomic<int> winners{0};
        std::thread a([&] { winners += request.complete(nullptr); });
        std::thread b([&] { winners += request.complete(nullptr); });
        a.join();
        b.join();
        // Checked after both joins, so the count is final and leaving the test here destroys no
        // running thread.
        ASSERT_EQ(winners.load(), 1);
    }
}

TEST(SendMetadata, DefaultsAndTarget)
{
    SendMetadata empty;
    EXPECT_TRUE(empty.first.empty());
    EXPECT_EQ(empty.value, 0u);
    EXPECT_FALSE(empty.skipEncryption);
    auto scene = std::make_shared<int>(1);
    // The scene is held as a weak pointer to void, so an int can stand for one. The metadata does
    // not keep it alive: lock() succeeds here because the local shared pointer still owns it.
    SendMetadata forScene{std::weak_ptr<void>(scene)};
    EXPECT_EQ(forScene.scene.lock(), scene);
}

}  // namespace
