// The three leaderboard requests (boards 0, 1, 2) and their rows.
#pragma once

#include <cstdint>
#include <string>

#include "online/requests.h"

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
