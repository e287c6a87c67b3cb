/*
 * Signs a user in through an authenticator scene and gives the rest of the client access to that
 * scene. Callers of getAuthenticatorScene share one sign-in task; its attempts connect, collect
 * credentials, log in and are repeated while shouldRetry allows it. Each sign-in gets a new value
 * of _generation, which late callbacks compare with the current one before they touch shared
 * state. That state is guarded by _mutex, which is released before handlers, listeners and
 * reconnection callbacks run, since they may call back into the object. State changes pass through
 * applyState, which also decides whether a lost scene leads to a new sign-in. login must come
 * before any call that needs the scene.
 */
#include "UsersApi.h"

#include <climits>
#include <utility>

#include "client/IClient.h"
#include "foundation/DependencyScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "plugins/users/SceneRpc.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/Tasks.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Users {

namespace {

using ScenePtr = std::shared_ptr<Scene>;

constexpr const char* noCredentialSource =
    "No IAuthenticationEventHandler are present, and 'getCredentialsCallback' is not set. At least one "
    "IAuthenticationEventHandler should be available in the client's DependencyScope, or 'getCredentialsCallback' "
    "should be set.";
// getAuthenticatorScene fails with this text when no sign-in exists and none was requested.
constexpr const char* notSignedIn = "Authenticator disconnected. Call login before using the UsersApi.";

// Reasons of a lost authenticator scene after which the sign-in is not restored.
bool isFinalReason(const std::string& reason)
{
    // The whole text must match. Any other reason, the empty one included, leaves the loss open to
    // reconnection in applyState.
    return reason == "User connected elsewhere" || reason == "Authentication failed" ||
           reason == "auth.login.new_connection";
}

// An exception_ptr can be inspected only by rethrowing it, hence the throw inside the try.
// Something thrown that is not a std::exception has no text to read and gets a fixed one.
std::string textOf(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// Copies the result of a completed task into an event. It is called from continuations, where the
// task has already finished, so get() does not block. A cancelled task makes get() throw, so
// cancellation reaches the event as an exception. If the event was already set, this later result
// is ignored.
template <class T>
void settle(const pplx::task_completion_event<T>& event, pplx::task<T> finished)
{
    try {
        if constexpr (std::is_void_v<T>) {
            finished.get();
            event.set();
        } else {
            event.set(finished.get());
        }
    } catch (...) {
        event.set_exception(std::current_exception());
    }
}

// Runs `start` and turns a failure it throws into a failed task.
template <class T, class Start>
pplx::task<T> guarded(Start&& start)
{
    // `start` may throw before it has a task to return, as a user callback can. Callers then
    // handle that and a failed task in the same way, in one continuation.
    try {
        return start();
    } catch (...) {
        return pplx::task_from_exception<T>(std::current_exception());
    }
}

std::shared_ptr<SceneRpc> rpcOf(const ScenePtr& scene)
{
    return scene->dependencyResolver().resolve<SceneRpc>();
}

}  // namespace

// The client is kept as a weak reference, so this object does not prolong its life. It must not be
// null here, because the logger is resolved from it; for that reason the parameter is copied and
// not moved. _handlers is not changed after construction, which lets other methods read it without
// the lock.
UsersApi::UsersApi(std::shared_ptr<IClient> client, std::vector<std::shared_ptr<IAuthenticationEventHandler>> handlers,
                   std::shared_ptr<IActionDispatcher> dispatcher)
    : _client(client),
      _handlers(std::move(handlers)),
      _dispatcher(std::move(dispatcher)),
      _logger(client->dependencyResolver().resolve<ILogger>())
{
}

UsersApi::~UsersApi()
{
    // The subscribed callback holds a weak reference, so a state that arrives during destruction
    // finds no owner and does nothing.
    _sceneStateSubscription.unsubscribe();
}

std::shared_ptr<IClient> UsersApi::lockClient() const
{
    // Returns null once the client is gone. Callers keep the returned pointer for as long as they
    // use the client.
    return _client.lock();
}

GameConnectionState UsersApi::currentState() const
{
    // The getters return copies made under the lock, so a caller's value does not change when a
    // sign-in updates the fields on another thread.
    std::lock_guard<std::mutex> lock(_mutex);
    return _state;
}

std::string UsersApi::userId() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _userId;
}

std::string UsersApi::username() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _username;
}

void UsersApi::setUsername(const std::string& name)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Changes the local copy only. The next successful login overwrites it with the name from the
    // server's result.
    _username = name;
}

std::map<std::string, std::string> UsersApi::authentications() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _authentications;
}

// Cleared when an attempt starts and when its scene connects; set by a refused login, by a lost
// scene that gives a reason and by processFailure.
std::string UsersApi::lastError() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastError;
}

// Stored as soon as the server has answered, so after a refused login these are the refused
// credentials, and lastLoginResult holds the refusal.
AuthParameters UsersApi::lastCredentials() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastCredentials;
}

LoginResult UsersApi::lastLoginResult() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastLoginResult;
}

pplx::task<void> UsersApi::login(pplx::cancellation_token token)
{
    {
        // Both flags have to be set before getAuthenticatorScene runs, because it refuses to start
        // a sign-in that was not requested. autoReconnect is read at this moment: changing it
        // later takes effect at the next login call.
        std::lock_guard<std::mutex> lock(_mutex);
        _loginRequested = true;
        _autoReconnectActive = autoReconnect;
    }
    return getAuthenticatorScene(token).then([](ScenePtr) {});
}

// Joins the current sign-in or starts one if login was requested. The result comes through an
// event that belongs to this caller, so cancelling its token ends its own wait without ending the
// wait of others who share the sign-in.
pplx::task<std::shared_ptr<Scene>> UsersApi::getAuthenticatorScene(pplx::cancellation_token token)
{
    if (_client.expired()) {
        return pplx::task_from_exception<ScenePtr>(ObjectDeletedException("Client"));
    }
    std::shared_ptr<SceneTask> signIn;
    uint64_t generation = 0;
    // Filled only for the caller that creates the sign-in. With two callers at once, the lock lets
    // one of them create the task; the other finds it, leaves this empty and just waits.
    std::optional<pplx::task_completion_event<ScenePtr>> started;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_loginTask) {
            if (!_loginRequested) {
                return pplx::task_from_exception<ScenePtr>(std::runtime_error(notSignedIn));
            }
            // The sign-in is in place before its first attempt runs, outside the lock.
            started.emplace();
            _loginTask = std::make_shared<SceneTask>(pplx::create_task(*started));
            // Makes callbacks of earlier sign-ins outdated. For example, if sign-in 4 is ended by
            // logout and login starts number 5, a late reply carrying 4 no longer matches and is
            // dropped.
            ++_generation;
        }
        signIn = _loginTask;
        generation = _generation;
    }
    if (started) {
        std::weak_ptr<UsersApi> weakSelf = weak_from_this();
        pplx::task_completion_event<ScenePtr> done = *started;
        // The retries run under the token of the caller that created the sign-in. Their lambdas
        // hold weak references, so a pending retry does not keep this object alive; once it is
        // gone, the attempt fails and no further one is allowed.
        guarded<ScenePtr>([&] {
            return withRetries(
                [weakSelf, generation](pplx::cancellation_token attemptToken) {
                    auto self = weakSelf.lock();
                    if (!self) {
                        return pplx::task_from_exception<ScenePtr>(ObjectDeletedException("UsersApi"));
                    }
                    return self->attempt(generation, attemptToken);
                },
                std::chrono::milliseconds(1000), INT32_MAX,
                [weakSelf, generation](const std::exception& failure) {
                    auto self = weakSelf.lock();
                    return self && self->shouldRetry(generation, failure);
                },
                _dispatcher, token);
        }).then([done](SceneTask finished) { settle(done, std::move(finished)); });
    }
    pplx::task_completion_event<ScenePtr> waiter;
    details::cancelOnToken(waiter, token);
    awaitSignIn(*signIn, generation, waiter, token);
    // The caller's continuations are scheduled through the dispatcher by default, whichever thread
    // completes the sign-in.
    pplx::task_options options{pplx::scheduler_ptr(_dispatcher)};
    options.set_cancellation_token(token);
    return pplx::create_task(waiter, options);
}

// Passes the outcome of one sign-in to one waiter. Before doing so it checks whether that sign-in
// is still the current one, and on failure it lets the handlers replace the error, clears the
// finished task and reports the disconnected state.
void UsersApi::awaitSignIn(SceneTask signIn, uint64_t generation, pplx::task_completion_event<ScenePtr> waiter,
                           pplx::cancellation_token token)
{
    std::weak_ptr<UsersApi> weakSelf = weak_from_this();
    // Taking the task instead of the scene makes this continuation run after a failure or a
    // cancellation too; otherwise the waiter would stay pending.
    signIn.then([weakSelf, generation, waiter, token](SceneTask finished) {
        ScenePtr scene;
        std::exception_ptr failure;
        try {
            scene = finished.get();
        } catch (...) {
            failure = std::current_exception();
        }
        auto self = weakSelf.lock();
        if (self) {
            bool superseded = false;
            {
                std::lock_guard<std::mutex> lock(self->_mutex);
                superseded = generation != self->_generation;
            }
            // Applies to success as well as failure: a scene from an older sign-in is not handed
            // out once a newer one exists. The waiter follows the new one and gets its result, or
            // the error of getAuthenticatorScene if that sign-in has been ended meanwhile.
            if (superseded) {
                // A newer sign-in took over: this waiter waits for that one.
                self->getAuthenticatorScene(token).then(
                    [waiter](SceneTask current) { settle(waiter, std::move(current)); });
                return;
            }
        }
        if (failure && self) {
            // Runs without the lock, since it calls the handlers. If this object is already gone,
            // the failure reaches the waiter unchanged.
            failure = self->processFailure(failure);
        } else if (!failure && !scene) {
            failure = std::make_exception_ptr(std::runtime_error("Authentication failed"));
        }
        if (!failure) {
            waiter.set(scene);
            return;
        }
        if (self) {
            {
                std::lock_guard<std::mutex> lock(self->_mutex);
                // Checked again because a handler, or another thread, may have started a new
                // sign-in since the first check. Resetting then would discard the new task.
                if (generation == self->_generation) {
                    self->_loginTask.reset();
                }
            }
            // The sign-in is over: 0, without a new sign-in (only a lost scene restores one).
            self->applyState({GameConnectionState::Disconnected, ""}, generation, false);
        }
        waiter.set_exception(failure);
    });
}

// Records the error text and tells the handlers, then returns the exception the waiter should see.
// The handlers share one context and run in order, so a replacement set by one is visible to the
// next and can be overwritten by it. Without a replacement the original failure is returned.
std::exception_ptr UsersApi::processFailure(std::exception_ptr failure)
{
    const std::string text = textOf(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        _logger->log(LogLevel::Trace, "UsersApi::loginImpl", "Login failed with unrecoverable error", e);
    } catch (...) {
        // Something that is not a std::exception goes back as it is: it is not logged or stored,
        // and the handlers are not told.
        return failure;
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _lastError = text;
    }
    LoginFailedContext context{text, nullptr};
    for (const auto& handler : _handlers) {
        handler->onLoginFailed(context);
    }
    return context.exception ? context.exception : failure;
}

// Races three sources for one event: the steps of authenticate, the time limit and cancellation.
// The first to set the event decides the attempt, and whatever the others deliver later is
// ignored.
pplx::task<std::shared_ptr<Scene>> UsersApi::attempt(uint64_t generation, pplx::cancellation_token token)
{
    // The attempt ends at the latest when its time is up, whatever its steps do with the token:
    // its steps run under a token cancelled by the caller's or by the expiry.
    pplx::cancellation_token_source bound;
    // Stops the timer when the steps end. Cancelling it makes delay.get() throw, and the timer's
    // continuation then returns without touching the outcome.
    pplx::cancellation_token_source finished;
    pplx::task_completion_event<ScenePtr> outcome;
    std::optional<pplx::cancellation_token_registration> linked;
    // A token that cannot be cancelled has nothing to forward, so `linked` stays empty and there
    // is nothing to deregister later.
    if (token.is_cancelable()) {
        linked = token.register_callback([bound]() { bound.cancel(); });
    }
    const std::chrono::milliseconds limit = loginAttemptTimeout;
    taskDelay(limit, pplx::task_options(finished.get_token())).then([outcome, bound, limit](pplx::task<void> delay) {
        try {
            delay.get();
        } catch (...) {
            return;  // the attempt ended first
        }
        // Has to come before bound.cancel(), which runs the callback that sets task_canceled on
        // the same event. In this order the waiter sees the time limit: with a limit of 5000 ms
        // the text ends in "its limit of 5000 ms". In the other order it would see a plain
        // cancellation.
        outcome.set_exception(std::runtime_error("The sign-in attempt took longer than its limit of " +
                                                 std::to_string(limit.count()) + " ms"));
        bound.cancel();
    });
    const pplx::cancellation_token attemptToken = bound.get_token();
    // Ends the attempt at once on cancellation, even if a step such as a credentials handler does
    // not watch the token.
    const pplx::cancellation_token_registration cancelled =
        attemptToken.register_callback([outcome]() { outcome.set_exception(pplx::task_canceled()); });
    // authenticate may also fail before it returns a task. `guarded` brings that case into the
    // continuation below, which removes the registrations and stops the timer.
    guarded<ScenePtr>([&] { return authenticate(generation, attemptToken); })
        .then([outcome, finished, token, linked, attemptToken, cancelled](SceneTask steps) {
            // Nothing of the attempt stays registered on a long-lived caller's token.
            if (linked) {
                token.deregister_callback(*linked);
            }
            attemptToken.deregister_callback(cancelled);
            finished.cancel();
            settle(outcome, std::move(steps));
        });
    return pplx::create_task(outcome);
}

// Withdraws the request to be signed in. With both flags down, shouldRetry answers false and
// applyState does not turn a disconnection into a reconnection. A superseded attempt must not do
// this to the sign-in that replaced it, hence the comparison.
void UsersApi::clearSignInFlags(uint64_t generation)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (generation == _generation) {
        _loginRequested = false;
        _autoReconnectActive = false;
    }
}

// One attempt: connect to the authenticator scene, log in on it, judge the result. A failure after
// the scene was opened releases that scene before the error goes on to the retry logic.
pplx::task<std::shared_ptr<Scene>> UsersApi::authenticate(uint64_t generation, pplx::cancellation_token token)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (generation != _generation) {
            return pplx::task_from_exception<ScenePtr>(std::runtime_error("The sign-in was superseded"));
        }
        _lastError.clear();
    }
    // Does nothing if the state is already Connecting, so repeated attempts do not announce it
    // again.
    applyState({GameConnectionState::Connecting, ""}, generation, true);
    if (_handlers.empty() && !getCredentialsCallback) {
        // The flags go down before the state changes. In the reverse order applyState would still
        // find a requested sign-in with reconnection active, and could start another one that
        // fails for the same reason.
        clearSignInFlags(generation);
        applyState({GameConnectionState::Disconnected, ""}, generation, true);
        return pplx::task_from_exception<ScenePtr>(std::runtime_error(noCredentialSource));
    }
    auto client = lockClient();
    if (!client) {
        clearSignInFlags(generation);
        applyState({GameConnectionState::Disconnected, ""}, generation, true);
        return pplx::task_from_exception<ScenePtr>(ObjectDeletedException("Client"));
    }
    std::weak_ptr<UsersApi> weakSelf = weak_from_this();
    auto initializer = [weakSelf, generation](ScenePtr scene) {
        if (auto self = weakSelf.lock()) {
            self->initializeScene(generation, scene);
            return;
        }
        // Gone: the procedures still answer, each with the owner's absence.
        auto rpc = rpcOf(scene);
        rpc->addProcedure("sendRequest", [weakSelf](std::shared_ptr<ProcedureCall> call) {
            return handleOperation(weakSelf, std::move(call));
        });
        rpc->addProcedure("users.renewCredentials", [weakSelf](std::shared_ptr<ProcedureCall> call) {
            return onRenewCredentialsRequest(weakSelf, std::move(call));
        });
    };
    return guarded<ScenePtr>([&] { return client->connectToPublicScene(authenticatorSceneId, initializer, token); })
        .then([weakSelf, generation, token](ScenePtr scene) {
            auto self = weakSelf.lock();
            if (!self) {
                throw ObjectDeletedException("UsersApi");
            }
            return self->loginOnScene(generation, scene, token)
                .then([weakSelf, generation, scene](LoginCredentialsResult result) {
                    auto self = weakSelf.lock();
                    if (!self) {
                        throw ObjectDeletedException("UsersApi");
                    }
                    return self->loginOutcome(generation, scene, result);
                })
                .then([weakSelf, scene](SceneTask signedIn) {
                    // Reached on a failed credentials collection, a refused login, and an error in
                    // an onLoggedIn handler. The rethrow keeps the original exception for
                    // shouldRetry, which looks at its type.
                    try {
                        return signedIn.get();
                    } catch (...) {
                        // A failed attempt leaves no scene behind: the next attempt opens its own.
                        if (auto self = weakSelf.lock()) {
                            self->releaseScene(scene);
                        }
                        throw;
                    }
                });
        });
}

// Detaches a scene from the sign-in and then leaves it, without making the caller wait for the
// disconnection.
void UsersApi::releaseScene(const std::shared_ptr<Scene>& scene)
{
    rx::subscription states;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // A later attempt may already have subscribed to its own scene. Its subscription must
        // survive the release of the older one.
        if (_subscribedScene.lock() == scene) {
            states = std::exchange(_sceneStateSubscription, rx::subscription());
            _subscribedScene.reset();
        }
    }
    // Its states no longer speak for the sign-in, so its disconnection is no loss to restore.
    states.unsubscribe();
    guarded<void>([&] { return scene->disconnect(pplx::cancellation_token::none()); }).then([](pplx::task<void> ended) {
        // The result is fetched and dropped on purpose: pplx ends the process when a failed task
        // is destroyed without its exception having been observed.
        try {
            ended.get();
        } catch (...) {
        }
    });
}

// Hooks a new scene up to this object: its connection states and the two procedures the server may
// call. It is invoked through the initializer given to connectToPublicScene.
void UsersApi::initializeScene(uint64_t generation, const std::shared_ptr<Scene>& scene)
{
    std::weak_ptr<UsersApi> weakSelf = weak_from_this();
    // Subscribes outside the lock, because a state delivered during the subscription would enter
    // onSceneState, which takes the same non-recursive mutex.
    rx::subscription states = scene->getConnectionStateChangedObservable().subscribe(
        [weakSelf, generation](ConnectionState state) {
            if (auto self = weakSelf.lock()) {
                self->onSceneState(generation, state);
            }
        });
    rx::subscription replaced;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        replaced = std::exchange(_sceneStateSubscription, states);
        _subscribedScene = scene;
    }
    // An earlier attempt's scene no longer speaks for the sign-in.
    replaced.unsubscribe();
    auto rpc = rpcOf(scene);
    rpc->addProcedure("sendRequest", [weakSelf](std::shared_ptr<ProcedureCall> call) {
        return handleOperation(weakSelf, std::move(call));
    });
    rpc->addProcedure("users.renewCredentials", [weakSelf](std::shared_ptr<ProcedureCall> call) {
        return onRenewCredentialsRequest(weakSelf, std::move(call));
    });
}

pplx::task<LoginCredentialsResult> UsersApi::loginOnScene(uint64_t generation, std::shared_ptr<Scene> scene,
                                                          pplx::cancellation_token token)
{
    {
        // logout may have withdrawn the request while the scene was connecting. Stopping here
        // keeps a signed-out user from being logged in after all.
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_loginRequested) {
            return pplx::task_from_exception<LoginCredentialsResult>(
                std::runtime_error("Auto recconnection is disabled please login before"));
        }
    }
    std::weak_ptr<UsersApi> weakSelf = weak_from_this();
    return getCredentials().then([weakSelf, generation, scene, token](pplx::task<AuthParameters> collected) {
        AuthParameters credentials;
        try {
            credentials = collected.get();
            // An empty type means that neither the callback nor a handler supplied credentials.
            // Nothing is sent to the server in that case.
            if (credentials.type.empty()) {
                throw std::runtime_error("No credentials found");
            }
        } catch (const std::exception& failure) {
            // Failing to collect credentials ends the sign-in instead of leading to a retry, so
            // handlers are not asked again every time.
            if (auto self = weakSelf.lock()) {
                self->clearSignInFlags(generation);
            }
            throw CredentialsException(
                formatInnerExceptionMessage(
                    "An exception was thrown by an IAuthenticationEventHandler::retrieveCredentials() call", failure),
                std::current_exception());
        }
        return rpcOf(scene)
            ->call("Authentication.Login",
                   [credentials](obytestream& stream) { writeAuthParameters(stream, credentials); }, token)
            .then([weakSelf, generation, credentials](std::vector<uint8_t> reply) {
                LoginCredentialsResult result{credentials, readLoginResult(reply.data(), reply.size())};
                if (auto self = weakSelf.lock()) {
                    // Written for an accepted and a refused login alike, but not for a superseded
                    // one, whose late reply would overwrite newer values.
                    std::lock_guard<std::mutex> lock(self->_mutex);
                    if (generation == self->_generation) {
                        self->_lastCredentials = result.credentials;
                        self->_lastLoginResult = result.result;
                    }
                }
                return result;
            });
    });
}

// Builds one set of parameters step by step. The callback, if set, gives the starting values and a
// failure in it skips the handlers; then the handlers work on the same object in order, so a later
// one can see and replace what an earlier one wrote.
pplx::task<AuthParameters> UsersApi::getCredentials()
{
    pplx::task<AuthParameters> source =
        getCredentialsCallback ? guarded<AuthParameters>([&] { return getCredentialsCallback(); })
                               : pplx::task_from_result(AuthParameters{});
    // Copied into the continuations, so that the chain does not depend on this object staying
    // alive.
    const auto handlers = _handlers;
    const pplx::task_options onDispatcher{pplx::scheduler_ptr(_dispatcher)};
    return source.then(
        [handlers, onDispatcher](AuthParameters given) {
            auto parameters = std::make_shared<AuthParameters>(std::move(given));
            pplx::task<void> chain = pplx::task_from_result();
            for (const auto& handler : handlers) {
                // A handler starts once the task of the previous one has completed. If one fails,
                // the following ones are skipped and the failure becomes the result of the chain.
                chain = chain.then(
                    [handler, parameters]() {
                        // The context outlives the handler's task, which may still read it.
                        auto context = std::make_shared<CredentialsContext>(CredentialsContext{parameters});
                        return handler->retrieveCredentials(*context).then([context]() {});
                    },
                    onDispatcher);
            }
            return chain.then([parameters]() { return *parameters; });
        },
        onDispatcher);
}

// Turns the server's answer into state. A refusal withdraws the request, so it is not retried. On
// success the scene is handed out after the onLoggedIn handlers have finished one after another; a
// failure in one of them fails the attempt.
pplx::task<std::shared_ptr<Scene>> UsersApi::loginOutcome(uint64_t generation, std::shared_ptr<Scene> scene,
                                                          const LoginCredentialsResult& result)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (generation != _generation) {
            return pplx::task_from_exception<ScenePtr>(std::runtime_error("The sign-in was superseded"));
        }
        // The identity and the flags change under the same lock as the generation check, so a new
        // sign-in cannot slip in between the check and the writes.
        if (result.result.success) {
            _authentications = result.result.authentications;
            _userId = result.result.userId;
            _username = result.result.username;
        } else {
            _lastError = result.result.errorMsg;
            _loginRequested = false;
            _autoReconnectActive = false;
        }
    }
    if (!result.result.success) {
        applyState({GameConnectionState::Disconnected, ""}, generation, true);
        return pplx::task_from_exception<ScenePtr>(std::runtime_error("Login failed : " + result.result.errorMsg));
    }
    // Published before the handlers run, so they already find the signed-in state and the user's
    // identity in place.
    applyState({GameConnectionState::Authenticated, ""}, generation, true);
    pplx::task<void> chain = pplx::task_from_result();
    for (const auto& handler : _handlers) {
        chain = chain.then([handler, result]() { return handler->onLoggedIn(result); });
    }
    return chain.then([scene]() { return scene; });
}

// Decides after a failed attempt whether another one follows. For example, a timeout while the
// state is Connecting and reconnection is active gives true. A refused login gives false, because
// loginOutcome has cleared the flags and set Disconnected.
bool UsersApi::shouldRetry(uint64_t generation, const std::exception& failure)
{
    bool retry = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (generation != _generation) {
            return false;
        }
        // A server that refused the link (it is full) would refuse the next attempt too.
        if (dynamic_cast<const UnrecoverableException*>(&failure) ||
            dynamic_cast<const ConnectionRefusedException*>(&failure)) {
            _autoReconnectActive = false;
            _loginRequested = false;
        }
        retry = _autoReconnectActive && _state.state != GameConnectionState::Disconnected;
    }
    if (retry) {
        _logger->log(LogLevel::Warn, "UsersApi::loginImpl", "Login failed with recoverable error, doing another attempt.",
                     failure);
    }
    return retry;
}

// Stores and announces a change of state, and handles the loss of a connection. Without a
// generation the change applies to whatever sign-in is current, as logout needs. A loss of the
// scene with both flags up, a live client and a reason that is not final becomes Reconnecting plus
// a new sign-in; otherwise Disconnected is announced.
void UsersApi::applyState(GameConnectionState next, std::optional<uint64_t> generation, bool mayReconnect)
{
    // Reads guarded fields, so it has to be called with the lock held. Repeating the current state
    // counts as no change and is not announced twice.
    auto changes = [&]() {
        return (!generation || *generation == _generation) && next.state != _state.state;
    };
    bool reconnectAllowed = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!changes()) {
            return;
        }
        reconnectAllowed = mayReconnect && _loginRequested && _autoReconnectActive;
    }
    _logger->log(LogLevel::Info, "connection", "Game connection state changed",
                 std::to_string(next.state) + (next.reason.empty() ? "" : ", reason : " + next.reason));
    if (next.state != GameConnectionState::Disconnected) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // The lock was released for logging, so another thread may have changed the state or
            // started a new sign-in in the meantime.
            if (!changes()) {
                return;
            }
            _state = next;
            _connectingNoticed = false;
        }
        connectionStateChanged(next);
        return;
    }
    // A loss: final for its reason, or when the application declines to sign in again.
    bool final = isFinalReason(next.reason);
    // The application is asked only when a reconnection is otherwise possible. Its answer true
    // means reconnect and false makes the loss final; without a callback the reconnection goes
    // ahead.
    if (!final && reconnectAllowed && reconnectionCallback) {
        final = !reconnectionCallback(next.reason);
    }
    bool reconnect = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The lost scene must not be handed out again. With the task gone, the next
        // getAuthenticatorScene call starts a new sign-in if one is still requested; a newer
        // sign-in keeps its task.
        if (!generation || *generation == _generation) {
            _loginTask.reset();
        }
        if (final) {
            _loginRequested = false;
            _autoReconnectActive = false;
        }
    }
    auto client = lockClient();
    if (final && client) {
        // Its sign-out hook runs while the old state stands: listeners see 3, then this 0.
        guarded<void>([&] { return client->disconnect(pplx::cancellation_token::none()); })
            .then([](pplx::task<void> ended) {
                try {
                    ended.get();
                } catch (...) {
                }
            });
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Disconnecting the client can lead back here through logout and the scene's own states.
        // If Disconnected was already stored on that path, announcing it again would be a
        // duplicate.
        if (next.state == _state.state) {
            return;
        }
        // The flags are read again instead of relying on reconnectAllowed, because the callback or
        // a concurrent logout may have cleared them since.
        reconnect = mayReconnect && _loginRequested && _autoReconnectActive && client;
        // Reconnecting is stored in place of the loss, so listeners are told of it and not of
        // Disconnected. shouldRetry also depends on this, since it allows no retry in the
        // Disconnected state.
        _state = reconnect ? GameConnectionState{GameConnectionState::Reconnecting, ""} : next;
        _connectingNoticed = false;
    }
    if (!reconnect) {
        connectionStateChanged(next);
        return;
    }
    _logger->log(LogLevel::Info, "connection", "Game connection state changed", "5");
    connectionStateChanged({GameConnectionState::Reconnecting, ""});
    auto logger = _logger;
    // Finds no task but a standing request, so it opens a new generation. Nobody waits for this
    // call, so its failure is logged here; observing it also keeps pplx from treating it as an
    // unhandled exception.
    getAuthenticatorScene().then([logger](SceneTask signedIn) {
        try {
            signedIn.get();
        } catch (const std::exception& e) {
            logger->log(LogLevel::Error, "connection", "Reconnection failed due to an unrecoverable error", e);
        } catch (...) {
        }
    });
}

// Translates the states of the authenticator scene into those of the game connection. States from
// a scene of an earlier sign-in are dropped.
void UsersApi::onSceneState(uint64_t generation, const ConnectionState& state)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (generation != _generation) {
            return;  // the scene of a superseded sign-in
        }
    }
    switch (state.state) {
    case ConnectionState::Disconnected:
        // Passes the reason on, because applyState uses it to tell a final loss from one that may
        // be restored.
        applyState({GameConnectionState::Disconnected, state.reason}, generation, true);
        // A disconnection without a reason leaves the error text as it is, so an earlier and more
        // telling message is not erased.
        if (!state.reason.empty()) {
            std::lock_guard<std::mutex> lock(_mutex);
            _lastError = state.reason;
        }
        break;
    case ConnectionState::Connecting: {
        // The scene's own notice: published, not stored, and only while the attempt's 1 stands
        // (a notice that comes late, after a sign-out began, would contradict it).
        // Only the first scene of a sign-in tells: the scenes of its retries add nothing.
        bool connecting = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            connecting = _state.state == GameConnectionState::Connecting && !_connectingNoticed;
            _connectingNoticed = _connectingNoticed || connecting;
        }
        if (connecting) {
            connectionStateChanged({GameConnectionState::Connecting, ""});
        }
        break;
    }
    case ConnectionState::Connected: {
        // A connected scene does not yet mean a signed-in user, so no state is announced here.
        // Authenticated follows from loginOutcome.
        std::lock_guard<std::mutex> lock(_mutex);
        _lastError.clear();
        break;
    }
    case ConnectionState::Disconnecting:
        applyState({GameConnectionState::Disconnecting, ""}, generation, true);
        break;
    }
}

// Ends the session: withdraws the request, takes the sign-in out of use, announces Disconnecting
// and leaves the scene. Disconnected is announced later, from the scene's own state or from a
// waiter whose sign-in failed.
pplx::task<void> UsersApi::logout(pplx::cancellation_token token)
{
    int32_t state = GameConnectionState::Disconnected;
    std::shared_ptr<SceneTask> signIn;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Cleared before the scene is left, so that its disconnection is not taken for a loss to
        // be restored.
        _loginRequested = false;
        _autoReconnectActive = false;
        state = _state.state;
        if (state != GameConnectionState::Disconnected && state != GameConnectionState::Disconnecting) {
            // The sign-in ends here: a login asked while its scene is being left starts a new one
            // instead of answering with that scene.
            signIn = std::exchange(_loginTask, nullptr);
        }
    }
    if (state == GameConnectionState::Disconnected || state == GameConnectionState::Disconnecting) {
        if (lockClient()) {
            // Nothing to leave, but while the client exists the task still completes through the
            // dispatcher, like other asynchronous results.
            return pplx::create_task([] {}, pplx::task_options(pplx::scheduler_ptr(_dispatcher)));
        }
        return pplx::task_from_result();
    }
    // No generation is given, because the sign-out concerns whichever sign-in is current, and
    // reconnection is ruled out.
    applyState({GameConnectionState::Disconnecting, ""}, std::nullopt, false);
    if (!signIn) {
        return pplx::task_from_result();
    }
    // A sign-in still in progress is not cancelled but waited for; loginOnScene stops it if it has
    // not yet passed the check of _loginRequested. If it fails, this step is skipped and the next
    // one absorbs the error.
    return signIn->then([token](ScenePtr scene) { return scene ? scene->disconnect(token) : pplx::task_from_result(); })
        .then([](pplx::task<void> ended) {
            try {
                ended.get();
            } catch (const std::exception&) {
                // A sign-out ends normally, whether or not a scene was there to leave.
            }
        });
}

void UsersApi::setOperationHandler(const std::string& operation, OperationHandler handler)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // A second handler for the same operation replaces the first. Handlers are looked up for each
    // incoming request, so they can be set before or after login.
    _operationHandlers[operation] = std::move(handler);
}

pplx::task<void> UsersApi::handleOperation(std::shared_ptr<ProcedureCall> call)
{
    return handleOperation(weak_from_this(), std::move(call));
}

pplx::task<void> UsersApi::onRenewCredentialsRequest(std::shared_ptr<ProcedureCall> call)
{
    return onRenewCredentialsRequest(weak_from_this(), std::move(call));
}

// Answers a request by running the handler registered for its operation. Being independent of a
// live object, it can serve a procedure that outlasts its owner; a missing owner or an unknown
// operation then gives a failed task.
pplx::task<void> UsersApi::handleOperation(std::weak_ptr<UsersApi> weakSelf, std::shared_ptr<ProcedureCall> call)
{
    return guarded<void>([&] {
        // The handler may still read the context after it returns its task.
        auto context = std::make_shared<OperationCtx>();
        context->request = call;
        // The reads follow the order on the wire: origin first, then operation. What remains in
        // the stream is left for the handler, which has the call in context->request.
        context->originId = Serializer::deserialize<std::string>(call->inputStream());
        context->operation = Serializer::deserialize<std::string>(call->inputStream());
        auto self = weakSelf.lock();
        if (!self) {
            throw ObjectDeletedException("UsersApi");
        }
        OperationHandler handler;
        {
            std::lock_guard<std::mutex> lock(self->_mutex);
            auto found = self->_operationHandlers.find(context->operation);
            if (found == self->_operationHandlers.end()) {
                throw std::runtime_error("operation.notfound");
            }
            // Copied so that it can run after the lock is released. A handler may then call
            // setOperationHandler or a getter without blocking itself.
            handler = found->second;
        }
        return handler(*context).then([context]() {});
    });
}

// Collects renewed credentials from the handlers and sends them back on the call. If the owner is
// gone, it completes without sending a value.
pplx::task<void> UsersApi::onRenewCredentialsRequest(std::weak_ptr<UsersApi> weakSelf,
                                                     std::shared_ptr<ProcedureCall> call)
{
    auto self = weakSelf.lock();
    if (!self) {
        return pplx::task_from_result();
    }
    return guarded<void>([&] {
        const std::string type = Serializer::deserialize<std::string>(call->inputStream());
        auto logger = self->_logger;
        logger->log(LogLevel::Trace, "UsersApi", "Received a renewCredentials request for provider " + type, "");
        // Takes the task so that a failed renewal is logged here. No value is sent in that case,
        // and the procedure's task still ends normally.
        return self->renewCredentials(type).then([call, logger](pplx::task<RenewCredentialsParameters> renewed) {
            try {
                const RenewCredentialsParameters parameters = renewed.get();
                call->sendValue(
                    [parameters](obytestream& stream) { writeRenewCredentialsParameters(stream, parameters); }, 2);
            } catch (const std::exception& e) {
                logger->log(LogLevel::Error, "UsersApi", "An exception was thrown by a renewCredentials handler", e);
            }
        });
    });
}

// Lets the handlers fill one shared response in order, each after the task of the previous one.
// With no handlers the response keeps its default values. The object must be owned by a
// shared_ptr, since shared_from_this throws otherwise.
pplx::task<RenewCredentialsParameters> UsersApi::renewCredentials(const std::string& type)
{
    auto context = std::make_shared<CredentialsRenewalContext>(
        CredentialsRenewalContext{type, std::make_shared<RenewCredentialsParameters>(), shared_from_this()});
    const pplx::task_options onDispatcher{pplx::scheduler_ptr(_dispatcher)};
    pplx::task<void> chain = pplx::task_from_result();
    for (const auto& handler : _handlers) {
        chain = chain.then([handler, context]() { return handler->renewCredentials(*context); }, onDispatcher);
    }
    return chain.then([context]() {
        // The response is copied out first; then the context gives up its strong reference to this
        // object, so a context that lives on does not keep the object alive.
        RenewCredentialsParameters response = *context->response;
        context->users.reset();
        return response;
    });
}

// Sends a request to another user over the authenticator scene. It waits for a sign-in in
// progress, and fails with the not-signed-in error if login was not called.
pplx::task<void> UsersApi::sendRequestToUser(const std::string& recipient, const std::string& operation,
                                             const std::string& argument, pplx::cancellation_token token)
{
    return getAuthenticatorScene(token).then([recipient, operation, argument, token](ScenePtr scene) {
        return rpcOf(scene)->callVoid(
            "sendRequest",
            [recipient, operation, argument](obytestream& stream) {
                // The order is part of the protocol. On the receiving side handleOperation reads
                // an origin id, then the operation, and leaves the argument to the handler.
                Serializer::serialize(stream, recipient, operation, argument);
            },
            token);
    });
}

// Asks the server for a token that gives access to the scene of a service. The log entries carry
// the service type and name but not the token.
pplx::task<std::string> UsersApi::getSceneConnectionToken(const std::string& serviceType,
                                                          const std::string& serviceName, pplx::cancellation_token token)
{
    auto logger = _logger;
    const std::string names = serviceType + " and name  " + serviceName;
    return getAuthenticatorScene(token).then([logger, serviceType, serviceName, names, token](ScenePtr scene) {
        auto rpc = rpcOf(scene);
        logger->log(LogLevel::Info, "authentication", "Getting token for " + names, "");
        return rpc
            ->call("Locator.GetSceneConnectionToken",
                   [serviceType, serviceName](obytestream& stream) {
                       Serializer::serialize(stream, serviceType, serviceName);
                   },
                   token)
            .then([logger, names](pplx::task<std::vector<uint8_t>> reply) {
                try {
                    const std::vector<uint8_t> bytes = reply.get();
                    ibytestream stream(bytes.data(), bytes.size());
                    std::string sceneToken = Serializer::deserialize<std::string>(stream);
                    logger->log(LogLevel::Info, "authentication", "Got token for " + names, "");
                    return sceneToken;
                } catch (const std::exception& e) {
                    logger->log(LogLevel::Error, "authentication", "Failed getting token for " + names, e.what());
                    throw;
                }
            });
    });
}

// Two steps: get a token for the service, then connect to the scene it stands for. Waiting for the
// sign-in happens inside the first step.
pplx::task<std::shared_ptr<Scene>> UsersApi::getSceneForService(const std::string& serviceType,
                                                                const std::string& serviceName,
                                                                pplx::cancellation_token token)
{
    std::weak_ptr<UsersApi> weakSelf = shared_from_this();
    return getSceneConnectionToken(serviceType, serviceName, token)
        .then([weakSelf, serviceType, serviceName, token](pplx::task<std::string> located) {
            // Covers a failed token request, a missing owner or client, and a connect call that
            // throws at once. A failure inside the returned connection task is not logged here but
            // goes straight to the caller.
            try {
                const std::string sceneToken = located.get();
                auto self = weakSelf.lock();
                if (!self) {
                    throw std::runtime_error("Client is invalid.");
                }
                self->_logger->log(LogLevel::Info, "authentication",
                                   "Retrieved scene connection token for service type " + serviceType +
                                       " and name  " + serviceName,
                                   "");
                auto client = self->lockClient();
                if (!client) {
                    throw std::runtime_error("Client is invalid.");
                }
                return client->connectToPrivateScene(sceneToken, {}, token);
            } catch (const std::exception& e) {
                if (auto self = weakSelf.lock()) {
                    self->_logger->log(LogLevel::Error, "authentication",
                                       "Failed to get scene connection token for service type " + serviceType +
                                           " and name " + serviceName,
                                       e.what());
                }
                throw;
            }
        });
}

// The authenticator scene itself is not used; waiting for it makes sure that the user is signed in
// before the connection is tried.
pplx::task<std::shared_ptr<Scene>> UsersApi::connectToPrivateSceneByToken(const std::string& sceneToken,
                                                                          const SceneInitializer& initializer,
                                                                          pplx::cancellation_token token)
{
    std::weak_ptr<UsersApi> weakSelf = shared_from_this();
    return getAuthenticatorScene(token).then([weakSelf, sceneToken, initializer, token](ScenePtr) {
        auto self = weakSelf.lock();
        // Object and client are both held weakly during the wait, so either may be gone by now.
        // Both cases end in the same error.
        auto client = self ? self->lockClient() : nullptr;
        if (!client) {
            throw std::runtime_error("Client is invalid.");
        }
        return client->connectToPrivateScene(sceneToken, initializer, token);
    });
}

PluginDescription UsersPlugin::getDescription()
{
    return {"Users", "1.0.0"};
}

void UsersPlugin::registerClientDependencies(ContainerBuilder& builder)
{
    // A singleton, because users of the client must share one sign-in and one state. It is created
    // through make_shared, which weak_from_this and shared_from_this rely on.
    builder
        .registerDependency<UsersApi>([](const DependencyScope& scope) {
            return std::make_shared<UsersApi>(scope.resolve<IClient>(),
                                              scope.resolveAll<IAuthenticationEventHandler>(),
                                              scope.resolve<IActionDispatcher>());
        })
        .lifetime = Lifetime::Singleton;
}

void UsersPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    // Scenes whose host does not announce this metadata get no SceneRpc, so rpcOf is meant for
    // scenes that do.
    if (scene->getHostMetadata("galewind.plugins.rpc").empty()) {
        return;
    }
    builder
        .registerDependency<SceneRpc>(
            [](const DependencyScope& scope) { return sceneRpcOver(scope.resolve<RpcService>()); })
        .lifetime = Lifetime::Singleton;
}

// Signs the user out when the client goes away. When applyState disconnects the client after a
// final loss, the sign-out starts here. If nobody is signed in, logout returns without leaving a
// scene.
void UsersPlugin::clientDisconnecting(std::shared_ptr<IClient> client)
{
    // Not awaited; its outcome is not observed.
    client->dependencyResolver().resolve<UsersApi>()->logout().then([](pplx::task<void> ended) {
        try {
            ended.get();
        } catch (...) {
        }
    });
}

}  // namespace Galewind::Users
