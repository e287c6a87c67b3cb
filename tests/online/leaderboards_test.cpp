// Leaderboards: the paired answers merged, the window of rows around the local player, the rows
// copied out to the game.
#include "online/leaderboards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "online/app.h"
#include "online/client.h"
#include "online_kit.h"

namespace {

using onlinekit::LogCapture;

// Builds made-up result pages and follows them through the leaderboard code: two answers are
// merged into one list, a list is converted into the entries of a request, and those entries are
// handed out as the info the game reads. This helper gives ids that count from 0, positions that
// count from the given start and ratings that fall from 2000, so expected values can be worked out
// by hand. A log capture in the tests that touch the layer also tears it down at the end.
sm_leaderboard_result_t rows(int count, int first_position = 1, const std::string& prefix = "r")
{
    sm_leaderboard_result_t result;
    for (int i = 0; i < count; ++i) {
        sm_leaderboard_row_t row;
        row.position = first_position + i;
        row.user_id = prefix + std::to_string(i);
        row.rating = 2000 - i;
        row.name = "name " + std::to_string(i);
        result.rows.push_back(row);
    }
    return result;
}

TEST(OnlineLeaderboards, TheWindowKeepsTheLocalPlayerInView)
{
    LogCapture log;
    // On boards 1 and 2 the expected window starts four rows above the local player, held between
    // 0 and the row count less 9. Row 9 of 19 starts at 5; row 9 of 11 would also start at 5 but
    // is held at 2, so that nine rows still show. Board 0 ignores the local row.
    const struct {
        const char* name;
        int32_t board;
        int rows;
        int local;  // -1: no row of the local player
        int first;  // the first row shown
        int shown;
    } cases[] = {
            {"board 0: the top nine of 25", 0, 25, 12, 0, 9},
            {"9 above and 9 below", 1, 19, 9, 5, 9},
            {"2 above and 9 below", 1, 12, 2, 0, 9},
            {"9 above and 1 below", 2, 11, 9, 2, 9},
            {"4 above: from the top", 1, 19, 4, 0, 9},
            {"5 above", 1, 19, 5, 1, 9},
            {"fewer rows than the board", 1, 6, 3, 0, 6},
            {"no local row", 1, 19, -1, 0, 9},
            {"the last of 19", 1, 19, 18, 10, 9},
    };
    for (const auto& c : cases) {
        sm_leaderboard_req_t request;
        request.board = c.board;
        const sm_leaderboard_result_t result = rows(c.rows);
        const std::string local = c.local < 0 ? "someone else" : "r" + std::to_string(c.local);
        sm_leaderboard_convert(request, local, 0, result);
        // Stops here on a wrong count, because the loop below indexes the entries by the expected
        // one.
        ASSERT_EQ(request.count, static_cast<uint64_t>(c.shown)) << c.name;
        for (int i = 0; i < c.shown; ++i)
            EXPECT_EQ(request.entries[i].user_id, "r" + std::to_string(c.first + i)) << c.name << ": entry " << i;
    }
}

TEST(OnlineLeaderboards, TheMergeRenumbersTheRowsAbove)
{
    // From the local player (position 40) down, and from it up, nearest first.
    sm_leaderboard_result_t below = rows(4, 40, "d");
    below.rows[0].user_id = "me";
    below.next = "next";
    below.previous = "previous";
    below.total = 77;
    sm_leaderboard_result_t above;
    for (const char* id : {"me", "u1", "u2", "u3"}) {
        sm_leaderboard_row_t row;
        row.user_id = id;
        row.position = 999;  // whatever the service sends
        above.rows.push_back(row);
    }
    // Both answers begin with the same user, so the second copy of that row is dropped and the
    // rest is turned round. Positions are counted back from 40: u1 gets 39, u2 38 and u3 37,
    // whatever they carried.
    const sm_leaderboard_result_t merged = sm_leaderboard_merge(below, above);
    std::vector<std::string> ids;
    std::vector<int32_t> positions;
    for (const auto& row : merged.rows) {
        ids.push_back(row.user_id);
        positions.push_back(row.position);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"u3", "u2", "u1", "me", "d1", "d2", "d3"}));
    EXPECT_EQ(positions, (std::vector<int32_t>{37, 38, 39, 40, 41, 42, 43}));
    // The page marks belonged to one answer and do not fit the merged list, so they are emptied;
    // the total is kept.
    EXPECT_EQ(merged.next, "");
    EXPECT_EQ(merged.previous, "");
    EXPECT_EQ(merged.total, 77);

    // Different first rows (no row of the local player): the first answer alone; else the second.
    above.rows[0].user_id = "other";
    EXPECT_EQ(sm_leaderboard_merge(below, above).rows.size(), 4u);
    EXPECT_EQ(sm_leaderboard_merge(below, above).next, "next");
    EXPECT_EQ(sm_leaderboard_merge(sm_leaderboard_result_t{}, above).rows.front().user_id, "other");
}

TEST(OnlineLeaderboards, RowsTakeTheLocalPlatformsUserText)
{
    LogCapture log;
    sm_leaderboard_req_t request;
    sm_leaderboard_result_t result = rows(2);
    result.rows[0].platform_ids = {{"web", "w0"}, {"storefront", "s0"}};
    result.rows[1].platform_ids = {{"web", "w1"}};
    sm_leaderboard_convert(request, "", 0, result);
    EXPECT_EQ(request.entries[0].platform_kind, 0);
    EXPECT_EQ(request.entries[0].platform_user, "s0");
    // A row with no storefront id gets kind 6 and an empty user text; its web id is not used
    // instead. Name and rating are filled all the same.
    EXPECT_EQ(request.entries[1].platform_kind, 6);
    EXPECT_EQ(request.entries[1].platform_user, "");
    EXPECT_EQ(request.entries[1].display_name, "name 1");
    EXPECT_EQ(request.entries[1].rating, 1999);
}

TEST(OnlineLeaderboards, RowsCopiedOut)
{
    LogCapture log;
    sm_leaderboard_info_t info;
    // Without an app the call fails, but still resets the info, so the caller finds no local row.
    EXPECT_FALSE(sm_leaderboard_get_rows(&info, 0, 1));
    EXPECT_EQ(info.local_row, -1);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_40"});

    sm_app_create(nullptr);
    sm_layer.app->local_user_id = "r3";
    // No query yet is a success with zero rows, unlike the failures before and after it.
    ASSERT_TRUE(sm_leaderboard_get_rows(&info, 0, 1));  // before the first query
    EXPECT_EQ(info.row_count, 0);
    EXPECT_EQ(info.local_row, -1);
    ASSERT_NE(info.empty_text, nullptr);
    EXPECT_STREQ(info.empty_text, "");

    auto& request = *sm_layer.leaderboards[1];
    // The local player is at index 3, fewer than four rows from the top, so the window starts at 0
    // and the local row stays 3.
    sm_leaderboard_convert(request, "r3", 0, rows(12));
    ASSERT_TRUE(sm_leaderboard_get_rows(&info, 0, 1));
    EXPECT_EQ(info.row_count, 9);
    EXPECT_EQ(info.local_row, 3);
    EXPECT_EQ(info.rows[3].user_id, request.entries[3].user_id.c_str());
    EXPECT_EQ(info.rows[8].position, 9);
    EXPECT_EQ(info.rows[2].rating, 1998);

    request.begin();  // a query runs
    // While a query runs the old rows must not be shown: the info that held nine rows is emptied
    // again.
    EXPECT_FALSE(sm_leaderboard_get_rows(&info, 0, 1));
    EXPECT_EQ(info.local_row, -1);
    EXPECT_EQ(info.row_count, 0);
    EXPECT_EQ(info.empty_text, nullptr);
    request.clear();

    // A query is refused while one runs, and without the leaderboards service.
    LogCapture::clear();
    request.begin();
    sm_leaderboard_query(0, 1);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_05"});
    // The refusal must not end the query that is already running.
    EXPECT_TRUE(request.active());
    request.clear();
    LogCapture::clear();
    sm_layer.app->leaderboard.reset();
    sm_leaderboard_query(0, 1);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_32"});
    // A request left active here would make later queries fail as busy.
    EXPECT_FALSE(request.active());
}

}  // namespace
