/*
 * Moves polled requests between idle and active, runs their cancel handlers, and turns result
 * codes into log lines and task failures. begin marks a request active and prepares its result,
 * clear only marks it idle so that the result can still be read, and reset also runs the handlers
 * and clears the result through the overload for its value type. A step that refuses gets its
 * exception from sm_refusal, which logs the code. sm_task_check_result goes the other way and
 * turns a finished task into a bool and, if wanted, a log line.
 */
#include "online/requests.h"

#include <map>
#include <stdexcept>

#include <pplx/pplxtasks.h>

#include "online/leaderboards.h"
#include "online/online.h"
#include "online/profiles.h"
#include "plugins/party/PartyRecords.h"
#include "plugins/gamesessions/GameSessionRecords.h"
#include "plugins/spectate/SpectateFrames.h"
#include "scenes/Route.h"

void sm_req_cancel_all(sm_cancel_list_t& list)
{
    // One at a time from the front: a handler may add or run handlers of the same list.
    while (!list.empty()) {
        // The handler leaves the list before it is called, so a nested run of the same list cannot
        // call it twice. An empty handler is skipped, as calling one would throw.
        sm_cancel_handler_t handler = std::move(list.front());
        list.pop_front();
        if (handler) handler();
    }
}

// Derived parts, and with them the result, are already destroyed when these handlers run, so a
// handler must not reach for the result here.
sm_async_req_t::~sm_async_req_t() { sm_req_cancel_all(cancel_handlers); }

void sm_async_req_t::begin()
{
    state = 1;
    begin_result();
}

void sm_async_req_t::clear() { state = 0; }

void sm_async_req_t::reset()
{
    // The state goes idle first, so a handler that asks active() sees the request as ended. The
    // result is cleared last, so handlers still find the old one.
    state = 0;
    sm_req_cancel_all(cancel_handlers);
    reset_result();
}

namespace {

// Tokens handed out earlier belong to the old source and stay cancelled; work started later must
// take its token from the new one. A null source, as before the first begin, is simply created.
void renew(std::shared_ptr<pplx::cancellation_token_source>& source)
{
    if (source) source->cancel();
    source = std::make_shared<pplx::cancellation_token_source>();
}

}  // namespace

// Only the state is cleared: fail_reason outlives both begin and reset, unlike the fail codes of
// the party and match values.
void sm_value_begin(connect_value_t& value) { value.state = 0; }
void sm_value_reset(connect_value_t& value) { value.state = 0; }
void sm_value_begin(party_value_t& value) { value = {}; }
void sm_value_reset(party_value_t& value) { value = {}; }
void sm_value_begin(match_value_t& value) { value = {}; }
void sm_value_reset(match_value_t& value) { value = {}; }
void sm_value_begin(session_value_t& value)
{
    value.state = 0;
    renew(value.cancel_source);
}
// Reset does the same as begin, so it leaves a fresh source that is not cancelled.
void sm_value_reset(session_value_t& value) { sm_value_begin(value); }
void sm_value_begin(sm_spectate_value_t& value)
{
    value.state = 0;
    renew(value.cancel_source);
}
void sm_value_reset(sm_spectate_value_t& value) { sm_value_begin(value); }
void sm_value_begin(session_reset_value_t& value) { value.state = 0; }
void sm_value_reset(session_reset_value_t& value) { value.state = 0; }
void sm_value_begin(users_count_value_t& value) { value.count = 0; }
void sm_value_reset(users_count_value_t& value) { value.count = 0; }
void sm_value_begin(score_value_t& value)
{
    if (value.state != 2) value.state = 0;
}
void sm_value_reset(score_value_t& value) { sm_value_begin(value); }

void sm_log(int code) { sm_hooks.sm_log_hook("%s", sm_log_code(code)); }

void sm_log_text(const std::string& text) { sm_hooks.sm_log_hook("%s", text.c_str()); }

// The line is logged before the write because it shows the old value and then the new: a field
// going from 2 to 3 logs "(2, 3)". An equal value logs nothing.
void sm_set_field(int32_t& field, int32_t value, int code)
{
    if (field == value) return;
    sm_hooks.sm_log_hook("%s (%d, %d)", sm_log_code(code), field, value);
    field = value;
}

std::exception_ptr sm_code_failure(int code) { return std::make_exception_ptr(std::runtime_error(sm_log_code(code))); }

std::exception_ptr sm_refusal(int code)
{
    sm_log(code);
    return sm_code_failure(code);
}

// Rethrowing is the way to reach the text inside an exception_ptr. A null pointer gives an empty
// text.
std::string sm_failure_text(const std::exception_ptr& failure)
{
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "non-standard exception";
    }
}

// The body is visible only in this file, so a new result type needs its own instantiation line
// below, or its callers will not link. get() blocks on a task that is still running, so callers on
// the game thread should pass finished ones.
template <class T>
bool sm_task_check_result(const pplx::task<T>& task, int code)
{
    try {
        // An empty task raises the task library's "get() cannot be called on a default
        // constructed task."; a cancelled one its cancellation.
        task.get();
        return true;
    } catch (...) {
        if (code == -2) {
            sm_log_text(sm_failure_text(std::current_exception()));
        } else if (code >= 0) {
            sm_log(code);
        }
        return false;
    }
}

// The result types the layer checks.
template bool sm_task_check_result<void>(const pplx::task<void>&, int);
template bool sm_task_check_result<bool>(const pplx::task<bool>&, int);
template bool sm_task_check_result<int32_t>(const pplx::task<int32_t>&, int);
template bool sm_task_check_result<uint32_t>(const pplx::task<uint32_t>&, int);
template bool sm_task_check_result<std::string>(const pplx::task<std::string>&, int);
template bool sm_task_check_result<sm_profile_map_t>(const pplx::task<sm_profile_map_t>&, int);
template bool sm_task_check_result<std::map<std::string, int32_t>>(const pplx::task<std::map<std::string, int32_t>>&,
                                                                   int);
template bool sm_task_check_result<sm_leaderboard_result_t>(const pplx::task<sm_leaderboard_result_t>&, int);
template bool sm_task_check_result<std::vector<sm_leaderboard_result_t>>(
        const pplx::task<std::vector<sm_leaderboard_result_t>>&, int);
template bool sm_task_check_result<Galewind::Party::SearchResult>(const pplx::task<Galewind::Party::SearchResult>&,
                                                                  int);

template bool sm_task_check_result<uint64_t>(const pplx::task<uint64_t>&, int);
template bool sm_task_check_result<std::shared_ptr<Galewind::ScenePacket>>(
        const pplx::task<std::shared_ptr<Galewind::ScenePacket>>&, int);
template bool sm_task_check_result<std::vector<Galewind::Spectate::FrameList>>(
        const pplx::task<std::vector<Galewind::Spectate::FrameList>>&, int);
template bool sm_task_check_result<Galewind::GameSessions::GameSessionConnectionParameters>(
        const pplx::task<Galewind::GameSessions::GameSessionConnectionParameters>&, int);

bool sm_task_check(const pplx::task<void>& task, int code) { return sm_task_check_result(task, code); }

// The answer says only that the task ended normally: a task whose result is false still gives
// true.
bool sm_task_check_value(const pplx::task<bool>& task, int code) { return sm_task_check_result(task, code); }
