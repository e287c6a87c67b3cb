// A real client with the Users and GameVersion plugins against the local test backend, signing in
// with type "test" as a given user. Its dispatcher is pumped on a thread of its own, as the game's
// main thread pumps it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "capturing_logger.h"
#include "client/Client.h"
#include "client/Configuration.h"
#include "plugins/gameversion/GameVersion.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"

namespace backendkit {

// The test backend's arguments on free ports, then `extra`.
inline std::vector<std::string> backendArgs(std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"--raknet-port", "0", "--http-port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// "" when the task succeeded within the time, "cancelled", "still running" or its failure's text.
template <class T>
std::string failureOf(pplx::task<T> task, int ms = 15000)
{
    if (!runtimetest::waitUntil([&] { return task.is_done(); }, std::chrono::milliseconds(ms))) {
        return "still running";
    }
    try {
        task.get();
        return "";
    } catch (const pplx::task_canceled&) {
        return "cancelled";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

// Signs in with type "test" as `user` (no type at all when `user` is empty).
class LiveAuthHandler : public Galewind::Users::IAuthenticationEventHandler {
public:
    explicit LiveAuthHandler(std::string user) : _user(std::move(user)) {}
    pplx::task<void> retrieveCredentials(Galewind::Users::CredentialsContext& context) override
    {
        if (!_user.empty()) {
            context.authParameters->type = "test";
            context.authParameters->parameters["user"] = _user;
        }
        return pplx::task_from_result();
    }

private:
    std::string _user;
};

// Registers a LiveAuthHandler in the client's scope.
class LiveAuthPlugin : public Galewind::IPlugin {
public:
    explicit LiveAuthPlugin(std::string user) : _user(std::move(user)) {}
    Galewind::PluginDescription getDescription() override { return {"LiveAuth", "1"}; }
    void registerClientDependencies(Galewind::ContainerBuilder& builder) override
    {
        const std::string user = _user;
        builder.registerDependency<Galewind::Users::IAuthenticationEventHandler>(
            [user](const Galewind::DependencyScope&) { return std::make_shared<LiveAuthHandler>(user); });
    }

private:
    std::string _user;
};

struct LiveClientOptions {
    std::string user = "alice";     // empty: a handler that sets no type
    bool authPlugin = true;         // false: no credential source at all
    std::string clientVersion = "1.0.0.0";
    bool gameVersionPlugin = true;  // false: with no auth plugin, no authentication handler at all
    // Further plugins (each made once, owned by the configuration), after Users and GameVersion.
    std::vector<std::function<Galewind::IPlugin*()>> plugins = {};
    // Further set-up of the configuration (plugins, settings) before the client is made.
    std::function<void(Galewind::Configuration&)> configure = {};
    // The pause between two pumps of the dispatcher (the game pumps it once a frame); 0: no pump of
    // its own, the test pumps `dispatcher`.
    std::chrono::milliseconds pumpPeriod{1};
};

class LiveClient {
public:
    LiveClient(const std::string& httpEndpoint, LiveClientOptions options = {})
    {
        auto configuration = Galewind::Configuration::create(httpEndpoint, "acc", "app", "5.0.2");
        configuration->logger = logger;
        configuration->actionDispatcher = dispatcher;
        configuration->additionalParameters["gameVersion.clientVersion"] = options.clientVersion;
        configuration->addPlugin(new Galewind::Users::UsersPlugin());
        if (options.gameVersionPlugin) {
            configuration->addPlugin(new Galewind::GameVersion::GameVersionPlugin());
        }
        for (const auto& make : options.plugins) {
            configuration->addPlugin(make());
        }
        if (options.authPlugin) {
            configuration->addPlugin(new LiveAuthPlugin(options.user));
        }
        if (options.configure) {
            options.configure(*configuration);
        }
        client = Galewind::IClient::create(configuration);
        users = client->dependencyResolver().resolve<Galewind::Users::UsersApi>();
        if (options.pumpPeriod.count() > 0) {
            pump = std::thread([this, period = options.pumpPeriod] {
                while (!stopping) {
                    dispatcher->update(std::chrono::milliseconds(5));
                    std::this_thread::sleep_for(period);
                }
            });
        }
        subscription = users->connectionStateChanged.subscribe([this](Galewind::Users::GameConnectionState state) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(state.state);
        });
    }
    ~LiveClient()
    {
        subscription.reset();
        users.reset();
        client.reset();
        stopping = true;
        if (pump.joinable()) {
            pump.join();
        }
        // Chores still queued (a scene's state change, whose task holds the scene and so the
        // dispatcher) run now and let go of what they hold; later ones run where they are made.
        dispatcher->stop();
    }
    std::vector<int> seenStates()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }

    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<Galewind::MainThreadActionDispatcher> dispatcher =
        std::make_shared<Galewind::MainThreadActionDispatcher>();
    std::shared_ptr<Galewind::IClient> client;
    std::shared_ptr<Galewind::Users::UsersApi> users;
    std::mutex mutex;
    std::vector<int> states;
    Galewind::Subscription subscription;
    std::atomic<bool> stopping{false};
    std::thread pump;
};

}  // namespace backendkit
