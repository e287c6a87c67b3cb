// A service plugin's scene over the kit's pair: the RPC fixture's scene rebuilt with the host
// metadata and routes the plugin looks for, the RPC plugin first, then the given plugins and the
// recording plugin "A", in a scope to which the test may add the client's services; the plugins'
// hooks up to the scene's creation have run (or run at `initializeScene`).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "rpc_kit.h"

namespace backendkit {

struct PluginSceneFixture : RpcSceneFixture {
    struct HostRoute {
        std::string name;
        uint16_t handle;
        bool rpc;  // a procedure (RPC metadata) or a plain route
    };

    PluginSceneFixture(const std::map<std::string, std::string>& metadata, const std::vector<HostRoute>& routes,
                       std::vector<IPlugin*> plugins, const DependencyScope::Configurator& clientServices = {},
                       bool initializeNow = true)
    {
        SceneInfosDto infos = rpcHostInfos("1.1.0");
        for (const auto& entry : metadata) {
            infos.metadata[entry.first] = entry.second;
        }
        for (const HostRoute& route : routes) {
            infos.routes.push_back({route.name, route.handle,
                                    route.rpc ? std::map<std::string, std::string>{{"galewind.plugins.rpc", "1.1.0"}}
                                              : std::map<std::string, std::string>{}});
        }
        clientScope = clientServices ? pair.a.services.scope.beginLifetimeScope(clientServices) : pair.a.services.scope;
        plugins.insert(plugins.begin(), &rpcPlugin);
        plugins.push_back(&pluginA);
        scene = std::make_shared<Scene_Impl>(host, client, address, "token", infos, clientScope, plugins);
        if (initializeNow) {
            initializeScene();
        }
    }
    // The plugins' scene registrations and scene-created hooks.
    void initializeScene() { scene->initialize(clientScope); }

    // The host answers call `id` with one value, then completes it.
    void answer(uint16_t id, const std::vector<uint8_t>& packedValue)
    {
        toScene(RpcHandles::next, joined(idBytes(id), packedValue));
        toScene(RpcHandles::completed, joined({1}, idBytes(id)));
    }
    // The host fails call `id` with `text`.
    void fail(uint16_t id, const std::string& text)
    {
        toScene(RpcHandles::error, joined(idBytes(id), packValue(text)));
    }
    // Waits for the `count`-th call the scene sends on a host route; its request id.
    uint16_t awaitCall(uint16_t route, std::size_t count = 1)
    {
        pumpUntil([&] { return sentOn(route).size() >= count; });
        const auto calls = sentOn(route);
        if (calls.size() < count) {
            return 0xffff;
        }
        const auto payload = payloadOf(calls[count - 1]);
        return static_cast<uint16_t>(payload[0] | (payload[1] << 8));
    }
    template <class T>
    static std::vector<uint8_t> packValue(const T& value)
    {
        msgpack::sbuffer buffer;
        msgpack::pack(buffer, value);
        return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
    }

    DependencyScope clientScope;
};

}  // namespace backendkit
