/*
 * Fetches leaderboard rows from the service and hands them to the caller as plain records.
 * sm_leaderboard_query picks one of the layer's requests, and sm_leaderboard_worker marks it begun
 * and starts one query for board 0 or a pair around the local player for the other boards. The
 * answers are merged where needed, then sm_leaderboard_convert copies a window of them into the
 * request's entries. sm_leaderboard_get_rows reads those entries and refuses while the request is
 * active, so a reader does not meet a half-filled list. Failures travel as failed tasks carrying a
 * code, and continuations are scheduled on the app's scheduler.
 */
#include "online/leaderboards.h"

#include <algorithm>
#include <cstring>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/client.h"
#include "online/online.h"
#include "plugins/leaderboards/Leaderboards.h"

// Joins the answers when both begin with the same user, who is the shared local row. Otherwise one
// answer is returned unchanged: below, or above when below is empty.
sm_leaderboard_result_t sm_leaderboard_merge(const sm_leaderboard_result_t& below, const sm_leaderboard_result_t& above)
{
    if (!below.rows.empty() && !above.rows.empty() && below.rows.front().user_id == above.rows.front().user_id) {
        // Copying below keeps its total. The cursors are cleared because each answer's cursors
        // belong to one direction, not to the joined list.
        sm_leaderboard_result_t merged = below;
        merged.next.clear();
        merged.previous.clear();
        const int32_t local_position = below.rows.front().position;
        std::vector<sm_leaderboard_row_t> rows;
        rows.reserve(above.rows.size() - 1 + below.rows.size());
        // The rows above arrive nearest first; they are shown farthest first, renumbered upwards
        // from the local row.
        for (std::size_t i = above.rows.size(); i-- > 1;) {
            // Index 0 is skipped because below already holds that user. With the local row at
            // position 10 and above holding local, A, B, the loop emits B at 8 and A at 9, and
            // below then continues from 10.
            rows.push_back(above.rows[i]);
            rows.back().position = local_position - static_cast<int32_t>(i);
        }
        rows.insert(rows.end(), below.rows.begin(), below.rows.end());
        merged.rows = std::move(rows);
        return merged;
    }
    return below.rows.empty() ? above : below;
}

// Copies at most max_rows rows into the entries. Board 0 takes them from the top, while boards 1
// and 2 choose a start that keeps the local row in view, centred where enough rows exist on both
// sides.
void sm_leaderboard_convert(sm_leaderboard_req_t& request, const std::string& local_user_id, int32_t platform_kind,
                            const sm_leaderboard_result_t& result)
{
    const int64_t b = request.max_rows;
    const int64_t c = static_cast<int64_t>(result.rows.size());
    const int64_t n = std::min(b, c);
    request.count = static_cast<uint64_t>(n);
    // The list grows but never shrinks here, so entries past the count may hold rows of an earlier
    // answer. Readers must go by the count.
    if (static_cast<int64_t>(request.entries.size()) < n) request.entries.resize(static_cast<std::size_t>(n));
    int64_t start = 0;
    if (request.board == 1 || request.board == 2) {
        // If the local user is not among the rows, l stays 0 and the window starts at the first
        // row.
        int64_t l = 0;
        for (int64_t i = 0; i < c; ++i)
            if (result.rows[static_cast<std::size_t>(i)].user_id == local_user_id) {
                l = i;
                break;
            }
        const int64_t h = b / 2;
        const int64_t f = c - l - 1;
        if (l < b) {
            // Half a window is kept above the local row, unless that would run past the end. With
            // b = 9, c = 15 and l = 5, the start is min(1, 6) = 1, which puts the local row at
            // offset 4.
            start = (c > b && l > h) ? std::min(l - h, c - b) : 0;
        } else {
            // For even sizes above 2 one row less is kept below, which agrees with the other
            // branch: b = 10, c = 21 and l = 10 give start 5, so the local row sits at offset 5.
            const int64_t h2 = (b % 2 == 0 && b > 2) ? h - 1 : h;
            // The window first ends at the local row, then slides down by up to h2 rows, but not
            // past the f rows that follow. With b = 9, c = 19 and l = 9, the start is 1 + 4 = 5;
            // if l is the last row, it does not slide.
            start = l - b + 1 + std::min(h2, f);
        }
        if (start + n > c) start = c - n;
    }
    for (int64_t i = 0; i < n; ++i) {
        const sm_leaderboard_row_t& row = result.rows[static_cast<std::size_t>(start + i)];
        sm_leaderboard_t& entry = request.entries[static_cast<std::size_t>(i)];
        const char* shown = sm_hooks.sm_hook_display_name(row.name.c_str());
        // The hook may return null, which a std::string cannot be assigned from.
        entry.display_name = shown ? shown : "";
        entry.user_id = row.user_id;
        entry.position = row.position;
        entry.rating = row.rating;
        // Kind 6 with an empty user stands when none of the row's platforms matches the requested
        // kind. Otherwise the first match wins.
        entry.platform_kind = 6;
        entry.platform_user.clear();
        for (const auto& [platform, user] : row.platform_ids) {
            if (sm_platform_kind_from_name(platform) == platform_kind) {
                entry.platform_kind = platform_kind;
                entry.platform_user = user;
                break;
            }
        }
    }
}

namespace {

using Galewind::Leaderboards::GameLeaderboardResult;
using Galewind::Leaderboards::LeaderboardQuery;

sm_leaderboard_result_t sm_leaderboard_read(const GameLeaderboardResult& answer)
{
    sm_leaderboard_result_t result;
    result.rows.reserve(answer.entries.size());
    for (const auto& entry : answer.entries) {
        sm_leaderboard_row_t row;
        row.position = entry.position;
        row.user_id = entry.score.id;
        row.rating = entry.score.scores.MMR;
        row.name = entry.score.document.Name;
        row.platform_ids.assign(entry.score.document.PlatformIds.begin(), entry.score.document.PlatformIds.end());
        result.rows.push_back(std::move(row));
    }
    result.next = answer.nextPage;
    result.previous = answer.previousPage;
    result.total = answer.total;
    return result;
}

// The only caller of the service's query: the service text goes into every record here.
pplx::task<sm_leaderboard_result_t> sm_leaderboard_query_run(LeaderboardQuery query, const std::shared_ptr<sm_app_t>& app)
{
    const auto scheduler = sm_app_scheduler(app);
    // The lock keeps the service alive during the call. If it has gone, the refusal comes back as
    // a failed task, so callers handle it like a failed query.
    const auto leaderboard = app->leaderboard.lock();
    if (!leaderboard)
        return pplx::task_from_exception<sm_leaderboard_result_t>(sm_refusal(32), pplx::task_options(scheduler));
    query.selector = sm_setting(sm_setting_t::leaderboard_selector);
    pplx::task<GameLeaderboardResult> answer;
    try {
        answer = leaderboard->query(query);
    } catch (...) {
        // An exception thrown while starting the query becomes a failed task too, so nothing
        // escapes past the callers' continuations.
        answer = pplx::task_from_exception<GameLeaderboardResult>(std::current_exception(), pplx::task_options(scheduler));
    }
    return answer.then([](const GameLeaderboardResult& found) { return sm_leaderboard_read(found); },
                       pplx::task_options(scheduler));
}

// Observes a query on its own, so a failing one logs code 80 where it fails.
void sm_leaderboard_side_check(const pplx::task<sm_leaderboard_result_t>& query,
                               const std::shared_ptr<pplx::scheduler_interface>& scheduler)
{
    // The continuation takes the task rather than its value, so it also runs when the query
    // failed.
    query.then([](pplx::task<sm_leaderboard_result_t> finished) { sm_task_check_result(finished, 80); },
               pplx::task_options(scheduler));
}

pplx::task<sm_leaderboard_result_t> sm_leaderboard_query_single(const std::string& name, int32_t rows,
                                                                const std::shared_ptr<sm_app_t>& app)
{
    LeaderboardQuery query;
    query.pageSize = rows;
    query.boardName = name;
    query.direction = 1;
    query.queryFlag = false;
    auto task = sm_leaderboard_query_run(query, app);
    sm_leaderboard_side_check(task, sm_app_scheduler(app));
    return task;
}

pplx::task<sm_leaderboard_result_t> sm_leaderboard_query_pair(const std::string& name, int32_t rows,
                                                              const std::string& local_user_id, bool flag,
                                                              const std::shared_ptr<sm_app_t>& app)
{
    const auto scheduler = sm_app_scheduler(app);
    LeaderboardQuery query;
    query.anchorId = local_user_id;
    // Both answers include the local row, so each asks for one extra. With rows = 9, two full
    // answers of 10 merge into 19 with the local row at index 9, and the conversion then shows
    // four rows on either side.
    query.pageSize = rows + 1;
    query.boardName = name;
    query.queryFlag = flag;
    query.direction = 1;
    auto below = sm_leaderboard_query_run(query, app);
    // The first call took its own copy of the query, so changing the direction here does not
    // affect it.
    query.direction = 0;
    auto above = sm_leaderboard_query_run(query, app);
    sm_leaderboard_side_check(below, scheduler);
    sm_leaderboard_side_check(above, scheduler);
    std::vector<pplx::task<sm_leaderboard_result_t>> both = {below, above};
    // when_all keeps the input order, so results[0] is below and results[1] is above. It fails
    // when either query fails, and the caller then sees code 80 instead of the original error.
    return pplx::when_all(both.begin(), both.end(), pplx::task_options(scheduler))
            .then(
                    [scheduler](pplx::task<std::vector<sm_leaderboard_result_t>> joined) {
                        if (!sm_task_check_result(joined, 80)) std::rethrow_exception(sm_code_failure(80));
                        const std::vector<sm_leaderboard_result_t> results = joined.get();
                        if (results.size() < 2) std::rethrow_exception(sm_code_failure(80));
                        return sm_leaderboard_merge(results[0], results[1]);
                    },
                    pplx::task_options(scheduler));
}

}  // namespace

// The refusals come before begin(), so a refused call leaves the request as it was, including one
// that is already running. The returned task finishes after the entries are filled, or fails with
// a code.
pplx::task<void> sm_leaderboard_worker(const std::shared_ptr<sm_leaderboard_req_t>& request,
                                       const std::string& local_user_id, const std::shared_ptr<sm_app_t>& app)
{
    const auto scheduler = sm_app_scheduler(app);
    const auto fail = [&scheduler](int code) {
        return pplx::task_from_exception<void>(sm_refusal(code), pplx::task_options(scheduler));
    };
    if (!request) return fail(42);
    if (request->active()) return fail(5);
    if (!app || app->leaderboard.expired()) return fail(32);
    request->begin();
    const std::string& name = sm_setting(sm_setting_t::leaderboard_name);
    pplx::task<sm_leaderboard_result_t> answer =
            request->board == 0 ? sm_leaderboard_query_single(name, request->max_rows, app)
                                : sm_leaderboard_query_pair(name, request->max_rows, local_user_id, request->board == 2, app);
    const int32_t platform_kind = sm_platform_get_kind();
    // The weak pointer lets the request be destroyed while the query runs. The continuation then
    // ends with code 42 instead of writing to it.
    std::weak_ptr<sm_leaderboard_req_t> weak_request = request;
    return answer.then(
            [weak_request, local_user_id, platform_kind](pplx::task<sm_leaderboard_result_t> finished) {
                // The outcome is checked before the exits below, so a failed query is noticed even
                // if the request has gone or is no longer active.
                const bool ok = sm_task_check_result(finished, 80);
                const auto held = weak_request.lock();
                if (!held) std::rethrow_exception(sm_refusal(42));
                if (!held->active()) std::rethrow_exception(sm_refusal(4));
                if (!ok) {
                    held->count = 0;
                    held->clear();
                    std::rethrow_exception(sm_code_failure(80));
                }
                sm_log(81);
                // The request is still active during the conversion, which makes
                // sm_leaderboard_get_rows return false until the entries are complete. For that
                // reason clear() comes last.
                sm_leaderboard_convert(*held, local_user_id, platform_kind, finished.get());
                held->clear();
            },
            pplx::task_options(scheduler));
}

void sm_leaderboard_query(int32_t group, int32_t board)
{
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return;
    }
    // Three boards per group share one index range, and indexes 0 to 2 are accepted: group 0,
    // board 2 gives 2, while group 1, board 0 gives 3 and is ignored.
    const int32_t index = group * 3 + board;
    if (index < 0 || index > 2) return;
    sm_leaderboard_worker(sm_layer.leaderboards[index], app->local_user_id, app)
            .then([](pplx::task<void> finished) { sm_task_check(finished, -1); },
                  pplx::task_options(sm_app_scheduler(app)));
}

// The text pointers handed out belong to the request's entries, so they are good until those
// entries change, for instance when a later query is converted. The caller must copy any text it
// wants to keep longer.
bool sm_leaderboard_get_rows(sm_leaderboard_info_t* out, int32_t group, int32_t board)
{
    // Clearing first means a false return leaves no rows, null texts and a local row of -1.
    std::memset(out, 0, sizeof *out);
    out->local_row = -1;
    const auto app = sm_layer.app;
    if (!app) {
        sm_log(40);
        return false;
    }
    const int32_t index = group * 3 + board;
    if (index < 0 || index > 2 || !sm_layer.leaderboards[index]) return false;
    const sm_leaderboard_req_t& request = *sm_layer.leaderboards[index];
    if (request.active()) return false;
    // The count can be smaller than the entry list, which keeps old rows, and the output is capped
    // at 9 rows.
    const uint64_t n = std::min<uint64_t>({request.count, 9, request.entries.size()});
    for (uint64_t i = 0; i < n; ++i) {
        const sm_leaderboard_t& entry = request.entries[i];
        sm_leaderboard_row_info_t& row = out->rows[i];
        row.position = entry.position;
        row.rating = entry.rating;
        row.user_id = entry.user_id.c_str();
        row.display_name = entry.display_name.c_str();
        row.platform_kind = entry.platform_kind;
        row.platform_user = entry.platform_user.c_str();
        // An empty local id is excluded, or it would match a row whose user id is empty.
        if (!app->local_user_id.empty() && app->local_user_id == entry.user_id) out->local_row = static_cast<int32_t>(i);
    }
    out->empty_text = "";
    out->row_count = static_cast<int32_t>(n);
    return true;
}
