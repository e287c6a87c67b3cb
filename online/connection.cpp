/*
 * Runs sign-in and sign-out as chains of tasks whose continuations are scheduled on the layer's
 * dispatcher, and mirrors the backend's connection state into connect_req. A sign-in opens that
 * request and subscribes to state events; it stays open while the player is signed in, and a
 * failed sign-in or a finished sign-out closes it. While signout_req is active, the sign-out owns
 * the state and a late sign-in result is ignored. The sign-in and sign-out workers' continuations
 * hold the application record weakly and check it again at each step, since the layer may be torn
 * down in between. A lost connection only raises deferred_signout, which sm_app_update acts on
 * later.
 */
#include "online/connection.h"

#include <pplx/pplxtasks.h>

#include "client/IClient.h"
#include "foundation/Event.h"
#include "online/app.h"
#include "online/online.h"
#include "online/profiles.h"
#include "plugins/users/UsersApi.h"
#include "runtime/ActionDispatcher.h"

namespace {

pplx::task<void> failed(int code, const std::shared_ptr<pplx::scheduler_interface>& scheduler)
{
    return pplx::task_from_exception<void>(sm_refusal(code), pplx::task_options(scheduler));
}

// Used once sm_task_check_result has already handled the failure under the same code: 10 for the
// sign-in, 3 for the disconnect.
pplx::task<void> failed_silently(int code, const std::shared_ptr<pplx::scheduler_interface>& scheduler)
{
    return pplx::task_from_exception<void>(sm_code_failure(code), pplx::task_options(scheduler));
}

// Must be given a finished task, as get() would otherwise wait. A task that succeeded gives an
// empty text.
std::string failure_of(const pplx::task<void>& task)
{
    try {
        task.get();
        return {};
    } catch (...) {
        return sm_failure_text(std::current_exception());
    }
}

// The subscription to the users service's connection-state event, as a cancel handler. The event
// may be raised on any thread: each state is posted to the layer's dispatcher, and one that
// arrives there after the handler ran is dropped.
sm_cancel_handler_t subscribe_connection_state(const std::shared_ptr<sm_app_t>& app, Galewind::Users::UsersApi& users)
{
    // Shared by the event's callback, the posted actions and the cancel handler. The callback only
    // copies the pointer; the flag is read inside the posted action, when the dispatcher runs it.
    auto alive = std::make_shared<bool>(true);
    // Weak because the record stores the cancel handler, which holds the subscription: a strong
    // reference in the callback could keep the record alive through itself.
    std::weak_ptr<sm_app_t> weak_app = app;
    std::weak_ptr<Galewind::MainThreadActionDispatcher> weak_dispatcher = app->dispatcher;
    Galewind::Subscription subscription = users.connectionStateChanged.subscribe(
            [weak_app, weak_dispatcher, alive](Galewind::Users::GameConnectionState state) {
                const auto dispatcher = weak_dispatcher.lock();
                if (!dispatcher) return;
                dispatcher->post([weak_app, alive, value = state.state]() {
                    if (*alive) sm_app_on_connection_state(weak_app, value);
                });
            });
    return [subscription, alive]() mutable {
        *alive = false;
        subscription.reset();
    };
}

// Second half of sm_app_login_worker. Success leaves the request and its subscription open,
// because later states still have to arrive, and does not set state 4 itself: that comes from the
// backend's event. Failure records state and reason, then closes both.
pplx::task<void> login_done(const std::weak_ptr<sm_app_t>& weak_app, const pplx::task<void>& finished,
                            const std::shared_ptr<pplx::scheduler_interface>& scheduler)
{
    // Done before the early returns, so the task's outcome is examined even when the record has
    // gone.
    const bool ok = sm_task_check_result(finished, 10);
    const auto app = weak_app.lock();
    if (!app) return failed(40, scheduler);
    const auto users = app->users.lock();
    if (!users) return failed(29, scheduler);
    // A sign-out that runs owns the connection's state: the sign-in it ended changes nothing.
    if (!app->connect_req.active() || app->signout_req.active()) return failed(4, scheduler);
    if (ok) {
        sm_log(9);
        // Must come before the refresh, which asks for the profile of local_user_id.
        app->local_user_id = users->userId();
        sm_app_refresh_profile(app);
        return pplx::task_from_result(pplx::task_options(scheduler));
    }
    const std::string text = failure_of(finished);
    const std::string& refusal = sm_setting(sm_setting_t::login_refused);
    sm_set_field(app->connect_req.value.state, 9, 19);
    // Only the beginning of the failure text is compared: a text that starts with the
    // login_refused setting gives 1 whatever follows it, another gives 2. sm_app_destroy saves
    // this reason and sm_app_create puts it back, so it survives a rebuilt layer.
    sm_set_field(app->connect_req.value.fail_reason, text.compare(0, refusal.size(), refusal) == 0 ? 1 : 2, 20);
    app->connect_req.clear();
    // Ends the state subscription, so a late backend state cannot replace 9.
    sm_req_cancel_all(app->connect_req.cancel_handlers);
    return failed_silently(10, scheduler);
}

}  // namespace

// The request stays active after a successful sign-in, so a second call is refused with 5 until a
// sign-out has cleared it. The returned task ends only after login_done has run.
pplx::task<void> sm_app_login_worker(const std::shared_ptr<sm_app_t>& app)
{
    const auto scheduler = sm_app_scheduler(app);
    const auto users = app->users.lock();
    if (!users) return failed(29, scheduler);
    if (app->connect_req.active()) return failed(5, scheduler);
    sm_log(38);
    app->connect_req.begin();
    // Handlers left from an earlier sign-in go first; otherwise two subscriptions could report the
    // same state.
    sm_req_cancel_all(app->connect_req.cancel_handlers);
    // Subscribed before login() is called, so that states raised while it runs are not missed.
    app->connect_req.cancel_handlers.push_back(subscribe_connection_state(app, *users));
    // Written directly to give the sm_set_field call below a known starting value, whatever the
    // last sign-in left.
    app->connect_req.value.state = 1;
    sm_set_field(app->connect_req.value.state, 2, 19);
    if (app->connect_req.value.fail_reason != 0) sm_set_field(app->connect_req.value.fail_reason, 0, 20);
    app->pending_join = false;
    std::weak_ptr<sm_app_t> weak_app = app;
    pplx::task<void> login;
    try {
        // A throw from the call itself becomes a failed task, so login_done handles it like a
        // sign-in that fails later.
        login = users->login();
    } catch (...) {
        login = pplx::task_from_exception<void>(std::current_exception(), pplx::task_options(scheduler));
    }
    // The scheduler is captured strongly, since login_done needs it to build its result even when
    // the record has gone.
    return login.then([weak_app, scheduler](pplx::task<void> finished) { return login_done(weak_app, finished, scheduler); },
                      pplx::task_options(scheduler));
}

void sm_app_on_connection_state(const std::weak_ptr<sm_app_t>& weak_app, int32_t state)
{
    const auto app = weak_app.lock();
    if (!app) {
        sm_log(40);
        return;
    }
    if (!app->connect_req.active()) {
        sm_log(4);
        return;
    }
    int32_t& current = app->connect_req.value.state;
    // Compared before the field changes. For example, backend state 3 arriving while the field is
    // 4 raises the flag and then stores 6; a later sm_app_update signs out and rebuilds the layer.
    // A repeated 2 raises nothing.
    if (current == 4 && state != 2) app->deferred_signout = true;
    // The backend's signed-in state can arrive before the sign-in's own completion. The users
    // service knows the user by then: whatever the game asks once it reads state 4 (a board
    // around the player, the local profile) names that user rather than nobody.
    if (state == 2)
        if (const auto users = app->users.lock()) app->local_user_id = users->userId();
    // Indexed by the backend's state: 0 becomes 1, 2 becomes 4, 5 becomes 8. The values 2, 5 and 9
    // are missing because the sign-in and sign-out code sets them itself. A state outside 0 to 5
    // leaves the field as it is.
    static const int32_t mapped[] = {1, 3, 4, 6, 7, 8};
    if (state >= 0 && state <= 5) sm_set_field(current, mapped[state], 19);
}

// Logs out, then disconnects, then closes both requests. It does not tear the layer down:
// sm_app_signout and sm_app_signout_if_flagged do that in their own continuations.
pplx::task<void> sm_app_signout_worker(const std::shared_ptr<sm_app_t>& app)
{
    const auto scheduler = sm_app_scheduler(app);
    if (!app->connect_req.active()) return failed(4, scheduler);
    if (app->signout_req.active()) return failed(5, scheduler);
    const auto users = app->users.lock();
    if (!users) return failed(29, scheduler);
    sm_log(39);
    // The subscription ends before the state becomes 5, so states raised by the logout cannot
    // overwrite it.
    sm_req_cancel_all(app->connect_req.cancel_handlers);
    app->signout_req.begin();
    sm_set_field(app->connect_req.value.state, 5, 19);
    std::weak_ptr<sm_app_t> weak_app = app;
    pplx::task<void> logout;
    try {
        logout = users->logout();
    } catch (...) {
        logout = pplx::task_from_exception<void>(std::current_exception(), pplx::task_options(scheduler));
    }
    return logout
            .then(
                    [weak_app, scheduler](pplx::task<void> finished) -> pplx::task<void> {
                        // A failed logout is noted but does not end the chain: the disconnect is
                        // still attempted.
                        sm_task_check_result(finished, 11);
                        const auto app = weak_app.lock();
                        if (!app) return failed(40, scheduler);
                        if (!app->connect_req.active() || !app->signout_req.active()) return failed(4, scheduler);
                        if (!app->client) return failed(1, scheduler);
                        try {
                            // Returning the task makes the next step wait until the disconnect has
                            // finished.
                            return app->client->disconnect(pplx::cancellation_token::none());
                        } catch (...) {
                            return pplx::task_from_exception<void>(std::current_exception(),
                                                                   pplx::task_options(scheduler));
                        }
                    },
                    pplx::task_options(scheduler))
            .then(
                    [weak_app, scheduler](pplx::task<void> finished) -> pplx::task<void> {
                        // Taking the task rather than its value makes this step run after a
                        // failure too, including a refusal from the step above.
                        const bool ok = sm_task_check_result(finished, 3);
                        const auto app = weak_app.lock();
                        if (!app) return failed(40, scheduler);
                        if (!app->connect_req.active() || !app->signout_req.active()) return failed(4, scheduler);
                        // State and requests are reset whether or not the disconnect worked; its
                        // outcome only decides how the returned task ends, so a new sign-in is not
                        // blocked by a failed sign-out.
                        sm_set_field(app->connect_req.value.state, 1, 19);
                        app->connect_req.clear();
                        app->signout_req.clear();
                        if (ok) return pplx::task_from_result(pplx::task_options(scheduler));
                        return failed_silently(3, scheduler);
                    },
                    pplx::task_options(scheduler));
}

// Tears the layer down whatever the sign-out returns, even when it is refused because nobody is
// signed in. Unlike sm_app_signout_if_flagged, it does not build a new one.
void sm_app_signout()
{
    const std::shared_ptr<sm_app_t> app = sm_layer.app;
    if (!app) return;
    const auto scheduler = sm_app_scheduler(app);
    sm_app_signout_worker(app)
            .then(
                    [scheduler](pplx::task<void> finished) -> pplx::task<void> {
                        sm_task_check_result(finished, -1);
                        if (!sm_layer.app) return failed(40, scheduler);
                        return pplx::task_from_result(pplx::task_options(scheduler));
                    },
                    pplx::task_options(scheduler))
            .then(
                    [](pplx::task<void> finished) {
                        sm_task_check_result(finished, -1);
                        sm_app_destroy();
                    },
                    pplx::task_options(scheduler));
}

// Not awaited by login_done, so the sign-in completes without the profile, and a failed profile
// request does not fail it.
void sm_app_refresh_profile(const std::shared_ptr<sm_app_t>& app)
{
    if (!app) {
        sm_log(40);
        return;
    }
    sm_profiles_worker(app->profiles_req, {app->local_user_id}, app)
            .then([](pplx::task<void> finished) { sm_task_check_result(finished, -1); },
                  pplx::task_options(sm_app_scheduler(app)));
}

// Returns 0 in each refused case and when the call throws a standard exception, so callers have to
// treat 0 as no time available. The clock is asked only in state 4.
int64_t sm_app_server_clock(const std::shared_ptr<sm_app_t>& app)
{
    if (!app) {
        sm_log(40);
        return 0;
    }
    if (!app->client) {
        sm_log(1);
        return 0;
    }
    if (!app->connect_req.active() || app->connect_req.value.state != 4) {
        sm_log(4);
        return 0;
    }
    try {
        return app->client->clock();
    } catch (const std::exception& failure) {
        sm_log_text(failure.what());
        return 0;
    }
}
