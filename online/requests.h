// Polled request objects: the state the game reads while an operation of the layer runs, the
// cancel handlers that end its running operations, the checks of finished tasks and the log of
// result codes and field transitions. Game thread only; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace pplx {
template <class T>
class task;
class cancellation_token_source;
class scheduler_interface;
}  // namespace pplx

using sm_cancel_handler_t = std::function<void()>;
using sm_cancel_list_t = std::list<sm_cancel_handler_t>;

// Calls and drops every handler in order (handlers that a call adds run too); state and result stay.
void sm_req_cancel_all(sm_cancel_list_t& list);

struct sm_async_req_t {
    int32_t state = 0;  // 0 idle, 1 active
    sm_cancel_list_t cancel_handlers;

    sm_async_req_t() = default;
    sm_async_req_t(const sm_async_req_t&) = delete;
    sm_async_req_t& operator=(const sm_async_req_t&) = delete;
    // Ends the running operations and subscriptions, as reset does.
    virtual ~sm_async_req_t();
    virtual void begin();
    // Idle; result and cancel handlers stay.
    virtual void clear();
    // Idle, cancel handlers run in order and dropped, then the result cleared.
    virtual void reset();

    bool active() const { return state == 1; }

protected:
    virtual void begin_result() {}
    virtual void reset_result() {}
};

// The values of the request objects. Each begin and reset clears what its owner expects.
struct connect_value_t {
    int32_t state = 0;  // 0..9, see the connection
    int32_t fail_reason = 0;
};
struct party_value_t {
    int32_t state = 0;
    int32_t fail_code = 0;
};
struct match_value_t {
    int32_t state = 0;
    int32_t fail_code = 0;
};
struct session_value_t {
    int32_t state = 0;
    // Its token is the token of the running connection; begin and reset cancel it and make a new one.
    std::shared_ptr<pplx::cancellation_token_source> cancel_source;
};
struct sm_spectate_value_t {
    int32_t state = 0;
    std::shared_ptr<pplx::cancellation_token_source> cancel_source;
};
struct session_reset_value_t {
    int32_t state = 0;
};
struct users_count_value_t {
    uint32_t count = 0;
};
struct score_value_t {
    int32_t state = 0;  // a state of 2 outlives begin and reset
};

void sm_value_begin(connect_value_t& value);
void sm_value_reset(connect_value_t& value);
void sm_value_begin(party_value_t& value);
void sm_value_reset(party_value_t& value);
void sm_value_begin(match_value_t& value);
void sm_value_reset(match_value_t& value);
void sm_value_begin(session_value_t& value);
void sm_value_reset(session_value_t& value);
void sm_value_begin(sm_spectate_value_t& value);
void sm_value_reset(sm_spectate_value_t& value);
void sm_value_begin(session_reset_value_t& value);
void sm_value_reset(session_reset_value_t& value);
void sm_value_begin(users_count_value_t& value);
void sm_value_reset(users_count_value_t& value);
void sm_value_begin(score_value_t& value);
void sm_value_reset(score_value_t& value);

template <class T>
struct sm_async_req_value_t : sm_async_req_t {
    T value{};

protected:
    void begin_result() override { sm_value_begin(value); }
    void reset_result() override { sm_value_reset(value); }
};

// begin sets count to 0 and keeps the entries; reset sets count to 0 and destroys them.
template <class E>
struct sm_async_req_entries_t : sm_async_req_t {
    uint64_t count = 0;
    std::vector<E> entries;

protected:
    void begin_result() override { count = 0; }
    void reset_result() override
    {
        count = 0;
        entries.clear();
        entries.shrink_to_fit();
    }
};

// The layer's result codes: "sm_%02d" of the number, logged through the log hook.
void sm_log(int code);
// A failure's own text, always as the argument of "%s".
void sm_log_text(const std::string& text);
// Changes the field when the value differs and logs "%s (%d, %d)" with the field's code.
void sm_set_field(int32_t& field, int32_t value, int code);

// The runtime error that a refused or failed step carries: its text is the code's text.
std::exception_ptr sm_code_failure(int code);
// Logs the code and answers its failure (for a task to fail with).
std::exception_ptr sm_refusal(int code);

// The text of a failure; a cancelled task reads as the task library's cancellation text.
std::string sm_failure_text(const std::exception_ptr& failure);

// Checks of finished tasks: true when the task ended normally. A failure, a cancellation or an
// empty task is false and logged by the code: -1 nothing, -2 the failure's own text, 0 or more the
// code's text. The result (where there is one) is fetched and dropped.
template <class T>
bool sm_task_check_result(const pplx::task<T>& task, int code);
bool sm_task_check(const pplx::task<void>& task, int code);
bool sm_task_check_value(const pplx::task<bool>& task, int code);
