/*
 * Turns the end of a match into a result report, posts it to the game session and books the answer
 * in both players' records. sm_session_score_worker drives this: it builds the report, sends it as
 * msgpack, and in its continuation reads the answer, applies it and, if asked, goes on to
 * sm_session_reset_worker. The build, write, read and apply functions work only on their
 * arguments. The session's score and reset requests let one of each run at a time, and the
 * continuations check them again because the session may have ended while the answer was on its
 * way.
 */
#include "online/session_score.h"

#include <msgpack.hpp>
#include <pplx/pplxtasks.h>

#include "foundation/DependencyScope.h"
#include "foundation/RecordReading.h"
#include "foundation/Serializer.h"
#include "online/app.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "plugins/gamesessions/GameSession.h"
#include "plugins/gamesessions/GameSessionService.h"
#include "scenes/Scene.h"

namespace {

// The score words of a party kind: score, previous, best, last change, wins, forfeits (-1 none).
struct score_words_t {
    // Indexes into a profile's 24 stats words. A negative wins index means the kind keeps neither
    // wins nor forfeits, so it has to be tested before either is used.
    int score, previous, best, change, wins, forfeits;
};

// Null for kinds without a score; callers test the pointer before they touch a record.
const score_words_t* score_words(int32_t party_kind)
{
    static const score_words_t kind_1 = {15, 16, 17, 18, -1, -1};
    static const score_words_t kind_2 = {3, 4, 5, 6, 10, 11};
    if (party_kind == 1) return &kind_1;
    if (party_kind == 2) return &kind_2;
    return nullptr;
}

// Adds a change to a score, keeps the score at zero or above, and remembers the old score and the
// change. From 30 with a change of -50 the sum is -20, so the score becomes 0, previous 30 and the
// stored change -30: the points really lost.
void apply_change(int32_t (&stats)[24], const score_words_t& words, int32_t change)
{
    // Held in 64 bits so that adding two 32-bit values cannot overflow before the limits are
    // applied.
    const int64_t old_score = stats[words.score];
    int64_t sum = old_score + change;
    int64_t stored = change;
    if (sum < 0) {
        sum = 0;
        stored = -old_score;
    }
    stats[words.previous] = static_cast<int32_t>(old_score);
    // The sum of two 32-bit words saturates instead of wrapping.
    if (sum > INT32_MAX) sum = INT32_MAX;
    stats[words.score] = static_cast<int32_t>(sum);
    stats[words.change] = static_cast<int32_t>(stored);
    // Compared after the limits, and only ever raised, so a loss leaves the best score alone.
    if (stats[words.score] > stats[words.best]) stats[words.best] = stats[words.score];
}

// A win or forfeit count (as the profile gave it) goes up by one and stays at its top.
void count_up(int32_t& count)
{
    if (count < INT32_MAX) ++count;
}

}  // namespace

// x is the local player's figure and y the other's. An entry carries the winner's figure first: x
// = 3, y = 5 in kind 0 gives the other player's id with 5, 3. local_slot must be 0 or 1. An
// unknown kind returns the report with its defaults and no entries.
sm_score_report_t sm_score_build(int32_t x, int32_t y, int32_t result_kind, int32_t local_slot,
                                 const std::string& local_id, const std::string& other_id)
{
    sm_score_report_t report;
    const int32_t local = local_slot;
    const int32_t other = local_slot ^ 1;
    sm_match_results_t& results = report.results;
    switch (result_kind) {
    case 0:
        report.note = 74;
        // A draw still fills winner and loser, so that sm_score_apply has a record for each of the
        // two changes; the draw flag keeps the win counts out of it.
        if (x == y) {
            report.winner = local;
            report.loser = other;
            report.draw = true;
            results.entries.push_back({"", x, y});
        } else if (x > y) {
            report.winner = local;
            report.loser = other;
            results.winner_id = local_id;
            results.entries.push_back({local_id, x, y});
        } else {
            report.winner = other;
            report.loser = local;
            results.winner_id = other_id;
            results.entries.push_back({other_id, y, x});
        }
        break;
    // The local player has forfeited and loses whatever the figures say: x = 7, y = 2 still makes
    // the other player the winner, with the entry 2, 7.
    case 1:
        report.note = 75;
        report.winner = other;
        report.loser = local;
        results.winner_id = other_id;
        results.forfeit = true;
        results.entries.push_back({other_id, y, x});
        break;
    // The local player wins whatever the figures say; even x = 2, y = 7 is entered as 2, 7 under
    // the local id.
    case 2:
        report.note = 76;
        report.winner = local;
        report.loser = other;
        results.winner_id = local_id;
        results.entries.push_back({local_id, x, y});
        break;
    default:
        break;
    }
    return report;
}

// Writes an array of three: the winner's id, the forfeit flag and the list of entries, each an
// array of id and two figures. There are no field names, so the order of the calls is the format.
// A 5 to 3 win goes out as [id, false, [[id, 5, 3]]].
void sm_match_results_write(Galewind::obytestream& stream, const sm_match_results_t& results)
{
    Galewind::details::PackSink sink{stream};
    msgpack::packer<Galewind::details::PackSink> packer(sink);
    packer.pack_array(3);
    packer.pack(results.winner_id);
    if (results.forfeit) {
        packer.pack_true();
    } else {
        packer.pack_false();
    }
    // Throws instead of cutting the size when it does not fit msgpack's 32-bit count.
    packer.pack_array(msgpack::checked_get_container_size(results.entries.size()));
    for (const sm_match_results_entry_t& entry : results.entries) {
        packer.pack_array(3);
        packer.pack(entry.user_id);
        packer.pack(entry.first);
        packer.pack(entry.second);
    }
}

sm_server_result_t sm_server_result_read(Galewind::ibytestream& stream)
{
    // Owns the memory of the decoded objects, so it must outlive items, which only refers into it.
    const msgpack::object_handle handle = Galewind::Serializer::deserializeObject(stream);
    const msgpack::object_array& items = Galewind::details::readArray(handle.get());
    sm_server_result_t result;
    using Galewind::details::readInteger;
    using Galewind::details::readText;
    // Fields are taken by position. A shorter answer leaves the rest at their defaults: with two
    // items only text_0 and winner_change are read. Items after the sixth are ignored.
    if (items.size > 0) result.text_0 = readText(items.ptr[0]);
    if (items.size > 1) result.winner_change = readInteger<int32_t>(items.ptr[1]);
    if (items.size > 2) result.text_2 = readText(items.ptr[2]);
    if (items.size > 3) result.loser_change = readInteger<int32_t>(items.ptr[3]);
    if (items.size > 4) result.text_4 = readText(items.ptr[4]);
    if (items.size > 5) result.text_5 = readText(items.ptr[5]);
    return result;
}

// Books the server's changes with the winner and loser that the report named. Nothing is touched
// when the party kind has no score words or when either index is not 0 or 1, as both index the
// records.
void sm_score_apply(sm_session_player_t (&players)[2], int32_t party_kind, const sm_score_report_t& report,
                    int32_t result_kind, const sm_server_result_t& answer)
{
    const score_words_t* words = score_words(party_kind);
    if (!words || report.winner < 0 || report.winner > 1 || report.loser < 0 || report.loser > 1) return;
    int32_t(&winner)[24] = players[report.winner].profile.stats;
    int32_t(&loser)[24] = players[report.loser].profile.stats;
    apply_change(winner, *words, answer.winner_change);
    apply_change(loser, *words, answer.loser_change);
    // Kind 1 has no win or forfeit words, so it is finished here.
    if (words->wins < 0) return;
    // wins counts a run of victories: the winner's goes up and the loser's falls back to 0. A draw
    // leaves both as they were.
    if (!report.draw) {
        count_up(winner[words->wins]);
        loser[words->wins] = 0;
    }
    // forfeits is a run as well. Only a result of kind 1 lengthens the loser's; each other result,
    // a draw included, sets both players' to 0.
    winner[words->forfeits] = 0;
    if (result_kind == 1) {
        count_up(loser[words->forfeits]);
    } else {
        loser[words->forfeits] = 0;
    }
}

// Forgets the last result: the state goes to 0 and the last change of both records to 0, while
// score, best and the counts stay. sm_session_score_worker calls it first, so no old change is
// left standing while a new answer is awaited.
void sm_session_clear_score_worker(const std::shared_ptr<sm_session_t>& session, const std::shared_ptr<sm_party_t>& party)
{
    if (!session) {
        sm_log(58);
        return;
    }
    if (!party) {
        sm_log(56);
        return;
    }
    sm_set_field(session->score_req.value.state, 0, 79);
    if (const score_words_t* words = score_words(party->kind)) {
        for (sm_session_player_t& player : session->players) player.profile.stats[words->change] = 0;
    }
}

// Every refusal comes before the first change, so a refused call leaves the records and the last
// result alone. The returned task ends after the answer has been applied and, with reset_after
// set, after the reset too.
pplx::task<void> sm_session_score_worker(const std::shared_ptr<sm_session_t>& session,
                                         const std::shared_ptr<sm_party_t>& party, int32_t x, int32_t y,
                                         int32_t result_kind, uint8_t reset_after, const std::shared_ptr<sm_app_t>& app)
{
    if (!session) return sm_refused(58, app);
    if (!party) return sm_refused(56, app);
    if (party->kind != 1 && party->kind != 2) return sm_refused(73, app);
    if (session->score_req.active()) return sm_refused(5, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    // The records are indexed by the local record only while it names one of them.
    if (session->local_slot != 0 && session->local_slot != 1) return sm_refused(4, app);
    const auto game_session = app ? app->game_session.lock() : nullptr;
    if (!game_session) return sm_refused(27, app);

    sm_session_clear_score_worker(session, party);
    const int32_t local = session->local_slot;
    sm_score_report_t report = sm_score_build(x, y, result_kind, local, session->players[local].profile.user_id,
                                              session->players[local ^ 1].profile.user_id);
    if (report.note >= 0) sm_log(report.note);

    session->score_req.begin();
    sm_set_field(session->score_req.value.state, 1, 79);

    // Copied into the writer, which may run after this function has returned.
    const sm_match_results_t results = report.results;
    pplx::task<std::shared_ptr<Galewind::ScenePacket>> answer;
    try {
        answer = game_session->postResults(
                [results](Galewind::obytestream& stream) { sm_match_results_write(stream, results); },
                pplx::cancellation_token::none());
    } catch (...) {
        answer = pplx::task_from_exception<std::shared_ptr<Galewind::ScenePacket>>(std::current_exception());
    }
    const std::weak_ptr<sm_session_t> weak = session;
    const std::weak_ptr<sm_app_t> weak_app = app;
    // Copied now, so the answer is booked under the kind the match was reported with, whatever
    // becomes of the party meanwhile.
    const int32_t party_kind = party->kind;
    return answer.then([weak, weak_app, party_kind, report, result_kind,
                        reset_after](pplx::task<std::shared_ptr<Galewind::ScenePacket>> finished) -> pplx::task<void> {
        const bool good = sm_task_check_result(finished, 77);
        const auto held = weak.lock();
        const auto held_app = weak_app.lock();
        if (!held) return sm_refused(58, held_app);
        if (!held->score_req.active() || !held->session_req.active()) return sm_refused(4, held_app);
        // Cleared before the answer is read, so an unreadable answer does not block the next score
        // with code 5.
        held->score_req.clear();
        sm_server_result_t result;
        bool read = good;
        if (good) {
            try {
                const auto packet = finished.get();
                // A missing packet is thrown so that it ends in the same catch as a malformed
                // answer.
                if (!packet) throw msgpack::type_error();
                result = sm_server_result_read(packet->stream);
            } catch (const std::exception& failure) {
                sm_log_text(failure.what());
                read = false;
            }
        }
        if (!read) {
            sm_set_field(held->score_req.value.state, 3, 79);
            // Logged only when the post worked but its answer could not be read; for a failed post
            // the check above was already given 77.
            if (good) sm_log(77);
            return pplx::task_from_exception<void>(sm_code_failure(77), pplx::task_options(sm_app_scheduler(held_app)));
        }
        sm_set_field(held->score_req.value.state, 2, 79);
        sm_log(78);
        sm_score_apply(held->players, party_kind, report, result_kind, result);
        // The reset's task is returned from the continuation, so the caller waits for it and sees
        // its failure, even though the score has been booked by then.
        if (reset_after) return sm_session_reset_worker(held, held_app);
        return pplx::task_from_result(pplx::task_options(sm_app_scheduler(held_app)));
    });
}

// Resets the session through the service without leaving it: the session's state is 9 while the
// reset runs and returns to 8 when it succeeds.
pplx::task<void> sm_session_reset_worker(const std::shared_ptr<sm_session_t>& session,
                                         const std::shared_ptr<sm_app_t>& app)
{
    if (!session) return sm_refused(58, app);
    if (!session->session_req.active()) return sm_refused(4, app);
    if (session->reset_req.active()) return sm_refused(5, app);
    const auto scene = session->scene.lock();
    if (!scene) return sm_refused(60, app);
    std::shared_ptr<Galewind::GameSessions::details::GameSessionService> service;
    // resolve may throw or give null; both end in the refusal below, before any state has changed.
    try {
        service = scene->dependencyResolver().resolve<Galewind::GameSessions::details::GameSessionService>();
    } catch (...) {
    }
    if (!service) return sm_refused(86, app);
    session->reset_req.begin();
    sm_set_field(session->reset_req.value.state, 1, 90);
    sm_set_field(session->session_req.value.state, 9, 23);
    pplx::task<void> reset;
    try {
        reset = service->reset(pplx::cancellation_token::none());
    } catch (...) {
        reset = pplx::task_from_exception<void>(std::current_exception());
    }
    const std::weak_ptr<sm_session_t> weak = session;
    const std::weak_ptr<sm_app_t> weak_app = app;
    return reset.then([weak, weak_app](pplx::task<void> finished) -> pplx::task<void> {
        const bool good = sm_task_check(finished, 72);
        const auto held = weak.lock();
        const auto held_app = weak_app.lock();
        if (!held) return sm_refused(58, held_app);
        // Both must still be active: if the session was left while the reset ran, its states are
        // no longer this continuation's to write.
        if (!held->session_req.active() || !held->reset_req.active()) return sm_refused(4, held_app);
        held->reset_req.clear();
        if (!good) {
            sm_set_field(held->reset_req.value.state, 3, 90);
            return pplx::task_from_exception<void>(sm_code_failure(72), pplx::task_options(sm_app_scheduler(held_app)));
        }
        sm_set_field(held->reset_req.value.state, 2, 90);
        // Back to the state that connection_step sets for a confirmed join. Only a successful
        // reset gets here.
        sm_set_field(held->session_req.value.state, 8, 23);
        return pplx::task_from_result(pplx::task_options(sm_app_scheduler(held_app)));
    });
}
