#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "../kit/capturing_logger.h"
#include "../kit/fake_transport.h"
#include "client/Client.h"
#include "scenes/SceneDispatcher.h"
#include "client/Configuration.h"
#include "scenes/Plugin.h"
#include "http/TokenHandler.h"
#include "crypto/AESGcmCipher.h"
#include "crypto/PacketTransform.h"
#include "foundation/Exceptions.h"
#include "transport/ConnectionsRepository.h"
#include "p2p/P2PPacketDispatcher.h"
#include "runtime/ActionDispatcher.h"
#include "transport/PacketDispatcher.h"
#include "requests/RequestProcessor.h"

namespace {

using namespace Galewind;
using backendkit::FakeTransport;

// Appends "<name>.<hook>" for each hook it sees.
class RecordingPlugin : public IPlugin {
public:
    RecordingPlugin(std::string name, std::vector<std::string>& calls, std::shared_ptr<ITransport> transport = {})
        : _name(std::move(name)), _calls(calls), _transport(std::move(transport))
    {
    }
    PluginDescription getDescription() override
    {
        _calls.push_back(_name + ".description");
        return PluginDescription(_name, "v" + _name);
    }
    void registerClientDependencies(ContainerBuilder& builder) override
    {
        _calls.push_back(_name + ".registerClientDependencies");
        if (_transport) {
            builder.registerInstance<ITransport>(_transport);
        }
    }
    void clientCreated(std::shared_ptr<IClient>) override { _calls.push_back(_name + ".clientCreated"); }
    void clientInitialized(std::shared_ptr<IClient>) override { _calls.push_back(_name + ".clientInitialized"); }

private:
    std::string _name;
    std::vector<std::string>& _calls;
    std::shared_ptr<ITransport> _transport;
};

// Records the dispatcher's start.
class RecordingDispatcher : public SameThreadActionDispatcher {
public:
    explicit RecordingDispatcher(std::vector<std::string>& calls) : _calls(calls) {}
    void start(const DependencyScope& scope) override
    {
        _calls.push_back("dispatcher.start");
        SameThreadActionDispatcher::start(scope);
    }

private:
    std::vector<std::string>& _calls;
};

// Records the processors it is given.
class RecordingPacketDispatcher : public DefaultPacketDispatcher {
public:
    using DefaultPacketDispatcher::DefaultPacketDispatcher;
    void addProcessor(std::shared_ptr<IPacketProcessor> processor) override
    {
        const IPacketProcessor& added = *processor;
        added_.push_back(typeid(added).name());
        DefaultPacketDispatcher::addProcessor(std::move(processor));
    }
    std::vector<std::string> added_;
};

struct ClientFixture : ::testing::Test {
    ClientFixture()
    {
        configuration->logger = logger;
        configuration->actionDispatcher = std::make_shared<RecordingDispatcher>(calls);
        configuration->transportFactory = [this](const DependencyScope&) { return transport; };
    }
    // A configuration that made no client still owns its plugins.
    ~ClientFixture() override
    {
        if (!created) {
            for (IPlugin* plugin : configuration->plugins) delete plugin;
        }
    }
    std::shared_ptr<Client> create()
    {
        created = true;
        return std::dynamic_pointer_cast<Client>(IClient::create(configuration));
    }

    bool created = false;
    std::vector<std::string> calls;
    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<Configuration> configuration = Configuration::create("http://127.0.0.1:1", "acc", "app", "5.0.2");
};

TEST_F(ClientFixture, EmptyConfigurationGivesNoClient)
{
    EXPECT_EQ(IClient::create(nullptr), nullptr);
}

TEST_F(ClientFixture, ResolutionIdentities)
{
    auto client = create();
    const DependencyScope& scope = client->dependencyResolver();
    EXPECT_EQ(scope.resolve<IClient>().get(), static_cast<IClient*>(client.get()));
    EXPECT_EQ(scope.resolve<Client>(), client);
    EXPECT_NE(scope.resolve<ITokenHandler>(), scope.resolve<ITokenHandler>());
    EXPECT_EQ(scope.resolve<IAES>(), scope.resolve<IAES>());
    EXPECT_NE(std::dynamic_pointer_cast<ConnectionsRepository>(scope.resolve<IConnectionManager>()), nullptr);
    EXPECT_EQ(scope.resolve<ITransport>(), transport);
    // The action dispatcher was started once; the packet handler went to the transport.
    EXPECT_EQ(calls, std::vector<std::string>{"dispatcher.start"});
    EXPECT_EQ(transport->handlers.size(), 1u);
}

TEST_F(ClientFixture, HookOrderMetadataAndAPluginsTransport)
{
    auto replacement = std::make_shared<FakeTransport>();
    configuration->addPlugin(new RecordingPlugin("A", calls));
    configuration->addPlugin(new RecordingPlugin("B", calls, replacement));
    auto client = create();
    EXPECT_EQ(calls, (std::vector<std::string>{"A.registerClientDependencies", "B.registerClientDependencies",
                                               "A.clientCreated", "B.clientCreated", "dispatcher.start",
                                               "A.description", "A.clientInitialized", "B.description",
                                               "B.clientInitialized"}));
    EXPECT_EQ(client->dependencyResolver().resolve<ITransport>(), replacement);
    EXPECT_TRUE(transport->handlers.empty());
    const auto metadata = client->metadata();
    EXPECT_EQ(metadata.at("plugins"), "RPC(1.0.0); A(vA); B(vB)");
    EXPECT_EQ(metadata.at("serializers"), "msgpack/array");
    EXPECT_EQ(metadata.at("transport"), "raknet");
    EXPECT_EQ(metadata.at("version"), "5.0.2");
    EXPECT_EQ(metadata.at("platform"), "x64");
    EXPECT_EQ(metadata.at("protocol"), "4");
    EXPECT_EQ(metadata.size(), 6u);
    client->setMetadata("protocol", "5");
    EXPECT_EQ(client->metadata().at("protocol"), "5");

    // A second initialisation registers nothing, calls no hook and logs nothing.
    const std::size_t lines = logger->lines().size();
    calls.clear();
    client->initialize();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(logger->lines().size(), lines);
}

TEST_F(ClientFixture, ProcessorsInOrder)
{
    std::shared_ptr<RecordingPacketDispatcher> recording;
    configuration->packetDispatcherFactory = [&recording](const DependencyScope& scope) {
        recording = std::make_shared<RecordingPacketDispatcher>(scope.resolve<ILogger>());
        return recording;
    };
    auto client = create();
    client->dependencyResolver().resolve<IPacketDispatcher>();
    ASSERT_NE(recording, nullptr);
    EXPECT_EQ(recording->added_, (std::vector<std::string>{typeid(RequestProcessor).name(),
                                                           typeid(SceneDispatcher).name(),
                                                           typeid(P2PPacketDispatcher).name(),
                                                           typeid(PacketTransformProcessor).name()}));
}

TEST_F(ClientFixture, VersionWarningAndDisabledClock)
{
    struct Case {
        const char* headers;
        int warnings;
    };
    for (const Case& c : {Case{"5.0.2", 0}, Case{"5.0.1", 1}}) {
        auto settings = Configuration::create("http://127.0.0.1:1", "acc", "app", c.headers);
        auto lines = std::make_shared<runtimetest::CapturingLogger>();
        settings->logger = lines;
        settings->synchronisedClock = false;
        settings->transportFactory = [this](const DependencyScope&) { return transport; };
        auto client = IClient::create(settings);
        int warnings = 0;
        for (const auto& line : lines->lines()) {
            if (line.level == LogLevel::Warn) {
                ++warnings;
                EXPECT_EQ(line.message, "The version of the galewind headers (5.0.1) is different from the version "
                                        "of the library (5.0.2), this may cause issues.");
            }
        }
        EXPECT_EQ(warnings, c.warnings) << c.headers;
        for (auto read : {+[](IClient& cl) { cl.clock(); }, +[](IClient& cl) { cl.lastPing(); }}) {
            try {
                read(*client);
                ADD_FAILURE() << "no failure";
            } catch (const std::runtime_error& failure) {
                EXPECT_STREQ(failure.what(), "SyncClock is disabled. Please enable it in the Configuration.");
            }
        }
    }
}

TEST_F(ClientFixture, PacketsAfterTheClientAndTimeoutBeforeAnyConnection)
{
    auto client = create();
    EXPECT_NO_THROW(client->setServerTimeout(9000, pplx::cancellation_token::none()).get());
    EXPECT_EQ(client->sessionId(), "");
    auto handler = transport->handlers.at(0);
    // An unknown message id reaches the dispatcher, which logs it.
    handler(std::make_shared<Packet>(nullptr, std::vector<uint8_t>{7}));
    EXPECT_EQ(logger->count("Couldn't process message"), 1);
    client.reset();
    try {
        handler(std::make_shared<Packet>(nullptr, std::vector<uint8_t>{7}));
        ADD_FAILURE() << "no failure";
    } catch (const ObjectDeletedException& failure) {
        EXPECT_STREQ(failure.what(), "object_deleted: ");
    }
}

}  // namespace
