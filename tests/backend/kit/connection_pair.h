// Two connected ends in memory. Each end has its own services (logger, configuration, key store,
// cipher, packet transform, request processor, packet dispatcher with the request and the 135
// processors and the scene dispatcher, a main-thread action dispatcher that the test pumps). A send runs the connection's
// own transform and arrives, in order, on a receive thread of the far end, which dispatches it
// through its DefaultPacketDispatcher. Every message put on the wire is kept for byte checks.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capturing_logger.h"
#include "memory_connection.h"
#include "client/Configuration.h"
#include "scenes/Plugin.h"
#include "crypto/AESGcmCipher.h"
#include "crypto/PacketTransform.h"
#include "foundation/DependencyScope.h"
#include "foundation/Serializer.h"
#include "requests/RequestProcessor.h"
#include "runtime/ActionDispatcher.h"
#include "scenes/SceneDispatcher.h"
#include "transport/PacketDispatcher.h"

namespace backendkit {

using namespace Galewind;

// The services of one end, in a root scope that connections open their own scopes under.
struct Services {
    explicit Services(bool encryption = true)
        : transform(std::make_shared<AESPacketTransform>(cipher, encryption))
    {
        configuration->encryptionEnabled = encryption;
        ContainerBuilder builder;
        builder.registerInstance<ILogger>(logger);
        builder.registerInstance<Configuration>(configuration);
        builder.registerInstance<KeyStore>(keys);
        builder.registerInstance<IAES>(cipher);
        builder.registerInstance<RequestProcessor>(requests);
        builder.registerInstance<IActionDispatcher>(actions);
        builder.registerInstance<Serializer>(std::make_shared<Serializer>());
        scope = builder.build();
        actions->start(scope);
    }
    // The configuration's plugins belong to whoever plays the client: here, the services.
    ~Services()
    {
        // Chores still queued (a state change posted by a scene, which holds the scene and so the
        // dispatcher) run now and let go of what they hold.
        actions->stop();
        for (IPlugin* plugin : configuration->plugins) {
            delete plugin;
        }
        configuration->plugins.clear();
    }
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    void addKey(const std::string& keyId, std::vector<uint8_t> material)
    {
        keys->keys[keyId] = std::move(material);
        cipher->addKey(keyId);
    }
    // Registers the processors; request handlers must be added before.
    void registerProcessors()
    {
        dispatcher->addProcessor(requests);
        dispatcher->addProcessor(std::make_shared<PacketTransformProcessor>(
            std::make_shared<AESPacketTransform>(cipher, configuration->encryptionEnabled)));
        dispatcher->addProcessor(scenes);
    }
    // What the connections of this end are built with.
    ConnectionServices connectionServices() const { return ConnectionServices{transform, requests}; }

    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<Configuration> configuration = Configuration::create("", "acc", "app", "5.0.2");
    std::shared_ptr<KeyStore> keys = std::make_shared<KeyStore>();
    std::shared_ptr<AESGcmCipher> cipher = std::make_shared<AESGcmCipher>(keys);
    std::shared_ptr<AESPacketTransform> transform;  // the connections' transform, keyed by their ids
    std::shared_ptr<RequestProcessor> requests = std::make_shared<RequestProcessor>(logger);
    std::shared_ptr<DefaultPacketDispatcher> dispatcher = std::make_shared<DefaultPacketDispatcher>(logger);
    // The game thread's dispatcher: what is posted to it runs when the test pumps it.
    std::shared_ptr<MainThreadActionDispatcher> actions = std::make_shared<MainThreadActionDispatcher>();
    std::shared_ptr<SceneDispatcher> scenes = std::make_shared<SceneDispatcher>(logger);
    DependencyScope scope;
};

// End a talks to end b: a.connection sends to b, whose packets come from b.connection.
struct ConnectionPair {
    struct End {
        explicit End(bool encryption) : services(encryption) {}
        Services services;
        std::shared_ptr<Receiver> receiver;
        std::shared_ptr<MemoryConnection> connection;
    };

    // Both connections connected, metadata "type" as given ("" leaves it absent), one shared key
    // under each connection's id.
    explicit ConnectionPair(bool encryption = true, const std::string& type = "server")
        : a(encryption), b(encryption)
    {
        a.receiver = std::make_shared<Receiver>(a.services.dispatcher, a.services.logger);
        b.receiver = std::make_shared<Receiver>(b.services.dispatcher, b.services.logger);
        a.connection = std::make_shared<MemoryConnection>("to-b", a.services, b.receiver);
        b.connection = std::make_shared<MemoryConnection>("to-a", b.services, a.receiver);
        a.receiver->attach(a.connection);
        b.receiver->attach(b.connection);
        const std::vector<uint8_t> key(32, 0x5a);
        for (End* end : {&a, &b}) {
            end->services.addKey(end->connection->id(), key);
            if (!type.empty()) {
                end->connection->setMetadata("type", type);
            }
            end->connection->setConnectionState(ConnectionState::Connecting);
            end->connection->setConnectionState(ConnectionState::Connected);
        }
    }
    ~ConnectionPair()
    {
        a.receiver->stop();
        b.receiver->stop();
    }
    // Registers both ends' processors (add request handlers before).
    void start()
    {
        a.services.registerProcessors();
        b.services.registerProcessors();
    }
    bool drain() { return a.receiver->drain() && b.receiver->drain() && a.receiver->drain(); }

    End a;
    End b;
};

}  // namespace backendkit
