// The three leaderboard requests (boards 0, 1, 2): their rows, the query's result as the layer
// reads it, the merge of a paired query and the window of rows around the local player.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "online/requests.h"

struct sm_app_t;

struct sm_leaderboard_t {
    int32_t position = 0;
    int32_t rating = 0;
    std::string user_id;
    std::string display_name;
    int32_t platform_kind = 6;
    std::string platform_user;
};

struct sm_leaderboard_req_t : sm_async_req_entries_t<sm_leaderboard_t> {
    int32_t group = 0;
    int32_t board = 0;
    int32_t max_rows = 9;
};

// One row of a leaderboard answer: its position, user id, "MMR" score and the "Name" and
// "PlatformIds" values of its document.
struct sm_leaderboard_row_t {
    int32_t position = 0;
    std::string user_id;
    int32_t rating = 0;
    std::string name;
    std::vector<std::pair<std::string, std::string>> platform_ids;  // platform name -> user text
};

// A leaderboard answer: its rows in order, then the two cursor texts that follow them, then the
// total the service reports.
struct sm_leaderboard_result_t {
    std::vector<sm_leaderboard_row_t> rows;
    std::string next;
    std::string previous;
    int64_t total = 0;
};

// A paired query's two answers (from the local player down, and up nearest first) as one.
sm_leaderboard_result_t sm_leaderboard_merge(const sm_leaderboard_result_t& below, const sm_leaderboard_result_t& above);
// Fills the request's entries from the answer; boards 1 and 2 window the rows around the local player.
void sm_leaderboard_convert(sm_leaderboard_req_t& request, const std::string& local_user_id, int32_t platform_kind,
                            const sm_leaderboard_result_t& result);
// Starts one board's query into the request.
pplx::task<void> sm_leaderboard_worker(const std::shared_ptr<sm_leaderboard_req_t>& request,
                                       const std::string& local_user_id, const std::shared_ptr<sm_app_t>& app);
