/*
 * Tells the client's container and each scene's container how to build the storefront's objects.
 * The registrations hold factories, so what a factory needs, such as the party, the users or the
 * logger, is resolved from the scope when the object is asked for, whatever the order of
 * registration. One SteamImpl is shared: the party provider resolves it by class, and
 * clientInitialized resolves it as SteamApi to start it. A scene's container gets a service only
 * where the scene's host metadata has the matching key.
 */
#include "plugins/steam/SteamPlugin.h"

#include "client/Configuration.h"
#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "plugins/steam/SteamAuthentication.h"
#include "plugins/party/PartyApi.h"
#include "plugins/steam/SteamImpl.h"
#include "plugins/steam/SteamPartyProvider.h"
#include "runtime/ActionDispatcher.h"
#include "plugins/steam/SteamService.h"
#include "plugins/users/UsersApi.h"
#include "runtime/Scheduler.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Steam {

PluginDescription SteamPlugin::getDescription()
{
    return {"Steam", "1.0.0"};
}

void SteamPlugin::registerClientDependencies(ContainerBuilder& builder)
{
    builder
        .registerDependency<SteamConfiguration>([](const DependencyScope& scope) {
            return std::make_shared<SteamConfiguration>(*scope.resolve<Configuration>());
        })
        .lifetime = Lifetime::Singleton;
    builder
        .registerDependency<SteamImpl>([](const DependencyScope& scope) {
            // The Party plugin is required: the storefront backs its parties.
            auto party = scope.resolve<Party::PartyApi>();
            auto logger = scope.resolve<ILogger>();
            auto scheduler = scope.resolve<IScheduler>();
            auto configuration = scope.resolve<Configuration>();
            auto steamConfiguration = scope.resolve<SteamConfiguration>();
            auto users = scope.resolve<Users::UsersApi>();
            auto impl = std::make_shared<SteamImpl>(users, steamConfiguration, configuration, scheduler, logger, party);
            // Bound after make_shared and before the container hands the object out: a shared_ptr
            // already owns it here, which shared_from_this or weak_from_this would need and a
            // constructor cannot give.
            impl->bindCallbacks();
            return impl;
        })
        .as<SteamImpl>()
        .as<SteamApi>()
        .lifetime = Lifetime::Singleton;
    // A new provider at every resolve: the party collects its providers each time it needs them.
    builder
        .registerDependency<details::SteamPartyProvider>([](const DependencyScope& scope) {
            auto dispatcher = scope.resolve<IActionDispatcher>();
            auto party = scope.resolve<Party::PartyApi>();
            auto logger = scope.resolve<ILogger>();
            auto steam = scope.resolve<SteamImpl>();
            auto users = scope.resolve<Users::UsersApi>();
            auto messenger = scope.resolve<Party::Platform::InvitationMessenger>();
            // Among the provider's own fields, users, steam, party and dispatcher are weak
            // pointers, so a provider that outlives its resolve does not keep those objects alive;
            // the logger is held strongly.
            return std::make_shared<details::SteamPartyProvider>(messenger, users, steam, logger, party, dispatcher);
        })
        .as<Party::Platform::IPlatformSupportProvider>()
        .lifetime = Lifetime::InstancePerRequest;
    builder.registerDependency<SteamAuthenticationEventHandler>([](const DependencyScope& scope) {
        auto handler = std::make_shared<SteamAuthenticationEventHandler>(scope.resolve<SteamConfiguration>());
        handler->bindCallback();
        return handler;
    }).as<Users::IAuthenticationEventHandler>();
}

void SteamPlugin::clientInitialized(std::shared_ptr<IClient> client)
{
    client->dependencyResolver().resolve<SteamApi>()->initialize();
}

void SteamPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    // The two checks are independent: a scene whose metadata has both keys gets both services, one
    // with neither gets none. An empty value counts as absent.
    if (!scene->getHostMetadata("galewind.plugins.steam").empty()) {
        builder.registerDependency<SteamService>([](const DependencyScope& scope) {
            return std::make_shared<SteamService>(scope.resolve<RpcService>());
        });
    }
    if (!scene->getHostMetadata("galewind.party").empty()) {
        builder.registerDependency<SteamPartyService>([](const DependencyScope& scope) {
            return std::make_shared<SteamPartyService>(scope.resolve<RpcService>());
        });
    }
}

}  // namespace Galewind::Steam
