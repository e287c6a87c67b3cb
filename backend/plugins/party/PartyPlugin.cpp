/*
 * Wires the party feature into a client and its scenes. The client's container gets the party
 * interface, an invitation messenger and a platform support provider as singletons; a scene's
 * container gets a party or a management service when the host's metadata names it. Registration
 * has to come before sceneCreated, which resolves the scene's party service and starts it.
 */
#include "plugins/party/PartyPlugin.h"

#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Logger.h"
#include "plugins/party/GalewindInvitationProvider.h"
#include "plugins/party/Party_Impl.h"
#include "scenes/Scene.h"

namespace Galewind::Party {

namespace {

// An empty metadata value counts as not hosted.
bool hosts(const Scene& scene, const char* key) { return !scene.getHostMetadata(key).empty(); }

}  // namespace

PluginDescription PartyPlugin::getDescription() { return PluginDescription(pluginName, pluginRevision); }

void PartyPlugin::registerClientDependencies(ContainerBuilder& builder)
{
    builder
        .registerDependency<PartyApi>(
            [](const DependencyScope& scope) -> std::shared_ptr<PartyApi> { return details::Party_Impl::create(scope); })
        .lifetime = Lifetime::Singleton;
    builder
        .registerDependency<Platform::InvitationMessenger>(
            [](const DependencyScope&) { return std::make_shared<Platform::InvitationMessenger>(); })
        .lifetime = Lifetime::Singleton;
    // Held by reference so that as() and lifetime below act on the builder's own registration;
    // changes to a copy would be lost.
    auto& provider = builder.registerDependency<details::GalewindInvitationProvider>(
        [](const DependencyScope& scope) { return details::GalewindInvitationProvider::create(scope); });
    provider.as<Platform::IPlatformSupportProvider>();
    provider.lifetime = Lifetime::Singleton;
}

void PartyPlugin::clientInitialized(std::shared_ptr<IClient> client)
{
    client->setMetadata("galewind.party", details::PartyService::clientProtocolVersion);
    client->setMetadata("galewind.partymanagement", details::PartyManagementService::clientProtocolVersion);
    client->setMetadata("galewind.party.plugin", pluginRevision);
    client->dependencyResolver().resolve<ILogger>()->log(LogLevel::Info, "PartyPlugin",
                                                         "Registered Party plugin, revision", pluginRevision);
}

void PartyPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    if (!scene) {
        return;
    }
    if (hosts(*scene, "galewind.party")) {
        builder
            .registerDependency<details::PartyService>([](const DependencyScope& scope) {
                // The scene comes from the scope instead of a capture, so the factory kept in the
                // scene's container holds no reference to that scene.
                return std::make_shared<details::PartyService>(scope.resolve<Scene>());
            })
            .lifetime = Lifetime::Singleton;
    }
    if (hosts(*scene, details::PartyManagementService::metadataKey)) {
        builder
            .registerDependency<details::PartyManagementService>([](const DependencyScope& scope) {
                return std::make_shared<details::PartyManagementService>(scope.resolve<Scene>());
            })
            .lifetime = Lifetime::Singleton;
    }
}

void PartyPlugin::sceneCreated(std::shared_ptr<Scene> scene)
{
    // The same test as in registerSceneDependencies; without it resolve would ask for a service
    // that was not registered. initialize() is a step of its own because it calls
    // shared_from_this(), which cannot work inside the constructor.
    if (scene && hosts(*scene, "galewind.party")) {
        scene->dependencyResolver().resolve<details::PartyService>()->initialize();
    }
}

}  // namespace Galewind::Party
