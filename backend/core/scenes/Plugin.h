// Plugins: services beyond the core, called by the client at fixed moments of its life and of
// each scene's life. Every hook has a do-nothing default.
#pragma once

#include <memory>
#include <string>

#include <pplx/pplxtasks.h>

namespace Galewind {

class Configuration;
class ContainerBuilder;
class IClient;
class ITransport;
class Packet;
class Scene;

struct PluginDescription {
    PluginDescription(std::string name, std::string version);
    // name + "(" + version + ")"
    std::string displayText() const;

    std::string name;
    std::string version;
};

// What a networkAccessRequested hook sees; a hook refuses access by throwing.
struct NetworkAccessContext {
    std::shared_ptr<IClient> client;
    bool allowed = true;
    std::string error;
};

class IPlugin {
public:
    virtual ~IPlugin() = default;
    virtual PluginDescription getDescription() = 0;
    virtual void registerClientDependencies(ContainerBuilder&) {}
    virtual void clientCreated(std::shared_ptr<IClient>) {}
    virtual void clientInitialized(std::shared_ptr<IClient>) {}
    virtual void clientDisconnecting(std::shared_ptr<IClient>) {}
    virtual void registerSceneDependencies(ContainerBuilder&, std::shared_ptr<Scene>) {}
    virtual void networkAccessRequested(NetworkAccessContext&) {}
    virtual void transportConnecting(std::shared_ptr<IClient>, std::shared_ptr<ITransport>) {}
    virtual void transportStarted(std::shared_ptr<ITransport>) {}
    virtual void packetReceived(std::shared_ptr<Packet>) {}
    virtual void sceneCreated(std::shared_ptr<Scene>) {}
    virtual void sceneConnecting(std::shared_ptr<Scene>) {}
    virtual void sceneConnected(std::shared_ptr<Scene>) {}
    virtual void sceneDisconnecting(std::shared_ptr<Scene>) {}
    virtual void sceneDisconnected(std::shared_ptr<Scene>, std::string /*reason*/) {}
    virtual void sceneDisconnected(std::shared_ptr<Scene>) {}
    virtual pplx::task<void> spareTaskHook(std::shared_ptr<void>) { return pplx::task_from_result(); }
    virtual pplx::task<void> prepareNetworkAccess(std::shared_ptr<IClient>, std::shared_ptr<Configuration>)
    {
        return pplx::task_from_result();
    }

    // Set by the client when it is made from the configuration; never keeps it alive.
    std::weak_ptr<Configuration> configuration;
};

}  // namespace Galewind
