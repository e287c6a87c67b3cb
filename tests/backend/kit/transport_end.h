// One client end of the RakNet transport: its services in a root scope, a connection repository,
// a stand-in client, and the transport itself, whose connections are built with the given
// connection services (none: plain sends, no peer-metadata update).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "capturing_logger.h"
#include "client/Configuration.h"
#include "client/IClient.h"
#include "scenes/Plugin.h"
#include "foundation/DependencyScope.h"
#include "raknet/RakNetTransport.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/Scheduler.h"
#include "transport/ConnectionsRepository.h"
#include "transport/SendPath.h"

namespace backendkit {

using namespace Galewind;

// Only the root scope is real; the other operations belong to the client, not built here.
class StandInClient : public IClient {
public:
    explicit StandInClient(DependencyScope scope) : _scope(std::move(scope)) {}
    // This override and the others that call unused() throw on the call itself, so a caller gets a
    // std::logic_error directly and not a failed task to wait on.
    pplx::task<std::shared_ptr<Scene>> connectToPublicScene(const std::string&, const SceneInitializer&,
                                                            pplx::cancellation_token) override { unused(); }
    pplx::task<std::shared_ptr<Scene>> connectToPrivateScene(const std::string&, const SceneInitializer&,
                                                             pplx::cancellation_token) override { unused(); }
    pplx::task<void> disconnect(pplx::cancellation_token) override { unused(); }
    int64_t clock() override { unused(); }
    int32_t lastPing() override { unused(); }
    const DependencyScope& dependencyResolver() override { return _scope; }
    void setMetadata(const std::string&, const std::string&) override { unused(); }
    pplx::task<int32_t> pingCluster(const std::string&, pplx::cancellation_token) override { unused(); }
    pplx::task<Federation> getFederation(pplx::cancellation_token) override { unused(); }
    pplx::task<void> setServerTimeout(int64_t, pplx::cancellation_token) override { unused(); }
    std::string sessionId() override { unused(); }

private:
    // The [[noreturn]] is what lets overrides with a return type end without a return statement.
    [[noreturn]] static void unused() { throw std::logic_error("not part of the stand-in client"); }
    DependencyScope _scope;
};

// The member initialisers run before the constructor body, so the body finds logger,
// configuration, scheduler, dispatcher and connections ready and only has to build scope, client
// and transport, in that order.
struct TransportEnd {
    // `registerMore` adds services of the caller's to the root scope (a cipher and its keys, say).
    explicit TransportEnd(std::string sessionId = "self",
                          const std::function<void(ContainerBuilder&)>& registerMore = {},
                          ConnectionServices connectionServices = {})
    {
        // Must stay ahead of the TransportSettings built below, which takes the value from the
        // configuration at that moment.
        configuration->connectionTimeout = 1000;  // a lost backend is noticed within a second
        connections->setSessionId(std::move(sessionId));
        ContainerBuilder builder;
        builder.registerInstance<ILogger>(logger);
        builder.registerInstance<Configuration>(configuration);
        builder.registerInstance<IScheduler>(scheduler);
        builder.registerInstance<IActionDispatcher>(dispatcher);
        // The default is an empty std::function, and calling one throws std::bad_function_call,
        // hence the test. The caller's services go in after the standard ones and before build(),
        // so they are part of the root scope.
        if (registerMore) {
            registerMore(builder);
        }
        // Client and transport are both handed this scope, so it has to be built before either of
        // them.
        scope = builder.build();
        client = std::make_shared<StandInClient>(scope);
        const TransportSettings settings{configuration->connectionTimeout};
        transport = std::make_shared<RakNetTransport>(scope, settings, logger, scheduler, dispatcher,
                                                      std::move(connectionServices));
    }
    ~TransportEnd()
    {
        // This end gives up its transport before the plugins are deleted, so that its own
        // reference does not keep a transport alive beyond them.
        transport.reset();
        // The configuration holds raw pointers, and this end owns what they point to: a test adds
        // plugins made with new and does not delete them itself. Clearing the list leaves no
        // dangling pointers for other holders of the shared configuration.
        for (IPlugin* plugin : configuration->plugins) delete plugin;
        configuration->plugins.clear();
    }
    // A copy would share the configuration, and both destructors would then work on the same
    // plugin list.
    TransportEnd(const TransportEnd&) = delete;
    TransportEnd& operator=(const TransportEnd&) = delete;

    void start(uint16_t bindPort = 0, uint16_t maxPeers = 4)
    {
        transport->start("client", connections, client, stopSource.get_token(), bindPort, maxPeers);
    }
    pplx::task<std::shared_ptr<IConnection>> connect(const std::string& endpoint, const std::string& id,
                                                     const std::string& parentId = "",
                                                     pplx::cancellation_token token = pplx::cancellation_token::none())
    {
        return transport->connect(endpoint, id, parentId, token);
    }

    // Declaration order matters here: connections is initialised from logger, so logger has to
    // come first.
    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<Configuration> configuration = Configuration::create("", "acc", "app", "5.0.2");
    std::shared_ptr<IScheduler> scheduler = std::make_shared<DefaultScheduler>();
    std::shared_ptr<IActionDispatcher> dispatcher = std::make_shared<SameThreadActionDispatcher>();
    std::shared_ptr<ConnectionsRepository> connections = std::make_shared<ConnectionsRepository>(logger);
    DependencyScope scope;
    std::shared_ptr<StandInClient> client;
    std::shared_ptr<RakNetTransport> transport;
    pplx::cancellation_token_source stopSource;
};

}  // namespace backendkit
