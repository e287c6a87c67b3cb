#include "client/Configuration.h"

#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "raknet/RakNetTransport.h"
#include "runtime/ActionDispatcher.h"
#include "transport/PacketDispatcher.h"
#include "runtime/Scheduler.h"
#include "client/RpcPlugin.h"

namespace Galewind {

Configuration::Configuration(const std::string& endpoint, const std::string& account, const std::string& application,
                             const char* headersVersion)
    : account(account),
      application(application),
      actionDispatcher(std::make_shared<SameThreadActionDispatcher>()),
      logger(std::make_shared<NullLogger>()),
      scheduler(std::make_shared<DefaultScheduler>()),
      headersVersion(headersVersion)
{
    packetDispatcherFactory = [](const DependencyScope& scope) -> std::shared_ptr<IPacketDispatcher> {
        return std::make_shared<DefaultPacketDispatcher>(scope.resolve<ILogger>());
    };
    transportFactory = [](const DependencyScope& scope) -> std::shared_ptr<ITransport> {
        return std::make_shared<RakNetTransport>(scope);
    };
    serverEndpoints.push_back(endpoint);
    plugins.push_back(new RpcPlugin());
}

std::shared_ptr<Configuration> Configuration::create(const std::string& endpoint, const std::string& account,
                                                     const std::string& application, const char* headersVersion)
{
    return std::make_shared<Configuration>(endpoint, account, application, headersVersion);
}

Configuration::~Configuration() = default;

void Configuration::addPlugin(IPlugin* plugin) { plugins.push_back(plugin); }

void Configuration::addServerEndpoint(const std::string& endpoint) { serverEndpoints.push_back(endpoint); }

}  // namespace Galewind
