// Request objects: what begin and reset keep of each value, the cancel handlers, the checks of
// finished tasks, refusals and the transition log.
#include "online/requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <pplx/pplxtasks.h>

#include "online_kit.h"

namespace {

using onlinekit::LogCapture;

// One row for each value type. run makes a request, gives its value the two inputs, calls reset or
// begin and writes back what is left. The four numbers are what must be left, first after begin,
// then after reset. A type with no second field writes 0 there, so its row expects 0.
struct ValueCase {
    const char* name;
    std::function<void(bool use_reset, int32_t state, int32_t second, int32_t& state_after, int32_t& second_after)> run;
    int32_t begin_state, begin_second, reset_state, reset_second;
};

// Fits only value types with both a state and a fail_code. The others need a lambda of their own
// in the table, because their fields differ.
template <class T>
void run_pair(bool use_reset, int32_t state, int32_t second, int32_t& state_after, int32_t& second_after)
{
    sm_async_req_value_t<T> request;
    request.value.state = state;
    request.value.fail_code = second;
    use_reset ? request.reset() : request.begin();
    // The request has a state of its own beside the one in its value: begin leaves it at 1 and
    // reset at 0, whatever the value held.
    EXPECT_EQ(request.state, use_reset ? 0 : 1);
    state_after = request.value.state;
    second_after = request.value.fail_code;
}

TEST(OnlineRequests, BeginAndResetClearWhatEachValueTypeExpects)
{
    // state, then the second field where there is one (fail_reason, fail_code); the input is 7, 3.
    const std::vector<ValueCase> cases = {
            {"connect keeps fail_reason",
             [](bool use_reset, int32_t state, int32_t second, int32_t& s, int32_t& f) {
                 sm_async_req_value_t<connect_value_t> request;
                 // Filled in member order, state first. From 7, 3 both calls leave 0, 3: the state
                 // goes and the reason stays readable.
                 request.value = {state, second};
                 use_reset ? request.reset() : request.begin();
                 s = request.value.state;
                 f = request.value.fail_reason;
             },
             0, 3, 0, 3},
            {"party clears both", run_pair<party_value_t>, 0, 0, 0, 0},
            {"match clears both", run_pair<match_value_t>, 0, 0, 0, 0},
            {"session reset clears state",
             [](bool use_reset, int32_t state, int32_t, int32_t& s, int32_t& f) {
                 sm_async_req_value_t<session_reset_value_t> request;
                 request.value.state = state;
                 use_reset ? request.reset() : request.begin();
                 s = request.value.state;
                 f = 0;
             },
             0, 0, 0, 0},
            {"users count clears the count",
             [](bool use_reset, int32_t state, int32_t, int32_t& s, int32_t& f) {
                 sm_async_req_value_t<users_count_value_t> request;
                 request.value.count = static_cast<uint32_t>(state);
                 use_reset ? request.reset() : request.begin();
                 s = static_cast<int32_t>(request.value.count);
                 f = 0;
             },
             0, 0, 0, 0},
    };
    for (const ValueCase& c : cases) {
        // No row expects -1, so a run that forgets to write an output fails its check.
        int32_t state = -1, second = -1;
        c.run(false, 7, 3, state, second);
        EXPECT_EQ(state, c.begin_state) << c.name << " (begin)";
        EXPECT_EQ(second, c.begin_second) << c.name << " (begin)";
        // run builds a new request on each call, so nothing that begin did above can help reset
        // pass.
        c.run(true, 7, 3, state, second);
        EXPECT_EQ(state, c.reset_state) << c.name << " (reset)";
        EXPECT_EQ(second, c.reset_second) << c.name << " (reset)";
    }
}

// A score state of 2 is the one value that both calls leave alone; 1 and 3 fall back to 0. Code
// that starts a second report on the same request still finds the 2.
TEST(OnlineRequests, ScoreStateTwoOutlivesBeginAndReset)
{
    const struct {
        int32_t before;
        int32_t after;
    } cases[] = {{2, 2}, {1, 0}, {3, 0}, {0, 0}};
    for (const auto& c : cases) {
        for (const bool use_reset : {false, true}) {
            sm_async_req_value_t<score_value_t> request;
            request.value.state = c.before;
            use_reset ? request.reset() : request.begin();
            EXPECT_EQ(request.value.state, c.after) << c.before << (use_reset ? " reset" : " begin");
        }
    }
}

TEST(OnlineRequests, SessionValuesRenewTheirCancellationSource)
{
    for (const bool use_reset : {false, true}) {
        sm_async_req_value_t<session_value_t> request;
        request.value.state = 6;
        request.begin();
        auto first = request.value.cancel_source;
        ASSERT_TRUE(first);
        // Taken before the second call, since this token shows that the old source was really
        // cancelled and not just replaced. Work still holding the old token is told to stop, while
        // the new source starts uncancelled.
        const pplx::cancellation_token token = first->get_token();
        use_reset ? request.reset() : request.begin();
        EXPECT_TRUE(token.is_canceled());
        ASSERT_TRUE(request.value.cancel_source);
        EXPECT_NE(request.value.cancel_source, first);
        EXPECT_FALSE(request.value.cancel_source->get_token().is_canceled());
        EXPECT_EQ(request.value.state, 0);
    }
}

// After begin the count is 0 while the vector still holds two strings, so a reader must go by
// count and not by the vector's size. Only reset empties both.
TEST(OnlineRequests, EntriesBeginKeepsEntriesAndResetDropsThem)
{
    sm_async_req_entries_t<std::string> request;
    request.entries = {"a", "b"};
    request.count = 2;
    request.begin();
    EXPECT_EQ(request.count, 0u);
    EXPECT_EQ(request.entries.size(), 2u);
    // Set back to 2 so that the zero below is the work of reset and not left over from begin.
    request.count = 2;
    request.reset();
    EXPECT_EQ(request.count, 0u);
    EXPECT_TRUE(request.entries.empty());
}

TEST(OnlineRequests, CancelHandlersRunOnceInOrderAcrossTwoResets)
{
    // Declared before the requests because their handlers write to it by reference, and a request
    // may still run handlers while it is being destroyed.
    std::vector<int> calls;
    sm_async_req_t request;
    request.begin();
    // i is captured by value, so each handler records its own number and the order they ran in can
    // be read from calls.
    for (int i = 0; i < 3; ++i) request.cancel_handlers.push_back([&calls, i] { calls.push_back(i); });
    request.reset();
    request.reset();
    EXPECT_EQ(calls, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(request.cancel_handlers.empty());
    EXPECT_EQ(request.state, 0);

    // clear keeps them; destroying the request runs them.
    {
        sm_async_req_t kept;
        kept.begin();
        kept.cancel_handlers.push_back([&calls] { calls.push_back(9); });
        kept.clear();
        EXPECT_EQ(kept.cancel_handlers.size(), 1u);
    }
    EXPECT_EQ(calls.back(), 9);
}

// The code picks what a failed check logs: -1 logs nothing, -2 the task's own text, and a code
// such as 7 its code text. A task failing with "boom" thus gives no line, then "boom", then
// "sm_07". The check answers false in all three.
TEST(OnlineRequests, CancelledFailedAndEmptyTasksFailEveryCheck)
{
    LogCapture log;
    pplx::cancellation_token_source source;
    source.cancel();
    // The source is cancelled before this is ever called, so the task's body does not run and the
    // task ends as cancelled.
    const auto cancelled = [&] {
        return pplx::create_task([] {}, source.get_token());
    };
    struct Case {
        const char* name;
        std::function<bool(int code)> check;
        // What -2 must log: the exception's text, nothing but an empty text for a cancelled task,
        // or the message pplx itself gives for a task that was never assigned.
        const char* own_text;
    };
    const std::vector<Case> cases = {
            {"void failed", [](int code) {
                 return sm_task_check(pplx::task_from_exception<void>(std::runtime_error("boom")), code);
             }, "boom"},
            {"void cancelled", [&](int code) {
                 auto task = cancelled();
                 task.wait();
                 return sm_task_check(task, code);
             }, ""},
            {"void empty", [](int code) { return sm_task_check(pplx::task<void>(), code); },
             "get() cannot be called on a default constructed task."},
            {"bool failed", [](int code) {
                 return sm_task_check_value(pplx::task_from_exception<bool>(std::runtime_error("no")), code);
             }, "no"},
            {"bool cancelled", [&](int code) {
                 // A continuation that takes no task is skipped when the task before it was
                 // cancelled, so the true is never produced and this task is cancelled too.
                 auto task = cancelled().then([] { return true; });
                 // The wait is only there to let the task finish. Whatever it throws is dropped,
                 // because the check below has to find the failure by itself.
                 try {
                     task.wait();
                 } catch (...) {
                 }
                 return sm_task_check_value(task, code);
             }, ""},
            {"bool empty", [](int code) { return sm_task_check_value(pplx::task<bool>(), code); },
             "get() cannot be called on a default constructed task."},
            {"text failed", [](int code) {
                 return sm_task_check_result(pplx::task_from_exception<std::string>(std::runtime_error("t")), code);
             }, "t"},
            {"text empty", [](int code) { return sm_task_check_result(pplx::task<std::string>(), code); },
             "get() cannot be called on a default constructed task."},
    };
    for (const Case& c : cases) {
        LogCapture::clear();
        EXPECT_FALSE(c.check(-1)) << c.name;
        EXPECT_TRUE(LogCapture::lines().empty()) << c.name;
        EXPECT_FALSE(c.check(-2)) << c.name;
        // Exactly one line is expected even for a cancelled task, where that line is empty.
        EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{c.own_text}) << c.name;
        LogCapture::clear();
        EXPECT_FALSE(c.check(7)) << c.name;
        EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_07"}) << c.name;
    }
    LogCapture::clear();
    EXPECT_TRUE(sm_task_check(pplx::task_from_result(), 7));
    // The value false still passes: the check asks whether the task finished with a value, not
    // what the value is.
    EXPECT_TRUE(sm_task_check_value(pplx::task_from_result(false), 7));
    EXPECT_TRUE(LogCapture::lines().empty());
}

// The text holds printf conversions and must come out unchanged. If it were used as the format, %s
// and %n would take arguments nobody passed.
TEST(OnlineRequests, FailureTextsAreLoggedAsData)
{
    LogCapture log;
    EXPECT_FALSE(sm_task_check(pplx::task_from_exception<void>(std::runtime_error("%s%n%x")), -2));
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"%s%n%x"});
}

TEST(OnlineRequests, ARefusalLogsOneLineAndFailsWithItsText)
{
    LogCapture log;
    const std::exception_ptr failure = sm_refusal(5);
    // Read before the rethrow, so the line comes from making the refusal and not from throwing it.
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_05"});
    try {
        std::rethrow_exception(failure);
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "sm_05");
    }
}

TEST(OnlineRequests, OnlyAChangeIsLogged)
{
    LogCapture log;
    int32_t state = 1;
    sm_set_field(state, 2, 19);
    // The field already holds 2, so this call adds no line. The one line comes from the first call
    // and gives the code, the old value and the new one.
    sm_set_field(state, 2, 19);
    EXPECT_EQ(state, 2);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_19 (1, 2)"});
}

// Codes are padded to two digits, so 5 becomes sm_05, and longer ones such as 133 are not cut.
TEST(OnlineRequests, CodeTexts)
{
    EXPECT_STREQ(sm_log_code(5), "sm_05");
    EXPECT_STREQ(sm_log_code(133), "sm_133");
    EXPECT_STREQ(sm_log_code(40), "sm_40");
}

}  // namespace
