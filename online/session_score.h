// Match results of a game session: the report sent to the server, the server's answer, the score
// words of both players it changes, and the reset of a finished session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ByteStream.h"

namespace pplx {
template <class T>
class task;
}
struct sm_app_t;
struct sm_party_t;
struct sm_session_t;
struct sm_session_player_t;

struct sm_match_results_entry_t {
    std::string user_id;
    int32_t first = 0;
    int32_t second = 0;
};

struct sm_match_results_t {
    std::string winner_id;  // empty for a draw
    bool forfeit = false;
    std::vector<sm_match_results_entry_t> entries;
};

// The server's answer to a report: the two changes are for the winner's and the loser's record.
struct sm_server_result_t {
    std::string text_0;
    int32_t winner_change = 0;
    std::string text_2;
    int32_t loser_change = 0;
    std::string text_4;
    std::string text_5;
};

// A report built from the local player's number x, the other's y and the result kind (0 by the
// numbers, 1 the local player forfeits, 2 the local player wins).
struct sm_score_report_t {
    sm_match_results_t results;
    int32_t winner = 0;  // record indices
    int32_t loser = 1;
    bool draw = false;
    int note = -1;  // the progress code to log, -1 none
};

sm_score_report_t sm_score_build(int32_t x, int32_t y, int32_t result_kind, int32_t local_slot,
                                 const std::string& local_id, const std::string& other_id);
// The msgpack form: [winner id, forfeit, [[user id, first, second], ...]], shortest headers.
void sm_match_results_write(Galewind::obytestream& stream, const sm_match_results_t& results);
// An array read item by item (missing items empty or 0); anything else raises msgpack's type error.
sm_server_result_t sm_server_result_read(Galewind::ibytestream& stream);
// Applies the answer to the score words of the party kind (1 or 2; others change nothing).
void sm_score_apply(sm_session_player_t (&players)[2], int32_t party_kind, const sm_score_report_t& report,
                    int32_t result_kind, const sm_server_result_t& answer);

pplx::task<void> sm_session_score_worker(const std::shared_ptr<sm_session_t>& session,
                                         const std::shared_ptr<sm_party_t>& party, int32_t x, int32_t y,
                                         int32_t result_kind, uint8_t reset_after, const std::shared_ptr<sm_app_t>& app);
void sm_session_clear_score_worker(const std::shared_ptr<sm_session_t>& session, const std::shared_ptr<sm_party_t>& party);
pplx::task<void> sm_session_reset_worker(const std::shared_ptr<sm_session_t>& session,
                                         const std::shared_ptr<sm_app_t>& app);
