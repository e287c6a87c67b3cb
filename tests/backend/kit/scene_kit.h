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

// A connection that records what each send is given (the channel, priority, reliability and
// metadata never reach the wire) and the bytes its writer wrote, then sends through `inner`.
class RecordingConnection : public IConnection {
public:
    struct Sent {
        std::vector<uint8_t> bytes;
        int32_t channel;
        int32_t priority;
        int32_t reliability;
        std::weak_ptr<void> scene;
    };
    explicit RecordingConnection(std::shared_ptr<MemoryConnection> inner) : _inner(std::move(inner)) {}

    void send(const StreamWriter& writer, int32_t channelUid, int32_t priority, int32_t reliability,
              const SendMetadata& metadata) override
    {
        std::vector<uint8_t> written;
        _inner->send(
            [&](obytestream& stream) {
                const auto start = stream.currentPosition();
                writer(stream);
                const uint8_t* begin = stream.startPtr() + start;
                const uint8_t* end = stream.startPtr() + stream.currentPosition();
                written.assign(begin, end);
            },
            channelUid, priority, reliability, metadata);
        std::lock_guard<std::mutex> lock(_mutex);
        _sent.push_back({std::move(written), channelUid, priority, reliability, metadata.scene});
    }
    std::vector<Sent> sent() const
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _sent;
    }
    void setAccountInfo(const std::string& account, const std::string& application) override
    {
        _inner->setAccountInfo(account, application);
    }
    void close(const std::string& reason) override { _inner->close(reason); }
    std::string ipAddress() const override { return _inner->ipAddress(); }
    int32_t ping() const override { return _inner->ping(); }
    std::string parentId() const override { return _inner->parentId(); }
    int64_t creationTime() const override { return _inner->creationTime(); }
    const std::string& account() const override { return _inner->account(); }
    const std::string& application() const override { return _inner->application(); }
    std::string getMetadata(const std::string& key) const override { return _inner->getMetadata(key); }
    std::map<std::string, std::string> getAllMetadata() const override { return _inner->getAllMetadata(); }
    void setMetadata(const std::string& key, const std::string& value) override { _inner->setMetadata(key, value); }
    void addMetadata(const std::map<std::string, std::string>& values) override { _inner->addMetadata(values); }
    pplx::task<void> updatePeerMetadata(pplx::cancellation_token token) override
    {
        return _inner->updatePeerMetadata(token);
    }
    const DependencyScope& dependencyScope() const override { return _inner->dependencyScope(); }
    ConnectionState getConnectionState() const override { return _inner->getConnectionState(); }
    rx::observable<ConnectionState> getConnectionStateChangedObservable() const override
    {
        return _inner->getConnectionStateChangedObservable();
    }
    pplx::task<void> setTimeout(int64_t timeoutMs, bool updatePeer, pplx::cancellation_token token) override
    {
        return _inner->setTimeout(timeoutMs, updatePeer, token);
    }
    std::string id() const override { return _inner->id(); }
    bool claimSerializerSetup() override { return _inner->claimSerializerSetup(); }
    uint64_t typeId() const override { return _inner->typeId(); }
    void setId(const std::string& id) override { _inner->setId(id); }
    void setConnectionState(const ConnectionState& state) override { _inner->setConnectionState(state); }

private:
    std::shared_ptr<MemoryConnection> _inner;
    mutable std::mutex _mutex;
    std::vector<Sent> _sent;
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

// A scene on end a of an unencrypted pair, with two recording plugins "A" and "B".
struct SceneFixture {
    SceneFixture() : SceneFixture(SceneInfosDto{}) {}
    explicit SceneFixture(const SceneInfosDto& infos)
    {
        address = SceneAddress{"cluster", "app", "acc", "lobby"};
        pair.start();
        scene = make(infos, host);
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
    // Applies the connection result and moves the scene to Connected, as the client's sequence does.
    void connectWith(const ConnectionResult& result)
    {
        apply(ConnectionState::Connecting);
        scene->completeConnectionInitialization(result);
        pair.a.services.scenes->addScene(host, scene);
        apply(ConnectionState::Connected);
    }
    // The far end sends these bytes; true once end a has dispatched them.
    bool fromHost(std::vector<uint8_t> bytes)
    {
        pair.b.connection->send([bytes](obytestream& stream) { stream << bytes; }, 0, 2, 3, SendMetadata());
        return pair.drain();
    }
    // Applies a change through the dispatcher and waits for its task.
    void apply(ConnectionState::State state, const std::string& reason = {})
    {
        pplx::task<void> change = scene->setConnectionState({state, reason}, true);
        pumpUntil([&] { return change.is_done(); });
        change.get();
    }
    std::shared_ptr<runtimetest::CapturingLogger> logger() { return pair.a.services.logger; }

    ConnectionPair pair{false};
    // The scene's host connection: end a's connection, recording its sends.
    std::shared_ptr<RecordingConnection> host = std::make_shared<RecordingConnection>(pair.a.connection);
    std::shared_ptr<RecordingPlugin::Log> hooks = std::make_shared<RecordingPlugin::Log>();
    RecordingPlugin pluginA{"A", hooks};
    RecordingPlugin pluginB{"B", hooks};
    std::shared_ptr<FakeSceneClient> client = std::make_shared<FakeSceneClient>();
    SceneAddress address;
    std::shared_ptr<Scene_Impl> scene;
};

}  // namespace backendkit
