// The scoreboard and the HUD in pixels through the real frame, at known ticks of a computer
// match: the board's lamps in the colours of its pixels' palette entries where the board sprite
// puts them, and the gauge bars and the point digits where the HUD puts them, in the colours of
// their pictures in the generated content.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image.h>

#include "game/e2e/harness.h"
#include "game/e2e/layout_check.h"
#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/match_setup.h"
#include "match/court.h"
#include "match/dmx.h"
#include "match/hud.h"
#include "match/match_ctx.h"
#include "support/test_support.h"

namespace {

constexpr uint32_t kHudStart = 20;
// In the first rally of this match (court 1, characters 3 and 5, the virtual clock): the serve
// flies at about tick 471. The set-up lands a few ticks before the capture.
constexpr uint32_t kSetUp = 640, kShot = 646;
// The versus banner's stripes are grown in by then.
constexpr uint32_t kStripes = kHudStart + 40;

void prepare_hud() {
    game_mode_set(GAME_MODE_LOCAL);
    game->side_control[0] = game->side_control[1] = GAME_SIDE_COMPUTER;
    game->character[0] = 3, game->character[1] = 5;
    game->court = 1;
    game->rules = {90, 12, 2, 3};  // two sets to win: the board has a set lamp per side
}

// Points 3 and 7, a set won by side 0 (its lamp lit), the gauges at a third and two thirds.
void set_up() {
    match_ctx_t* m = match_current;
    if (!m) return;
    m->points[0] = 3, m->points[1] = 7;
    m->sets[0] = 1;
    const int16_t gauges[2] = {85, 170};
    for (int side = 0; side < 2; ++side) m->players[side].gauge = m->players[side].gauge_shown = gauges[side];
    hud_points_show(m);
    // The name plates an online match shows, with the names the hub shows.
    game_mode_set(GAME_MODE_ONLINE);
    match_setup_online_t& o = match_setup_online_get()->online;
    for (int side = 0; side < 2; ++side) std::snprintf(o.name[side], sizeof o.name[side], "Player 100%d", side + 1);
    hud_names_show(m);
    game_mode_set(GAME_MODE_LOCAL);
}

// The boxes of the two name texts, in the layout check's form.
std::string name_boxes() {
    std::ostringstream out;
    for (int side = 0; side < 2; ++side)
        mf2e2e::add_box(out, "text", side, &match_current->hud.sprites[HUD_SPR_NAME_TEXTS + side]);
    return out.str();
}

// What the child sees after the capture's tick: per lamp "x y r g b" of its centre pixel and the
// colour its palette entry gives there, then the bars' ends and tints.
std::string lamps() {
    const match_ctx_t* m = match_current;
    if (!m) return "";
    const sprite_t& board = m->court_sprites[COURT_SPR_BOARD];
    const sprite_t& overlay = m->hud.sprites[HUD_SPR_OVERLAY];
    const float dark = overlay.flags & SPR_IN_USE ? overlay.drawable.color[3] : 0.0f;
    const float zoom0 = match_camera.fov * 960.0f;
    const float cell_x = board.width * board.scale_x * zoom0 / float(DMX_WIDTH),
                cell_y = board.height * board.scale_y * zoom0 / float(DMX_HEIGHT);
    // The match camera: scaled orthographic around its position, zoom x 960 pixels per unit.
    const float zoom = match_camera.fov * 960.0f;
    const float left = 960.0f + (board.x - board.anchor_x * board.scale_x - match_camera.position[0]) * zoom;
    const float top = 540.0f + (board.y - (board.anchor_y - board.height) * board.scale_y - match_camera.position[1]) * zoom;
    std::ostringstream out;
    for (int row = 0; row < DMX_HEIGHT; ++row)
        for (int col = 0; col < DMX_WIDTH; ++col) {
            const uint8_t* c = dmx_palette[m->board.pixels[row * DMX_WIDTH + col] & 15];
            // The lamp shader's centre: the palette colour x 1.1 under the darkening overlay,
            // written to the sRGB target (the palette texture holds its bytes as they are).
            int rgb[3];
            for (int k = 0; k < 3; ++k) {
                const float v = std::min(1.0f, c[k] * 1.1f / 255.0f) * (1.0f - dark);
                const float e = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
                rgb[k] = int(e * 255.0f + 0.5f);
            }
            out << int(left + (col + 0.5f) * cell_x) << ' ' << int(top - (row + 0.5f) * cell_y) << ' '
                << int(m->board.pixels[row * DMX_WIDTH + col]) << ' ' << rgb[0] << ' ' << rgb[1] << ' ' << rgb[2] << ';';
        }
    return out.str();
}

// The lamps of a lamps() probe checked against the frame: how many there are, how many are lit
// (not palette entry 0), and of each how many show their colour at their centre.
struct lamps_seen_t {
    int total = 0, matching = 0, lit = 0, lit_matching = 0;
};

lamps_seen_t lamps_seen(const mf2e2e::Frame& f, std::string probe) {
    std::replace(probe.begin(), probe.end(), ';', ' ');
    std::istringstream lines(probe);
    lamps_seen_t out;
    for (int x, y, index, cr, cg, cb; lines >> x >> y >> index >> cr >> cg >> cb;) {
        ++out.total;
        const bool near = mf2e2e::distance(f.at(x, y), {cr, cg, cb}) <= 30;
        out.matching += near;
        if (index != 0) ++out.lit, out.lit_matching += near;
        if (!near && index == 9) ADD_FAILURE() << "the set lamp at " << x << "," << y << ": " << f.at(x, y);
    }
    return out;
}

std::string bars() {
    const match_ctx_t* m = match_current;
    if (!m) return "";
    std::ostringstream out;
    for (int side = 0; side < 2; ++side) {
        const sprite_t& bar = m->hud.sprites[HUD_SPR_GAUGES + side * 3 + 1];
        const float length = bar.width * bar.scale_x;
        const float from = bar.x - length / 2;
        out << int(from) << ' ' << int(from + length) << ' ' << int(bar.y) << ' ' << bar.drawable.color[0] << ' '
            << bar.drawable.color[1] << ' ' << bar.drawable.color[2] << ' ' << m->players[side].gauge_shown << ';';
    }
    return out.str();
}

// A picture of "round"/"ui" read from the generated set and its page: its pixels in rows from its
// top (the set counts y from the bottom); empty when it is not there.
struct picture_t {
    int w = 0, h = 0;
    std::vector<mf2e2e::rgb_t> px;
    mf2e2e::rgb_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

picture_t ui_picture(uint32_t hash) {
    const std::string dir = std::string(std::getenv("MF2_CONTENT_DIR")) + "/sets/round/";
    const std::string spr = mf2test::read_file(dir + "ui.spr");
    auto u16 = [&](size_t at) { return unsigned(uint8_t(spr[at])) | unsigned(uint8_t(spr[at + 1])) << 8; };
    picture_t out;
    if (spr.size() < 12 || spr.compare(0, 4, "PSFM") != 0) return out;
    const unsigned page_size = u16(4), count = u16(10);
    for (unsigned i = 0; i < count && 12 + (i + 1) * 20 <= spr.size(); ++i) {
        const size_t e = 12 + i * 20;
        if ((u16(e) | u16(e + 2) << 16) != hash) continue;
        const unsigned page = uint8_t(spr[e + 4]), x = u16(e + 6), y = u16(e + 8), w = u16(e + 10), h = u16(e + 12);
        char name[16];
        std::snprintf(name, sizeof name, "ui%02u.png", page);
        int pw = 0, ph = 0, n = 0;
        const std::string png = mf2test::read_file(dir + name);
        stbi_uc* px = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), int(png.size()), &pw, &ph, &n, 3);
        if (!px) return out;
        out.w = int(w), out.h = int(h);
        for (unsigned row = 0; row < h; ++row)
            for (unsigned col = 0; col < w; ++col) {
                const size_t at = (size_t(page_size - y - h + row) * size_t(pw) + size_t(x + col)) * 3;
                out.px.push_back({px[at], px[at + 1], px[at + 2]});
            }
        stbi_image_free(px);
        return out;
    }
    return out;
}

// The colours of a picture of "round"/"ui" within `r` pixels of its centre.
std::vector<mf2e2e::rgb_t> ui_image_near_centre(uint32_t hash, int r) {
    const picture_t p = ui_picture(hash);
    std::vector<mf2e2e::rgb_t> out;
    if (p.px.empty()) return out;
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) out.push_back(p.at(p.w / 2 + dx, p.h / 2 + dy));
    return out;
}

mf2e2e::rgb_t ui_image_centre(uint32_t hash) {
    const std::vector<mf2e2e::rgb_t> c = ui_image_near_centre(hash, 0);
    return c.empty() ? mf2e2e::rgb_t{-1, -1, -1} : c.front();
}

mf2e2e::rgb_t tinted(mf2e2e::rgb_t c, float r, float g, float b) {
    return {int(c.r * r + 0.5f), int(c.g * g + 0.5f), int(c.b * b + 0.5f)};
}

class HudFrame : public mf2e2e::Test {};

TEST_F(HudFrame, BoardLampsGaugeBarsAndPointDigitsShowWhereTheyArePut) {
    mf2e2e::Run run;
    run.plug(0).start_at(&match_versus_screen, prepare_hud, kHudStart);
    run.capture(kStripes, "stripes").capture(kStripes + 1, "stripes later");
    run.fast(kStripes + 2, kSetUp - 20);
    run.before(kSetUp, set_up);
    run.capture(kShot, "rally");
    run.probe(kShot, "lamps", lamps).probe(kShot, "bars", bars).probe(kShot, "names", name_boxes);
    run.probe(kShot, "dark", [] {
        const sprite_t& o = match_current->hud.sprites[HUD_SPR_OVERLAY];
        return std::to_string(int((o.flags & SPR_IN_USE ? o.drawable.color[3] : 0.0f) * 100.0f));
    });
    run.ticks(kShot + 1);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const mf2e2e::Frame f = r.frame("rally");
    ASSERT_TRUE(f.ok());

    // The stripes cover the screen around the banner and move from one tick to the next.
    const mf2e2e::Frame a = r.frame("stripes"), b = r.frame("stripes later");
    ASSERT_TRUE(a.ok() && b.ok());
    int sampled = 0, moved = 0;
    for (int y = 40; y < 1040; y += 40)
        for (int x = 40; x < 1880; x += 40)
            if (y < 420 || y > 660) ++sampled, moved += mf2e2e::distance(a.at(x, y), b.at(x, y)) > 20;
    EXPECT_GT(moved, sampled / 5) << moved << " of " << sampled;
    const std::string dark_probe = r.probes.at("dark");
    EXPECT_NE(dark_probe, "0") << "the darkening overlay is up in the rally";

    // Every lamp's centre in its palette colour (a player or the disc may pass in front of a few).
    auto lines_of = [&](const char* probe) {
        std::string text = r.probes.at(probe);
        std::replace(text.begin(), text.end(), ';', ' ');
        return std::istringstream(text);
    };
    const lamps_seen_t lamp = lamps_seen(f, r.probes.at("lamps"));
    EXPECT_EQ(lamp.total, DMX_WIDTH * DMX_HEIGHT);
    EXPECT_GT(lamp.lit, 100) << "the time, both points and the set lamps are drawn";
    EXPECT_GE(lamp.matching, lamp.total * 97 / 100);
    EXPECT_GE(lamp.lit_matching, lamp.lit * 95 / 100);

    // The gauge bars from their inner edge at the interface scale, tinted as the gauge is.
    const mf2e2e::rgb_t bar_colour = ui_image_centre(IMG_HUD_GAUGE_BAR);
    ASSERT_GE(bar_colour.r, 0) << "the bar's picture in round/ui";
    std::istringstream bar_lines = lines_of("bars");
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        int from = 0, to = 0, y = 0, gauge = 0;
        float tr = 0, tg = 0, tb = 0;
        ASSERT_TRUE(bar_lines >> from >> to >> y >> tr >> tg >> tb >> gauge);
        EXPECT_EQ(y, 1020);
        EXPECT_EQ(side ? to : from, side ? 1860 : 60) << "the inner edge";
        ASSERT_GT(gauge, 20);
        ASSERT_LT(gauge, 236);
        const mf2e2e::rgb_t want = tinted(bar_colour, tr, tg, tb);
        // The middle half of the placeholder's shape (a diamond: its tips are outline).
        for (int x = from + (to - from) / 4; x <= to - (to - from) / 4; x += 8) EXPECT_LE(mf2e2e::distance(f.at(x, y), want), 30) << x << ": " << f.at(x, y);
        const int beyond = side ? from - 24 : to + 24;
        EXPECT_GT(mf2e2e::distance(f.at(beyond, y), want), 30) << "the bar ends at its gauge, " << beyond;
    }

    // The points as two digits per side and the separator, in the strip under the court, centred at y 44.
    const struct { int x; uint32_t image; } digits[] = {
        {448, IMG_HUD_DIGIT_0}, {704, IMG_HUD_DIGIT_3}, {960, IMG_HUD_SEPARATOR}, {1216, IMG_HUD_DIGIT_0}, {1472, IMG_HUD_DIGIT_7},
    };
    // A digit is drawn on a plate, at 0.4 of its picture's size: a pixel within 3 of its place is
    // one of the picture's own colours within 8 of its centre (a stroke of the digit or the
    // plate; a pixel where a stroke meets the plate is a blend of the two).
    for (const auto& d : digits) {
        const std::vector<mf2e2e::rgb_t> want = ui_image_near_centre(d.image, 8);
        ASSERT_FALSE(want.empty());
        int best = 1 << 30;
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx)
                for (const mf2e2e::rgb_t& c : want) best = std::min(best, mf2e2e::distance(f.at(d.x + dx, 44 + dy), c));
        EXPECT_LE(best, 30) << d.x << ": " << f.at(d.x, 44) << " against " << want[want.size() / 2];
    }

    // Each name reads on its plate: the letters' ink (the box's lightest pixels) against the plate
    // (most of the box; the median, so that a shape of the court behind does not count).
    const std::vector<mf2e2e::box_t> names = mf2e2e::parse_boxes(r.probes.at("names"));
    ASSERT_EQ(names.size(), 2u) << r.probes.at("names");
    for (const mf2e2e::box_t& b : names) {
        std::vector<double> l;
        for (int y = int(b.y0) + 1; y < int(b.y1); ++y)
            for (int x = int(b.x0) + 1; x < int(b.x1); ++x) l.push_back(mf2e2e::luminance(f.at(x, y)));
        ASSERT_GT(l.size(), 100u);
        std::sort(l.begin(), l.end());
        const double plate = l[l.size() / 2], ink = l[l.size() * 99 / 100];
        EXPECT_GE((std::max(ink, plate) + 0.05) / (std::min(ink, plate) + 0.05), 3.0)
            << "name " << b.widget << " at " << b.x0 << "," << b.y0 << ": plate " << plate << ", ink " << ink;
    }
    mf2e2e::expect_no_heap_in_ticks(r);
}

// The first set's banner once grown in: every stroke of its word shows in the frame, none under the
// set number drawn over the banner.
TEST_F(HudFrame, SetBannerWordReadsBesideTheSetNumber) {
    mf2e2e::Run run;
    run.plug(0).start_at(&match_versus_screen, prepare_hud, kHudStart);
    run.capture_when("set banner", [] {
        const match_ctx_t* m = match_current;
        if (!m) return false;
        const sprite_t& banner = m->hud.sprites[HUD_SPR_SET_BANNER];
        const sprite_t& number = m->hud.sprites[HUD_SPR_SET_BANNER + 1];
        return mf2e2e::shown(&banner) && mf2e2e::shown(&number) && banner.scale_y >= 1.0f && number.scale_y >= 1.0f;
    });
    run.ticks(kSetUp);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const mf2e2e::Frame f = r.frame("set banner");
    ASSERT_TRUE(f.ok()) << "the set banner grew in before the serve";

    const picture_t banner = ui_picture(IMG_HUD_SET_BANNER);
    ASSERT_GT(banner.w, 0);
    // The banner is drawn 1:1 around the screen's centre: the word's dark strokes (inside the
    // plate's border) are dark at the same place in the frame.
    const mf2e2e::rgb_t ink{20, 20, 20};
    int strokes = 0, hidden = 0, first_hidden = -1;
    for (int row = 8; row < banner.h - 8; ++row)
        for (int col = 8; col < banner.w - 8; ++col) {
            if (mf2e2e::distance(banner.at(col, row), ink) > 30) continue;
            ++strokes;
            const int x = 960 - banner.w / 2 + col, y = 540 + banner.h / 2 - 1 - row;
            if (mf2e2e::distance(f.at(x, y), ink) > 60) {
                ++hidden;
                if (first_hidden < 0) first_hidden = x;
            }
        }
    EXPECT_GT(strokes, 1000) << "the banner carries its word";
    EXPECT_LE(hidden, strokes / 50) << hidden << " of " << strokes << " stroke pixels do not show, from x " << first_hidden;
}

// A match whose far crowd row has several members in front of the board's place (the layout's
// random draws follow the tick the match starts on): the board, its timer and points, draws over
// them.
TEST_F(HudFrame, BoardShowsOverTheCrowdInFrontOfIt) {
    constexpr uint32_t kStart = 85, kFrame = kStart + 470;
    mf2e2e::Run run;
    run.plug(0).start_at(&match_versus_screen, prepare_hud, kStart).fast(kStart + 40, kFrame - 20);
    run.capture(kFrame, "board").probe(kFrame, "lamps", lamps);
    run.probe(kFrame, "crowd", [] {
        // The crowd members whose pictures reach into the board's place on the canvas.
        const match_ctx_t* m = match_current;
        const sprite_t& b = m->court_sprites[COURT_SPR_BOARD];
        const float x0 = b.x - b.anchor_x, y1 = b.y + b.height - b.anchor_y;
        const mf2e2e::box_t board = {"frame", 0, x0, y1 - b.height, x0 + b.width, y1};
        int n = 0;
        for (int i = 0; i < m->court_objects.layout_count; ++i) {
            mf2e2e::box_t c;
            n += mf2e2e::sprite_box(&m->court_objects.layout[i], &c) && mf2e2e::overlaps(c, board);
        }
        return std::to_string(n);
    });
    run.ticks(kFrame + 1);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    EXPECT_GE(std::stoi(r.probes.at("crowd")), 4) << "crowd members stand in front of the board";
    const mf2e2e::Frame f = r.frame("board");
    ASSERT_TRUE(f.ok());
    const lamps_seen_t lamp = lamps_seen(f, r.probes.at("lamps"));
    EXPECT_EQ(lamp.total, DMX_WIDTH * DMX_HEIGHT);
    EXPECT_GT(lamp.lit, 100) << "the time and both points are drawn";
    EXPECT_GE(lamp.matching, lamp.total * 99 / 100);
    EXPECT_GE(lamp.lit_matching, lamp.lit * 99 / 100);
}

// The screen boxes of the figures, "figure" boxes in the layout check's form: both players (0, 1;
// their pose words are on their pictures), the court-side figures (10..13) and the referee (20);
// then those of the points display ("points") and of the result plates ("result").
std::string figures_and_plates() {
    const match_ctx_t* m = match_current;
    if (!m) return "";
    std::ostringstream out;
    const float zoom = match_camera.fov * 960.0f;
    auto world_box = [&](int widget, const sprite_t* s) {
        mf2e2e::box_t b;
        if (!mf2e2e::sprite_box(s, &b)) return;
        auto sx = [&](float x) { return 960.0f + (x - match_camera.position[0]) * zoom; };
        auto sy = [&](float y) { return 540.0f + (y - match_camera.position[1]) * zoom; };
        char line[160];
        std::snprintf(line, sizeof line, "figure %d %.0f %.0f %.0f %.0f;", widget, sx(b.x0), sy(b.y0), sx(b.x1), sy(b.y1));
        out << line;
    };
    for (int side = 0; side < 2; ++side) world_box(side, &m->players[side].body);
    const int court_side[4] = {COURT_SPR_FIGURE_FAR_0, COURT_SPR_FIGURE_FAR_1, COURT_SPR_FIGURE_NEAR_0, COURT_SPR_FIGURE_NEAR_1};
    for (int i = 0; i < 4; ++i) world_box(10 + i, &m->court_sprites[court_side[i]]);
    world_box(20, &m->block[MATCH_SPR_REFEREE]);
    for (int i = HUD_SPR_POINTS; i < HUD_SPR_POINTS + 5; ++i) mf2e2e::add_box(out, "points", i, &m->hud.sprites[i]);
    mf2e2e::add_box(out, "points", HUD_SPR_PLATES, &m->hud.sprites[HUD_SPR_PLATES]);
    for (int i = HUD_SPR_RESULT; i < HUD_SPR_RESULT + 2; ++i) mf2e2e::add_box(out, "result", i, &m->hud.sprites[i]);
    return out.str();
}

// Through a whole one-set computer match and its result: the points display covers neither
// player, the result plates no figure at all. On frames where a player runs low on the court
// and where the result shows, each player's body shows as whole as mid-court.
TEST_F(HudFrame, PointsAndResultPlatesLeaveTheFiguresVisible) {
    // Side 1's player runs low at tick 1096; both stand mid-court at 700; the result shows from
    // tick 1669 (grown in by 1690) and the players' routines run until past 1860.
    constexpr uint32_t kFrom = 480, kTo = 1860, kClear = 700;
    struct shot_t {
        uint32_t tick;
        int side;
        const char* what;
    };
    constexpr shot_t kShots[] = {{1096, 1, "running low"}, {1700, 0, "at the result"}, {1700, 1, "at the result"},
                                 {1850, 0, "in its routine"}, {1850, 1, "in its routine"}};
    mf2e2e::Run run;
    run.plug(0).start_at(&match_versus_screen, [] {
        prepare_hud();
        game->rules = {15, 12, 1, 3};
    }, kHudStart);
    run.fast(kHudStart + 40, kFrom - 20);
    for (uint32_t t = kFrom; t < kTo; t += 4) run.probe(t, "boxes " + std::to_string(t), figures_and_plates);
    for (uint32_t t : {kClear, 1096u, 1700u, 1850u}) run.capture(t, "at " + std::to_string(t)).probe(t, "at " + std::to_string(t), figures_and_plates);
    run.ticks(kTo);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    int points_seen = 0, results_seen = 0;
    for (uint32_t t = kFrom; t < kTo; t += 4) {
        const std::vector<mf2e2e::box_t> boxes = mf2e2e::parse_boxes(r.probes.at("boxes " + std::to_string(t)));
        for (const mf2e2e::box_t& p : boxes) {
            if (p.kind != "points" && p.kind != "result") continue;
            (p.kind == "points" ? points_seen : results_seen) += 1;
            for (const mf2e2e::box_t& f : boxes) {
                if (f.kind != "figure" || (p.kind == "points" && f.widget > 1)) continue;
                EXPECT_FALSE(mf2e2e::overlaps(f, p)) << "tick " << t << ": figure " << f.widget << " at " << f.x0 << ","
                                                     << f.y0 << " under " << p.kind << " sprite " << p.widget << " at "
                                                     << p.x0 << "," << p.y0;
            }
        }
    }
    EXPECT_GT(points_seen, 1000) << "the points display shows through the set";
    EXPECT_GT(results_seen, 80) << "both result plates show after it";

    auto figure_box = [&](uint32_t tick, int side) {
        for (const mf2e2e::box_t& b : mf2e2e::parse_boxes(r.probes.at("at " + std::to_string(tick))))
            if (b.kind == "figure" && b.widget == side) return b;
        return mf2e2e::box_t{"none", -1, 0, 0, 0, 0};
    };
    const mf2e2e::Frame clear = r.frame("at " + std::to_string(kClear));
    ASSERT_TRUE(clear.ok());
    for (const shot_t& s : kShots) {
        SCOPED_TRACE(std::string("side ") + std::to_string(s.side) + " " + s.what + ", tick " + std::to_string(s.tick));
        const mf2e2e::Frame f = r.frame("at " + std::to_string(s.tick));
        ASSERT_TRUE(f.ok());
        const mf2e2e::box_t in_clear = figure_box(kClear, s.side), in_shot = figure_box(s.tick, s.side);
        ASSERT_EQ(in_clear.widget, s.side);
        ASSERT_EQ(in_shot.widget, s.side);
        // The body's colour: the commonest saturated colour in its box mid-court.
        std::map<std::tuple<int, int, int>, int> colours;
        for (int y = int(in_clear.y0); y < int(in_clear.y1); ++y)
            for (int x = int(in_clear.x0); x < int(in_clear.x1); ++x) {
                const mf2e2e::rgb_t c = clear.at(x, y);
                if (std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 80) ++colours[{c.r, c.g, c.b}];
            }
        ASSERT_FALSE(colours.empty());
        const auto body = std::max_element(colours.begin(), colours.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
        const mf2e2e::rgb_t colour = {std::get<0>(body), std::get<1>(body), std::get<2>(body)};
        auto count = [&](const mf2e2e::Frame& in, const mf2e2e::box_t& b) {
            return in.count_near(int(b.x0), int(b.y0), int(b.x1) - 1, int(b.y1) - 1, colour, 24);
        };
        const int shown = count(clear, in_clear);
        ASSERT_GT(shown, 1000) << colour;
        EXPECT_GE(count(f, in_shot), shown * 9 / 10) << "the body in " << colour << " at " << in_shot.x0 << "," << in_shot.y0;
    }
    EXPECT_LT(figure_box(1096, 1).y0, 1080 / 5) << "side 1's player runs low";
}

}  // namespace
