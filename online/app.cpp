#include "online/app.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "online/client.h"
#include "online/connection.h"
#include "online/leaderboards.h"
#include "online/metrics.h"
#include "online/online.h"
#include "online/party.h"
#include "online/party_list.h"
#include "online/session.h"
#include "runtime/ActionDispatcher.h"

namespace {

// Dispatchers of torn-down layers. Tasks still running when their layer went keep theirs as their
// scheduler, and their continuations must still run on the game thread: each update runs what
// they queued, and one goes once nothing else holds it. Never destroyed, as the holders.
std::vector<std::shared_ptr<Galewind::MainThreadActionDispatcher>>& retired_dispatchers()
{
    static auto* retired = new std::vector<std::shared_ptr<Galewind::MainThreadActionDispatcher>>();
    return *retired;
}

void retire_dispatcher(std::shared_ptr<Galewind::MainThreadActionDispatcher> dispatcher)
{
    auto& retired = retired_dispatchers();
    if (dispatcher && std::find(retired.begin(), retired.end(), dispatcher) == retired.end())
        retired.push_back(std::move(dispatcher));
}

// Empties the holders in the tear-down's order, each before its record goes, so that a destructor
// that reaches the layer finds it torn down already. The app's dispatcher is retired first: work
// queued on it may hold the app record itself, which then goes (with its client and the client's
// transport) only once an update has run that work.
void empty_holders(sm_layer_t& layer, bool tell_game)
{
    {
        auto dropped = std::move(layer.app);
        if (dropped) retire_dispatcher(dropped->dispatcher);
    }
    { auto dropped = std::move(layer.party); }
    { auto dropped = std::move(layer.session); }
    { auto dropped = std::move(layer.metrics); }
    { auto dropped = std::move(layer.party_list); }
    if (tell_game) sm_hooks.sm_hook_layer_destroyed();
    for (auto& board : layer.leaderboards) {
        auto dropped = std::move(board);
    }
}

// At static destruction a layer still built is emptied in that order too (the exit handler of
// `tear_down_at_exit` has done so already for one that `sm_app_create` built); its holders
// themselves are never destroyed, so code that reaches them while the records go finds them
// empty rather than destroyed.
union layer_storage_t {
    sm_layer_t layer;
    constexpr layer_storage_t() : layer() {}
    ~layer_storage_t() { empty_holders(layer, false); }
};
constinit layer_storage_t layer_storage;

struct endpoint_sets_t {
    std::vector<std::string> sets[2];
    int index = 0;
};

endpoint_sets_t& endpoint_sets()
{
    static endpoint_sets_t sets = [] {
        endpoint_sets_t made;
        made.sets[0] = {sm_setting(sm_setting_t::endpoint_1), sm_setting(sm_setting_t::endpoint_2),
                        sm_setting(sm_setting_t::endpoint_3)};
        return made;
    }();
    return sets;
}

int32_t saved_fail_reason = 0;

// One update of a dispatcher within the frame's budget; a failure is logged, never passed on.
void run_dispatcher(Galewind::MainThreadActionDispatcher& dispatcher)
{
    try {
        dispatcher.update(std::chrono::milliseconds(10));
    } catch (const std::exception& failure) {
        sm_log_text(failure.what());
    } catch (...) {
        sm_log_text("non-standard exception");
    }
}

void run_retired_dispatchers()
{
    auto& retired = retired_dispatchers();
    // By index: a continuation run here may tear a layer down and retire another dispatcher.
    for (std::size_t i = 0; i < retired.size();) {
        {
            const auto dispatcher = retired[i];
            run_dispatcher(*dispatcher);
        }
        if (retired[i].use_count() == 1) {
            // Its destructor runs any chore still queued, here on the game thread.
            const auto gone = std::move(retired[i]);
            retired.erase(retired.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

// A layer still built when the process exits is torn down by an exit handler, while the task
// library's pool and the client's timer threads still run: the client's destruction cancels work
// whose continuations need both. The torn-down layers' dispatchers then run what is queued on
// them until nothing holds them (within a bound), so that the clients they kept alive, with their
// transports' threads, end here too. Exit handlers and statics go in the reverse order of their
// registration, so the handler is registered once the pool has started and the first client has
// made its timers.
void tear_down_at_exit()
{
    static const bool registered = [] {
        pplx::create_task([] {}).wait();
        return std::atexit([] {
            empty_holders(sm_layer, false);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            while (!retired_dispatchers().empty() && std::chrono::steady_clock::now() < deadline) {
                run_retired_dispatchers();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }) == 0;
    }();
    (void)registered;
}

}  // namespace

constinit sm_layer_t& sm_layer = layer_storage.layer;

void sm_handles_drop(sm_handle_list_t& handles)
{
    // Moved out first: a removal may run code that touches the same list.
    sm_handle_list_t taken;
    taken.swap(handles);
    taken.clear();
}

sm_handle_t sm_event_list_add(const std::shared_ptr<sm_event_list_t>& list, sm_event_entry_t entry)
{
    const uint64_t id = list->next_id++;
    list->items.push_back({id, std::move(entry)});
    std::weak_ptr<sm_event_list_t> weak = list;
    return std::make_shared<Galewind::Subscription_impl>([weak, id]() {
        if (auto held = weak.lock()) {
            auto& items = held->items;
            const auto found = std::find_if(items.begin(), items.end(), [id](const auto& item) { return item.id == id; });
            if (found != items.end()) {
                // Kept alive past the erase: the entry may be the one running.
                sm_event_entry_t removed = std::move(found->entry);
                items.erase(found);
            }
        }
    });
}

void sm_event_list_run(const std::shared_ptr<sm_event_list_t>& list, float seconds, const std::shared_ptr<sm_app_t>& app)
{
    if (!list) return;
    std::vector<uint64_t> ids;
    ids.reserve(list->items.size());
    for (const auto& item : list->items) ids.push_back(item.id);
    for (const uint64_t id : ids) {
        const auto found = std::find_if(list->items.begin(), list->items.end(),
                                        [id](const auto& item) { return item.id == id; });
        if (found == list->items.end()) continue;  // removed by an earlier callback
        // Copies: the callback may remove its own entry.
        auto callback = found->entry.callback;
        std::shared_ptr<void> context = found->entry.context;
        if (!callback) continue;
        try {
            callback(std::move(context), seconds, app);
        } catch (const std::exception& failure) {
            sm_log_text(failure.what());
        } catch (...) {
            sm_log_text("non-standard exception");
        }
    }
}

sm_app_t::sm_app_t() : events(std::make_shared<sm_event_list_t>()), profiles_req(std::make_shared<sm_profiles_req_t>())
{
    profiles_req->reset();
}

sm_app_t::~sm_app_t()
{
    // The requests end their subscriptions before the client and its services go.
    connect_req.reset();
    signout_req.reset();
    client.reset();
    // Tasks queued on the dispatcher, and those still running, hold it as their scheduler: the
    // updates run them on the game thread until they have let go.
    retire_dispatcher(std::move(dispatcher));
}

int sm_endpoint_set_index() { return endpoint_sets().index; }

const std::vector<std::string>& sm_endpoint_set(int index) { return endpoint_sets().sets[index == 0 ? 0 : 1]; }

int32_t sm_saved_fail_reason() { return saved_fail_reason; }

void sm_app_init(const char* lobby_id, const char* endpoints)
{
    if (endpoints && *endpoints) {
        endpoint_sets_t& sets = endpoint_sets();
        sets.index = 1;
        sets.sets[1].clear();
        for (const char* text = endpoints; *text; text += std::char_traits<char>::length(text) + 1)
            sets.sets[1].emplace_back(text);
    }
    sm_app_create(lobby_id);
}

void sm_app_create(const char* lobby_id)
{
    if (sm_layer.app) return;
    auto app = std::make_shared<sm_app_t>();
    sm_layer.app = app;

    auto party = std::make_shared<sm_party_t>();
    sm_party_reset(*party, true);
    sm_layer.party = party;

    auto session = std::make_shared<sm_session_t>();
    sm_session_reset(*session, true);
    sm_layer.session = session;

    auto metrics = std::make_shared<sm_metric_t>();
    for (sm_metric_entry_t& entry : metrics->entries) entry.request.reset();
    sm_layer.metrics = metrics;

    auto party_list = std::make_shared<sm_party_list_t>();
    party_list->request.reset();
    sm_layer.party_list = party_list;

    for (int board = 0; board < 3; ++board) {
        auto leaderboard = std::make_shared<sm_leaderboard_req_t>();
        leaderboard->board = board;
        leaderboard->reset();
        sm_layer.leaderboards[board] = leaderboard;
    }

    const endpoint_sets_t& sets = endpoint_sets();
    sm_client_create(app, sets.sets[sets.index == 0 ? 0 : 1], sm_setting(sm_setting_t::account),
                     sm_setting(sm_setting_t::application), sm_client_options(lobby_id));

    app->connect_req.value.fail_reason = saved_fail_reason;

    sm_party_start(party, app);
    sm_session_start(session);
    sm_metric_start(metrics, app);
    tear_down_at_exit();
}

void sm_app_destroy()
{
    saved_fail_reason = sm_layer.app ? sm_layer.app->connect_req.value.fail_reason : 0;
    empty_holders(sm_layer, true);
}

std::shared_ptr<pplx::scheduler_interface> sm_app_scheduler(const std::shared_ptr<sm_app_t>& app)
{
    if (app && app->dispatcher) return app->dispatcher;
    return pplx::get_ambient_scheduler();
}

pplx::task<void> sm_refused(int code, const std::shared_ptr<sm_app_t>& app)
{
    return pplx::task_from_exception<void>(sm_refusal(code), pplx::task_options(sm_app_scheduler(app)));
}

pplx::task<int32_t> sm_app_signout_if_flagged()
{
    const std::shared_ptr<sm_app_t> app = sm_layer.app;
    const auto scheduler = sm_app_scheduler(app);
    pplx::task<bool> outcome;
    if (app && app->deferred_signout) {
        app->deferred_signout = false;
        outcome = sm_app_signout_worker(app).then(
                [](pplx::task<void> finished) {
                    sm_task_check_result(finished, -1);
                    return false;
                },
                pplx::task_options(scheduler));
    } else {
        outcome = pplx::task_from_result(true, pplx::task_options(scheduler));
    }
    return outcome.then(
            [](pplx::task<bool> finished) -> int32_t {
                bool kept = false;
                try {
                    kept = finished.get();
                } catch (...) {
                }
                if (kept) return 0;
                sm_app_destroy();
                sm_app_create(nullptr);
                return 1;
            },
            pplx::task_options(scheduler));
}

void sm_app_tick(const std::shared_ptr<sm_app_t>& app, float seconds)
{
    // `app` is the caller's own reference: a tear-down inside the dispatcher's update empties the
    // holders, but this record, its dispatcher and its event list live until the tick ends.
    if (app->dispatcher) {
        sm_event_list_run(app->events, seconds, app);
        run_dispatcher(*app->dispatcher);
    }
    sm_platform_t& platform = sm_platform_get();
    if (platform.frame_hook) platform.frame_hook(app, seconds);
}

void sm_app_update(float seconds)
{
    run_retired_dispatchers();
    const std::shared_ptr<sm_app_t> app = sm_layer.app;
    if (!app) return;
    // Unflagged, the sign-out's chain would end with 0 and change nothing: it is built only for a
    // flagged one, not three tasks every frame.
    if (app->deferred_signout) {
        sm_app_signout_if_flagged().then([](pplx::task<int32_t> finished) { sm_task_check_result(finished, -1); },
                                         pplx::task_options(sm_app_scheduler(app)));
    }
    if (sm_layer.metrics) {
        const bool connected = app->connect_req.value.state == 4;
        const bool in_party = sm_layer.party && sm_layer.party->party_req.active() &&
                              sm_layer.party->party_req.value.state == 4;
        sm_metric_set_enables(*sm_layer.metrics, connected, in_party);
    }
    sm_app_tick(app, seconds);
}
