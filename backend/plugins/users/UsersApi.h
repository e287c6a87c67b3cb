// The signed-in connection: sign-in to the authenticator scene with retries, its restoration after
// a lost scene, sign-out, the operations the server calls on the client, and the scenes of the
// other services, reached through the signed-in user's locator.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "foundation/Observable.h"
#include "plugins/users/Users.h"
#include "scenes/Plugin.h"

namespace Galewind {
class IActionDispatcher;
class IClient;
class ILogger;
class Scene;
struct ConnectionState;
}

namespace Galewind::Users {

class ProcedureCall;

class UsersApi : public std::enable_shared_from_this<UsersApi> {
public:
    using SceneInitializer = std::function<void(std::shared_ptr<Scene>)>;
    using OperationHandler = std::function<pplx::task<void>(OperationCtx&)>;

    UsersApi(std::shared_ptr<IClient> client, std::vector<std::shared_ptr<IAuthenticationEventHandler>> handlers,
             std::shared_ptr<IActionDispatcher> dispatcher);
    ~UsersApi();
    UsersApi(const UsersApi&) = delete;
    UsersApi& operator=(const UsersApi&) = delete;

    // Asks for a sign-in and waits for it; a sign-in under way or done is shared.
    pplx::task<void> login(pplx::cancellation_token token = pplx::cancellation_token::none());
    // The signed-in authenticator scene; starts a sign-in when one was asked for and none runs.
    // Cancelling the token of the call that started the sign-in ends it for every waiter; any
    // other caller's token ends only its own wait.
    pplx::task<std::shared_ptr<Scene>> getAuthenticatorScene(
        pplx::cancellation_token token = pplx::cancellation_token::none());
    // Never fails with a standard exception.
    pplx::task<void> logout(pplx::cancellation_token token = pplx::cancellation_token::none());

    // Raised, outside every lock of this object, on each change of the state.
    Event<GameConnectionState> connectionStateChanged;

    // Settings, set before `login`.
    std::function<pplx::task<AuthParameters>()> getCredentialsCallback;
    // Asked, with the reason, whether to sign in again after the scene was lost.
    std::function<bool(const std::string&)> reconnectionCallback;
    std::string authenticatorSceneId = "authenticator";
    bool autoReconnect = true;
    // Bounds each sign-in attempt (scene connection, credentials and login call); an attempt that
    // runs out fails and is retried like any passing failure.
    std::chrono::milliseconds loginAttemptTimeout{30000};

    GameConnectionState currentState() const;
    std::string userId() const;
    std::string username() const;
    // A change of the user's handle.
    void setUsername(const std::string& name);
    std::map<std::string, std::string> authentications() const;
    std::string lastError() const;
    AuthParameters lastCredentials() const;
    LoginResult lastLoginResult() const;

    // Server-sent operations: one handler per name, replaced by a later registration; may be
    // called while operations arrive.
    void setOperationHandler(const std::string& operation, OperationHandler handler);
    // The two procedures the server calls on the authenticator scene: "sendRequest" (origin,
    // operation, then the operation's own arguments) and "users.renewCredentials" (a provider).
    pplx::task<void> handleOperation(std::shared_ptr<ProcedureCall> call);
    pplx::task<void> onRenewCredentialsRequest(std::shared_ptr<ProcedureCall> call);
    // Asks every authentication handler in turn for fresh credentials of `type`.
    pplx::task<RenewCredentialsParameters> renewCredentials(const std::string& type);
    // Sends an operation with its argument to another user through the server.
    pplx::task<void> sendRequestToUser(const std::string& recipient, const std::string& operation,
                                       const std::string& argument,
                                       pplx::cancellation_token token = pplx::cancellation_token::none());

    // Scene access for services: a token from the locator, the private scene it names, or the
    // private scene of a token at hand, each once signed in.
    pplx::task<std::string> getSceneConnectionToken(const std::string& serviceType, const std::string& serviceName,
                                                    pplx::cancellation_token token);
    pplx::task<std::shared_ptr<Scene>> getSceneForService(const std::string& serviceType,
                                                          const std::string& serviceName,
                                                          pplx::cancellation_token token);
    pplx::task<std::shared_ptr<Scene>> connectToPrivateSceneByToken(const std::string& sceneToken,
                                                                    const SceneInitializer& initializer,
                                                                    pplx::cancellation_token token);

private:
    using SceneTask = pplx::task<std::shared_ptr<Scene>>;

    SceneTask attempt(uint64_t generation, pplx::cancellation_token token);
    SceneTask authenticate(uint64_t generation, pplx::cancellation_token token);
    void initializeScene(uint64_t generation, const std::shared_ptr<Scene>& scene);
    pplx::task<LoginCredentialsResult> loginOnScene(uint64_t generation, std::shared_ptr<Scene> scene,
                                                    pplx::cancellation_token token);
    pplx::task<AuthParameters> getCredentials();
    SceneTask loginOutcome(uint64_t generation, std::shared_ptr<Scene> scene, const LoginCredentialsResult& result);
    bool shouldRetry(uint64_t generation, const std::exception& failure);
    void awaitSignIn(SceneTask signIn, uint64_t generation, pplx::task_completion_event<std::shared_ptr<Scene>> waiter,
                     pplx::cancellation_token token);
    std::exception_ptr processFailure(std::exception_ptr failure);
    void onSceneState(uint64_t generation, const ConnectionState& state);
    // Detaches the state observer from a failed attempt's scene and disconnects it.
    void releaseScene(const std::shared_ptr<Scene>& scene);
    // Stores, logs and publishes a change of state. With a generation, only while that sign-in is
    // the current one. A loss (0) drops the sign-in and, when `mayReconnect` and reconnection
    // is allowed, becomes 5 and a new sign-in.
    void applyState(GameConnectionState next, std::optional<uint64_t> generation, bool mayReconnect);
    void clearSignInFlags(uint64_t generation);
    std::shared_ptr<IClient> lockClient() const;

    // The procedures as registered: they hold this object weakly.
    static pplx::task<void> handleOperation(std::weak_ptr<UsersApi> weakSelf, std::shared_ptr<ProcedureCall> call);
    static pplx::task<void> onRenewCredentialsRequest(std::weak_ptr<UsersApi> weakSelf,
                                                      std::shared_ptr<ProcedureCall> call);

    const std::weak_ptr<IClient> _client;
    const std::vector<std::shared_ptr<IAuthenticationEventHandler>> _handlers;
    const std::shared_ptr<IActionDispatcher> _dispatcher;
    const std::shared_ptr<ILogger> _logger;

    // Guards every field below; never held while events fire, callbacks run or tasks start.
    mutable std::mutex _mutex;
    GameConnectionState _state;
    bool _loginRequested = false;
    bool _autoReconnectActive = true;
    std::string _userId;
    std::string _username;
    std::map<std::string, std::string> _authentications;
    std::string _lastError;
    AuthParameters _lastCredentials;
    LoginResult _lastLoginResult;
    rx::subscription _sceneStateSubscription;
    std::weak_ptr<Scene> _subscribedScene;  // the scene _sceneStateSubscription observes
    bool _connectingNoticed = false;        // a scene's connecting notice was published in this 1
    // The current sign-in and its generation: a sign-in whose generation is no longer current was
    // superseded, and neither retries, publishes, nor touches the fields.
    std::shared_ptr<SceneTask> _loginTask;
    uint64_t _generation = 0;
    std::map<std::string, OperationHandler> _operationHandlers;
};

class UsersPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    // A scene whose host announces remote procedure calls offers them to the sign-in.
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
    void clientDisconnecting(std::shared_ptr<IClient> client) override;
};

}  // namespace Galewind::Users
