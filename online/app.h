// The layer's singletons and their holders, the application record with its backend client, the
// layer's creation and tear-down, the event list and the per-frame update.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "online/online.h"
#include "online/profiles.h"
#include "online/requests.h"

namespace Galewind {
class IClient;
class MainThreadActionDispatcher;
class Subscription_impl;
namespace Users {
class UsersApi;
}
namespace GameSessions {
class GameSession;
}
namespace Party {
class PartyApi;
}
namespace Profiles {
class ProfilesApi;
}
namespace Leaderboards {
class Leaderboard;
}
namespace GameFinder {
class GameFinderApi;
}
}  // namespace Galewind

struct sm_app_t;
struct sm_party_t;
struct sm_session_t;
struct sm_metric_t;
struct sm_party_list_t;
struct sm_leaderboard_req_t;

// A removal handle of the event list: letting its last holder go removes the entry.
using sm_handle_t = std::shared_ptr<Galewind::Subscription_impl>;
using sm_handle_list_t = std::vector<sm_handle_t>;
// Runs (lets go) and drops every handle.
void sm_handles_drop(sm_handle_list_t& handles);

struct sm_event_entry_t {
    std::shared_ptr<void> context;
    std::function<void(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>& app)> callback;
};

struct sm_event_list_t {
    struct item {
        uint64_t id;
        sm_event_entry_t entry;
    };
    std::vector<item> items;
    uint64_t next_id = 0;
};

// Appends the entry; the handle holds the list weakly.
sm_handle_t sm_event_list_add(const std::shared_ptr<sm_event_list_t>& list, sm_event_entry_t entry);
// Calls the entries in order; one removed meanwhile is not called, the ones after it are.
void sm_event_list_run(const std::shared_ptr<sm_event_list_t>& list, float seconds, const std::shared_ptr<sm_app_t>& app);

struct sm_app_t {
    std::weak_ptr<Galewind::Users::UsersApi> users;
    std::weak_ptr<Galewind::GameSessions::GameSession> game_session;
    std::weak_ptr<Galewind::Party::PartyApi> party_api;
    std::weak_ptr<Galewind::Profiles::ProfilesApi> profiles_api;
    std::weak_ptr<Galewind::Leaderboards::Leaderboard> leaderboard;
    std::weak_ptr<Galewind::GameFinder::GameFinderApi> game_finder;
    std::shared_ptr<sm_event_list_t> events;
    std::shared_ptr<Galewind::IClient> client;
    std::shared_ptr<Galewind::MainThreadActionDispatcher> dispatcher;
    std::shared_ptr<sm_profiles_req_t> profiles_req;
    std::string local_user_id;
    sm_async_req_value_t<connect_value_t> connect_req;
    sm_async_req_t signout_req;
    bool deferred_signout = false;
    bool pending_join = false;

    sm_app_t();
    ~sm_app_t();
    sm_app_t(const sm_app_t&) = delete;
    sm_app_t& operator=(const sm_app_t&) = delete;
};

// The holders: empty while the layer is not initialised.
struct sm_layer_t {
    std::shared_ptr<sm_app_t> app;
    std::shared_ptr<sm_party_t> party;
    std::shared_ptr<sm_session_t> session;
    std::shared_ptr<sm_metric_t> metrics;
    std::shared_ptr<sm_party_list_t> party_list;
    std::shared_ptr<sm_leaderboard_req_t> leaderboards[3];
};
// At process exit a layer still built is emptied holder by holder, as `sm_app_destroy` does (the
// game is not told); the holders themselves are never destroyed.
extern sm_layer_t& sm_layer;

// Endpoint sets: 0 the built-in three, 1 the texts given to sm_app_init; the index selects one.
int sm_endpoint_set_index();
const std::vector<std::string>& sm_endpoint_set(int index);
// The saved failure reason that outlives a tear-down.
int32_t sm_saved_fail_reason();

void sm_app_create(const char* lobby_id);
void sm_app_destroy();
// The deferred sign-out: 0 when none was flagged, 1 after the layer was rebuilt.
pplx::task<int32_t> sm_app_signout_if_flagged();
void sm_app_tick(const std::shared_ptr<sm_app_t>& app, float seconds);

// Tasks the layer makes itself run their continuations on the dispatcher of sm_app_t.
std::shared_ptr<pplx::scheduler_interface> sm_app_scheduler(const std::shared_ptr<sm_app_t>& app);
// A task failed with the code's text (logged first), bound to that dispatcher.
pplx::task<void> sm_refused(int code, const std::shared_ptr<sm_app_t>& app);
