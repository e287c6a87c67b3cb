// The sign-in against a scripted authenticator: a client whose public and private scenes are real
// scenes on the kit's pair (connected through the scripted scene host), and an authenticator that
// answers the scenes' remote procedures by a script and calls the client's own procedures.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <msgpack.hpp>

#include "scene_kit.h"
#include "client/IClient.h"
#include "http/Federation.h"
#include "plugins/users/SceneRpc.h"
#include "plugins/users/UsersApi.h"
#include "runtime/Tasks.h"

namespace backendkit {

using namespace Galewind::Users;
using Clock = std::chrono::steady_clock;

// What the authenticator does with one call: a value, an error, a completion without value, or
// nothing at all; after `delay`.
struct AuthReply {
    // A default AuthReply has kind Complete, so a script that returns `AuthReply{}` ends the call
    // with an empty byte vector and no error.
    enum Kind { Value, Error, Complete, Never };
    Kind kind = Complete;
    std::vector<uint8_t> bytes;  // the value
    std::string text;            // the error
    // Zero settles the call on the calling thread before the call returns; any other value settles
    // it later from a timer continuation.
    std::chrono::milliseconds delay{0};
};

// Writes the values one after another as separate msgpack objects, with no array around them:
// packValues("a", 1) gives the three bytes a1 61 01. A reader that expects one array needs the
// header packed by hand, as accepted and refused do.
template <class... T>
std::vector<uint8_t> packValues(const T&... values)
{
    msgpack::sbuffer buffer;
    (msgpack::pack(buffer, values), ...);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// A login answer [errorMsg, success, userId, username, {"test": userId}, {}].
inline AuthReply accepted(const std::string& id, const std::string& name)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> p(buffer);
    // pack_array writes only the header, so exactly six values must follow; the two maps on the
    // next line are the fifth and sixth.
    p.pack_array(6), p.pack(""), p.pack(true), p.pack(id), p.pack(name);
    p.pack(std::map<std::string, std::string>{{"test", id}}), p.pack(std::map<std::string, std::string>{});
    return {AuthReply::Value, std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size()), {}, {}};
}
// A refusal is still a Value reply: the remote call succeeds and the failure stands in the answer
// [errorMsg, false]. To make the call itself fail, a script returns kind Error instead.
inline AuthReply refused(const std::string& text)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> p(buffer);
    p.pack_array(2), p.pack(text), p.pack(false);
    return {AuthReply::Value, std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size()), {}, {}};
}

// The server side, shared by every scene: the script and what reached it.
class Authenticator {
public:
    struct Call {
        std::string procedure;
        std::vector<uint8_t> arguments;
        Clock::time_point at;
    };
    using Script = std::function<AuthReply(const std::string& procedure, const std::vector<uint8_t>& arguments, int index)>;

    // Answers the call; `index` counts the calls of that procedure from 0.
    AuthReply answer(const std::string& procedure, const std::vector<uint8_t>& arguments)
    {
        // The script is copied under the lock and run outside it, so a script may itself use
        // callsOf or setScript without blocking on this non-recursive mutex.
        Script current;
        int index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Counted before the new call is stored, so the first call of a procedure gets 0. For
            // the sequence Login, Logout, Login, the second Login gets 1, because other procedures
            // do not count.
            for (const Call& call : calls) {
                index += call.procedure == procedure ? 1 : 0;
            }
            // Stored before the script decides, so a call that is never answered still shows up in
            // callsOf.
            calls.push_back({procedure, arguments, Clock::now()});
            current = script;
        }
        changed.notify_all();
        // Without a script, every call completes with no value.
        return current ? current(procedure, arguments, index) : AuthReply{};
    }
    // Returns copies in order of arrival, so the caller can walk them while further calls come in.
    std::vector<Call> callsOf(const std::string& procedure)
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> found;
        for (const Call& call : calls) {
            if (call.procedure == procedure) {
                found.push_back(call);
            }
        }
        return found;
    }
    // Takes effect for calls that have not yet copied the script; one already past that point
    // finishes with the old script. The recorded calls stay, so indexes go on counting across a
    // change of script.
    void setScript(Script next)
    {
        std::lock_guard<std::mutex> lock(mutex);
        script = std::move(next);
    }

    std::mutex mutex;
    std::condition_variable changed;
    Script script;
    std::vector<Call> calls;
};

// A server call of one of the client's procedures: its arguments and the values sent back.
class ServerCall : public ProcedureCall {
public:
    // The stream reads directly from the buffer of _arguments. This relies on _arguments being
    // declared before _stream, since members are built in order of declaration, and on the vector
    // not being changed afterwards.
    explicit ServerCall(std::vector<uint8_t> arguments)
        : _arguments(std::move(arguments)), _stream(_arguments.data(), static_cast<std::streamsize>(_arguments.size()))
    {
    }
    // The same stream is returned each time, so a second reader continues where the first one
    // stopped.
    ibytestream& inputStream() override { return _stream; }
    // There is no peer behind a scripted call, so a handler that looks at the origin gets null.
    std::shared_ptr<IScenePeer> origin() override { return nullptr; }
    pplx::cancellation_token cancellationToken() override { return pplx::cancellation_token::none(); }
    void sendValue(const StreamWriter& writer, int32_t priority) override
    {
        // The writer runs before the lock is taken; only the finished bytes are stored under it.
        obytestream out;
        writer(out);
        std::lock_guard<std::mutex> lock(_mutex);
        _values.emplace_back(out.startPtr(), out.startPtr() + out.currentPosition());
        // Pushed under the same lock as the value, so priorities()[i] belongs to values()[i].
        _priorities.push_back(priority);
    }
    std::vector<std::vector<uint8_t>> values()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _values;
    }
    std::vector<int32_t> priorities()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _priorities;
    }

private:
    std::vector<uint8_t> _arguments;
    ibytestream _stream;
    std::mutex _mutex;
    std::vector<std::vector<uint8_t>> _values;
    std::vector<int32_t> _priorities;
};

// One scene's procedures, answered by the authenticator's script. Pending calls fail when the
// scene is lost, as the scene's call table does.
class ScriptedRpc : public SceneRpc, public std::enable_shared_from_this<ScriptedRpc> {
public:
    explicit ScriptedRpc(std::shared_ptr<Authenticator> server) : _server(std::move(server)) {}

    // By the time the task is created the reply may already be set, in which case the caller gets
    // a finished task. With Never or a delay the task is still open.
    pplx::task<std::vector<uint8_t>> call(const std::string& procedure, const StreamWriter& arguments,
                                          pplx::cancellation_token token) override
    {
        pplx::task_completion_event<std::vector<uint8_t>> reply;
        start(procedure, arguments, token, reply);
        return pplx::create_task(reply);
    }
    pplx::task<void> callVoid(const std::string& procedure, const StreamWriter& arguments,
                              pplx::cancellation_token token) override
    {
        pplx::task_completion_event<std::vector<uint8_t>> reply;
        start(procedure, arguments, token, reply);
        // The continuation takes the value, not the task, so it is skipped when the call fails or
        // is cancelled, and that outcome passes on to the caller.
        return pplx::create_task(reply).then([](std::vector<uint8_t>) {});
    }
    void addProcedure(const std::string& procedure, Procedure handler) override
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Registering the same name again replaces the earlier handler.
        _procedures[procedure] = std::move(handler);
    }

    // The server calls a procedure of the client; empty when the client registered none.
    std::optional<pplx::task<void>> serve(const std::string& procedure, const std::shared_ptr<ServerCall>& call)
    {
        Procedure handler;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            auto found = _procedures.find(procedure);
            if (found == _procedures.end()) {
                return std::nullopt;
            }
            // Copied so that the handler runs without the lock; it may then call addProcedure or
            // make calls of its own on this object.
            handler = found->second;
        }
        return handler(call);
    }
    // Ends the calls that have no answer yet. Replies that were already settled are in the list as
    // well; setting an exception on those has no effect.
    void failPending(const std::string& text)
    {
        std::vector<pplx::task_completion_event<std::vector<uint8_t>>> pending;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Emptying the list under the lock and failing the replies outside it keeps
            // continuations that call back into this object from deadlocking. A second failPending
            // finds only calls started since.
            pending.swap(_pending);
        }
        for (auto& reply : pending) {
            reply.set_exception(std::runtime_error(text));
        }
    }

private:
    void start(const std::string& procedure, const StreamWriter& arguments, pplx::cancellation_token token,
               pplx::task_completion_event<std::vector<uint8_t>> reply)
    {
        obytestream out;
        // An empty writer is allowed and sends zero bytes of arguments.
        if (arguments) {
            arguments(out);
        }
        const std::vector<uint8_t> bytes(out.startPtr(), out.startPtr() + out.currentPosition());
        details::cancelOnToken(reply, token);
        {
            // Listed before the script is asked, so a failPending from another thread reaches the
            // call even while the script is still running.
            std::lock_guard<std::mutex> lock(_mutex);
            _pending.push_back(reply);
        }
        const AuthReply answer = _server->answer(procedure, bytes);
        // The reply stays open in _pending, where a later failPending can still end it.
        if (answer.kind == AuthReply::Never) {
            return;
        }
        // Captures copies, because the delayed path runs after start has returned. Copies of a
        // completion event share one state, so setting this one completes the caller's task.
        auto settle = [reply, answer]() {
            switch (answer.kind) {
            case AuthReply::Value: reply.set(answer.bytes); break;
            case AuthReply::Error: reply.set_exception(std::runtime_error(answer.text)); break;
            default: reply.set({}); break;
            }
        };
        if (answer.delay.count() == 0) {
            settle();
            return;
        }
        taskDelay(answer.delay).then([settle](pplx::task<void> waited) {
            // This continuation runs however the delay ended; wait rethrows a failure of the
            // delay, and the call is then not settled here.
            waited.wait();
            settle();
        });
    }

    // Shared by the scenes, so the call index runs across them: if two scenes each call the same
    // procedure once, the script sees 0 and then 1.
    std::shared_ptr<Authenticator> _server;
    std::mutex _mutex;
    std::map<std::string, Procedure> _procedures;
    // Holds every started call, settled or not, until failPending empties it.
    std::vector<pplx::task_completion_event<std::vector<uint8_t>>> _pending;
};

// Gives every scene its scripted procedures.
class ScriptedRpcPlugin : public IPlugin {
public:
    explicit ScriptedRpcPlugin(std::shared_ptr<Authenticator> server) : _server(std::move(server)) {}
    PluginDescription getDescription() override { return {"ScriptedRpc", "1"}; }
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene>) override
    {
        // Each scene gets its own ScriptedRpc, hence its own procedures and pending calls, over
        // the common authenticator. Both registrations name the same object: the code under test
        // resolves SceneRpc, while tests reach it as ScriptedRpc.
        builder.registerInstance<ScriptedRpc>(std::make_shared<ScriptedRpc>(_server)).as<ScriptedRpc>().as<SceneRpc>();
    }

private:
    std::shared_ptr<Authenticator> _server;
};

// Signs in as `user` with type "test".
class TestAuthHandler : public IAuthenticationEventHandler {
public:
    explicit TestAuthHandler(std::string user) : user(std::move(user)) {}
    pplx::task<void> retrieveCredentials(CredentialsContext& context) override
    {
        context.authParameters->type = "test";
        // The key must stay "user": the login script of SignInFixture looks the account up under
        // it.
        context.authParameters->parameters["user"] = user;
        return pplx::task_from_result();
    }
    std::string user;
};

// The client of a sign-in test. Its scenes live on end a of the pair; the scripted host answers
// their connection requests (or holds them, `sceneHost.hold`).
class SignInClient : public IClient, public std::enable_shared_from_this<SignInClient> {
public:
    // `handlers` go into the client's scope before the Users plugin's registrations.
    static std::shared_ptr<SignInClient> create(ConnectionPair& pair, std::shared_ptr<Authenticator> server,
                                                std::vector<std::shared_ptr<IAuthenticationEventHandler>> handlers)
    {
        // The constructor is private, so make_shared cannot be used. The object must be owned by a
        // shared_ptr because disconnect calls shared_from_this.
        auto client = std::shared_ptr<SignInClient>(new SignInClient(pair, std::move(server)));
        // The client owns the scope, and the scope's factory returns the client. A strong pointer
        // in that factory would form a cycle and keep both alive; with the weak one, resolving
        // after the client's end gives null.
        std::weak_ptr<SignInClient> weak = client;
        client->_scope = pair.a.services.scope.beginLifetimeScope([&](ContainerBuilder& builder) {
            builder.registerDependency<SignInClient>([weak](const DependencyScope&) { return weak.lock(); })
                .as<IClient>();
            for (auto& handler : handlers) {
                builder.registerInstance<IAuthenticationEventHandler>(handler);
            }
            client->users.registerClientDependencies(builder);
        });
        return client;
    }

    pplx::task<std::shared_ptr<Scene>> connectToPublicScene(const std::string& sceneId,
                                                            const SceneInitializer& initializer,
                                                            pplx::cancellation_token token) override
    {
        // Counted before the scene opens, so attempts that fail count too.
        ++publicConnects;
        return open(sceneId, initializer, token);
    }
    pplx::task<std::shared_ptr<Scene>> connectToPrivateScene(const std::string& sceneToken,
                                                             const SceneInitializer& initializer,
                                                             pplx::cancellation_token token) override
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // Recorded before the connection is tried, so tokens() also lists those whose connect
            // fails or is held.
            privateTokens.push_back(sceneToken);
        }
        // The prefix keeps private scene ids apart from public ones: token "t1" opens the scene
        // "private:t1".
        return open("private:" + sceneToken, initializer, token);
    }
    pplx::task<void> disconnect(pplx::cancellation_token) override
    {
        ++disconnects;
        // Only the Users plugin is told; this method closes no scene itself and returns a finished
        // task.
        users.clientDisconnecting(shared_from_this());
        return pplx::task_from_result();
    }
    int64_t clock() override { return 0; }
    int32_t lastPing() override { return 0; }
    const DependencyScope& dependencyResolver() override { return _scope; }
    void setMetadata(const std::string&, const std::string&) override {}
    pplx::task<int32_t> pingCluster(const std::string&, pplx::cancellation_token) override
    {
        return pplx::task_from_result(0);
    }
    pplx::task<Federation> getFederation(pplx::cancellation_token) override
    {
        return pplx::task_from_exception<Federation>(std::runtime_error("none"));
    }
    pplx::task<void> setServerTimeout(int64_t, pplx::cancellation_token) override { return pplx::task_from_result(); }
    std::string sessionId() override { return "session"; }

    // The server drops the latest scene with a reason.
    pplx::task<void> dropScene(const std::string& reason)
    {
        // The latest scene is the last one opened, public or private: after a public and then a
        // private connect, the private one is dropped. With no scene the result is a finished
        // task.
        auto scene = latest();
        return scene ? sceneClient->disconnectScene(scene, true, reason, pplx::cancellation_token::none())
                     : pplx::task_from_result();
    }
    // May return a scene whose connect is still running or has failed, because open stores it
    // before connecting. Null before the first open and after release.
    std::shared_ptr<Scene_Impl> latest()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return _scenes.empty() ? nullptr : _scenes.back();
    }
    std::shared_ptr<ScriptedRpc> rpcOfLatest()
    {
        auto scene = latest();
        return scene ? scene->dependencyResolver().resolve<ScriptedRpc>() : nullptr;
    }
    std::vector<std::string> tokens()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        return privateTokens;
    }
    // Lets go of the scenes (before the pair goes).
    void release()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _scenes.clear();
    }

    UsersPlugin users;
    std::shared_ptr<FakeSceneClient> sceneClient;
    // The scenes' plugins (empty: the scripted procedures alone) and their host's description.
    std::vector<IPlugin*> scenePlugins;
    // Passed to each scene as it is opened, so a test that wants another description must change
    // it before the connect.
    SceneInfosDto sceneInfos = [] {
        SceneInfosDto infos;
        infos.metadata["galewind.plugins.rpc"] = "1.1.0";
        return infos;
    }();
    std::atomic<int> publicConnects{0};
    std::atomic<int> disconnects{0};
    // Written under _mutex; tokens() gives a copy taken under the same lock.
    std::vector<std::string> privateTokens;

private:
    SignInClient(ConnectionPair& pair, std::shared_ptr<Authenticator> server)
        : sceneClient(std::make_shared<FakeSceneClient>(pair.a.services, pair.a.connection)),
          _pair(pair),
          _rpcPlugin(std::move(server))
    {
    }

    pplx::task<std::shared_ptr<Scene>> open(const std::string& sceneId, const SceneInitializer& initializer,
                                            pplx::cancellation_token token)
    {
        // A non-empty list replaces the default plugin instead of adding to it, so a test that
        // sets scenePlugins must include a ScriptedRpcPlugin itself if its scenes need scripted
        // procedures, as ServiceFixture does.
        const std::vector<IPlugin*> plugins = scenePlugins.empty() ? std::vector<IPlugin*>{&_rpcPlugin} : scenePlugins;
        auto scene = std::make_shared<Scene_Impl>(_pair.a.connection, sceneClient, SceneAddress{"cluster", "app", "acc", sceneId},
                                                  "token", sceneInfos, _scope, plugins);
        scene->initialize(_scope);
        // Only scenes with the default plugin get this hook. With a caller's own plugins, a call
        // answered with Never stays open after the scene is lost, unless the test calls
        // failPending.
        if (scenePlugins.empty()) {
            // Held weakly so that the subscription on the scene does not keep the scene's
            // procedures alive.
            std::weak_ptr<ScriptedRpc> weakRpc = scene->dependencyResolver().resolve<ScriptedRpc>();
            scene->getConnectionStateChangedObservable().subscribe([weakRpc](ConnectionState state) {
                if (state.state == ConnectionState::Disconnected) {
                    if (auto alive = weakRpc.lock()) {
                        alive->failPending("The scene was disconnected");
                    }
                }
            });
        }
        // Runs before the connect, so what the initializer registers on the scene is in place when
        // the connection comes up.
        if (initializer) {
            initializer(scene);
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _scenes.push_back(scene);
        }
        // The continuation holds the scene until the connect ends, then hands it out. A failed
        // connect skips it and reaches the caller as the failure.
        return scene->connect(token).then([scene]() -> std::shared_ptr<Scene> { return scene; });
    }

    // A reference, so the pair must outlive the client; SignInFixture declares its pair first for
    // that reason.
    ConnectionPair& _pair;
    // Scenes receive a raw pointer to this member, so it has to stay in place as long as they may
    // use it.
    ScriptedRpcPlugin _rpcPlugin;
    DependencyScope _scope;
    std::mutex _mutex;
    std::vector<std::shared_ptr<Scene_Impl>> _scenes;
};

// A sign-in test: the pair, the authenticator, the client with a test handler for `user`, its
// UsersApi, the states it published, and a thread that plays the game thread.
struct SignInFixture {
    explicit SignInFixture(std::vector<std::shared_ptr<IAuthenticationEventHandler>> handlers =
                               {std::make_shared<TestAuthHandler>("uA")})
    {
        sceneHost.result.sceneHandle = 142;
        // The pair runs before the client exists, and the client exists before its UsersApi is
        // resolved and subscribed to; the later steps use the results of the earlier ones.
        pair.start();
        client = SignInClient::create(pair, server, std::move(handlers));
        users = client->dependencyResolver().resolve<UsersApi>();
        subscription = users->connectionStateChanged.subscribe([this](GameConnectionState state) {
            {
                // States may be published on another thread than the test's, so the list is
                // written and read under the mutex.
                std::lock_guard<std::mutex> lock(mutex);
                published.push_back(state.state);
            }
            changed.notify_all();
        });
        // Drives the dispatcher about once a millisecond, so the test thread can simply wait for
        // tasks whose continuations are queued there.
        gameThread = std::thread([this] {
            while (!stopping) {
                pair.a.services.actions->update(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        // Known users: "uA" is A, "uB" is B; others are unknown.
        server->setScript([](const std::string& procedure, const std::vector<uint8_t>& arguments, int) {
            // Procedures other than the login complete without a value. A test that needs more can
            // wrap this script and pass on what it does not handle, as ServiceFixture does.
            if (procedure != "Authentication.Login") {
                return AuthReply{};
            }
            // The arguments are one msgpack array [type, parameters]. The handle owns the memory
            // of the unpacked object, so it must live until convert has copied the data out.
            const auto handle = msgpack::unpack(reinterpret_cast<const char*>(arguments.data()), arguments.size());
            std::tuple<std::string, std::map<std::string, std::string>> credentials;
            handle.get().convert(credentials);
            const auto user = std::get<1>(credentials).find("user");
            // Only the "user" parameter decides; the type is not checked. "uA" gives user id "A"
            // with the name "Ann", "uB" gives "B" with "Bo", and a missing or different user is
            // refused.
            if (user != std::get<1>(credentials).end() && (user->second == "uA" || user->second == "uB")) {
                return accepted(user->second == "uA" ? "A" : "B", user->second == "uA" ? "Ann" : "Bo");
            }
            return refused("unknown user");
        });
    }
    ~SignInFixture()
    {
        // Goes first because the callback captures this fixture; states published during the rest
        // of the teardown are not recorded.
        subscription.reset();
        // What is still on its way ends here, while the game thread runs.
        users.reset();
        // Set only after the users are released, because their remaining work needs the running
        // dispatcher. The loop sees the flag on its next pass, and the join must come before the
        // members it uses are destroyed.
        stopping = true;
        gameThread.join();
        pair.a.receiver->stop();
        pair.b.receiver->stop();
        // Drops the stored scenes once the game thread and both receivers have stopped, and before
        // the pair is destroyed.
        client->release();
    }
    // The subscription and the game thread both capture this, so the fixture must not be copied.
    SignInFixture(const SignInFixture&) = delete;
    SignInFixture& operator=(const SignInFixture&) = delete;

    std::vector<int32_t> states()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return published;
    }
    // Waits until `done` holds, at most `limit`.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const auto end = Clock::now() + limit;
        // The condition is tested before the deadline, so one that already holds returns true even
        // with a limit of zero. It runs on the caller's thread without a lock, about every 2 ms,
        // and must do its own locking.
        while (!done()) {
            if (Clock::now() > end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The task's outcome: "" for success, "<cancelled>", else the failure's text.
    template <class T>
    static std::string outcome(pplx::task<T>& task)
    {
        try {
            // get blocks until the task ends, so callers wait for is_done first; a task that never
            // ends would hang the test here.
            task.get();
            return "";
        } catch (const pplx::task_canceled&) {
            // task_canceled derives from std::exception, so its handler must stand before the
            // general one, or a cancellation would be reported as an ordinary failure text.
            return "<cancelled>";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    // Counts the login calls that reached the authenticator, including refused and unanswered
    // ones.
    std::size_t logins() { return server->callsOf("Authentication.Login").size(); }

    // Declared first and therefore destroyed last: the scene host and the client refer to it.
    ConnectionPair pair{false};
    ScriptedHost sceneHost{pair};
    std::shared_ptr<Authenticator> server = std::make_shared<Authenticator>();
    std::shared_ptr<SignInClient> client;
    std::shared_ptr<UsersApi> users;
    Galewind::Subscription subscription;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> published;
    // Atomic because the destructor sets it while the game thread reads it.
    std::atomic<bool> stopping{false};
    std::thread gameThread;
};

}  // namespace backendkit
