// A client with the Users and Steam plugins over the storefront stand-in, on a shared folder of the
// test's own. The test pumps the client's main-thread dispatcher itself, one update at a time, as
// the game's frame does.
#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "capturing_logger.h"
#include "client/Configuration.h"
#include "client/IClient.h"
#include "plugins/gamefinder/GameFinderPlugin.h"
#include "plugins/party/PartyPlugin.h"
#include "plugins/steam/SteamImpl.h"
#include "plugins/steam/SteamPlugin.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"
#include "storefront/storefront.h"
#include "support/test_support.h"

namespace backendkit {

struct SteamSetup {
    uint32_t account = 1001;
    std::string friends;  // MF2_STOREFRONT_FRIENDS
    std::string faults;   // MF2_STOREFRONT_FAULTS
    bool fail = false;    // MF2_STOREFRONT_FAIL
    std::map<std::string, std::string> parameters;
};

class SteamClient {
public:
    explicit SteamClient(SteamSetup setup = {}, std::string shared = {})
        : _shared(shared.empty() ? _dir.file("shared") : shared)
    {
        // The stand-in is one per process: each client starts it afresh as its user.
        sf_shutdown();
        setenv("MF2_STOREFRONT_SHARED", _shared.c_str(), 1);
        setenv("MF2_STOREFRONT_USER", std::to_string(setup.account).c_str(), 1);
        setenv("MF2_STOREFRONT_FRIENDS", setup.friends.c_str(), 1);
        setenv("MF2_STOREFRONT_FAULTS", setup.faults.c_str(), 1);
        if (setup.fail) {
            setenv("MF2_STOREFRONT_FAIL", "1", 1);
        }
        auto initialize = setup.parameters.find("steam.steamApi.initialize");
        if (initialize != setup.parameters.end() && initialize->second == "false") {
            sf_init();  // the game starts the storefront itself
        }
        auto configuration = Galewind::Configuration::create("http://127.0.0.1:1", "acc", "app", "5.0.2");
        configuration->logger = logger;
        configuration->actionDispatcher = dispatcher;
        for (const auto& [key, value] : setup.parameters) {
            configuration->additionalParameters[key] = value;
        }
        configuration->addPlugin(new Galewind::Users::UsersPlugin());
        configuration->addPlugin(new Galewind::GameFinder::GameFinderPlugin());
        configuration->addPlugin(new Galewind::Party::PartyPlugin());
        configuration->addPlugin(new Galewind::Steam::SteamPlugin());
        client = Galewind::IClient::create(configuration);
        users = client->dependencyResolver().resolve<Galewind::Users::UsersApi>();
        steam = client->dependencyResolver().resolve<Galewind::Steam::SteamImpl>();
        unsetenv("MF2_STOREFRONT_FAIL");
    }
    ~SteamClient()
    {
        steam.reset();
        users.reset();
        client.reset();
        // Chores still queued (a task whose scheduler is the dispatcher holds it) run now and let
        // go of what they hold.
        dispatcher->stop();
        sf_shutdown();
        unsetenv("MF2_STOREFRONT_FRIENDS");
        unsetenv("MF2_STOREFRONT_FAULTS");
        unsetenv("MF2_STOREFRONT_USER");
    }
    SteamClient(const SteamClient&) = delete;
    SteamClient& operator=(const SteamClient&) = delete;

    // One frame's dispatcher update.
    void update() { dispatcher->update(std::chrono::milliseconds(50)); }
    // Pumps until the task ends (at most `limit`); its outcome: "" for success, "<cancelled>", or the failure's text.
    template <class T>
    std::string settle(pplx::task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(15))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!task.is_done()) {
            if (std::chrono::steady_clock::now() > end) {
                return "<pending>";
            }
            update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        try {
            task.get();
            return "";
        } catch (const pplx::task_canceled&) {
            return "<cancelled>";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    const std::string& shared() const { return _shared; }

    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<Galewind::MainThreadActionDispatcher> dispatcher =
        std::make_shared<Galewind::MainThreadActionDispatcher>();
    std::shared_ptr<Galewind::IClient> client;
    std::shared_ptr<Galewind::Users::UsersApi> users;
    std::shared_ptr<Galewind::Steam::SteamImpl> steam;

private:
    mf2test::TempDir _dir;
    std::string _shared;
};

}  // namespace backendkit
