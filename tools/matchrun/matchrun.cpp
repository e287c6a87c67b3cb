#include "matchrun/matchrun.h"

#include <unistd.h>
#include <xxhash.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "engine/content_keys_match.h"
#include "engine/gfx_backend.h"
#include "engine/gfx_queue.h"
#include "engine/match_setup.h"
#include "engine/scr.h"
#include "engine/snd.h"
#include "match/match_ctx.h"
#include "match/match_phase.h"
#include "match/match_state.h"
#include "modes/mode_match.h"
#include "platform/storefront.h"
#include "platform/sys.h"

namespace matchrun {

namespace {

struct session_t {
    bool environment = false;
    void* block = nullptr;
    game_memory_t memory{};
    bool running = false;
    bool rally = false;
};
session_t session;

// The folder holding data/: the working folder when it has one, else the generated content's.
std::filesystem::path content_parent() {
    if (std::filesystem::is_directory("data")) return std::filesystem::current_path();
    if (const char* dir = std::getenv("MF2_CONTENT_DIR")) return std::filesystem::path(dir).parent_path();
    return std::filesystem::path(MATCHRUN_CONTENT_DIR).parent_path();
}

void start_environment() {
    if (session.environment) return;
    session.environment = true;
    static char folder[] = "/tmp/mf2-matchrun-XXXXXX";
    if (mkdtemp(folder)) {
        setenv("XDG_DATA_HOME", folder, 1);
        setenv("MF2_STOREFRONT_DIR", folder, 1);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    setenv("ALSOFT_DRIVERS", "null", 0);
    // Closes the sound device at exit: the audio library complains of one left open.
    std::atexit(snd_shutdown);
    std::error_code ignored;
    std::filesystem::current_path(content_parent(), ignored);
    gfx_backend_set_null(true);
    gfx_backend_init();
    gfx_queue_init();
    snd_init();
    sys_storefront_init();
    session.block = std::aligned_alloc(64, GAME_MEMORY_SIZE);
    session.memory = {GAME_MEMORY_SIZE, static_cast<uint8_t*>(session.block)};
}

// Pointer fields and built geometry say where things are, not what the match is.
void scrub_sprite(sprite_t& s) {
    s.label = nullptr;
    s.callback = nullptr;
    s.callback_data = nullptr;
    if (s.kind == SPR_KIND_TEXT) s.text = nullptr;
    std::memset(&s.drawable, 0, sizeof s.drawable);
    std::memset(s.quad, 0, sizeof s.quad);
}

void scrub_sprites(sprite_t* s, int n) {
    for (int i = 0; i < n; ++i) scrub_sprite(s[i]);
}

// One past the last script line at or before tick t. The cursor moves from where the previous
// call left it: ticks run forward one at a time and a re-run steps back at most 15, so a whole run
// walks each script once instead of from its start on every tick.
template <typename L>
size_t lines_through(const std::vector<L>& lines, uint32_t t, size_t* cursor) {
    size_t i = *cursor;
    while (i > 0 && lines[i - 1].tick > t) --i;
    while (i < lines.size() && lines[i].tick <= t) ++i;
    return *cursor = i;
}

// The pad words held at tick t.
void words_at(const options_t& o, uint32_t t, size_t* cursor, uint32_t out[3]) {
    const size_t end = lines_through(o.pads, t, cursor);
    for (int i = 0; i < 3; ++i) out[i] = end > 0 ? o.pads[end - 1].words[i] : 0;
}

// What a slot keeps besides the record: the game's tick counter and the pads' held words.
struct slot_extra_t {
    uint32_t tick_counter;
    uint32_t held[3];
    uint32_t words[3];
};

}  // namespace

// The disc-script lines of tick t, in script order.
void apply_disc(const options_t& o, uint32_t t, size_t* cursor, match_ctx_t* m) {
    const size_t end = lines_through(o.disc, t, cursor);
    size_t first = end;
    while (first > 0 && o.disc[first - 1].tick == t) --first;
    for (size_t n = first; n < end; ++n) {
        const disc_line_t& line = o.disc[n];
        const int32_t* v = line.v;
        disc_t* d = &m->disc;
        switch (line.action) {
        case DISC_PLACE:
            m->rally = 0;  // a placed disc starts a fresh rally
            disc_set_position(d, v[1], v[2]);
            d->z = v[3] << 14;
            d->thrower_character = v[4];
            d->hold_ticks = uint16_t(v[5]);
            d->throw_input = uint8_t(v[6]);
            disc_heading_set(d, uint32_t(v[7]));
            d->side = uint8_t(v[8]);
            disc_set_leftward(d, v[8]);
            if (v[9]) d->flags |= DISC_JUMP;
            else d->flags &= uint16_t(~DISC_JUMP);
            disc_state_enter(m, d, v[0]);
            break;
        case DISC_TOSS: disc_serve_toss(m, d, v[0], v[1], v[2], v[3], uint16_t(v[4])); break;
        case DISC_PLAYERS:
            for (int i = 0; i < 2; ++i) {
                m->players[i].x = v[2 * i] << 14;
                m->players[i].y = v[2 * i + 1] << 14;
            }
            break;
        }
    }
}

bool start(const options_t& o) {
    start_environment();
    if (!session.block) return false;
    stop();
    std::memset(session.block, 0, GAME_MEMORY_SIZE);
    sys_input_t input;
    std::memset(&input, 0, sizeof input);
    game_init(&session.memory, &input);
    game_init_late(&session.memory);
    game_mode_set(static_cast<game_mode_t>(o.mode));
    game->court = o.court;
    game->character[0] = o.chars[0];
    game->character[1] = o.chars[1];
    game->side_control[0] = o.control[0];
    game->side_control[1] = o.control[1];
    game->rules = o.rules;
    // The scripted pad words are the human sides' devices.
    game->device[0] = GAME_DEVICE_PAD0;
    game->device[1] = GAME_DEVICE_PAD1;
    game->tick_counter = o.seed;
    // The match takes the hooks its game mode's screens give it (the after-match screen, the tally).
    match_versus_hooks_set(mode_match_hooks(static_cast<game_mode_t>(o.mode)));
    game->next_screen = &match_versus_screen;
    session.running = true;
    session.rally = o.rally;
    // Rallies served by the runner and scripted discs play without the match's course.
    match_flow_enabled = !o.rally && o.disc.empty();
    return true;
}

void rally_serve(match_ctx_t* m) {
    const court_t* c = court_get_current();
    const int32_t mid_y = (c->y_far + c->y_near) / 2;
    disc_t* d = &m->disc;
    const int32_t side = m->serving_side & 1;
    if (d->state == 15) {
        // The toss in flight went to the other side: has it passed its target uncaught?
        const int32_t x = d->x >> 14, h = disc_heading_get(d) & 0xFF;
        const bool past = h > 0 && h < 128 ? x > c->x_max - 77 : x < c->x_min + 77;
        if (!past) return;
    } else if (d->state != 0 && !(d->state == DISC_ST_GRABBED && (m->rally & RALLY_POINT))) {
        // A grabbed disc that scored stays on the player until the referee's next serve.
        return;
    }
    m->rally = 0;  // the point latch and the floor and flight marks, as a resumed rally starts
    m->flags &= static_cast<uint16_t>(~MATCH_POINT_OVER);
    const int32_t to_x = side == 0 ? c->x_min + 77 : c->x_max - 77;
    disc_serve_toss(m, d, 0, mid_y, to_x, mid_y, 128);
    m->serving_side = side ^ 1;
}

void tick(const uint32_t words[3], int32_t pass) {
    if (session.rally) {
        if (match_ctx_t* m = match()) {
            // Every tick, so that a re-run from any saved state does the same.
            m->players[0].control = m->players[1].control = 0;
            rally_serve(m);
        }
    }
    input_frame_t frame = {{words[0], words[1], words[2]}};
    gfx_queue_sort_flip();
    gfx_queue_reset();
    game_set_tick_pass(pass);
    game_tick(&session.memory, &frame);
    gfx_queue_submit(false);
}

match_ctx_t* match() {
    if (!session.running || !game || !game->screen) return nullptr;
    return game->screen->init == match_versus_screen.init ? static_cast<match_ctx_t*>(game->screen->data) : nullptr;
}

void stop() {
    if (!session.running) return;
    if (game && game->screen) {
        game->screen->exit(game->screen);
        scr_inst_free(game->screen);
        game->screen = nullptr;
    }
    // The runner does not update the sound system each tick, so the session's sounds keep their
    // instances until here; the next session starts with none playing (a screen's music loops
    // until stopped) and all of them free.
    snd_stop_all();
    for (int i = 0; i < 8; ++i) snd_update();
    session.running = false;
}

void scrub(match_ctx_t* m) {
    match_ctx_t& copy = *m;
    scrub_sprites(&copy.disc.body, 1);
    scrub_sprites(&copy.disc.outline, 1);
    for (plr_t& p : copy.players) {
        scrub_sprites(&p.body, 1), scrub_sprites(&p.overlay, 1), scrub_sprites(&p.shadow, 1);
        p.voice = nullptr;
    }
    scrub_sprites(copy.block, MATCH_BLOCK_SPRITES);
    scrub_sprites(copy.player_fx_rest, 4);
    scrub_sprites(copy.disc_sprites, MATCH_DISC_SPRITES);
    scrub_sprites(copy.point_sprites, 2);
    scrub_sprites(copy.court_sprites, COURT_SPRITES);
    scrub_sprites(&copy.lone, 1);
    scrub_sprites(copy.hud.sprites, HUD_SPRITES);
    scrub_sprites(&copy.court_objects.light_sprite, 1);
    copy.hud.launcher.walk_sound = nullptr;
    copy.board.anims = nullptr;
    copy.court_objects.lights.vertices = nullptr;
    copy.court_objects.layout = nullptr;
    copy.court_objects.stage = nullptr;
    copy.court_objects.tally = nullptr;
    copy.side_rec = nullptr;
    copy.hooks = nullptr;
}

uint32_t full_digest(const match_ctx_t* m) {
    // The scratch copy is static: the record is too large for the stack, and no heap is used.
    alignas(16) static match_ctx_t copy;
    std::memcpy(&copy, m, sizeof copy);
    scrub(&copy);
    return XXH32(&copy, sizeof copy, 0);
}

int32_t run(const options_t& o, std::FILE* out) {
    if (!start(o)) {
        std::fprintf(out, "matchrun: no game memory\n");
        return 1;
    }
    std::fprintf(out, "content version %u\nsizeof(match_ctx_t) %zu\n", CONTENT_VERSION, sizeof(match_ctx_t));
    static slot_extra_t extras[MATCH_STATE_SLOTS];
    static uint32_t hashes[MATCH_STATE_SLOTS], fulls[MATCH_STATE_SLOTS];
    int32_t code = 0;
    size_t pad_cursor = 0, disc_cursor = 0;
    for (uint32_t t = 1; t <= o.ticks && code == 0; ++t) {
        uint32_t words[3];
        words_at(o, t, &pad_cursor, words);
        match_ctx_t* m = match();
        // Before the tick: save the record it starts from, as net play saves each frame.
        if (m && o.sync != SYNC_NONE) {
            match_state_save(m, int32_t(t & 15));
            extras[t & 15] = {game->tick_counter, {game->pads[0].held, game->pads[1].held, game->pads[2].held},
                              {words[0], words[1], words[2]}};
        }
        if (m) apply_disc(o, t, &disc_cursor, m);
        tick(words, t % o.pass_every == 0 ? GAME_TICK_DRAWN : GAME_TICK_RERUN);
        m = match();
        if (!m) {
            std::fprintf(out, "%u match over\n", t);
            break;
        }
        const uint32_t hash = match_state_hash(m), full = full_digest(m);
        hashes[t & 15] = hash;
        fulls[t & 15] = full;
        std::fprintf(out, "%u %08x %08x %u-%u %u-%u %d %d d%d %04x %02x %d:%d %d:%d\n", t, hash, full, m->points[0],
                     m->points[1], m->sets[0], m->sets[1], m->phase_table, m->phase, m->disc.state, m->disc.flags,
                     m->rally, m->players[0].pose, m->players[0].gauge, m->players[1].pose, m->players[1].gauge);
        if (o.sync == SYNC_NONE) continue;
        const uint32_t back = o.sync == SYNC_CYCLE ? (t % SYNC_MAX) + 1 : uint32_t(o.sync);
        // The slot of the first tick to re-run must still hold it (and the screen must have run).
        if (back >= t) continue;
        const uint32_t from = t - back + 1;
        match_state_load(m, int32_t(from & 15));
        const slot_extra_t& e = extras[from & 15];
        game->tick_counter = e.tick_counter;
        for (int i = 0; i < 3; ++i) game->pads[i].held = e.held[i];
        for (uint32_t r = from; r <= t; ++r) {
            const slot_extra_t& then = extras[r & 15];
            uint32_t again[3];
            for (int i = 0; i < 3; ++i) again[i] = (then.words[i] & 0xFFu) | (words[i] & ~0xFFu);
            apply_disc(o, r, &disc_cursor, m);
            tick(again, GAME_TICK_RERUN);
            m = match();
            if (!m || match_state_hash(m) != hashes[r & 15] || full_digest(m) != fulls[r & 15]) {
                std::fprintf(out, "sync mismatch at tick %u (re-run from %u)\n", r, from);
                code = 1;
                break;
            }
        }
    }
    stop();
    return code;
}

}  // namespace matchrun
