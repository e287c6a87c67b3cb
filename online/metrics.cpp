/*
 * Keeps five player counts fresh by polling services from the app's event list. sm_metric_start
 * registers the tick, which adds up elapsed time and offers each kind to sm_metric_poll. That gate
 * checks the enable flag, the interval, the connection and any running request before it hands
 * over to a worker. Each worker starts a call with a ten-second timeout token, and its
 * continuation writes the count into the shared entry. sm_metric_set_enables must turn a kind on
 * before anything is fetched, since starting leaves them all off.
 */
#include "online/metrics.h"

#include <chrono>

#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "plugins/gamefinder/GameFinderApi.h"
#include "plugins/users/UsersApi.h"
#include "runtime/TimerThread.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace {

// Measured on the metrics clock, which is the sum of the tick times since the last start, not wall
// time.
constexpr float poll_interval = 20.0f;
const char* const users_count_procedure = "UserSession.GetAuthenticatedUsersCountPublic";

}  // namespace

sm_metric_t::~sm_metric_t() { sm_handles_drop(tick_handles); }

void sm_metric_start(const std::shared_ptr<sm_metric_t>& metrics, const std::shared_ptr<sm_app_t>& app)
{
    // Dropping the old handles first keeps a second start from leaving two ticks registered, which
    // would run the clock twice as fast.
    sm_handles_drop(metrics->tick_handles);
    metrics->clock = 0.0f;
    for (sm_metric_entry_t& entry : metrics->entries) {
        entry.enabled = false;
        entry.last_poll = 0.0f;
        entry.request.reset();
    }
    metrics->tick_handles.push_back(sm_event_list_add(app->events, {metrics, sm_metric_tick}));
}

void sm_metric_tick(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>& app)
{
    // The context must be the sm_metric_t that sm_metric_start registered, because the static cast
    // does not check the type.
    const auto metrics = std::static_pointer_cast<sm_metric_t>(context);
    if (!metrics) return;
    metrics->clock += seconds;
    for (int kind = 0; kind < 5; ++kind) sm_metric_poll(metrics, metrics->clock, kind, app);
}

void sm_metric_poll(const std::shared_ptr<sm_metric_t>& metrics, float clock, int kind,
                    const std::shared_ptr<sm_app_t>& app)
{
    sm_metric_entry_t& entry = metrics->entries[kind];
    if (!entry.enabled) return;
    // A last poll of 0 means not yet polled, so a newly enabled kind goes at once. After a poll at
    // clock 5.0, the next is due at 25.0.
    if (entry.last_poll != 0.0f && clock < entry.last_poll + poll_interval) return;
    // The time is stored before the checks below, so a poll refused for lack of a connection or
    // because one is running also waits the full interval. Otherwise it would log on each tick.
    entry.last_poll = clock;
    if (!app || !app->connect_req.active()) {
        sm_log(4);
        return;
    }
    if (entry.request.active()) {
        sm_log(5);
        return;
    }
    if (kind == 0) {
        sm_metric_users_worker(metrics, app);
    } else {
        sm_metric_finder_worker(metrics, kind, app);
    }
}

void sm_metric_users_worker(const std::shared_ptr<sm_metric_t>& metrics, const std::shared_ptr<sm_app_t>& app)
{
    // A missing service returns before begin(), so the request is not left active with no
    // continuation to finish it.
    const auto users = app->users.lock();
    if (!users) {
        sm_log(29);
        return;
    }
    sm_async_req_value_t<users_count_value_t>& request = metrics->entries[0].request;
    const uint32_t previous = request.value.count;
    request.begin();
    request.value.count = previous;  // the last known count stays visible while the refresh runs
    // One token serves both steps, so fetching the scene and the remote call share the ten
    // seconds.
    const pplx::cancellation_token token = Galewind::createTimeoutToken(std::chrono::seconds(10));
    const auto scheduler = sm_app_scheduler(app);
    std::weak_ptr<sm_metric_t> weak = metrics;
    pplx::task<uint32_t> count;
    try {
        // The lambda returns a task, which then() unwraps, so count finishes with the remote call
        // and not when the scene arrives. A failure in either step reaches the same continuation.
        count = users->getAuthenticatorScene(token).then(
                [token](std::shared_ptr<Galewind::Scene> scene) {
                    auto rpc = scene->dependencyResolver().resolve<Galewind::RpcService>();
                    return rpc->rpc<uint32_t>(users_count_procedure, token);
                },
                pplx::task_options(scheduler));
    } catch (...) {
        count = pplx::task_from_exception<uint32_t>(std::current_exception(), pplx::task_options(scheduler));
    }
    count.then(
            [weak](pplx::task<uint32_t> finished) {
                const bool ok = sm_task_check_result(finished, 82);
                // The continuation holds the metrics weakly, so a slow call does not keep them
                // alive, and an answer that arrives after they are gone is logged and dropped.
                const auto held = weak.lock();
                if (!held) {
                    sm_log(61);
                    return;
                }
                sm_async_req_value_t<users_count_value_t>& request = held->entries[0].request;
                if (!request.active()) {
                    sm_log(4);
                    return;
                }
                request.clear();
                // get() would rethrow on a failed task, so it is called on success alone. A
                // failure sets the count to 0: the previous number survives the refresh, not a
                // failed one.
                request.value.count = ok ? finished.get() : 0;
            },
            pplx::task_options(scheduler));
}

void sm_metric_finder_worker(const std::shared_ptr<sm_metric_t>& metrics, int kind, const std::shared_ptr<sm_app_t>& app)
{
    const auto finder = app->game_finder.lock();
    if (!finder) {
        sm_log(30);
        return;
    }
    static const sm_setting_t names[] = {sm_setting_t::finder_name_1, sm_setting_t::finder_name_2,
                                         sm_setting_t::finder_name_3, sm_setting_t::finder_name_4};
    // Kind 0 has no finder name. The others are shifted by one for the table, so kind 1 reads
    // names[0] and kind 4 reads names[3].
    if (kind < 1 || kind > 4) return;
    sm_async_req_value_t<users_count_value_t>& request = metrics->entries[kind].request;
    const uint32_t previous = request.value.count;
    request.begin();
    // Carries the old count over begin(), as the users worker does.
    request.value.count = previous;
    const pplx::cancellation_token token = Galewind::createTimeoutToken(std::chrono::seconds(10));
    const auto scheduler = sm_app_scheduler(app);
    std::weak_ptr<sm_metric_t> weak = metrics;
    pplx::task<std::map<std::string, int32_t>> answer;
    try {
        answer = finder->getMetrics(sm_setting(names[kind - 1]), token);
    } catch (...) {
        answer = pplx::task_from_exception<std::map<std::string, int32_t>>(std::current_exception(),
                                                                            pplx::task_options(scheduler));
    }
    answer.then(
            [weak, kind](pplx::task<std::map<std::string, int32_t>> finished) {
                const bool ok = sm_task_check_result(finished, 82);
                const auto held = weak.lock();
                if (!held) {
                    sm_log(61);
                    return;
                }
                sm_async_req_value_t<users_count_value_t>& entry = held->entries[kind].request;
                if (!entry.active()) {
                    sm_log(4);
                    return;
                }
                entry.clear();
                // Set before the exits below, so a failed call or an answer without the configured
                // key both leave 0.
                entry.value.count = 0;
                if (!ok) return;
                const std::map<std::string, int32_t> values = finished.get();
                const auto found = values.find(sm_setting(sm_setting_t::finder_count_key));
                if (found != values.end()) entry.value.count = static_cast<uint32_t>(found->second);
            },
            pplx::task_options(scheduler));
}

// Turning a kind off does not stop a request already running: its continuation tests whether the
// request is active, not the flag, and still stores the count.
void sm_metric_set_enables(sm_metric_t& metrics, bool connected, bool in_party)
{
    for (int kind = 0; kind < 5; ++kind) {
        sm_metric_entry_t& entry = metrics.entries[kind];
        entry.enabled = kind < 3 && connected && !in_party;
        // Clearing the time makes the kind poll on the next tick after it is enabled again,
        // instead of waiting out the rest of the old interval.
        if (!entry.enabled) entry.last_poll = 0.0f;
    }
}
