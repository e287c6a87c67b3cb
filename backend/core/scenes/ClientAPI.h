// The base of the service APIs whose server side is a scene of its own: it connects the service's
// scene on first use (through the sign-in's scene access), resolves the scene's service object,
// shares that one pending connection among every caller, and drops it when the scene goes or the
// connection fails, so that the next call connects again.
//
// One mutex guards the cached tasks, the state subscription and the connection's generation. It is
// never held while the scene access starts, nor while the initializer, the cleanup or a task's
// continuation runs: those run on the caller's thread, the task library's threads and the thread
// that publishes the scene's state. Each connection has a generation, so a late callback of a scene
// that was already dropped neither runs its cleanup again nor drops a newer connection.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Observable.h"
#include "scenes/Scene.h"

namespace Galewind {

namespace Users {
// The sign-in service of the users plugin, which provides the scenes (a layer above this one: only
// named here, used where the plugins instantiate the template).
class UsersApi;
}  // namespace Users

template <class TManager, class TService, class TUsers = Users::UsersApi>
class ClientAPI : public std::enable_shared_from_this<TManager> {
public:
    using Initializer = std::function<void(std::shared_ptr<TManager>, std::shared_ptr<TService>, std::shared_ptr<Scene>)>;
    // The scene is empty when the connection failed before there was one.
    using Cleanup = std::function<void(std::shared_ptr<TManager>, std::shared_ptr<Scene>)>;

    virtual ~ClientAPI() = default;
    ClientAPI(const ClientAPI&) = delete;
    ClientAPI& operator=(const ClientAPI&) = delete;

protected:
    ClientAPI(std::weak_ptr<TUsers> usersApi, std::string serviceType, std::string serviceName)
        : usersApi(std::move(usersApi)), serviceType(std::move(serviceType)), serviceName(std::move(serviceName))
    {
    }

    // The service of the scene, shared with every call made before its scene goes. While a service
    // task is cached, the callbacks and token of later calls are not used.
    pplx::task<std::shared_ptr<TService>> getService(Initializer initializer, Cleanup cleanup,
                                                     pplx::cancellation_token token)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (serviceTask) {
                return *serviceTask;
            }
        }
        std::shared_ptr<TUsers> users = usersApi.lock();
        if (!users) {
            return pplx::task_from_exception<std::shared_ptr<TService>>(ObjectDeletedException("UsersApi"));
        }
        // Throws bad_weak_ptr when the API object is not owned by a shared pointer.
        const std::weak_ptr<TManager> weakSelf = this->shared_from_this();

        pplx::task_completion_event<SceneTask> located;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (serviceTask) {
                // Another caller started the connection meanwhile.
                return *serviceTask;
            }
            const uint64_t generation = ++_generation;
            _dropped = false;
            SceneTask scene = pplx::create_task(located)
                                  .then([](SceneTask connecting) { return connecting; })
                                  .then([weakSelf, cleanup, generation](std::shared_ptr<Scene> connected) {
                                      return watchState(weakSelf, cleanup, generation, std::move(connected));
                                  })
                                  .then([weakSelf, cleanup, generation](SceneTask finished) {
                                      return onFinished(weakSelf, cleanup, generation, std::move(finished));
                                  });
            sceneTask = std::make_shared<SceneTask>(scene);
            serviceTask = std::make_shared<ServiceTask>(
                scene.then([weakSelf, initializer](std::shared_ptr<Scene> connected) {
                    return initializeService(weakSelf, initializer, std::move(connected));
                }));
        }
        // The scene access runs outside the lock: it takes the sign-in's own lock and may start tasks.
        try {
            located.set(users->getSceneForService(serviceType, serviceName, token));
        } catch (...) {
            located.set(pplx::task_from_exception<std::shared_ptr<Scene>>(std::current_exception()));
        }
        std::lock_guard<std::mutex> lock(_mutex);
        if (!serviceTask) {
            // Dropped already by a callback on another thread.
            return pplx::task_from_exception<std::shared_ptr<TService>>(std::runtime_error("service not found"));
        }
        return *serviceTask;
    }

    const std::weak_ptr<TUsers> usersApi;
    const std::string serviceType;
    const std::string serviceName;

private:
    using SceneTask = pplx::task<std::shared_ptr<Scene>>;
    using ServiceTask = pplx::task<std::shared_ptr<TService>>;

    static std::shared_ptr<TManager> lockManager(const std::weak_ptr<TManager>& weakSelf)
    {
        std::shared_ptr<TManager> self = weakSelf.lock();
        if (!self) {
            throw ObjectDeletedException("TManager");
        }
        return self;
    }

    static bool isLeaving(int32_t state)
    {
        return state == ConnectionState::Disconnected || state == ConnectionState::Disconnecting;
    }

    // Follows the connected scene's state; a scene already leaving is dropped at once, though the
    // call still completes with it.
    static std::shared_ptr<Scene> watchState(const std::weak_ptr<TManager>& weakSelf, const Cleanup& cleanup,
                                             uint64_t generation, std::shared_ptr<Scene> scene)
    {
        std::shared_ptr<TManager> self = lockManager(weakSelf);
        const std::weak_ptr<Scene> weakScene = scene;
        rx::subscription subscription = scene->getConnectionStateChangedObservable().subscribe(
            [weakSelf, weakScene, cleanup, generation](ConnectionState state) {
                std::shared_ptr<TManager> alive = lockManager(weakSelf);
                if (isLeaving(state.state)) {
                    alive->drop(generation, weakScene.lock(), cleanup);
                }
            });
        bool current = false;
        {
            std::lock_guard<std::mutex> lock(self->_mutex);
            current = generation == self->_generation && !self->_dropped;
            if (current) {
                // The subscription it replaces is let go without being ended.
                self->stateSubscription = subscription;
            }
        }
        if (!current) {
            subscription.unsubscribe();
        } else if (isLeaving(scene->getCurrentConnectionState().state)) {
            self->drop(generation, scene, cleanup);
        }
        return scene;
    }

    static std::shared_ptr<Scene> onFinished(const std::weak_ptr<TManager>& weakSelf, const Cleanup& cleanup,
                                             uint64_t generation, SceneTask finished)
    {
        try {
            return finished.get();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            std::shared_ptr<TManager> self = lockManager(weakSelf);
            self->drop(generation, nullptr, cleanup);
            std::rethrow_exception(failure);
        }
    }

    static std::shared_ptr<TService> initializeService(const std::weak_ptr<TManager>& weakSelf,
                                                       const Initializer& initializer, std::shared_ptr<Scene> scene)
    {
        std::shared_ptr<TService> service = scene->dependencyResolver().template resolve<TService>();
        std::shared_ptr<TManager> self = lockManager(weakSelf);
        initializer(self, service, scene);
        return service;
    }

    // Ends the connection of `generation` once: the cleanup, then the caches and the subscription.
    void drop(uint64_t generation, std::shared_ptr<Scene> scene, const Cleanup& cleanup)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (generation != _generation || _dropped) {
                return;
            }
            _dropped = true;
        }
        cleanup(this->shared_from_this(), std::move(scene));
        rx::subscription ended;
        std::shared_ptr<SceneTask> releasedScene;
        std::shared_ptr<ServiceTask> releasedService;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            if (generation == _generation) {
                ended = std::move(stateSubscription);
                stateSubscription = rx::subscription();
                releasedScene = std::move(sceneTask);
                releasedService = std::move(serviceTask);
            }
        }
        // Outside the lock: the last holder of the scene may let it go here.
        ended.unsubscribe();
    }

    std::mutex _mutex;
    std::shared_ptr<SceneTask> sceneTask;
    std::shared_ptr<ServiceTask> serviceTask;
    rx::subscription stateSubscription;
    uint64_t _generation = 0;
    bool _dropped = false;
};

}  // namespace Galewind
