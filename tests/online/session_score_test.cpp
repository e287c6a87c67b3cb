// Match reports: the bytes sent, the server's answer read, the score words it changes, and the
// refusals of the score worker.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <msgpack.hpp>
#include <pplx/pplxtasks.h>

#include "foundation/ByteStream.h"
#include "online/app.h"
#include "online/party.h"
#include "online/session.h"
#include "online/session_score.h"
#include "online_kit.h"

namespace {

using onlinekit::LogCapture;

// Serializes with the production writer and hands back the raw bytes, so a test compares the exact
// wire form and not only the values.
std::vector<uint8_t> written(const sm_match_results_t& results)
{
    Galewind::obytestream stream;
    sm_match_results_write(stream, results);
    return stream.bytes();
}

std::vector<uint8_t> text_bytes(const std::string& text)
{
    // MessagePack keeps the length of a short string in the low five bits of its first byte, so
    // this works only for texts under 32 bytes. "you" gives 0xa3 and then its three letters.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(0xa0 | text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

TEST(MatchResults, ReportsAreWrittenByteForByte)
{
    // local "me" in record 1, the other player "you" in record 0.
    const struct {
        const char* name;
        int32_t x, y, kind;
        // Filled only for the draw; the other rows leave it empty and take their bytes from the
        // table of pointers below.
        std::vector<uint8_t> expected;
        // Index of the winning record. A draw names one as well, here record 1, so the draw flag
        // must be read before the winner means anything.
        int32_t winner;
        bool draw;
        int note;
    } cases[] = {
            {"draw 2:2", 2, 2, 0, {0x93, 0xa0, 0xc2, 0x91, 0x93, 0xa0, 0x02, 0x02}, 1, true, 74},
            {"3:5 the other wins", 3, 5, 0, {}, 0, false, 74},
            {"5:3 the local player wins", 5, 3, 0, {}, 1, false, 74},
            {"forfeit", 4, 1, 1, {}, 0, false, 75},
            {"local win", 1, 4, 2, {}, 1, false, 76},
    };
    // Builds an array of three: the winner's id, the forfeit flag (0xc3 true, 0xc2 false) and a
    // one-entry array that holds id, first and second number. Numbers below 128 are a single byte
    // in MessagePack, so a plain cast is enough here.
    auto expected_for = [](const std::string& id, bool forfeit, int32_t first, int32_t second) {
        std::vector<uint8_t> bytes = {0x93};
        const auto id_bytes = text_bytes(id);
        bytes.insert(bytes.end(), id_bytes.begin(), id_bytes.end());
        bytes.push_back(forfeit ? 0xc3 : 0xc2);
        bytes.push_back(0x91);
        bytes.push_back(0x93);
        bytes.insert(bytes.end(), id_bytes.begin(), id_bytes.end());
        bytes.push_back(static_cast<uint8_t>(first));
        bytes.push_back(static_cast<uint8_t>(second));
        return bytes;
    };
    // The winner's number is written first: 3:5 from the local side becomes 5, 3 under "you".
    const std::vector<uint8_t> other_wins = expected_for("you", false, 5, 3);
    const std::vector<uint8_t> local_wins = expected_for("me", false, 5, 3);
    // For kinds 1 and 2 the kind decides, not the numbers. The local player forfeits at 4:1 and
    // loses, so "you" is written with 1, 4; at 1:4 with kind 2 "me" still wins.
    const std::vector<uint8_t> forfeit = expected_for("you", true, 1, 4);
    const std::vector<uint8_t> local_kind_2 = expected_for("me", false, 1, 4);
    // Runs parallel to cases by index, so a row added or moved there needs the same change here.
    // The null entry sends the draw to its own expected bytes.
    const std::vector<uint8_t>* expected[] = {nullptr, &other_wins, &local_wins, &forfeit, &local_kind_2};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The local record is 1, so x is the number of record 1 and y that of record 0.
        const sm_score_report_t report = sm_score_build(c.x, c.y, c.kind, 1, "me", "you");
        EXPECT_EQ(written(report.results), expected[i] ? *expected[i] : c.expected) << c.name;
        EXPECT_EQ(report.winner, c.winner) << c.name;
        EXPECT_EQ(report.loser, c.winner ^ 1) << c.name;
        EXPECT_EQ(report.draw, c.draw) << c.name;
        EXPECT_EQ(report.note, c.note) << c.name;
    }
    // Kind 7 matches no result: the report has no entries and carries note -1, while winner and
    // loser still hold the valid indexes 0 and 1.
    const sm_score_report_t unknown = sm_score_build(1, 2, 7, 1, "me", "you");
    EXPECT_TRUE(unknown.results.entries.empty());
    EXPECT_EQ(unknown.winner, 0);
    EXPECT_EQ(unknown.loser, 1);
    EXPECT_EQ(unknown.note, -1);
}

// Lets a test pack any answer, well formed or not, and runs it through the real reader. An
// exception from the reader passes through to the caller, which the throwing cases rely on.
sm_server_result_t read_answer(const std::function<void(msgpack::packer<msgpack::sbuffer>&)>& write)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    write(packer);
    std::vector<uint8_t> bytes(buffer.data(), buffer.data() + buffer.size());
    Galewind::ibytestream stream(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return sm_server_result_read(stream);
}

TEST(MatchResults, TheAnswerIsReadItemByItemAndANonArrayRaises)
{
    // Position gives each item its meaning: item 1 is the winner's change, item 3 the loser's, and
    // the last text lands in text_5.
    const sm_server_result_t whole = read_answer([](auto& p) {
        p.pack_array(6);
        p.pack("a");
        p.pack(15);
        p.pack("b");
        p.pack(-15);
        p.pack("c");
        p.pack("d");
    });
    EXPECT_EQ(whole.text_0, "a");
    EXPECT_EQ(whole.winner_change, 15);
    EXPECT_EQ(whole.loser_change, -15);
    EXPECT_EQ(whole.text_5, "d");
    // A short array is accepted. Items that never arrive keep their defaults, 0 for a change and
    // empty for a text.
    const sm_server_result_t shorter = read_answer([](auto& p) {
        p.pack_array(2);
        p.pack("a");
        p.pack(7);
    });
    EXPECT_EQ(shorter.winner_change, 7);
    EXPECT_EQ(shorter.loser_change, 0);
    EXPECT_EQ(shorter.text_2, "");
    // A bare number and even an empty map are refused, since the outer value has to be an array.
    EXPECT_THROW(read_answer([](auto& p) { p.pack(3); }), msgpack::type_error);
    EXPECT_THROW(read_answer([](auto& p) { p.pack_map(0); }), msgpack::type_error);
    // Being inside an array is not enough: item 1 must also be a number, and a text there raises
    // the same error.
    EXPECT_THROW(read_answer([](auto& p) {
                     p.pack_array(2);
                     p.pack("a");
                     p.pack("not a number");
                 }),
                 msgpack::type_error);
}

TEST(ScoreWords, ChangesApplyToTheWinnerThenTheLoserAndNeverGoBelowZero)
{
    // With party kind 2, word 3 is the current score, word 4 the score before, word 5 the best so
    // far and word 6 the change applied.
    sm_session_player_t players[2];
    players[0].profile.stats[3] = 25;
    players[0].profile.stats[5] = 30;
    players[1].profile.stats[3] = 100;
    players[1].profile.stats[5] = 90;
    const sm_score_report_t report = sm_score_build(5, 3, 0, 1, "me", "you");  // winner record 1
    sm_server_result_t answer;
    answer.winner_change = 15;
    answer.loser_change = -40;
    // Record 1 goes from 100 to 115, which also beats its best of 90. Record 0 would go from 25 to
    // -15, so it stops at 0 and word 6 stores the -25 really taken, not the -40 sent.
    sm_score_apply(players, 2, report, 0, answer);
    EXPECT_EQ(players[1].profile.stats[3], 115);
    EXPECT_EQ(players[1].profile.stats[4], 100);
    EXPECT_EQ(players[1].profile.stats[5], 115);
    EXPECT_EQ(players[1].profile.stats[6], 15);
    EXPECT_EQ(players[0].profile.stats[3], 0);
    EXPECT_EQ(players[0].profile.stats[4], 25);
    EXPECT_EQ(players[0].profile.stats[5], 30);
    EXPECT_EQ(players[0].profile.stats[6], -25);

    // Party kind 1 uses words 15 to 18 and counts nothing; kind 0 changes nothing.
    sm_session_player_t kind_1[2];
    // From zeroed words the winner gets 15 as score, best and change, in the same layout shifted
    // to word 15. Word 10, the win count, stays 0.
    sm_score_apply(kind_1, 1, report, 0, answer);
    EXPECT_EQ(kind_1[1].profile.stats[15], 15);
    EXPECT_EQ(kind_1[1].profile.stats[17], 15);
    EXPECT_EQ(kind_1[1].profile.stats[18], 15);
    EXPECT_EQ(kind_1[1].profile.stats[10], 0);
    sm_session_player_t kind_0[2];
    // The same report and answer that moved scores above are used again, so the zeros come from
    // the party kind alone.
    sm_score_apply(kind_0, 0, report, 0, answer);
    for (const auto& player : kind_0)
        for (int32_t word : player.profile.stats) EXPECT_EQ(word, 0);
}

TEST(ScoreWords, WinAndForfeitCountsFollowTheResultKind)
{
    // Starting counts: wins 3, forfeits 2 for both records, or both at the top of 32 bits (as a
    // profile may give them), where they stay. Local record 0.
    constexpr int32_t top = INT32_MAX;
    const struct {
        const char* name;
        int32_t x, y, kind;
        int32_t start_wins, start_forfeits;
        // The win count is a run: a win adds one and a loss sets it to 0, while a draw keeps it.
        // The forfeit count grows only for the player who forfeits and returns to 0 after any
        // other result listed here, the opponent's forfeit included.
        int32_t winner_wins, winner_forfeits, loser_wins, loser_forfeits;
    } cases[] = {
            {"draw", 2, 2, 0, 3, 2, 3, 0, 3, 0},
            {"a win by the numbers", 5, 1, 0, 3, 2, 4, 0, 0, 0},
            {"a forfeit", 0, 0, 1, 3, 2, 4, 0, 0, 3},
            {"a declared win", 0, 0, 2, 3, 2, 4, 0, 0, 0},
            {"a win at the top", 5, 1, 0, top, top, top, 0, 0, 0},
            {"a forfeit at the top", 0, 0, 1, top, top, top, 0, 0, top},
    };
    for (const auto& c : cases) {
        sm_session_player_t players[2];
        for (auto& player : players) {
            player.profile.stats[10] = c.start_wins;
            player.profile.stats[11] = c.start_forfeits;
        }
        const sm_score_report_t report = sm_score_build(c.x, c.y, c.kind, 0, "me", "you");
        // The default answer carries changes of 0, so only the counts in words 10 and 11 are under
        // test.
        sm_score_apply(players, 2, report, c.kind, sm_server_result_t{});
        const auto& winner = players[report.winner].profile.stats;
        const auto& loser = players[report.loser].profile.stats;
        EXPECT_EQ(winner[10], c.winner_wins) << c.name;
        EXPECT_EQ(winner[11], c.winner_forfeits) << c.name;
        EXPECT_EQ(loser[10], c.loser_wins) << c.name;
        EXPECT_EQ(loser[11], c.loser_forfeits) << c.name;
    }
}

TEST(ScoreWorker, RefusesWithoutSendingAndClearingZeroesTheLastChanges)
{
    LogCapture log;
    auto app = std::make_shared<sm_app_t>();
    auto session = std::make_shared<sm_session_t>();
    sm_session_reset(*session, true);
    auto party = std::make_shared<sm_party_t>();
    // Runs the worker for one party kind and returns the last line it logged. The log is cleared
    // first so that a line from an earlier call cannot be taken for this one; get() waits for the
    // task and rethrows its error here.
    auto code_of = [&](int32_t party_kind) {
        party->kind = party_kind;
        LogCapture::clear();
        auto task = sm_session_score_worker(session, party, 1, 0, 0, 0, app);
        EXPECT_THROW(task.get(), std::runtime_error);
        const auto lines = LogCapture::lines();
        return lines.empty() ? std::string() : lines.back();
    };
    // The session request has not begun either, yet the code is sm_73, so the party kind is
    // checked before the request.
    for (int32_t kind : {0, 3, 4}) EXPECT_EQ(code_of(kind), "sm_73") << "party kind " << kind;
    EXPECT_EQ(code_of(2), "sm_04");  // no session request
    session->session_req.begin();
    // A local record that names neither record: refused before anything is built or sent.
    ASSERT_EQ(session->local_slot, -1);
    EXPECT_EQ(code_of(1), "sm_04");
    // State 0 shows that the refused call did not leave a score request begun, which would block
    // the next report.
    EXPECT_EQ(session->score_req.value.state, 0);
    session->local_slot = 0;
    EXPECT_EQ(code_of(1), "sm_27");  // the client's game session is not there
    // The game session is still absent, but the code changes to sm_05: a report already under way
    // is noticed first.
    session->score_req.begin();
    EXPECT_EQ(code_of(1), "sm_05");

    // Both records carry a change in word 6, the word of party kind 2. Word 18 belongs to kind 1
    // and must survive the clearing.
    session->players[0].profile.stats[6] = 9;
    session->players[1].profile.stats[6] = -9;
    session->players[1].profile.stats[18] = 4;
    session->score_req.value.state = 3;
    party->kind = 2;
    LogCapture::clear();
    sm_session_clear_score_worker(session, party);
    EXPECT_EQ(LogCapture::lines(), std::vector<std::string>{"sm_79 (3, 0)"});
    EXPECT_EQ(session->players[0].profile.stats[6], 0);
    EXPECT_EQ(session->players[1].profile.stats[6], 0);
    EXPECT_EQ(session->players[1].profile.stats[18], 4);
    LogCapture::clear();
    // Unlike the score worker, clearing does not throw on a null argument; it logs one code and
    // returns, sm_56 for the party and sm_58 for the session.
    sm_session_clear_score_worker(session, nullptr);
    sm_session_clear_score_worker(nullptr, party);
    EXPECT_EQ(LogCapture::lines(), (std::vector<std::string>{"sm_56", "sm_58"}));
}

}  // namespace
