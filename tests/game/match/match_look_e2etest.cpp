// What a player sees of a computer-against-computer match through the real frame under Xvfb: the
// court floor over the playing area with its net line and goal bands where the court table puts
// them, the disc and its shadow where the match record puts them, and the two sides' figures in
// colours apart from each other, the referee's and the crowd's.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "engine/game.h"
#include "engine/match_setup.h"
#include "game/e2e/harness.h"
#include "match/court.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"

namespace {

using mf2e2e::Frame;
using mf2e2e::rgb_t;

constexpr uint32_t kLookStart = 20;
constexpr int kCourt = 1;

void prepare_look() {
    game_mode_set(GAME_MODE_LOCAL);
    game->side_control[0] = game->side_control[1] = GAME_SIDE_COMPUTER;
    game->character[0] = 3, game->character[1] = 5;
    game->court = kCourt;
    game->rules = {15, 12, 1, 3};
}

// After the capture's tick: the camera (x, y, pixels per canvas pixel), the disc record (x, y,
// z in pixels) and the disc's, its shadow's, both players' and the referee's sprite positions.
std::string positions() {
    const match_ctx_t* m = match_current;
    if (!m) return "";
    std::ostringstream out;
    out << match_camera.position[0] << ' ' << match_camera.position[1] << ' ' << match_camera.fov * 960.0f << ' ';
    out << (m->disc.x >> 14) << ' ' << (m->disc.y >> 14) << ' ' << (m->disc.z >> 14) << ' ';
    const sprite_t* s[] = {&m->disc.body, &m->disc_sprites[0], &m->players[0].body, &m->players[1].body,
                           &m->block[MATCH_SPR_REFEREE]};
    for (const sprite_t* p : s) out << p->x << ' ' << p->y << ' ' << ((p->flags & SPR_HIDDEN) ? 0 : 1) << ' ';
    return out.str();
}

struct seen_t {
    float cam_x, cam_y, zoom;
    int disc_x, disc_y, disc_z;
    float x[5], y[5];
    int visible[5];
    // Canvas to screen (game coordinates, y up).
    int sx(float x) const { return int(std::lround(960 + (x - cam_x) * zoom)); }
    int sy(float y) const { return int(std::lround(540 + (y - cam_y) * zoom)); }
};

seen_t parse(const std::string& text) {
    seen_t s{};
    std::istringstream in(text);
    in >> s.cam_x >> s.cam_y >> s.zoom >> s.disc_x >> s.disc_y >> s.disc_z;
    for (int i = 0; i < 5; ++i) in >> s.x[i] >> s.y[i] >> s.visible[i];
    return s;
}

enum { DISC = 0, SHADOW = 1, PLAYER_0 = 2, PLAYER_1 = 3, REFEREE = 4 };

int saturation(rgb_t c) { return std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}); }
int brightness(rgb_t c) { return c.r + c.g + c.b; }

rgb_t most_saturated(const Frame& f, int x0, int y0, int x1, int y1) {
    rgb_t best = {0, 0, 0};
    for (int y = y0; y <= y1; y += 2)
        for (int x = x0; x <= x1; x += 2)
            if (saturation(f.at(x, y)) > saturation(best)) best = f.at(x, y);
    return best;
}

class MatchLook : public mf2e2e::Test {};

TEST_F(MatchLook, CourtDiscShadowAndFiguresShowWhereTheMatchPutsThem) {
    // Ticks of this match's rally (its random state follows the start tick): the disc in flight.
    constexpr uint32_t kShots[] = {560, 640, 700};
    mf2e2e::Run run;
    run.plug(0).start_at(&match_versus_screen, prepare_look, kLookStart).fast(kLookStart + 40, 540);
    for (uint32_t t : kShots) run.capture(t, "look_" + std::to_string(t)).probe(t, "at_" + std::to_string(t), positions);
    run.ticks(kShots[2] + 2);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    const court_t& c = *court_table[kCourt];
    int disc_seen = 0, shadow_seen = 0;
    for (uint32_t t : kShots) {
        SCOPED_TRACE("tick " + std::to_string(t) + ": " + r.probes.at("at_" + std::to_string(t)));
        const Frame f = r.frame("look_" + std::to_string(t));
        ASSERT_TRUE(f.ok());
        const seen_t s = parse(r.probes.at("at_" + std::to_string(t)));
        ASSERT_GT(s.zoom, 0.1f);
        // The floor: one colour over most of each quarter of the playing area, away from its lines.
        const int left = s.sx(c.x_min), right = s.sx(c.x_max), bottom = s.sy(c.y_near), top = s.sy(c.y_far);
        const int mid_x = s.sx(0), mid_y = s.sy((c.y_near + c.y_far) / 2.0f);
        const rgb_t floor = f.at((left + mid_x) / 2, (bottom + mid_y) / 2 + 40);
        for (int q = 0; q < 4; ++q) {
            const int x0 = q % 2 ? mid_x + 40 : left + 60, x1 = q % 2 ? right - 60 : mid_x - 40;
            const int y0 = q / 2 ? mid_y + 20 : bottom + 20, y1 = q / 2 ? top - 20 : mid_y - 20;
            const int area = (x1 - x0 + 1) * (y1 - y0 + 1);
            EXPECT_GT(f.count_near(x0, y0, x1, y1, floor, 24), area / 2) << "quarter " << q << " of the floor " << floor;
        }
        // The lines: the net line at x = 0 and the far wall's line, lighter than the floor along
        // most of their length.
        const int light = brightness(floor) + 150;
        int net = 0, wall = 0;
        for (int y = bottom + 10; y < top - 10; ++y) {
            int best = 0;
            for (int x = mid_x - 6; x <= mid_x + 6; ++x) best = std::max(best, brightness(f.at(x, y)));
            net += best >= light;
        }
        for (int x = mid_x + 100; x < right - 100; ++x) {
            int best = 0;
            for (int y = top - 6; y <= top + 6; ++y) best = std::max(best, brightness(f.at(x, y)));
            wall += best >= light;
        }
        EXPECT_GT(net, (top - bottom - 20) / 2) << "the net line at screen x " << mid_x;
        EXPECT_GT(wall, (right - mid_x - 200) * 9 / 10) << "the far wall's line at screen y " << top;
        // The goal bands just inside both goal lines: yellow in the inner zone around the centre,
        // orange beyond it.
        for (int goal_x : {left + 12, right - 12}) {
            const rgb_t inner = f.at(goal_x, mid_y), outer = f.at(goal_x, bottom + 30);
            EXPECT_TRUE(inner.r > 150 && inner.g > 140 && inner.b < 130) << "inner zone at " << goal_x << ": " << inner;
            EXPECT_TRUE(outer.r > 150 && outer.g < 150 && outer.b < 100) << "outer zone at " << goal_x << ": " << outer;
        }
        // The figures: each side's body about its sprite in a saturated colour of its own; the
        // referee's stripes apart from both.
        rgb_t body[2];
        for (int side = 0; side < 2; ++side) {
            const int px = s.sx(s.x[PLAYER_0 + side]), py = s.sy(s.y[PLAYER_0 + side]);
            body[side] = most_saturated(f, px - 30, py - 60, px + 30, py + 60);
            EXPECT_GT(saturation(body[side]), 80) << "side " << side << "'s figure at " << px << "," << py << ": " << body[side];
            EXPECT_GT(f.count_near(px - 30, py - 60, px + 30, py + 60, body[side], 20), 1000) << "side " << side;
        }
        EXPECT_GT(mf2e2e::distance(body[0], body[1]), 90) << body[0] << " against " << body[1];
        const int rx = s.sx(s.x[REFEREE]), ry = s.sy(s.y[REFEREE]);
        int white = 0, black = 0;
        for (int y = ry - 30; y <= ry + 30; ++y)
            for (int x = rx - 20; x <= rx + 20; ++x) {
                const rgb_t p = f.at(x, y);
                white += brightness(p) >= 600 && saturation(p) < 30;
                black += brightness(p) <= 150;
            }
        EXPECT_GT(white, 300) << "the referee's white stripes at " << rx << "," << ry;
        EXPECT_GT(black, 300) << "the referee's black stripes at " << rx << "," << ry;
        for (int side = 0; side < 2; ++side) {
            EXPECT_LT(f.count_near(rx - 20, ry - 30, rx + 20, ry + 30, body[side], 20), 100) << "side " << side;
            // The crowd rows above and below the court: muted, nowhere the figures' colours.
            EXPECT_LT(f.count_near(0, s.sy(1230), 1919, s.sy(1270), body[side], 20), 200) << "crowd, side " << side;
        }
        // The disc's sprite at its record's position; where it flies, its shadow on the floor below.
        EXPECT_NEAR(s.x[DISC], s.disc_x, 2);
        if (s.visible[SHADOW]) {
            const int hx = s.sx(s.x[SHADOW]), hy = s.sy(s.y[SHADOW]);
            int dark = 0;
            for (int y = hy - 15; y <= hy + 15; ++y)
                for (int x = hx - 30; x <= hx + 30; ++x) dark += brightness(f.at(x, y)) * 5 < brightness(floor) * 4;
            shadow_seen += dark > 200;
        }
        const int dx = s.sx(s.x[DISC]), dy = s.sy(s.y[DISC]);
        disc_seen += f.count_near(dx - 20, dy - 20, dx + 20, dy + 20, floor, 30) < 1200;
    }
    EXPECT_EQ(disc_seen, 3) << "the disc covers the floor at its sprite on every shot";
    EXPECT_GE(shadow_seen, 1) << "a darker patch at the shadow's sprite while the disc flies";
}

// The frames of a lob that scores: while the disc flies high the camera rises and the screen
// darkens, then the point's display begins. The court and both figures stay drawn on each of
// them, as on a frame of the rally before.
TEST_F(MatchLook, FramesOfAHighLobAndItsPointKeepTheCourtAndFigures) {
    // This match's first rally (as above): the lob flies highest about tick 750 and scores; its
    // point's display starts at tick 849.
    struct shot_t {
        uint32_t tick;
        const char* name;
    };
    constexpr shot_t kShots[] = {{700, "rally"}, {745, "lob rising"}, {760, "lob at its height"}, {852, "point display"}};
    mf2e2e::Run run;
    run.plug(0).start_at(&match_versus_screen, prepare_look, kLookStart).fast(kLookStart + 40, 680);
    for (const shot_t& s : kShots) {
        run.capture(s.tick, s.name).probe(s.tick, s.name, positions);
        run.probe(s.tick, std::string(s.name) + " state", [] {
            const match_ctx_t* m = match_current;
            return m ? std::to_string(m->phase_table) + " " + std::to_string(m->camera.height >> 14) : "";
        });
    }
    run.ticks(kShots[3].tick + 2);
    const mf2e2e::Result r = run.go();
    mf2e2e::expect_ran(r);
    // The shots are what they are meant to be: the camera up for the lob, the point phase after it.
    auto state = [&](const char* name) {
        std::istringstream in(r.probes.at(std::string(name) + " state"));
        int table = -1, height = -1;
        in >> table >> height;
        return std::pair{table, height};
    };
    EXPECT_EQ(state("lob rising").first, MATCH_TABLE_RALLY);
    EXPECT_GE(state("lob rising").second, 40) << "the camera rises with the lob";
    EXPECT_GE(state("lob at its height").second, 60);
    EXPECT_EQ(state("point display").first, MATCH_TABLE_POINT);

    // Lit pixels (not black) across the whole screen, sampled on a grid.
    auto lit = [](const Frame& f) {
        int n = 0;
        for (int y = 4; y < 1080; y += 8)
            for (int x = 4; x < 1920; x += 8) n += brightness(f.at(x, y)) > 90;
        return n;
    };
    const Frame rally = r.frame("rally");
    ASSERT_TRUE(rally.ok());
    const int rally_lit = lit(rally);
    ASSERT_GT(rally_lit, 240 * 135 * 3 / 4);
    for (const shot_t& s : kShots) {
        SCOPED_TRACE(std::string(s.name) + ": " + r.probes.at(s.name));
        const Frame f = r.frame(s.name);
        ASSERT_TRUE(f.ok());
        EXPECT_GT(lit(f), rally_lit * 3 / 4) << "the frame is lit as the rally's is";
        // Each figure in a saturated colour about its sprite.
        const seen_t seen = parse(r.probes.at(s.name));
        for (int side = 0; side < 2; ++side) {
            const int px = seen.sx(seen.x[PLAYER_0 + side]), py = seen.sy(seen.y[PLAYER_0 + side]);
            const rgb_t body = most_saturated(f, px - 30, py - 60, px + 30, py + 60);
            EXPECT_GT(saturation(body), 60) << "side " << side << "'s figure at " << px << "," << py << ": " << body;
        }
    }
}

}  // namespace
