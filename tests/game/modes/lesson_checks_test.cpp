// The objectives' checks over synthetic pupil and disc sequences on a bare match record.
#include "modes/lesson_checks.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/content_keys.h"
#include "match/disc.h"
#include "match/match_ctx.h"
#include "match/plr.h"
#include "modes/lesson_howto.h"
#include "modes/lesson_prompt.h"

namespace {

// One tick of the pupil and the disc as a check sees them.
struct frame_t {
    // Here and in the tests below, frame_t rows are filled by position, so a new member belongs at
    // the end or the existing rows shift.
    uint32_t flags = 0;           // the pupil's
    int32_t pose = 0;
    uint8_t facing = 0;
    uint8_t throw_input = 0;
    int32_t disc_state = 0;
    uint16_t disc_flags = 0;
    int32_t target_x = 0;
    // The default of 1 means a frame that leaves this out is not the first tick of its disc state.
    // throw_of sets 0 for that first tick.
    uint8_t state_ticks = 1;
};

// Only player 0 and the disc are ever written, so the rest of the match record stays zero. What a
// check remembers between ticks sits in the global lesson_state, which outlives a single run.
class LessonChecks : public ::testing::Test {
protected:
    // Runs before each test, and the tests call it again between cases. That replaces the match
    // record, so a pointer into the old one is dead and fields set by hand, such as the character,
    // must be set again.
    void SetUp() override {
        m = std::make_unique<match_ctx_t>();
        std::memset(m.get(), 0, sizeof(match_ctx_t));
        // lesson_state is global, so without this a half-filled direction or a raised block flag
        // from one case would change the counts of the next.
        std::memset(&lesson_state, 0, sizeof lesson_state);
    }
    // The ticks at which the check counted, 1-based.
    std::vector<int> run(lesson_check_fn check, const std::vector<frame_t>& frames) {
        // Nothing is reset here: a second run goes on from the lesson_state the first one left,
        // while its tick numbers start at 1 again. The swing test relies on this to play one disc
        // after another.
        std::vector<int> counted;
        for (size_t i = 0; i < frames.size(); ++i) {
            const frame_t& f = frames[i];
            plr_t& p = m->players[0];
            // The frame's fields are written over on every tick, so nothing lingers from the tick
            // before. The character is not among them and keeps what the test gave it.
            p.flags = f.flags, p.pose = f.pose, p.facing = f.facing, p.throw_input = f.throw_input;
            m->disc.state = f.disc_state, m->disc.flags = f.disc_flags, m->disc.target_x = f.target_x;
            m->disc.state_ticks = f.state_ticks;
            if (check(m.get())) counted.push_back(int(i + 1));
        }
        return counted;
    }
    std::unique_ptr<match_ctx_t> m;
};

std::vector<frame_t> repeat(frame_t f, int n) { return std::vector<frame_t>(size_t(n), f); }
// The left side is taken by value, so a sequence can be reused after being joined. A chain of +
// plays its parts from left to right.
std::vector<frame_t> operator+(std::vector<frame_t> a, const std::vector<frame_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The pose's group sits above its low byte, hence the shift. The facing is a byte that goes once
// round the circle, 32 steps to a direction.
frame_t walking(uint8_t facing) { return {0, PLR_GROUP_WALK << 8, facing}; }

// A throw: the first tick enters the disc state with its direction bits, then the throw flag stays
// up for a few ticks and drops.
std::vector<frame_t> throw_of(int32_t state, uint8_t held, uint16_t disc_flags = 0, int32_t target_x = 0) {
    // The result is five ticks: the entry with state_ticks 0, three more with the flag up, and one
    // with the flag down. The last keeps the disc's state, flags and target but drops the held
    // direction, so a check that counts when the throw ends still sees which throw it was.
    frame_t t{PLR_THROWING, 0, 0, held, state, disc_flags, target_x, 0};
    frame_t on = t;
    on.state_ticks = 1;
    return std::vector<frame_t>{t} + repeat(on, 3) + std::vector<frame_t>{frame_t{0, 0, 0, 0, state, disc_flags, target_x}};
}

TEST_F(LessonChecks, WalkingNeedsEightDistinctDirections) {
    // One direction held long counts once; eight directions held 7 ticks each count eight times.
    EXPECT_EQ(run(lesson_check_00, repeat(walking(0), 40)), std::vector<int>{7});
    SetUp();
    std::vector<frame_t> all;
    // The facings are 0, 32, 64 and so on up to 224, the middle of each sector. Seven ticks is
    // just enough to fill one, so 56 ticks give 8 counts.
    for (int d = 0; d < 8; ++d) all = all + repeat(walking(uint8_t(32 * d)), 7);
    EXPECT_EQ(run(lesson_check_00, all).size(), 8u);
    // A direction reached for 6 ticks and abandoned drains back: after 6 ticks elsewhere it needs
    // all 7 again. Standing still (not the walking group) neither fills nor drains.
    SetUp();
    // Facing 64 is direction 2 and 128 is direction 4. Six ticks bring direction 2 to 6, the next
    // six drain it to 0 while direction 4 climbs to 6, and the 20 ticks of pose 0 must leave both
    // as they are.
    const auto partial = repeat(walking(64), 6) + repeat(walking(128), 6) + repeat(frame_t{}, 20);
    EXPECT_TRUE(run(lesson_check_00, partial).empty());
    EXPECT_EQ(lesson_state.current.directions[2], 0);
    EXPECT_EQ(lesson_state.current.directions[4], 6);
    // Sector edges: facings 15 and 240 are "up", 16 is up-right (drained again by the last tick).
    SetUp();
    // Sectors are centred on multiples of 32, so the one for 0 wraps round the byte. Two ticks at
    // 16 bring direction 1 to 2; the ticks at 15 and 240 each add one to direction 0 and take one
    // from direction 1, which ends at 2 and 0.
    run(lesson_check_00, repeat(walking(16), 2) + repeat(walking(15), 1) + repeat(walking(240), 1));
    EXPECT_EQ(lesson_state.current.directions[0], 2);
    EXPECT_EQ(lesson_state.current.directions[1], 0);
}

TEST_F(LessonChecks, EdgeChecksCountAChangeOfTheirFlag) {
    struct row_t {
        const char* what;
        lesson_check_fn check;
        std::vector<frame_t> frames;
        std::vector<int> want;
    };
    const frame_t dash{PLR_DASHING}, hold{PLR_HOLDING}, none{}, recover{0, 8}, air{PLR_IN_AIR},
        air_hold{PLR_IN_AIR | PLR_HOLDING}, air_throw{PLR_IN_AIR | PLR_THROWING};
    frame_t air_throw_lob = air_throw;
    air_throw_lob.disc_flags = DISC_LOB;
    // The wanted ticks tell the two kinds of edge apart. A dash over ticks 1 to 3 counts at 4, the
    // first tick without the flag; a catch after two empty ticks counts at 3, the first tick with
    // it. Holding the flag longer must not count again.
    const row_t rows[] = {
        {"dash counts when it ends", lesson_check_01, repeat(dash, 3) + repeat(none, 2) + repeat(dash, 1) + repeat(none, 1), {4, 7}},
        {"a catch counts when the disc is taken", lesson_check_02, repeat(none, 2) + repeat(hold, 3) + repeat(none, 1) + repeat(hold, 1), {3, 7}},
        {"recover counts when pose 8 ends", lesson_check_17, repeat(recover, 4) + repeat(none, 1), {5}},
        {"other poses are not a recovery", lesson_check_17, repeat(frame_t{0, 9}, 3) + repeat(none, 1), {}},
        {"a catch in the air", lesson_check_18, repeat(air, 2) + repeat(air_hold, 3) + repeat(air, 1) + repeat(air_hold, 1), {3, 7}},
        {"a catch on the ground taken into the air does not count", lesson_check_18, repeat(hold, 2) + repeat(air_hold, 3), {}},
        {"a throw in the air counts when it ends", lesson_check_19, repeat(air_throw, 3) + repeat(air, 1), {4}},
        {"a lob thrown in the air does not", lesson_check_19, repeat(air_throw_lob, 3) + repeat(air, 1), {}},
    };
    for (const row_t& r : rows) {
        SetUp();
        EXPECT_EQ(run(r.check, r.frames), r.want) << r.what;
    }
}

TEST_F(LessonChecks, ThrowChecksByDirectionAndDisc) {
    struct row_t {
        const char* what;
        lesson_check_fn check;
        std::vector<frame_t> frames;
        size_t want;
    };
    enum : uint8_t { U = PLR_UP, D = PLR_DOWN, L = PLR_LEFT, R = PLR_RIGHT };
    // The lob rows stand on both sides of each limit: target 384 counts as long and 383 does not,
    // 287 counts as short and 288 does not. The two limits do not meet, so moving one leaves the
    // other's rows alone.
    const row_t rows[] = {
        {"03 straight with no direction", lesson_check_03, throw_of(DISC_ST_THROW, 0), 1},
        {"03 straight holding right", lesson_check_03, throw_of(DISC_ST_THROW, R), 1},
        {"03 not holding up", lesson_check_03, throw_of(DISC_ST_THROW, U), 0},
        {"03 not a curve", lesson_check_03, throw_of(DISC_ST_CURVE, 0), 0},
        {"04 up-right", lesson_check_04, throw_of(DISC_ST_THROW, U | R), 1},
        {"05 up", lesson_check_05, throw_of(DISC_ST_THROW, U), 1},
        {"06 up-left", lesson_check_06, throw_of(DISC_ST_THROW, U | L), 1},
        {"07 down-right", lesson_check_07, throw_of(DISC_ST_THROW, D | R), 1},
        {"08 down", lesson_check_08, throw_of(DISC_ST_THROW, D), 1},
        {"09 down-left", lesson_check_09, throw_of(DISC_ST_THROW, D | L), 1},
        {"09 contradicting bits are no direction", lesson_check_09, throw_of(DISC_ST_THROW, D | L | R), 0},
        {"10 power", lesson_check_10, throw_of(DISC_ST_THROW, 0, DISC_POWER), 1},
        {"10 a heavy power throw is not", lesson_check_10, throw_of(DISC_ST_THROW, 0, DISC_POWER | DISC_HEAVY), 0},
        {"11 long lob at 384", lesson_check_11, throw_of(DISC_ST_LOB, 0, 0, 384), 1},
        {"11 not at 383", lesson_check_11, throw_of(DISC_ST_LOB, 0, 0, 383), 0},
        {"12 short lob at 287", lesson_check_12, throw_of(DISC_ST_LOB, 0, 0, 287), 1},
        {"12 not at 288", lesson_check_12, throw_of(DISC_ST_LOB, 0, 0, 288), 0},
        {"13 mirrored curve", lesson_check_13, throw_of(DISC_ST_CURVE_M, 0), 1},
        {"14 curve", lesson_check_14, throw_of(DISC_ST_CURVE, 0), 1},
        {"14 not mirrored", lesson_check_14, throw_of(DISC_ST_CURVE_M, 0), 0},
        {"21 spin", lesson_check_21, throw_of(DISC_ST_SPIN, 0), 1},
        {"21 mirrored spin", lesson_check_21, throw_of(DISC_ST_SPIN_M, 0), 1},
        {"22 super lob", lesson_check_22, throw_of(DISC_ST_SUPER_LOB, 0), 1},
        {"23 super smash", lesson_check_23, throw_of(DISC_ST_SUPER_SMASH, 0), 1},
        {"23 not a super lob", lesson_check_23, throw_of(DISC_ST_SUPER_LOB, 0), 0},
    };
    for (const row_t& r : rows) {
        SetUp();
        // The number of counts is enough here, since throw_of holds a single throw. The tick
        // itself is checked below.
        EXPECT_EQ(run(r.check, r.frames).size(), r.want) << r.what;
    }
    // Two throws count twice; the direction is read on the throw's first tick only.
    SetUp();
    // Each throw lasts five ticks and counts on its last, when the flag drops, which gives 5 and
    // 10.
    EXPECT_EQ(run(lesson_check_05, throw_of(DISC_ST_THROW, U) + throw_of(DISC_ST_THROW, U)), (std::vector<int>{5, 10}));
    SetUp();
    auto late = throw_of(DISC_ST_THROW, 0);
    // The entry tick keeps no direction and up is held from the second tick on, so a check that
    // read the direction when the throw ends would wrongly count this one.
    for (size_t i = 1; i < late.size(); ++i) late[i].throw_input = PLR_UP;
    EXPECT_TRUE(run(lesson_check_05, late).empty());
}

TEST_F(LessonChecks, SpecialThrowWantsTheStateOfThePupilsCharacter) {
    for (int32_t character : {0, 5, 13}) {
        SetUp();
        // Has to come after SetUp, which zeroes the character, and again before the second run.
        m->players[0].character = character;
        EXPECT_EQ(run(lesson_check_20, throw_of(DISC_ST_SPECIAL + character, 0)).size(), 1u) << character;
        SetUp();
        m->players[0].character = character;
        // The state of the next character must not count. The remainder wraps 13 round to 0, so
        // the last character is tried against the first one's state.
        EXPECT_TRUE(run(lesson_check_20, throw_of(DISC_ST_SPECIAL + (character + 1) % 14, 0)).empty()) << character;
    }
}

// The count falls on the tick the swing flag drops: two swinging ticks, then a count at 3. The
// second swing would count at 6 but for the block flag.
TEST_F(LessonChecks, SwingCountsAtMostOncePerServedDisc) {
    const frame_t swing_drop{PLR_SWINGING, 0, 0, 0, DISC_ST_DROPSHOT}, swing_slap{PLR_SWINGING, 0, 0, 0, DISC_ST_SLAPSHOT},
        after{0, 0, 0, 0, DISC_ST_DROPSHOT}, miss{PLR_SWINGING, 0, 0, 0, DISC_ST_THROW};
    // Two dropshot swings at one disc: one count; the block flag stays until the next serve.
    EXPECT_EQ(run(lesson_check_15, repeat(swing_drop, 2) + repeat(after, 1) + repeat(swing_drop, 2) + repeat(after, 1)),
              std::vector<int>{3});
    EXPECT_EQ(lesson_state.current.block, 1);
    lesson_state.current.block = 0;  // the next serve
    // There is no SetUp before this run, so clearing the block flag alone must be enough to let
    // the next swing count.
    EXPECT_EQ(run(lesson_check_15, repeat(swing_drop, 2) + repeat(after, 1)), std::vector<int>{3});
    // A swing whose disc never turns into a dropshot counts nothing.
    SetUp();
    EXPECT_TRUE(run(lesson_check_15, repeat(miss, 3) + repeat(frame_t{}, 1)).empty());
    SetUp();
    // The closing frame carries the dropshot state, not the slapshot, so this passes only if the
    // check goes by the disc's state during the swing and not on the tick it counts.
    EXPECT_EQ(run(lesson_check_16, repeat(swing_slap, 2) + repeat(after, 1)), std::vector<int>{3});
    SetUp();
    EXPECT_TRUE(run(lesson_check_16, repeat(swing_drop, 2) + repeat(after, 1)).empty());
}

TEST(LessonTables, LessonsCoverTheObjectivesInOrderWithTheirScripts) {
    // Running total of the objectives passed so far. Each lesson must start exactly there, so a
    // gap, an overlap or a lesson out of order shows at that lesson, and the final total shows
    // objectives left over at the end.
    int32_t next = 0;
    for (const lesson_t& l : lessons) {
        EXPECT_EQ(l.objectives, &lesson_objectives[next]);
        next += l.objective_count;
    }
    EXPECT_EQ(next, LESSON_OBJECTIVES);
    for (const lesson_objective_t& o : lesson_objectives) {
        // A scripted objective has an entry for every repetition it serves.
        if (o.script) EXPECT_GE(o.script_length, o.repetitions) << o.caption;
        else EXPECT_EQ(o.script_length, 0) << o.caption;
    }
    // Directions go clockwise in eighths from up at 0, so up-right is 1 and down-left is 5. No
    // direction and opposing directions both give -1.
    EXPECT_EQ(lesson_compass(0), -1);
    EXPECT_EQ(lesson_compass(PLR_UP | PLR_RIGHT), 1);
    EXPECT_EQ(lesson_compass(PLR_DOWN | PLR_LEFT), 5);
    EXPECT_EQ(lesson_compass(PLR_UP | PLR_DOWN), -1);
}

}  // namespace

// The how-to-play headings, the lesson captions and the controls pages' action labels agree: a
// heading or caption that names an action by its label shows the icon of that action.
namespace controls_words {

std::string lower(std::string s) {
    // The cast matters because tolower is undefined for negative values, which a plain char may
    // hold for bytes outside ASCII.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Gives an empty string for a hash that is not in the table, so callers must tell a missing text
// from a real one.
std::string english(uint32_t hash) {
    for (const content_text_key_t& k : content_text_keys)
        if (k.hash == hash) return k.english;
    return {};
}

// Kinds other than the five actions may end up in the set without harm, since the check below only
// looks up 14 to 18.
std::set<uint8_t> icons_of(const lesson_icon_row_t* rows, int count) {
    std::set<uint8_t> kinds;
    for (int r = 0; r < count; ++r) {
        kinds.insert(rows[r].first);
        kinds.insert(rows[r].third);
        if (rows[r].arrow) kinds.insert(LESSON_ICON_A14);  // an arrow row's third icon is the throw button
    }
    return kinds;
}

TEST(ControlsWords, HeadingsAndCaptionsThatNameAnActionShowItsIcon) {
    // The controls pages' rows 0-4 are the actions 14 to 18, in this order.
    const uint32_t labels[5] = {TXT_OPT_ACTION_0, TXT_OPT_ACTION_1, TXT_OPT_ACTION_2, TXT_OPT_ACTION_3, TXT_OPT_ACTION_4};
    auto check = [&](const std::string& title, const std::set<uint8_t>& shown) {
        SCOPED_TRACE(title);
        std::vector<uint8_t> named;
        // Looks for the label anywhere in the title, ignoring case. The label's index plus 14 is
        // its icon's kind, so the order of labels must match the action numbers.
        for (int a = 0; a < 5; ++a)
            if (lower(title).find(lower(english(labels[a]))) != std::string::npos) named.push_back(uint8_t(14 + a));
        // A title that names no action has nothing to prove and passes.
        if (named.empty()) return;
        // One matching icon is enough, even when the title contains several labels.
        bool any = false;
        for (uint8_t a : named) any = any || shown.count(a);
        EXPECT_TRUE(any) << "names action " << int(named[0]) << " but shows none of the named actions' icons";
    };
    // An empty label would be found in every title, so a missing text has to stop the test before
    // the titles are compared.
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(english(labels[i]).empty());
    for (int p = 0; p < HOWTO_PAGES; ++p)
        check("how-to-play page " + std::to_string(p) + ": " + english(lesson_howto_pages[p].heading),
              icons_of(lesson_howto_pages[p].rows, HOWTO_ROWS));
    for (int o = 0; o < LESSON_OBJECTIVES; ++o) {
        std::set<uint8_t> shown = icons_of(lesson_prompt_layouts[o].rows, LESSON_PROMPT_ROWS);
        // A prompt can show an action through its fills as well as its rows, so both count as
        // shown.
        for (int f = 0; f < lesson_prompt_layouts[o].fill_count; ++f) shown.insert(lesson_prompt_layouts[o].fills[f]);
        check("lesson objective " + std::to_string(o) + ": " + english(lesson_objectives[o].caption), shown);
    }
}

}  // namespace controls_words
