/*
 * Holds the measures and traits of the courts and turns a court number into the sprites, obstacles
 * and crowd of a match. court_setup drives this: it loads the court's sprite and sequence sets
 * before it makes sprites that refer to those slots, and ends by handing the layout file to
 * main_lay_read, which fills a sprite block taken from the screen arena. main_lay_parse carries
 * one random state through the records in file order, so moving a record can change the ones after
 * it. The hit reactions and the obstacle motion later work on the sprites and obstacle records
 * kept in the match.
 */
#include "match/court.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/content_keys_match.h"
#include "engine/game.h"
#include "engine/le.h"
#include "engine/log.h"
#include "engine/snd.h"
#include "engine/spr_set.h"
#include "match/match_ctx.h"
#include "platform/sys.h"

namespace {

// Rows are reached through court_table, whose numbering runs one ahead of this array from court 5
// on, because courts 4 and 5 share a row. Court 12, for instance, reads kCourts[11], whose goal
// lines are the limits of int16_t.
constexpr court_t kCourts[] = {
    {-694, 694, 1160, 312, {248, 0, 72, 0}, 1, 0, 0, 1, 5, 3, 2, {}},
    {-694, 694, 1048, 354, {0, 72, 248, 0}, 0, 0, 0, 1, 5, 3, 2, {}},
    {-694, 694, 1048, 354, {184, 192, 0, 0}, 0, 0, 0, 2, 3, 5, 2, {}},
    {-694, 694, 1160, 312, {136, 0, 248, 0}, 1, 0, 1, 0, 5, 3, 2, {}},
    {-694, 694, 1145, 297, {0, 184, 112, 0}, 1, 1, 2, 1, 5, 3, 2, {}},  // courts 4 and 5
    {-771, 771, 1068, 374, {255, 52, 2, 0}, 0, 1, 0, 1, 5, 3, 4, {}},
    {-771, 771, 1072, 378, {252, 0, 0, 0}, 0, 0, 0, 2, 3, 5, 4, {}},
    {-771, 771, 1072, 378, {0, 90, 255, 0}, 0, 0, 0, 1, 5, 3, 2, {}},
    {-694, 694, 1145, 297, {0, 0, 0, 0}, 1, 2, 2, 3, 3, 5, 4, {}},
    {-694, 694, 1160, 312, {255, 255, 255, 0}, 1, 0, 3, 1, 3, 5, 4, {}},
    {-771, 771, 1072, 378, {210, 94, 31, 0}, 0, 0, 0, 1, 5, 3, 4, {}},
    {-32768, 32767, 540, -540, {0, 72, 248, 0}, 0, 0, 0, 0, 0, 0, 0, {}},
    {-1388, 1388, 1160, 312, {248, 0, 72, 0}, 0, 0, 0, 1, 5, 3, 4, {}},
    {-771, 771, 1072, 378, {255, 253, 43, 0}, 0, 0, 0, 1, 5, 3, 4, {}},
};

// Obstacle y positions by obstacle kind, and the swing bounds {lower, upper} of court 6's pair.
constexpr int32_t kObstacleY[3][2] = {{0, 0}, {800, 642}, {950, 492}};
// Whole pixels, compared with y >> 14 in court_obstacles_move. The starting heights for obstacle
// kind 1, 800 and 642, lie inside these ranges.
constexpr int32_t kObstacleBounds[2][2] = {{782, 982}, {466, 666}};
constexpr int32_t kCueObstacleSwing = 314;

// The court sprites every court sets up: entry, tag, layer, still image, sequence played after it.
struct court_sprite_row_t {
    // Index into the match's court_sprites, so a row's place in the table does not decide which
    // sprite it fills.
    int32_t entry;
    uint32_t tag;
    uint16_t layer;
    // 0 means the image is chosen in court_setup from the tag.
    uint32_t image;
    // 0 leaves the sprite still: court_setup then starts no sequence and sets no step callback.
    uint32_t sequence;
    int16_t x, y;
};
// The four figure rows have tags 7 to 10, which also select their pictures, so changing a tag
// changes the image. The board and the net obstacles are absent because court_setup builds them
// separately.
constexpr court_sprite_row_t kCourtSprites[] = {
    {COURT_SPR_FLOOR, 0, 0x2800, IMG_COURT_FLOOR, 0, 0, 736},
    {COURT_SPR_NET_0, 0, 0x6002, IMG_COURT_NET_0, SEQ_COURT_NET_0, 0, 736},
    {COURT_SPR_NET_1, 0, 0x4800, IMG_COURT_NET_1, SEQ_COURT_NET_1, 0, 736},
    {COURT_SPR_WALL_FAR, 0, 0x6001, IMG_COURT_WALL_FAR, SEQ_COURT_WALL_FAR_0, 0, 1180},
    {COURT_SPR_WALL_NEAR, 0, 0x6101, IMG_COURT_WALL_NEAR, SEQ_COURT_WALL_NEAR_0, 0, 290},
    {COURT_SPR_FIGURE_FAR_0, 7, 0x6000, 0, 0, -560, 1220},
    {COURT_SPR_FIGURE_FAR_1, 8, 0x6000, 0, 0, 560, 1220},
    {COURT_SPR_FIGURE_NEAR_0, 9, 0x6100, 0, 0, -560, 250},
    {COURT_SPR_FIGURE_NEAR_1, 10, 0x6100, 0, 0, 560, 250},
    {COURT_SPR_PROP_A, 0, 0x6102, IMG_COURT_PROP_A, 0, -800, 736},
    {COURT_SPR_PROP_B, 0, 0x6105, IMG_COURT_PROP_B, 0, 800, 736},
    {COURT_SPR_BANNER, 0, 0x6002, IMG_COURT_BANNER, 0, 0, 1240},
};

// First index is the wall (0 far, 1 near), second the strength of the hit, 0 to 2.
constexpr uint32_t kWallSequences[2][3] = {
    {SEQ_COURT_WALL_FAR_0, SEQ_COURT_WALL_FAR_1, SEQ_COURT_WALL_FAR_2},
    {SEQ_COURT_WALL_NEAR_0, SEQ_COURT_WALL_NEAR_1, SEQ_COURT_WALL_NEAR_2},
};
// First index is the side passed to court_net_hit_anim, second the net sprite that plays the
// sequence.
constexpr uint32_t kNetSequences[2][2] = {{SEQ_COURT_NET_HIT_0A, SEQ_COURT_NET_HIT_0B},
                                          {SEQ_COURT_NET_HIT_1A, SEQ_COURT_NET_HIT_1B}};
// Top four bits of a layout sprite's layer, picked by the low two bits of the record's group.
// Group 2 with depth 0x123 gives layer 0xA123.
constexpr uint32_t kLayoutGroups[4] = {3, 7, 10, 0};

// Passes a null match on as a null sprite. The entry itself is not checked, so callers must keep
// it inside the court sprite array.
sprite_t* court_sprite(match_ctx_t* m, int32_t entry) {
    return m ? &m->court_sprites[entry] : nullptr;
}

// The in-use test makes a reaction do nothing on an entry that is not in use, as an obstacle entry
// may be on a court without obstacles.
void play_on(match_ctx_t* m, int32_t entry, uint32_t sequence) {
    sprite_t* s = court_sprite(m, entry);
    if (s && (s->flags & SPR_IN_USE)) spr_seq_start(s, COURT_SEQ_SLOT, sequence);
}

// 42 is the room for each crowd kind; content_crowd_counts says how many of those places are
// filled.
struct crowd_storage_t {
    court_crowd_member_t members[3][42];
};
// Runs at compile time because kCrowd is constexpr, so a count above 42 would index past the array
// and stop the build.
constexpr crowd_storage_t make_crowd() {
    crowd_storage_t c{};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < content_crowd_counts[k]; ++i)
            c.members[k][i] = {content_crowd_sequence(k, i), content_crowd_depth(k, i), content_crowd_no_mirror(i), 0};
    return c;
}
constexpr crowd_storage_t kCrowd = make_crowd();

}  // namespace

// The pointers lead into kCrowd, which lives as long as the program. Only the first count members
// of each kind are filled; the rest are zero.
const court_crowd_table_t court_crowd_tables[3] = {
    {kCrowd.members[0], content_crowd_counts[0]},
    {kCrowd.members[1], content_crowd_counts[1]},
    {kCrowd.members[2], content_crowd_counts[2]},
};

// Courts 4 and 5 yield the same pointer, so a court_t address cannot tell them apart; use the
// court number where the difference matters.
const court_t* const court_table[COURT_COUNT] = {
    &kCourts[0], &kCourts[1], &kCourts[2], &kCourts[3], &kCourts[4], &kCourts[4], &kCourts[5], &kCourts[6],
    &kCourts[7], &kCourts[8], &kCourts[9], &kCourts[10], &kCourts[11], &kCourts[12], &kCourts[13],
};

// Each row names its folder and whatever departs from the defaults in court_traits_t, so changing
// a default there changes the rows that leave that field out. The initializers must follow the
// order in which the fields are declared.
const court_traits_t court_traits_table[COURT_COUNT] = {
    {.folder = 0},
    {.folder = 1, .loud_points = 1},
    {.folder = 2},
    {.folder = 3},
    {.folder = 4},
    {.folder = 5},
    {.folder = 6, .swinging_nets = 1, .net_wall_cues = 1, .loud_points = 1},
    {.folder = 7, .animated_banner = 1},
    {.folder = 8},
    {.folder = 9, .loud_points = 1, .grey_power_trail = 1},
    {.folder = 10, .floor_lights = 1},
    {.kind = COURT_KIND_DISC_ATTACK, .folder = 11, .power_gauge = 0, .point_poses = 0},
    {.kind = COURT_KIND_DOG_DISTANCE, .folder = 12, .player_walls = 0, .power_gauge = 0, .launcher_serves = 1,
     .referee_aides = 0},
    {.kind = COURT_KIND_OPEN, .folder = 13, .player_walls = 0, .disc_walls = 0, .power_gauge = 0},
    {.kind = COURT_KIND_LESSON, .folder = 11, .power_gauge = 0, .referee_signals = 0, .referee_aides = 0,
     .point_poses = 0, .serve_inset = 300},
};

const court_traits_t* court_traits(int32_t court) {
    return &court_traits_table[(court >= 0 && court < COURT_COUNT) ? court : 0];
}

// With no game present this reads court 0's traits, the same fallback that court_get_current uses.
const court_traits_t* court_traits_current() { return court_traits(game ? game->court : 0); }

// Court 0 has scheme 0 and starts at level 1, which gives 115. Scheme 3, used by court 10, is zero
// at every level.
const uint16_t court_zone_widths[4][COURT_ZONE_LEVELS] = {
    {38, 115, 183, 270, 0}, {38, 77, 154, 231, 0}, {38, 115, 192, 270, 0}, {0, 0, 0, 0, 0}};

const court_t* court_get_current() {
    int32_t c = game ? game->court : 0;
    return court_table[(c >= 0 && c < COURT_COUNT) ? c : 0];
}

// The wide value applies to either obstacle kind, since any nonzero obstacles field selects it.
int32_t court_net_half_width() { return court_get_current()->obstacles ? 57 : 19; }

// The buffer holds exactly four characters and the terminator. Court 14 has folder 11 and gives
// "co0b". A number outside the table is not replaced by court 0 here but reduced to its low four
// bits, so 20 gives "co04".
void court_folder(char out[5], int32_t court) {
    const int32_t folder = court >= 0 && court < COURT_COUNT ? court_traits_table[court].folder : court;
    std::snprintf(out, 5, "co0%x", static_cast<unsigned>(folder) & 0xF);
}

void court_sets_load(int32_t court) {
    char folder[5];
    court_folder(folder, court);
    spr_set_load(COURT_SET_SLOT, folder, "main");
}

// Needs a valid match and a live game, since the layout sprites and the light buffer come from
// game->screen_arena. An unknown court takes its measures and traits from court 0, while its
// folder follows the rule in court_folder.
void court_setup(match_ctx_t* m, int32_t court, uint32_t seed, uint8_t density) {
    char folder[5];
    court_folder(folder, court);
    court_sets_load(court);
    spr_seq_set_load(COURT_SEQ_SLOT, folder, "main", nullptr);
    const court_t* c = court_table[(court >= 0 && court < COURT_COUNT) ? court : 0];

    for (const court_sprite_row_t& row : kCourtSprites) {
        sprite_t* s = &m->court_sprites[row.entry];
        // Figure tags 7 to 10 become picture rows 0 to 3, and the first image of that row is used.
        uint32_t image = row.image ? row.image : content_side_figure_images[row.tag >= 7 ? row.tag - 7 : 0][0];
        spr_init_image(s, COURT_SET_SLOT, image);
        spr_set_seq_set(s, COURT_SEQ_SLOT);
        spr_set_tag(s, row.tag);
        spr_set_layer(s, row.layer);
        spr_set_position(s, row.x, row.y);
        // The floor picture is drawn at a fraction of the canvas it covers.
        if (row.entry == COURT_SPR_FLOOR) spr_set_scale(s, float(content_floor_width) / content_floor_image_width);
        uint32_t sequence = row.sequence;
        // The table leaves the banner still; this trait is the one case where a row's sequence is
        // replaced.
        if (row.entry == COURT_SPR_BANNER && court_traits(court)->animated_banner) sequence = SEQ_COURT_BANNER;
        if (sequence) {
            spr_seq_start(s, COURT_SEQ_SLOT, sequence);
            spr_set_callback(s, spr_anim_step, nullptr);
        }
    }
    // The obstacles value is both the switch and the row of kObstacleY, so kind 2 puts the pair at
    // 950 and 492.
    if (c->obstacles) {
        for (int k = 0; k < 2; ++k) {
            int32_t y = kObstacleY[c->obstacles][k];
            sprite_t* s = &m->court_sprites[COURT_SPR_OBSTACLE_0 + k];
            spr_init(s, COURT_SET_SLOT, "net obstacle");
            spr_seq_start(s, COURT_SEQ_SLOT, SEQ_COURT_OBSTACLE);
            spr_set_callback(s, spr_anim_step, nullptr);
            spr_set_position(s, 0.0f, static_cast<float>(y));
            spr_set_layer(s, court_layer_from_position(y, 0));
            // Motion keeps 14 fraction bits, so the pixel height is shifted up here and back down
            // when the sprite is placed.
            m->obstacles[k].y = y << 14;
        }
    }

    sprite_t* board = &m->court_sprites[COURT_SPR_BOARD];
    dmx_load(&m->board, board);
    spr_set_size(board, 384.0f, 96.0f);
    spr_set_anchor(board, 0.5f, 0.0f);
    spr_set_position(board, 0.0f, 1280.0f);
    // Above every layer group a crowd row or decoration of the layout can take (3, 7, 10): the
    // crowd stands behind the board, never over its time and points.
    spr_set_layer(board, 0xB003);

    // Taken before the layout file is read, because main_lay_read rewinds the arena to the point
    // where it began and this block has to survive that.
    auto* layout = static_cast<sprite_t*>(
        mem_arena_alloc(&game->screen_arena, sizeof(sprite_t) * COURT_LAYOUT_SPRITES, 16));
    // Cleared so that entries the layout does not fill stay all zero. If the arena gave no memory,
    // the count below becomes 0 and the file is not read.
    if (layout) std::memset(layout, 0, sizeof(sprite_t) * COURT_LAYOUT_SPRITES);
    m->court_objects.layout = layout;

    m->zone_level[0] = m->zone_level[1] = c->start_zone_level;
    // A court with floor lights ignores the points in its record: one drawn value goes to floor,
    // inner and outer alike.
    if (court_traits(court)->floor_lights) {
        uint8_t value = static_cast<uint8_t>(court_draw_point_value(m));
        m->floor_points = m->inner_points = m->outer_points = value;
        // The light buffer is taken here, once, so that a restored record never takes it again.
        m->court_objects.lights.vertices =
            static_cast<float*>(mem_arena_alloc(&game->screen_arena, COURT_LIGHT_BUFFER_BYTES, 16));
    } else {
        m->floor_points = c->floor_points;
        m->inner_points = c->inner_points;
        m->outer_points = c->outer_points;
    }

    char path[64];
    std::snprintf(path, sizeof path, "./data/sets/%s/main.lay", folder);
    m->court_objects.layout_count = layout ? main_lay_read(path, seed, density, layout, COURT_LAYOUT_SPRITES) : 0;
}

// --- layout file ---

namespace {

// State shared by all records of one layout: the random state, the crowd threshold and the next
// free sprite. Records must be handled in file order, since each draw moves the state for those
// that follow.
struct layout_reader_t {
    rnd_lfsr_t random;
    uint32_t threshold;
    sprite_t* sprites;
    int32_t count;
    int32_t placed;

    // Hands out sprites in order and returns null once the array is full, so surplus records are
    // dropped without an error.
    sprite_t* next() { return placed < count ? &sprites[placed++] : nullptr; }
    // Bit 0 forces the mirror and bit 1 leaves it to the current random state. It draws nothing,
    // so asking does not shift later results.
    bool mirrored(uint8_t flags) const { return (flags & 1) || ((flags & 2) && (random & 2)); }
    // An optional record draws one value and is present when it exceeds 0x7FFF.
    bool present(uint8_t flags) { return !(flags & 4) || rnd_lfsr_next(&random) > 0x7FFF; }
};

// The presence test comes before a sprite is taken, so an absent optional record uses up a random
// value but no array entry.
void place_decoration(layout_reader_t& r, const uint8_t* rec, bool animated) {
    uint32_t hash = le_u32(rec);
    uint8_t flags = static_cast<uint8_t>(le_u16(rec + 4));
    uint16_t group = le_u16(rec + 6), depth = le_u16(rec + 8), rotation = le_u16(rec + 10);
    auto x = le_i16(rec + 12), y = le_i16(rec + 14);
    if (!r.present(flags)) return;
    sprite_t* s = r.next();
    if (!s) return;
    if (animated) {
        spr_init(s, COURT_SET_SLOT, "decoration");
        spr_seq_start(s, COURT_SEQ_SLOT, hash);
        spr_set_callback(s, spr_anim_step_free, nullptr);
    } else {
        spr_init_image(s, COURT_SET_SLOT, hash);
    }
    // Masking the depth to 12 bits keeps a large value from spilling into the layer group.
    spr_set_layer(s, static_cast<uint16_t>((kLayoutGroups[group & 3] << 12) | (depth & 0xFFF)));
    spr_set_position(s, x, y);
    spr_set_rotation_z(s, rotation);
    spr_set_flip(s, r.mirrored(flags), 0);
    if (flags & 8) spr_set_blend(s, GFX_BLEND_ADD);
}

// Result lies from -amount to amount - 1. With amount 10 and state 25, 25 % 20 is 5, giving -5.
// Zero or negative amounts return early, which also avoids a division by zero.
int16_t jitter(uint16_t state, int16_t amount) {
    if (amount <= 0) return 0;
    return static_cast<int16_t>(state % (2 * amount) - amount);
}

// Walks count places from a start point by a fixed step and decides for each whether someone
// stands there. The presence flag covers the row as a whole, while density acts on each place.
void place_crowd_row(layout_reader_t& r, const uint8_t* rec) {
    // The remainder keeps any kind byte within the three crowd tables.
    uint8_t kind = rec[0] % 3, flags = rec[1], count = rec[2], group = rec[3];
    uint16_t depth = le_u16(rec + 4), depth_step = le_u16(rec + 6);
    auto s16 = [&](int off) { return le_i16(rec + off); };
    int16_t jx = s16(8), jy = s16(10), sx = s16(12), sy = s16(14);
    // Widened to 32 bits because the steps add up over as many as 255 places and could leave the
    // 16-bit range.
    int32_t x = s16(16), y = s16(18);
    if (!r.present(flags)) return;
    bool promoted = false;
    // Position advances in the loop header, so a skipped place leaves a gap instead of pulling the
    // next member closer. Depth advances only after a member has been placed.
    for (int j = 0; j < count; ++j, x += sx, y += sy) {
        uint16_t draw = rnd_lfsr_next(&r.random);
        if (draw >= r.threshold) continue;
        uint8_t member_kind = kind;
        // A row of kind 0 can turn one member into kind 2: the first one present whose draw is
        // below 0x1FFF, about one draw in eight.
        if (kind == 0 && !promoted && draw < 0x1FFF) member_kind = 2, promoted = true;
        const court_crowd_table_t& table = court_crowd_tables[member_kind];
        // The member and the jitter come from the state after this member's draw.
        const court_crowd_member_t& member = table.members[r.random % table.count];
        sprite_t* s = r.next();
        if (!s) continue;
        // Crowd sprites use the crowd's own set and sequence slots, not the two that court_setup
        // loads.
        spr_init(s, COURT_CROWD_SET_SLOT, "crowd");
        spr_seq_start(s, COURT_CROWD_SEQ_SLOT, member.sequence);
        spr_set_callback(s, spr_anim_step_free, nullptr);
        spr_set_position(s, static_cast<float>(x + jitter(r.random, jx)), static_cast<float>(y + jitter(r.random, jy)));
        spr_set_flip(s, !member.no_mirror && r.mirrored(flags), 0);
        spr_set_layer(s, static_cast<uint16_t>((kLayoutGroups[group & 3] << 12) | ((member.depth + depth) & 0xFFF)));
        depth = static_cast<uint16_t>(depth + depth_step);
    }
}

}  // namespace

// The header holds three record counts: still decorations, animated decorations, then crowd rows.
// In a 60-byte file that lists one of each, the decorations end at byte 44, the 16 bytes left
// cannot hold a 20-byte row, and so both decorations are placed and the file is reported damaged.
int32_t main_lay_parse(const uint8_t* bytes, uint64_t size, uint32_t seed, uint8_t density, sprite_t* sprites,
                       int32_t count, bool* damaged) {
    constexpr uint64_t kHeader = 12, kDecoration = 16, kCrowdRow = 20;
    if (damaged) *damaged = false;
    if (!bytes || size < kHeader) {
        LOG("main.lay: %llu bytes, no header", static_cast<unsigned long long>(size));
        if (damaged) *damaged = true;
        return 0;
    }
    const uint64_t n[3] = {le_u32(bytes), le_u32(bytes + 4), le_u32(bytes + 8)};
    const uint64_t widths[3] = {kDecoration, kDecoration, kCrowdRow};
    // Multiplying by 257 stretches the density byte over 16 bits: 0 gives 0 and places no crowd,
    // 128 gives 32896 and fills about half the places, 255 gives 65535.
    layout_reader_t r{static_cast<rnd_lfsr_t>(seed + COURT_LAYOUT_SEED), density * 257u, sprites, count, 0};
    uint64_t offset = kHeader;
    for (int part = 0; part < 3; ++part) {
        // Only records that lie wholly inside the file are read; the counts are not trusted.
        uint64_t whole = offset < size ? (size - offset) / widths[part] : 0;
        uint64_t records = std::min(n[part], whole);
        if (records < n[part]) {
            LOG("main.lay: damaged, part %d lists %llu records, %llu lie inside the file", part,
                static_cast<unsigned long long>(n[part]), static_cast<unsigned long long>(records));
            if (damaged) *damaged = true;
        }
        for (uint64_t i = 0; i < records; ++i) {
            const uint8_t* rec = bytes + offset + i * widths[part];
            if (part < 2) place_decoration(r, rec, part == 1);
            else place_crowd_row(r, rec);
        }
        // Once a part is cut short, the start of the next one is unknown, so parsing ends but
        // keeps what was placed.
        if (records < n[part]) break;
        offset += n[part] * widths[part];
    }
    return r.placed;
}

// The layout's bytes go into the screen arena, only while placing.
struct main_lay_place_t {
    mem_arena_t* arena;
    uint8_t* bytes;
};
// Called with the file's size to supply the buffer. It also records the pointer in the context,
// where main_lay_read finds it for parsing. A size of 0 is raised to 1 so that an empty file still
// asks for a block.
static void* main_lay_place(void* context, uint64_t size) {
    auto* p = static_cast<main_lay_place_t*>(context);
    p->bytes = static_cast<uint8_t*>(mem_arena_alloc(p->arena, size ? size : 1, 4));
    return p->bytes;
}

int32_t main_lay_read(const char* path, uint32_t seed, uint8_t density, sprite_t* sprites, int32_t count) {
    main_lay_place_t place = {&game->screen_arena, nullptr};
    // Everything allocated after this mark is given back at the end. The sprites must therefore
    // keep no pointer into the file's bytes.
    const uint64_t mark = place.arena->used;
    uint64_t size = 0;
    // 16 MiB, the largest layout file that is accepted.
    constexpr uint64_t kLargest = 1u << 24;
    const sys_read_status read = sys_file_read_whole(path, kLargest, main_lay_place, &place, &size);
    int32_t placed = 0;
    bool damaged = false;
    if (read == SYS_READ_OK) placed = main_lay_parse(place.bytes, size, seed, density, sprites, count, &damaged);
    if (read == SYS_READ_FAILED) log_content_refused(path, "cannot be read whole, or too large");
    if (damaged)
        log_content_refused(path, "a damaged or cut court layout (its record counts run past its end): only the records "
                                  "that lie inside it are placed");
    place.arena->used = mark;
    return placed;
}

// --- reactions ---

void court_wall_hit_anim(match_ctx_t* m, int32_t wall, int32_t strength) {
    // The wall number is added to COURT_SPR_WALL_FAR, which relies on the near wall being the next
    // entry.
    if (wall < 0 || wall > 1 || strength < 0 || strength > 2) return;
    play_on(m, COURT_SPR_WALL_FAR + wall, kWallSequences[wall][strength]);
}

void court_obstacle_hit_anim(match_ctx_t* m, int32_t obstacle, int32_t strength) {
    // Strength 0 plays nothing; 1 and 2 play the same sequence.
    if (obstacle < 0 || obstacle > 1 || strength < 1 || strength > 2) return;
    play_on(m, COURT_SPR_OBSTACLE_0 + obstacle, SEQ_COURT_OBSTACLE_HIT);
}

void court_net_hit_anim(match_ctx_t* m, int32_t side) {
    if (side < 0 || side > 1) return;
    play_on(m, COURT_SPR_NET_0, kNetSequences[side][0]);
    play_on(m, COURT_SPR_NET_1, kNetSequences[side][1]);
}

// Each tick adds the speed to the height, then takes a quarter off the speed. At 981 pixels with
// speed 49152 (3 pixels), the upper obstacle reaches 984 and slows to 36864; being past 982 it is
// set back to 982 and leaves with -36864.
void court_obstacles_move(match_ctx_t* m) {
    for (int k = 0; k < 2; ++k) {
        court_obstacle_t& o = m->obstacles[k];
        // Small speeds are cut to rest because the quarter taken off below is a shift: for speeds
        // 1 to 3 it is 0, and the obstacle would creep on without slowing.
        if (o.speed < 16 && o.speed > -16) {
            o.speed = 0;
            continue;
        }
        o.sound += o.speed;
        if (o.sound > 0xFFFF) {
            // Keeps the remainder, so the spacing of the cue follows the distance moved: 0x10000
            // units are four pixels.
            o.sound &= 0xFFFF;
            snd_cue_play(kCueObstacleSwing, 0.0f, -1.0f, nullptr, nullptr);
        }
        o.y += o.speed;
        o.speed -= o.speed >> 2;
        const int32_t lower = kObstacleBounds[k][0], upper = kObstacleBounds[k][1];
        if ((o.y >> 14) < lower || (o.y >> 14) > upper) {
            o.y = ((o.y >> 14) < lower ? lower : upper) << 14;
            o.speed = -o.speed;
        }
        spr_set_position(&m->court_sprites[COURT_SPR_OBSTACLE_0 + k], 0.0f, static_cast<float>(o.y >> 14));
    }
}
