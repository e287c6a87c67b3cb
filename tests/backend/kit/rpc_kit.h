// Remote procedure calls over the kit's pair: a scene on end a built with the RPC plugin first
// (then the recording plugins "A" and "B"), whose host declares procedures and the reply routes,
// and an optional answering host on end b that replies to the calls it receives.
#pragma once

#include <cstdint>
#include <functional>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "scene_kit.h"
#include "scenes/RpcPlugin.h"
#include "scenes/RpcService.h"

namespace backendkit {

// Route handles of the host's routes (what the scene calls and answers on) and of the scene's
// reply routes (what the host answers on).
namespace RpcHandles {
constexpr uint16_t game = 10;    // an RPC procedure of the host
constexpr uint16_t plain = 11;   // a host route without RPC metadata
constexpr uint16_t old = 12;     // a host route of another RPC version
constexpr uint16_t hostNext = 20;
constexpr uint16_t hostError = 21;
constexpr uint16_t hostCompleted = 22;
constexpr uint16_t hostCancel = 23;
constexpr uint16_t next = 40;  // the scene's own reply routes
constexpr uint16_t cancel = 41;
constexpr uint16_t error = 42;
constexpr uint16_t completed = 43;
constexpr uint16_t firstProcedure = 50;  // the scene's procedures, in name order
}  // namespace RpcHandles

inline std::vector<uint8_t> idBytes(uint16_t id) { return {static_cast<uint8_t>(id & 0xff), static_cast<uint8_t>(id >> 8)}; }

inline std::vector<uint8_t> joined(std::vector<uint8_t> first, const std::vector<uint8_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

inline SceneInfosDto rpcHostInfos(const std::string& rpcVersion)
{
    const std::map<std::string, std::string> rpc{{"galewind.plugins.rpc", "1.1.0"}};
    SceneInfosDto infos;
    if (!rpcVersion.empty()) {
        infos.metadata["galewind.plugins.rpc"] = rpcVersion;
    }
    infos.routes = {{"game", RpcHandles::game, rpc},
                    {"plain", RpcHandles::plain, {}},
                    {"old", RpcHandles::old, {{"galewind.plugins.rpc", "1.0.0"}}},
                    {"galewind.rpc.next", RpcHandles::hostNext, {}},
                    {"galewind.rpc.error", RpcHandles::hostError, {}},
                    {"galewind.rpc.completed", RpcHandles::hostCompleted, {}},
                    {"galewind.rpc.cancel", RpcHandles::hostCancel, {}}};
    return infos;
}

// The far end answering calls: each call that reaches end b on a route with a responder gets the
// responder's replies (route handle, payload) sent back at once, from b's receive thread.
class RpcAnsweringHost : public IPacketProcessor, public std::enable_shared_from_this<RpcAnsweringHost> {
public:
    using Reply = std::pair<uint16_t, std::vector<uint8_t>>;
    using Responder = std::function<std::vector<Reply>(uint16_t id, const std::vector<uint8_t>& arguments)>;

    explicit RpcAnsweringHost(std::shared_ptr<MemoryConnection> back, uint8_t sceneHandle)
        : _back(std::move(back)), _sceneHandle(sceneHandle)
    {
    }
    void registerProcessor(PacketProcessorConfig& config) override
    {
        // The dispatcher's handler keeps the host alive for as long as the far end dispatches.
        config.addProcessor(_sceneHandle, [this, self = shared_from_this()](std::shared_ptr<Packet> packet) {
            std::vector<uint8_t> rest;
            packet->stream >> rest;
            if (rest.size() < 4) {
                return true;
            }
            const uint16_t route = static_cast<uint16_t>(rest[0] | (rest[1] << 8));
            const uint16_t id = static_cast<uint16_t>(rest[2] | (rest[3] << 8));
            Responder responder;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                auto found = _responders.find(route);
                if (found != _responders.end()) {
                    responder = found->second;
                }
            }
            if (responder) {
                for (const Reply& reply : responder(id, std::vector<uint8_t>(rest.begin() + 4, rest.end()))) {
                    std::vector<uint8_t> bytes = joined({_sceneHandle}, joined(idBytes(reply.first), reply.second));
                    _back->send([bytes](obytestream& stream) { stream << bytes; }, 0, 2, 3, SendMetadata());
                }
            }
            return true;
        });
    }
    void answer(uint16_t route, Responder responder)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _responders[route] = std::move(responder);
    }

private:
    std::shared_ptr<MemoryConnection> _back;
    uint8_t _sceneHandle;
    std::mutex _mutex;
    std::map<uint16_t, Responder> _responders;
};

// Outlives the scene fixture, whose end may still run a queued state change through the plugins.
struct RpcPluginHolder {
    RpcPlugin rpcPlugin;
};

struct RpcSceneFixture : RpcPluginHolder, SceneFixture {
    // `rpcVersion`: the host's metadata value of "galewind.plugins.rpc" ("" leaves the key out).
    explicit RpcSceneFixture(const std::string& rpcVersion = "1.1.0") : SceneFixture(rpcHostInfos(rpcVersion))
    {
        scene = std::make_shared<Scene_Impl>(host, client, address, "token", rpcHostInfos(rpcVersion),
                                             pair.a.services.scope,
                                             std::vector<IPlugin*>{&rpcPlugin, &pluginA, &pluginB});
    }

    // The scene's service (the plugin's registration in the scene's scope).
    std::shared_ptr<RpcService> rpc() { return scene->dependencyResolver().resolve<RpcService>(); }

    // Connects with the reply routes and every other local route mapped (procedures in name order).
    void connect()
    {
        ConnectionResult result;
        result.sceneHandle = 142;
        result.routeMappings = {{"galewind.rpc.next", RpcHandles::next},
                                {"galewind.rpc.cancel", RpcHandles::cancel},
                                {"galewind.rpc.error", RpcHandles::error},
                                {"galewind.rpc.completed", RpcHandles::completed}};
        std::map<std::string, uint16_t> others;
        for (const auto& route : scene->localRoutes()) {
            if (result.routeMappings.count(route->name()) == 0) {
                others.emplace(route->name(), 0);
            }
        }
        uint16_t handle = RpcHandles::firstProcedure;
        for (auto& entry : others) {
            result.routeMappings[entry.first] = handle++;
        }
        connectWith(result);
    }
    uint16_t handleOf(const std::string& localRoute)
    {
        for (const auto& route : scene->localRoutes()) {
            if (route->name() == localRoute) {
                return route->handle();
            }
        }
        return 0;
    }

    // The host sends [scene handle][route][payload]; true once end a has dispatched it.
    bool toScene(uint16_t route, const std::vector<uint8_t>& payload)
    {
        return fromHost(joined({142}, joined(idBytes(route), payload)));
    }
    // What the scene sent on one of the host's routes, in order.
    std::vector<RecordingConnection::Sent> sentOn(uint16_t route)
    {
        std::vector<RecordingConnection::Sent> found;
        for (const auto& sent : host->sent()) {
            if (sent.bytes.size() >= 3 && sent.bytes[1] == (route & 0xff) && sent.bytes[2] == (route >> 8)) {
                found.push_back(sent);
            }
        }
        return found;
    }
    // The payload of a sent message: after the scene handle and the route handle.
    static std::vector<uint8_t> payloadOf(const RecordingConnection::Sent& sent)
    {
        return std::vector<uint8_t>(sent.bytes.begin() + 3, sent.bytes.end());
    }

    // Runs the dispatcher for a while, for what must not happen.
    void pumpFor(std::chrono::milliseconds duration)
    {
        const auto end = std::chrono::steady_clock::now() + duration;
        while (std::chrono::steady_clock::now() < end) {
            pair.a.services.actions->update(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Pumps the dispatcher until the task has ended; "value:..." (via `show`), "done", "failed:TEXT"
    // or "cancelled", and the thread its continuation ran on.
    template <class T>
    using Shown = std::conditional_t<std::is_void_v<T>, int, T>;
    template <class T>
    std::string outcome(pplx::task<T> task, std::function<std::string(const Shown<T>&)> show = {})
    {
        struct Ran {
            std::atomic<bool> done{false};
            std::thread::id on;
        };
        auto ran = std::make_shared<Ran>();
        task.then([ran](pplx::task<T>) {
            ran->on = std::this_thread::get_id();
            ran->done.store(true);
        });
        if (!pumpUntil([&] { return ran->done.load(); })) {
            return "pending";
        }
        continuationThread = ran->on;
        try {
            if constexpr (std::is_void_v<T>) {
                task.get();
                return "done";
            } else {
                T value = task.get();
                return "value:" + (show ? show(value) : std::string());
            }
        } catch (const pplx::task_canceled&) {
            return "cancelled";
        } catch (const std::exception& e) {
            return std::string("failed:") + e.what();
        }
    }

    std::thread::id continuationThread;
};

}  // namespace backendkit
