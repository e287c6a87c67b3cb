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
#include "foundation/Serializer.h"
#include "requests/TypedSystemRequest.h"
#include "scenes/SceneDispatcher.h"
#include "transport/RequestContext.h"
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

// The far end as a scene host: answers the connect request 134 with `result` (or, while `hold` is
// set, keeps the request to answer later) and confirms each leave request 135, recording both.
class ScriptedHost {
public:
    // Installs the handlers on end b; before the pair's processors are registered.
    explicit ScriptedHost(ConnectionPair& pair)
    {
        pair.b.services.requests->addSystemRequestHandler(134, [this](std::shared_ptr<RequestContext> context) {
            std::lock_guard<std::mutex> lock(mutex);
            ++connectRequests;
            if (hold) {
                // The request stays open until the answer: the processor completes it with the task.
                pplx::task_completion_event<void> answered;
                held.emplace_back(context, answered);
                return pplx::create_task(answered);
            }
            answer(context);
            return pplx::task_from_result();
        });
        pair.b.services.requests->addSystemRequestHandler(135, [this](std::shared_ptr<RequestContext> context) {
            std::vector<uint8_t> payload;
            context->inputStream() >> payload;
            {
                std::lock_guard<std::mutex> lock(mutex);
                leaveRequests.push_back(payload);
            }
            if (payload.size() > 1) {
                // A peer leaving a scene names it; the answer is the same record.
                context->send([payload](obytestream& stream) { stream << payload; });
            }
            context->complete();
            return pplx::task_from_result();
        });
    }
    // Answers the requests held back.
    void release()
    {
        std::vector<std::pair<std::shared_ptr<RequestContext>, pplx::task_completion_event<void>>> waiting;
        {
            std::lock_guard<std::mutex> lock(mutex);
            hold = false;
            waiting.swap(held);
        }
        for (auto& [context, answered] : waiting) {
            answer(context);
            answered.set();
        }
    }
    std::vector<std::vector<uint8_t>> leaves()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return leaveRequests;
    }
    int connects()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return connectRequests;
    }

    std::mutex mutex;
    bool hold = false;
    ConnectionResult result;  // SceneHandle and RouteMappings of the answer

private:
    void answer(const std::shared_ptr<RequestContext>& context)
    {
        const ConnectionResult answer = result;
        context->send([answer](obytestream& stream) {
            msgpack::sbuffer buffer;
            msgpack::packer<msgpack::sbuffer> packer(buffer);
            packer.pack_map(2);
            packer.pack("SceneHandle"), packer.pack(answer.sceneHandle);
            packer.pack("RouteMappings"), packer.pack(answer.routeMappings);
            stream.write(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        });
    }
    std::vector<std::pair<std::shared_ptr<RequestContext>, pplx::task_completion_event<void>>> held;
    std::vector<std::vector<uint8_t>> leaveRequests;
    int connectRequests = 0;
};

// A client that connects and disconnects at once, for a scene whose client side is not looked at.
class NoSceneClient : public ISceneClient {
public:
    pplx::task<void> connectToScene(std::shared_ptr<Scene_Impl>, const std::string&, std::vector<std::shared_ptr<Route>>,
                                    pplx::cancellation_token) override
    {
        return pplx::task_from_result();
    }
    pplx::task<void> disconnectScene(std::shared_ptr<Scene_Impl>, bool, const std::string&,
                                     pplx::cancellation_token) override
    {
        return pplx::task_from_result();
    }
};

// Plays the client's two scene sequences over end a's services and counts its calls. To connect:
// state 1 on the scene's dispatcher, request 134 through the real request processor, the
// connection result, the scene dispatcher's filing, state 2. To leave: state 3, the scene out of
// the dispatcher, request 135 with the handle unless the server asked, state 0 with the reason.
class FakeSceneClient : public ISceneClient {
public:
    // Requests go over `wire`, the connection that replies arrive on (the scene's host connection
    // may wrap it).
    FakeSceneClient(Services& services, std::shared_ptr<IConnection> wire) : _services(services), _wire(std::move(wire))
    {
    }

    pplx::task<void> connectToScene(std::shared_ptr<Scene_Impl> scene, const std::string& token,
                                    std::vector<std::shared_ptr<Route>> routes, pplx::cancellation_token ct) override
    {
        ++connects;
        if (scene->getCurrentConnectionState().state != ConnectionState::Disconnected) {
            throw std::runtime_error("The scene is not in disconnected state.");
        }
        ConnectToSceneMsg message;
        message.token = token;
        for (const auto& route : routes) {
            message.routes.push_back({route->name(), route->handle(), route->metadata()});
        }
        message.sceneMetadata = TextMap(scene->hostMetadata().begin(), scene->hostMetadata().end());
        auto connection = scene->hostConnection().lock();
        auto wire = _wire;
        auto requests = _services.requests;
        auto scenes = _services.scenes;
        const pplx::cancellation_token requestToken = ignoreCancellation ? pplx::cancellation_token::none() : ct;
        return scene->setConnectionState({ConnectionState::Connecting, ""}, true)
            .then([=]() {
                return requests->sendSystemRequest<ConnectionResult>(
                    wire, 134, [message](obytestream& stream) { Serializer::serialize(stream, message); },
                    PacketPriority::Medium, requestToken);
            })
            .then([=](ConnectionResult result) {
                scene->completeConnectionInitialization(result);
                scenes->addScene(connection, scene);
                return scene->setConnectionState({ConnectionState::Connected, ""}, true);
            });
    }
    pplx::task<void> disconnectScene(std::shared_ptr<Scene_Impl> scene, bool requestedByServer,
                                     const std::string& reason, pplx::cancellation_token) override
    {
        ++disconnects;
        if (!scene || scene->getCurrentConnectionState().state == ConnectionState::Disconnected) {
            return pplx::task_from_result();
        }
        auto connection = scene->hostConnection().lock();
        auto wire = _wire;
        auto requests = _services.requests;
        auto scenes = _services.scenes;
        return scene->setConnectionState({ConnectionState::Disconnecting, ""}, true)
            .then([=]() {
                const uint8_t handle = scene->host() ? scene->host()->handle() : 0;
                scenes->removeScene(connection, handle);
                if (requestedByServer) {
                    return pplx::task_from_result();
                }
                return requests
                    ->sendSystemRequest(wire, 135, [handle](obytestream& stream) { stream << handle; },
                                        PacketPriority::Medium, pplx::cancellation_token::none())
                    .then([](std::shared_ptr<Packet>) {});
            })
            .then([=]() { return scene->setConnectionState({ConnectionState::Disconnected, reason}, true); });
    }
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    bool ignoreCancellation = false;  // lets an attempt complete although it was cancelled

private:
    Services& _services;
    std::shared_ptr<IConnection> _wire;
};

// A second link between the pair's two ends, as a direct peer connection: end a's side is named
// after the peer's session id and its messages are dispatched by end a's services.
struct PeerLink {
    PeerLink(ConnectionPair& pair, const std::string& sessionId)
        : nearReceiver(std::make_shared<Receiver>(pair.a.services.dispatcher, pair.a.services.logger)),
          farReceiver(std::make_shared<Receiver>(pair.b.services.dispatcher, pair.b.services.logger)),
          near(std::make_shared<MemoryConnection>(sessionId, pair.a.services, farReceiver)),
          far(std::make_shared<MemoryConnection>(sessionId + "-back", pair.b.services, nearReceiver))
    {
        nearReceiver->attach(near);
        farReceiver->attach(far);
        for (const auto& end : {near, far}) {
            end->setMetadata("type", "p2p");
            end->setConnectionState(ConnectionState::Connecting);
            end->setConnectionState(ConnectionState::Connected);
        }
    }
    ~PeerLink()
    {
        nearReceiver->stop();
        farReceiver->stop();
    }
    PeerLink(const PeerLink&) = delete;
    PeerLink& operator=(const PeerLink&) = delete;

    std::shared_ptr<Receiver> nearReceiver;
    std::shared_ptr<Receiver> farReceiver;
    std::shared_ptr<MemoryConnection> near;
    std::shared_ptr<MemoryConnection> far;
};

// A scene on end a of an unencrypted pair, with two recording plugins "A" and "B".
struct SceneFixture {
    SceneFixture() : SceneFixture(SceneInfosDto{}) {}
    explicit SceneFixture(const SceneInfosDto& infos)
    {
        address = SceneAddress{"cluster", "app", "acc", "lobby"};
        serverSide.result.sceneHandle = 142;
        pair.start();
        scene = make(infos, host);
    }

    // Nothing reaches the scripted host or the scene once the test is over.
    ~SceneFixture()
    {
        pair.a.receiver->stop();
        pair.b.receiver->stop();
    }
    SceneFixture(const SceneFixture&) = delete;
    SceneFixture& operator=(const SceneFixture&) = delete;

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
    ScriptedHost serverSide{pair};
    std::shared_ptr<FakeSceneClient> client = std::make_shared<FakeSceneClient>(pair.a.services, pair.a.connection);
    SceneAddress address;
    std::shared_ptr<Scene_Impl> scene;
};

}  // namespace backendkit
