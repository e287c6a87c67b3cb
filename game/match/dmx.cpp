/*
 * Runs the scoreboard of a match as a small picture of palette indices. dmx_load makes the
 * textures and reads the animation file through dmx_parse, and has to come before the other calls
 * because it sets the animation table, texture and handler. On a tick, one of the three update
 * functions picks or advances a handler, which draws into the board's pixels through dmx_blit and
 * the drawing helpers. dmx_texture_upload then sends those pixels to the texture. dmx_update
 * treats the handler number as an index into kHandlers, while the bonus and lesson updates use the
 * same field as their own state number.
 */
#include "match/dmx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/game.h"
#include "engine/gfx_backend.h"
#include "engine/le.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "engine/scr.h"
#include "engine/sprite.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "platform/sys.h"

const uint8_t dmx_palette[DMX_PALETTE][4] = {
    {4, 4, 4, 255},     {255, 255, 255, 255}, {153, 153, 153, 255}, {252, 3, 3, 255},
    {133, 1, 1, 255},   {255, 255, 0, 255},   {255, 132, 60, 255},  {0, 203, 255, 255},
    {10, 53, 182, 255}, {13, 255, 0, 255},    {0, 106, 60, 255},    {255, 75, 255, 255},
    {109, 0, 188, 255}, {51, 51, 51, 255},    {34, 34, 34, 255},    {17, 17, 17, 255},
};

namespace {

constexpr char kPath[] = "./data/sets/round/dotmatrix.dmc";
constexpr uint64_t kLargest = 1u << 24;
// The animation count sits at byte 4 of the header. An entry holds a 32-bit data offset, then
// 16-bit steps, width, height and loop flag.
constexpr uint32_t kHeader = 8, kEntry = 12;
enum { FORMAT_RED = 5, FORMAT_RGBA = 2, SAMPLER_NEAREST = 1 };

// Goal animations by court (11..14 have none of their own: 0).
constexpr int8_t kGoalAnims[15] = {18, 13, 24, 21, 15, 0, 16, 19, 12, 20, 14, 0, 0, 0, 0};

// Refuses -1 (nothing playing) as well as entries that dmx_parse dropped, since those stay zeroed
// and so have no steps.
bool valid(const dmx_board_t* b, int32_t anim) {
    return b->anims && anim >= 0 && anim < b->anim_count && b->anims[anim].steps > 0;
}

void put(dmx_board_t* b, int32_t x, int32_t y, uint8_t colour) {
    if (x >= 0 && x < DMX_WIDTH && y >= 0 && y < DMX_HEIGHT) b->pixels[y * DMX_WIDTH + x] = colour;
}

// Plays an animation and steps it; true once it has ended (or cannot play).
bool play_step(dmx_board_t* b, int32_t anim) {
    // Meant to be called every tick: dmx_play leaves an animation that is already running alone.
    // One that ended has set the board's animation to -1, so the next call starts it again from
    // its first step.
    if (!valid(b, anim)) return true;
    dmx_play(b, anim);
    dmx_anim_step(b);
    return b->anim != anim;
}

// Needs n in 0..99, which the callers ensure by clamping; 47 draws image 4 at x0 and image 7 at
// x1.
void digits(dmx_board_t* b, int32_t anim, int32_t n, int32_t x0, int32_t x1, int32_t y) {
    dmx_blit(b, anim, n / 10, x0, y);
    dmx_blit(b, anim, n % 10, x1, y);
}

// ---- the seven handlers of the versus driver ----

void h_intro(match_ctx_t* m, dmx_board_t* b) {
    // Phase 0 lasts as long as the intro or results table runs. After that the set start animation
    // gets 60 ticks before the score takes over.
    if (b->handler_phase == 0) {
        if (m->phase_table == MATCH_TABLE_INTRO || m->phase_table == MATCH_TABLE_RESULTS) {
            play_step(b, DMX_ANIM_INTRO);
            return;
        }
        b->handler_phase = 1;
        b->handler_timer = 0;
    }
    play_step(b, DMX_ANIM_SET_START);
    if (++b->handler_timer >= 60) dmx_select(b, 1);
}

void h_score(match_ctx_t* m, dmx_board_t* b) {
    dmx_clear(b);
    // In the last ten seconds of a set not marked MATCH_SET_BY_TIME, the first 30 ticks of a
    // second show only the large number. From 10 to 6 it is steady; from 5 to 1 bit 1 of
    // second_tick makes it blink, shown on ticks 0 and 1, blank on 2 and 3. At 0 the board stays
    // blank for those ticks.
    if (!(m->flags & MATCH_SET_BY_TIME) && m->time_left <= 10 && m->second_tick < 30) {
        if (m->time_left > 5 || (m->time_left != 0 && !(m->second_tick & 2))) dmx_draw_big_number(b, m->time_left);
        return;
    }
    dmx_draw_time(b, m->time_left, (m->flags & MATCH_TIME_UP) != 0);
    for (int32_t side = 0; side < 2; ++side) dmx_draw_side(b, side, m->sets[side], m->points[side]);
}

// The end animation runs until the results reach the next-set display or the match result.
bool end_over(const match_ctx_t* m) {
    // Shared by h_end and dmx_handler_choice, which must agree: otherwise the end handler would be
    // chosen again on the tick after it gave way to the score.
    return m->phase_table == MATCH_TABLE_RESULTS && (m->phase >= 3 || (m->phase == 2 && m->sub_step >= 2));
}

void h_end(match_ctx_t* m, dmx_board_t* b) {
    play_step(b, DMX_ANIM_END);
    if (end_over(m)) dmx_select(b, 1);
}

void h_countdown(match_ctx_t* m, dmx_board_t* b) {
    ++b->handler_timer;
    if (b->handler_phase == 0) {
        play_step(b, DMX_ANIM_COUNTDOWN);
        if (b->handler_timer >= 60) {
            b->handler_phase = 1, b->handler_timer = 0;
            // Taken once, so the number holds still for the 60 blinking ticks even if the clock
            // moves on; with 31 seconds left it is 30.
            b->handler_value = m->time_left - 1;
        }
        return;
    }
    dmx_clear(b);
    if (b->handler_timer & 2) dmx_draw_big_number(b, b->handler_value);
    if (b->handler_timer >= 60) dmx_select(b, 1);
}

void h_goal(match_ctx_t* m, dmx_board_t* b) {
    // The clamp keeps the index inside the 15 entries of kGoalAnims.
    const int32_t court = std::clamp(game->court, 0, 14);
    play_step(b, (m->rally & RALLY_ON_FLOOR) || m->last_point.drop ? int32_t{DMX_ANIM_DEAD_DISC} : int32_t{kGoalAnims[court]});
    if (!(m->rally & RALLY_POINT)) dmx_select(b, 1);
}

int32_t value_anim(int32_t value) {
    switch (value) {
    case 1: return 6;
    case 2: return 7;
    case 3: return 8;
    case 5: return 9;
    case 8: return 10;
    // With -1, play_step returns without drawing, so the last picture stays up until the handler's
    // 90 ticks are over.
    default: return -1;
    }
}

void h_casino(match_ctx_t* m, dmx_board_t* b) {
    if (b->handler_phase == 0) {
        // A casino animation that cannot play counts as ended, so the handler goes straight on to
        // the value. When it does end, the value's first step is drawn in the same tick.
        if (!play_step(b, DMX_ANIM_CASINO)) return;
        b->handler_phase = 1, b->handler_timer = 0;
    }
    play_step(b, value_anim(m->floor_points));
    if (++b->handler_timer >= 90) dmx_select(b, 1);
}

void h_sudden_death(match_ctx_t* m, dmx_board_t* b) {
    dmx_clear(b);
    if (b->handler_phase == 0) b->handler_phase = 1, b->scroll_x = DMX_WIDTH;
    if (valid(b, DMX_ANIM_SUDDEN_DEATH)) {
        dmx_blit(b, DMX_ANIM_SUDDEN_DEATH, 0, b->scroll_x, 0);
        b->scroll_x -= 4;
        // Starts again from the right edge once the whole image has passed the left one.
        if (b->scroll_x + b->anims[DMX_ANIM_SUDDEN_DEATH].width < 0) b->scroll_x = DMX_WIDTH;
    }
    if (m->phase_table != MATCH_TABLE_RESULTS) dmx_select(b, 1);
}

using handler_fn = void (*)(match_ctx_t*, dmx_board_t*);
// The order is fixed by the numbers that dmx_handler_choice returns and dmx_select receives: 1 has
// to stay the score, for instance.
constexpr handler_fn kHandlers[DMX_HANDLERS] = {h_intro, h_score, h_end, h_countdown, h_goal, h_casino, h_sudden_death};

struct read_place_t {
    mem_arena_t* arena;
    uint8_t* bytes;
};
// Allocation callback for the file reader. It keeps the pointer so that dmx_load can find the
// bytes afterwards; they live in the arena, where the animation table goes on pointing into them.
void* read_place(void* context, uint64_t size) {
    auto* p = static_cast<read_place_t*>(context);
    p->bytes = static_cast<uint8_t*>(mem_arena_alloc(p->arena, size ? size : 1, 16));
    return p->bytes;
}

// Creates the texture only while the slot is 0. Later calls return the existing one and ignore the
// data, so it keeps its old contents.
uint32_t texture_of(uint32_t& slot, uint16_t w, uint16_t h, uint32_t kind, uint32_t format, const void* data,
                    uint32_t bytes) {
    if (slot == 0) {
        const gfx_texture_desc_t desc = {w, h, kind, format};
        slot = gfx_texture_create(&desc, data, bytes);
    }
    return slot;
}

// What the board texture holds: a drawn tick uploads the pixels only when they changed. Kept out
// of the board, whose copies a restore brings back without touching the texture.
struct shown_board_t {
    uint32_t texture = 0;  // 0: unknown
    uint8_t pixels[DMX_WIDTH * DMX_HEIGHT] = {};
};
shown_board_t shown_board;

}  // namespace

// Returns the number of table entries, dropped ones included, or 0 with *out null if there is no
// usable table. Step lists and images are not copied, so the bytes must live as long as the table.
int32_t dmx_parse(const uint8_t* bytes, uint64_t size, mem_arena_t* arena, dmx_anim_t** out, int32_t* dropped) {
    *out = nullptr;
    if (dropped) *dropped = 0;
    if (!bytes || size < kHeader) return 0;
    const uint64_t n = le_u32(bytes + 4);
    // Counts the whole entries that fit behind the header: a file of 32 bytes leaves 24, so at
    // most 2. Passing this also keeps data_size below from wrapping.
    if (n == 0 || n > (size - kHeader) / kEntry) {
        LOG("dotmatrix.dmc: %llu animations do not fit a file of %llu bytes", static_cast<unsigned long long>(n),
            static_cast<unsigned long long>(size));
        return 0;
    }
    auto* table = static_cast<dmx_anim_t*>(mem_arena_alloc(arena, n * sizeof(dmx_anim_t), 16));
    if (!table) return 0;
    std::memset(table, 0, n * sizeof(dmx_anim_t));
    const uint8_t* data = bytes + kHeader + kEntry * n;
    const uint64_t data_size = size - kHeader - kEntry * n;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* h = bytes + kHeader + kEntry * i;
        const uint64_t offset = le_u32(h);
        const uint32_t steps = le_u16(h + 4), width = le_u16(h + 6), height = le_u16(h + 8);
        const uint64_t image_size = uint64_t{width} * height;
        // The order matters: the offset is checked first, so that data_size - offset cannot wrap
        // in the unsigned arithmetic. A step takes two bytes, its duration and its image index.
        bool ok = steps > 0 && image_size > 0 && offset <= data_size && uint64_t{steps} * 2 <= data_size - offset;
        uint32_t images = 0;
        // The file states no image count, so it is the highest index used plus one: steps naming
        // images 0, 2 and 1 need 3 images.
        for (uint32_t s = 0; ok && s < steps; ++s) images = std::max<uint32_t>(images, data[offset + s * 2 + 1] + 1u);
        // The product stays below 2^40 even for 65535x65535 with 256 images, so 64 bits hold it.
        ok = ok && image_size * images <= data_size - offset - uint64_t{steps} * 2;
        if (!ok) {
            LOG("dotmatrix.dmc: animation %llu (%u steps, %ux%u at %llu) lies outside the file's data; dropped",
                static_cast<unsigned long long>(i), steps, width, height, static_cast<unsigned long long>(offset));
            if (dropped) ++*dropped;
            // The dropped entry keeps its zeroed slot, so the animations after it keep their
            // numbers, which the handlers rely on.
            continue;
        }
        table[i] = {static_cast<uint16_t>(steps), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                    static_cast<uint32_t>(image_size), le_u16(h + 10), data + offset, data + offset + steps * 2};
    }
    *out = table;
    return static_cast<int32_t>(n);
}

void dmx_load(dmx_board_t* board, sprite_t* sprite) {
    uint8_t black[DMX_WIDTH * DMX_HEIGHT] = {};
    const uint32_t tex = texture_of(game->dmx_textures[0], DMX_WIDTH, DMX_HEIGHT, GFX_TEX_2D, FORMAT_RED, black, sizeof black);
    const uint32_t pal = texture_of(game->dmx_textures[1], DMX_PALETTE, 1, GFX_TEX_1D, FORMAT_RGBA, dmx_palette,
                                    sizeof dmx_palette);
    board->texture = tex;
    shown_board.texture = 0;  // the texture holds an earlier board's pixels: the next drawn tick uploads
    spr_init_texture(sprite, tex, "scoreboard");
    gfx_drawable_t* d = &sprite->drawable;
    gfx_drawable_set_shader(d, GFX_PROG_DOT_MATRIX);
    d->texture[1] = pal;
    d->texture_count = 2;
    gfx_drawable_set_sampler(d, 0, SAMPLER_NEAREST);
    // Pixels are palette indices, not shades: smoothing between 3 and 5 would give 4, an unrelated
    // colour.
    gfx_drawable_set_sampler(d, 1, SAMPLER_NEAREST);
    d->blend = 0;
    const float user[2][4] = {{128.0f, 32.0f, 0.0f, 0.0f}, {1.0f, 0.55f, 1.1f, 0.0f}};
    std::memcpy(d->user, user, sizeof user);
    d->user_count = 2;

    read_place_t place = {&game->screen_arena, nullptr};
    uint64_t size = 0;
    // Cleared before the read, so that after a failure valid() refuses every animation instead of
    // following a pointer from an earlier load.
    board->anims = nullptr;
    board->anim_count = 0;
    const sys_read_status read = sys_file_read_whole(kPath, kLargest, read_place, &place, &size);
    if (read == SYS_READ_OK) {
        dmx_anim_t* table = nullptr;
        int32_t dropped = 0;
        board->anim_count = dmx_parse(place.bytes, size, &game->screen_arena, &table, &dropped);
        board->anims = table;
        if (board->anim_count == 0) {
            log_content_refused(kPath, "a damaged or cut dot-matrix file (no animation table fits it): the scoreboard stays dark");
        } else if (dropped > 0) {
            char why[128];
            std::snprintf(why, sizeof why, "%d of its %d animations lie outside its data (damaged or cut short): they are not shown",
                          int(dropped), int(board->anim_count));
            log_content_refused(kPath, why);
        }
    } else if (read == SYS_READ_FAILED) {
        log_content_refused(kPath, "cannot be read whole, or too large");
    }
    board->anim = -1;
    board->step = board->step_ticks = board->scroll_x = 0;
    dmx_select(board, 0);
}

void dmx_texture_upload(dmx_board_t* board) {
    // Ticks that are not drawn leave shown_board alone too, so the next drawn tick still sees the
    // difference and uploads it.
    if (!board->texture || !scr_drawing_tick()) return;
    if (shown_board.texture == board->texture && std::memcmp(shown_board.pixels, board->pixels, sizeof board->pixels) == 0)
        return;
    gfx_texture_update(board->texture, DMX_WIDTH, DMX_HEIGHT, board->pixels);
    shown_board.texture = board->texture;
    std::memcpy(shown_board.pixels, board->pixels, sizeof board->pixels);
}

void dmx_clear(dmx_board_t* board) { std::memset(board->pixels, 0, sizeof board->pixels); }

// Copies one image with clipping at all four edges. Index 0 is copied like any other value, so the
// image covers what was beneath it.
void dmx_blit(dmx_board_t* board, int32_t anim, int32_t image, int32_t x, int32_t y) {
    if (!valid(board, anim)) return;
    const dmx_anim_t& a = board->anims[anim];
    // Image indices past those the step list names lie outside the checked data.
    int32_t images = 0;
    for (int32_t s = 0; s < a.steps; ++s) images = std::max<int32_t>(images, a.step_list[s * 2 + 1] + 1);
    if (image < 0 || image >= images) return;
    if (x + a.width < 0 || x >= DMX_WIDTH) return;
    const uint8_t* src = a.images + static_cast<uint64_t>(image) * a.image_size;
    // c0 and c1 bound the visible source columns: an image 20 wide at x = -5 gives 5 and 20, so 15
    // columns land at board column 0 onwards.
    const int32_t c0 = std::max(0, -x), c1 = std::min<int32_t>(a.width, DMX_WIDTH - x);
    for (int32_t r = 0; r < a.height; ++r) {
        const int32_t row = y + r;
        if (row < 0 || row >= DMX_HEIGHT || c1 <= c0) continue;
        std::memcpy(&board->pixels[row * DMX_WIDTH + x + c0], src + r * a.width + c0, static_cast<size_t>(c1 - c0));
    }
}

// Draws the current step centred, then advances the clock. When a non-looping animation wraps to
// step 0 it is marked ended with -1, but its last image stays in the pixels.
void dmx_anim_step(dmx_board_t* board) {
    if (!valid(board, board->anim)) {
        board->anim = -1;
        return;
    }
    const dmx_anim_t& a = board->anims[board->anim];
    const uint8_t* step = a.step_list + board->step * 2;
    dmx_blit(board, board->anim, step[1], (DMX_WIDTH - a.width) / 2, (DMX_HEIGHT - a.height) / 2);
    // A step is shown for its duration plus one ticks: 3 gives 4 ticks and 0 gives 1.
    if (++board->step_ticks <= step[0]) return;
    board->step_ticks = 0;
    board->step = (board->step + 1) % a.steps;
    if (board->step == 0 && !a.loop) {
        board->anim = -1;
        board->scroll_x = 0;
    }
}

void dmx_play(dmx_board_t* board, int32_t anim) {
    // Lets handlers ask for the same animation every tick without sending it back to its first
    // step.
    if (board->anim == anim) return;
    board->anim = anim;
    board->step = 0;
    board->step_ticks = 0;
}

void dmx_draw_big_number(dmx_board_t* board, int32_t n) {
    n = std::clamp(n, 0, 99);
    // The large digits are stored from 9 down to 0, so 47 uses images 5 and 2.
    dmx_blit(board, DMX_ANIM_BIG_DIGITS, 9 - n / 10, 20, 5);
    dmx_blit(board, DMX_ANIM_BIG_DIGITS, 9 - n % 10, 66, 5);
}

void dmx_draw_side(dmx_board_t* board, int32_t side, int32_t sets, int32_t points) {
    points = std::clamp(points, 0, 99);
    digits(board, DMX_ANIM_DIGITS, points, side ? 77 : 3, side ? 103 : 29, 10);
    const int32_t x = side ? 78 : 4, over = game->rules.sets;
    // The number of lamps follows the sets in the rules: none for one set, the lower for two, both
    // for three or more. The lower lights with the first set won, the upper with the second.
    if (over >= 2) dmx_draw_lamp(board, x, 4, sets >= 1);
    if (over >= 3) dmx_draw_lamp(board, x, 1, sets > 1);
}

// Covers 46 columns by 4 rows with the corner pixels left out. An unlit lamp leaves its inside
// untouched. Lamps at rows 1 and 4 share the border on row 4.
void dmx_draw_lamp(dmx_board_t* board, int32_t x, int32_t row, bool lit) {
    for (int32_t i = x + 1; i <= x + 44; ++i) put(board, i, row, DMX_LAMP_COLOUR), put(board, i, row + 3, DMX_LAMP_COLOUR);
    for (int32_t r = row + 1; r <= row + 2; ++r) {
        for (int32_t i : {x, x + 1, x + 44, x + 45}) put(board, i, r, DMX_LAMP_COLOUR);
        if (lit)
            for (int32_t i = x + 2; i <= x + 43; ++i) put(board, i, r, DMX_LIT_COLOUR);
    }
}

void dmx_draw_time(dmx_board_t* board, int32_t seconds, bool flag) {
    dmx_blit(board, DMX_ANIM_TIME_FRAME, 0, 52, 3);
    // Images 10 and 11 of the time digits take the place of the seconds.
    if (flag) {
        dmx_blit(board, DMX_ANIM_TIME_DIGITS, 10, 55, 11);
        dmx_blit(board, DMX_ANIM_TIME_DIGITS, 11, 65, 11);
        return;
    }
    digits(board, DMX_ANIM_TIME_DIGITS, std::clamp(seconds, 0, 99), 55, 65, 11);
}

// Resets only the handler's own counters. The running animation and scroll_x carry over until the
// new handler changes them.
void dmx_select(dmx_board_t* board, int32_t handler) {
    board->handler = handler;
    board->handler_phase = 0;
    board->handler_timer = 0;
    board->handler_value = 0;
}

// The tests run in order of priority, so the end of a set wins over a point and a point over the
// countdown. -1 asks for no change and lets the current handler carry on.
int32_t dmx_handler_choice(const match_ctx_t* m) {
    const uint16_t f = m->flags;
    if ((f & MATCH_SET_BY_TIME) && (f & MATCH_TIE_BREAK)) return 6;
    // Once the end animation has run its course it is not chosen again for the same results.
    if ((f & (MATCH_RESULTS_SHOWN | MATCH_TIME_UP)) && !end_over(m)) return 2;
    if (m->rally & RALLY_POINT) return court_traits_current()->floor_lights ? 5 : 4;
    if (m->time_left == 31 || m->time_left == 16) return 3;
    return -1;
}

void dmx_update(match_ctx_t* m) {
    dmx_board_t* b = &m->board;
    const int32_t want = dmx_handler_choice(m);
    // Selecting only on a change keeps a running handler's phase and timer. One that went back to
    // the score restarts from phase 0 if its condition still holds.
    if (want >= 0 && want != b->handler) dmx_select(b, want);
    if (b->handler >= 0 && b->handler < DMX_HANDLERS) kHandlers[b->handler](m, b);
}

void dmx_update_bonus(match_ctx_t* m) {
    dmx_board_t* b = &m->board;
    // Stage end overrides whichever state is active, and the default case below draws its first
    // step in this same call.
    if (m->flags & MATCH_BONUS_STAGE_END) {
        dmx_play(b, 3);
        b->handler = 3;
    }
    switch (b->handler) {
    case 0:
        dmx_play(b, 4);
        b->handler = 1;
        break;
    case 1:
        dmx_anim_step(b);
        if (m->flags & MATCH_LAUNCHED) dmx_play(b, 2), b->handler = 2;
        break;
    default:
        dmx_anim_step(b);
        if (b->anim < 0) b->handler = 1;
        break;
    }
    // Both flags are used up on each call, so a launch that arrives while another one-shot
    // animation plays is dropped rather than queued.
    m->flags = static_cast<uint16_t>(m->flags & ~(MATCH_BONUS_STAGE_END | MATCH_LAUNCHED));
}

void dmx_update_lesson(match_ctx_t* m) {
    dmx_board_t* b = &m->board;
    switch (b->handler) {
    case 0:
        dmx_play(b, 25);
        b->handler = 1;
        break;
    case 1:
        dmx_anim_step(b);
        if (m->flags & MATCH_LAUNCHED) dmx_play(b, 26), b->handler = 2;
        break;
    default:
        dmx_anim_step(b);
        // An ended animation leaves -1 behind, so 25 has to be started again here for state 1 to
        // have something to step. An animation that cannot play also ends up here.
        if (b->anim < 0) dmx_play(b, 25), b->handler = 1;
        break;
    }
    m->flags = static_cast<uint16_t>(m->flags & ~MATCH_LAUNCHED);
}
