// Scenes over the kit's in-memory pair: a plugin that records the hooks it sees, a fake client
// that counts the scene sequences asked of it, and a fixture that builds a scene on end a.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection_pair.h"
#include "scenes/Plugin.h"
#include "scenes/Scene_Impl.h"

namespace backendkit {

// Appends "<name>:<hook>" to a log shared by several plugins; `throwOn` names a hook that throws.
class RecordingPlugin : public IPlugin {
public:
    struct Log {
        void add(std::string line)
        {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(std::move(line));
        }
        std::vector<std::string> taken()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return lines;
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    RecordingPlugin(std::string name, std::shared_ptr<Log> log) : _name(std::move(name)), _log(std::move(log)) {}

    PluginDescription getDescription() override { return {_name, "1"}; }
    void registerSceneDependencies(ContainerBuilder&, std::shared_ptr<Scene>) override { record("register"); }
    void sceneCreated(std::shared_ptr<Scene> scene) override
    {
        record("created");
        if (onCreated) {
            onCreated(scene);
        }
    }
    void sceneConnecting(std::shared_ptr<Scene>) override { record("connecting"); }
    void sceneConnected(std::shared_ptr<Scene>) override { record("connected"); }
    void sceneDisconnecting(std::shared_ptr<Scene>) override { record("disconnecting"); }
    void sceneDisconnected(std::shared_ptr<Scene>) override { record("disconnected"); }
    void sceneDisconnected(std::shared_ptr<Scene>, std::string reason) override
    {
        record("disconnected(" + reason + ")");
    }

    std::string throwOn;
    std::function<void(std::shared_ptr<Scene>)> onCreated;

private:
    void record(const std::string& hook)
    {
        _log->add(_name + ":" + hook);
        if (hook == throwOn || hook.rfind(throwOn + "(", 0) == 0) {
            throw std::runtime_error(_name + " refuses " + hook);
        }
    }
    std::string _name;
    std::shared_ptr<Log> _log;
};

// Plays the client's half of the scene sequences; counts what it was asked.
class FakeSceneClient : public ISceneClient {
public:
    pplx::task<void> connectToScene(std::shared_ptr<Scene_Impl>, const std::string&, std::vector<std::shared_ptr<Route>>,
                                    pplx::cancellation_token) override
    {
        ++connects;
        return pplx::task_from_result();
    }
    pplx::task<void> disconnectScene(std::shared_ptr<Scene_Impl>, bool, const std::string&,
                                     pplx::cancellation_token) override
    {
        ++disconnects;
        return pplx::task_from_result();
    }
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
};

// A scene on end a of a pair, with two recording plugins "A" and "B".
struct SceneFixture {
    SceneFixture() : SceneFixture(SceneInfosDto{}) {}
    explicit SceneFixture(const SceneInfosDto& infos)
    {
        address = SceneAddress{"cluster", "app", "acc", "lobby"};
        scene = make(infos, pair.a.connection);
    }

    std::shared_ptr<Scene_Impl> make(const SceneInfosDto& infos, std::weak_ptr<IConnection> connection)
    {
        return std::make_shared<Scene_Impl>(std::move(connection), client, address, "token", infos,
                                            pair.a.services.scope, std::vector<IPlugin*>{&pluginA, &pluginB});
    }

    // Runs what was posted to end a's action dispatcher until `done` holds (or 5 s pass).
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            pair.a.services.actions->update(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Applies a change through the dispatcher and waits for its task.
    void apply(ConnectionState::State state, const std::string& reason = {})
    {
        pplx::task<void> change = scene->setConnectionState({state, reason}, true);
        pumpUntil([&] { return change.is_done(); });
        change.get();
    }
    std::shared_ptr<runtimetest::CapturingLogger> logger() { return pair.a.services.logger; }

    ConnectionPair pair;
    std::shared_ptr<RecordingPlugin::Log> hooks = std::make_shared<RecordingPlugin::Log>();
    RecordingPlugin pluginA{"A", hooks};
    RecordingPlugin pluginB{"B", hooks};
    std::shared_ptr<FakeSceneClient> client = std::make_shared<FakeSceneClient>();
    SceneAddress address;
    std::shared_ptr<Scene_Impl> scene;
};

}  // namespace backendkit
