// The match's content: the court folders "co00" to "co0d" (sprite and sequence sets "main" and the
// layout file "main.lay"), the round sets "round"/"fx" and "round"/"spe" (effects and the crowd),
// and the character folders "ch00" to "ch0d" (body sets "main" and "pal1", pose sequences with
// catch boxes and hand attachments, effect sets "fx").
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "contentgen.h"
#include "engine/content_keys_match.h"
#include "match/court.h"

namespace contentgen {

namespace {

using bytes_t = std::vector<uint8_t>;

constexpr uint16_t kFrameTicks = 8;
constexpr uint16_t kShotFrameTicks = 6;  // one-shot frames: at least 4 ticks each

std::string folder_name(const char* prefix, int n) {
    char out[8];
    std::snprintf(out, sizeof out, "%s%x", prefix, unsigned(n));
    return out;
}

seq_spec_t two_frames(uint32_t hash, uint32_t a, uint32_t b, bool loops) {
    return {hash, uint8_t(loops ? 1 : 0), 0, 0, {{a, 0, kFrameTicks, 0, 0, {}}, {b, 0, 2 * kFrameTicks, 0, 0, {}}}};
}

// --- courts ---

void put_decoration(bytes_t& b, uint32_t hash, uint16_t flags, uint16_t group, uint16_t depth, uint16_t rotation,
                    int16_t x, int16_t y) {
    put32(b, hash), put16(b, flags), put16(b, group), put16(b, depth), put16(b, rotation);
    put16(b, uint16_t(x)), put16(b, uint16_t(y));
}

void put_crowd_row(bytes_t& b, uint8_t kind, uint8_t flags, uint8_t count, uint8_t group, uint16_t depth,
                   uint16_t depth_step, const int16_t v[6]) {
    b.push_back(kind), b.push_back(flags), b.push_back(count), b.push_back(group);
    put16(b, depth), put16(b, depth_step);
    for (int i = 0; i < 6; ++i) put16(b, uint16_t(v[i]));
}

// Every record kind once at least: plain, mirrored, randomly mirrored, optional and additive
// decorations, an animated one, and a crowd row of each kind (one of them optional).
bytes_t layout_bytes(int court) {
    bytes_t b;
    put32(b, 4), put32(b, 2), put32(b, 4);
    put_decoration(b, IMG_COURT_DECOR_0, 0, 0, 10, 0, -900, 1300);
    put_decoration(b, IMG_COURT_DECOR_1, 1, 1, 20, 0, 900, 1300);
    put_decoration(b, IMG_COURT_DECOR_0, 2, 2, 30, uint16_t(court * 1000), -1000, 200);
    put_decoration(b, IMG_COURT_DECOR_1, 4 | 8, 3, 40, 0, 1000, 200);
    put_decoration(b, SEQ_COURT_DECOR, 0, 1, 50, 0, -700, 1350);
    put_decoration(b, SEQ_COURT_DECOR, 4, 1, 60, 0, 700, 1350);
    const int16_t far_row[6] = {12, 6, 48, 0, -860, 1250};
    const int16_t near_row[6] = {12, 6, 48, 0, -860, 240};
    const int16_t side_row[6] = {4, 20, 0, 40, -1000, 400};
    const int16_t extra_row[6] = {0, 0, 60, 0, -300, 1320};
    put_crowd_row(b, 0, 0, 36, 1, 0, 4, far_row);
    put_crowd_row(b, 1, 1, 36, 2, 0, 4, near_row);
    put_crowd_row(b, 2, 2, 16, 1, 100, 8, side_row);
    put_crowd_row(b, 0, 4, 10, 0, 200, 2, extra_row);
    return b;
}

// The court pictures at the sizes they are drawn at: the floor covers the playing area, the nets
// stand along the net line, the walls run along the side walls.
image_spec_t court_image(uint32_t hash, int colour, int court) {
    const court_t& c = *court_table[court];
    const uint16_t net = uint16_t(std::clamp(c.y_far - c.y_near, 64, 1024));
    switch (hash) {
    case IMG_COURT_FLOOR: return {hash, content_floor_image_width, content_floor_image_height, colour, {}, court};
    case IMG_COURT_NET_0: case IMG_COURT_NET_1: return {hash, 8, net, colour};
    case IMG_COURT_WALL_FAR: case IMG_COURT_WALL_NEAR: return {hash, 1000, 24, colour};
    case IMG_COURT_OBSTACLE: return {hash, 48, 48, colour};
    case IMG_COURT_BANNER: return {hash, 384, 48, colour};
    default:
        if ((hash & 0xFFFFFF00u) == 0xF1600000u) return {hash, 56, 96, colour};  // the court-side figures
        return {hash, 96, 96, colour};
    }
}

void write_courts(const std::string& root) {
    for (int court = 0; court < content_court_folders; ++court) {
        const std::string folder = folder_name("co0", court);
        std::vector<image_spec_t> images;
        int colour = court * 3;
#define COURT_IMAGE(name, hash, what) images.push_back(court_image(hash, colour++, court));
        CONTENT_COURT_IMAGE_KEYS(COURT_IMAGE)
#undef COURT_IMAGE
        write_sprite_set(root, folder, "main", images);
        std::vector<seq_spec_t> seqs;
#define COURT_SEQ(name, hash, a, b, loops) seqs.push_back(two_frames(hash, a, b, loops));
        CONTENT_COURT_SEQUENCE_KEYS(COURT_SEQ)
#undef COURT_SEQ
        write_sequence_set(root, folder, "main", 0, {}, seqs);
        write_file(root, "sets/" + folder + "/main.lay", layout_bytes(court));
    }
}

// --- round sets and the crowd ---

void write_round(const std::string& root) {
    std::vector<image_spec_t> fx, spe;
    int colour = 0;
#define ROUND_IMAGE(name, hash, set, file, what) \
    (std::string(file) == "fx" ? fx : spe).push_back({hash, 64, 64, colour++});
    CONTENT_ROUND_IMAGE_KEYS(ROUND_IMAGE)
#undef ROUND_IMAGE
    std::vector<seq_spec_t> fx_seqs = {two_frames(SEQ_ROUND_FX_DUST, IMG_ROUND_FX_DUST, IMG_ROUND_FX_SPARK, false)};
    // The disc's pictures and effects: each effect shows the dust and spark pictures in turn.
#define DISC_IMAGE(name, hash, what) fx.push_back({hash, uint16_t(hash == IMG_DISC_SHADOW ? 96 : 64), 64, colour++});
    CONTENT_DISC_IMAGE_KEYS(DISC_IMAGE)
#undef DISC_IMAGE
#define DISC_SEQ(name, hash, loops, what) fx_seqs.push_back(two_frames(hash, IMG_ROUND_FX_SPARK, IMG_ROUND_FX_DUST, loops));
    CONTENT_DISC_SEQUENCE_KEYS(DISC_SEQ)
#undef DISC_SEQ
    std::vector<seq_spec_t> spe_seqs = {two_frames(SEQ_ROUND_SPE_GLOW, IMG_ROUND_SPE_GLOW, IMG_ROUND_SPE_GLOW, true)};
    for (int kind = 0; kind < 3; ++kind)
        for (int i = 0; i < content_crowd_counts[kind]; ++i) {
            for (int frame = 0; frame < 2; ++frame) spe.push_back({content_crowd_image(kind, i, frame), 40, 64, colour++});
            spe_seqs.push_back(two_frames(content_crowd_sequence(kind, i), content_crowd_image(kind, i, 0),
                                          content_crowd_image(kind, i, 1), true));
        }
    write_sprite_set(root, "round", "fx", fx);
    write_sequence_set(root, "round", "fx", 0, {}, fx_seqs);
    write_sprite_set(root, "round", "spe", spe);
    write_sequence_set(root, "round", "spe", 0, {}, spe_seqs);
}

// --- characters ---

enum { BOX_SET_BODY = 0, BOX_SET_SWING = 1 };

// Player-sized catch boxes (the body, and a reach in front), with a front window of 96 angle units
// around the facing.
const std::vector<box_set_spec_t> kBoxSets = {
    {64, 96, 40, 0, {{0, 60, 44, 64}, {56, 40, 32, 40}, {0, 0, 0, 0}}},
    {64, 128, 56, 0, {{0, 60, 44, 64}, {72, 40, 48, 56}, {40, 100, 32, 32}}},
};

// The pose family written under a figure (the pose groups of the player's state table).
const char* pose_name(int group, int sub) {
    static const char* const kGroups[8] = {"STAND", "RUN", "DASH", "CATCH", "HOLD", "THROW", "FALL", "JUMP"};
    if (group == 0 && (sub == 4 || sub == 6)) return "WIN";  // the won pose and the winner's routine
    if (group == 0 && sub == 5) return "LOSE";
    if (group == 0 && (sub == 2 || sub == 3)) return "END";
    return kGroups[group];
}

bool catches(int group) { return group == 0 || group == 1 || group == 2 || group == 3 || group == 7; }
bool holds_disc(int group) { return group == 4 || group == 5; }

seq_spec_t pose_sequence(int group, int sub, int direction) {
    const bool loops = content_pose_loops(group, sub);
    seq_spec_t seq{content_anim_sequence(0, group, sub, direction), uint8_t(loops ? 1 : 0), 0, 0, {}};
    if (catches(group)) {
        seq.flags |= 0x08;
        seq.box_set = group == 3 ? BOX_SET_SWING : BOX_SET_BODY;
    }
    if (holds_disc(group)) seq.flags |= 0x04;
    const uint32_t image = content_body_image(group, sub, direction, 0);
    const int frames = loops ? 2 : 4;
    const uint16_t ticks = loops ? kFrameTicks : kShotFrameTicks;
    for (int f = 0; f < frames; ++f) {
        seq_frame_spec_t frame{image, 0, uint16_t((f + 1) * ticks), int16_t(f % 2 ? 2 : 0), 0, {}};
        // The disc stays in the hand while holding, and through the first two frames of a throw.
        if (group == 4 || (group == 5 && f < 2)) frame.attach = {36, 48, 1, 0, 0, 0};
        seq.frames.push_back(frame);
    }
    return seq;
}

void write_characters(const std::string& root) {
    for (int character = 0; character < content_characters; ++character) {
        const std::string folder = folder_name("ch0", character);
        std::vector<seq_spec_t> seqs;
        for (int palette = 0; palette < 2; ++palette) {
            std::vector<image_spec_t> images = {{IMG_CHAR_PORTRAIT, 128, 128, character + palette * 6}};
            for (int group = 0; group < 8; ++group)
                for (int sub = 0; sub < content_pose_counts[group]; ++sub)
                    for (int direction = 0; direction < 5; ++direction)
                        images.push_back({content_body_image(group, sub, direction, 0), 72, 128,
                                          figure_colour(character, palette),
                                          std::to_string(character + 1) + " " + pose_name(group, sub)});
            write_sprite_set(root, folder, palette ? "pal1" : "main", images);
        }
        for (int group = 0; group < 8; ++group)
            for (int sub = 0; sub < content_pose_counts[group]; ++sub)
                for (int direction = 0; direction < 5; ++direction) seqs.push_back(pose_sequence(group, sub, direction));
        write_sequence_set(root, folder, "main", 1, kBoxSets, seqs);
        std::vector<image_spec_t> fx_images = {{IMG_CHAR_FX, 64, 64, character}};
        std::vector<seq_spec_t> fx_seqs = {two_frames(SEQ_CHAR_FX, IMG_CHAR_FX, IMG_CHAR_FX, false)};
        int fx_colour = character + 1;
#define PLAYER_FX_SEQ(name, hash, image, loops, characters, what)                  \
    if ((characters) & (1u << character)) {                                        \
        fx_images.push_back({image, 64, 64, fx_colour++});                         \
        fx_seqs.push_back(two_frames(hash, image, IMG_CHAR_FX, (loops) != 0));     \
    }
        CONTENT_PLAYER_FX_SEQUENCE_KEYS(PLAYER_FX_SEQ)
#undef PLAYER_FX_SEQ
        write_sprite_set(root, folder, "fx", fx_images);
#define SPECIAL_SEQ(name, hash, characters, what) \
    if ((characters) & (1u << character)) fx_seqs.push_back(two_frames(hash, IMG_CHAR_FX, IMG_CHAR_FX, false));
        CONTENT_SPECIAL_SEQUENCE_KEYS(SPECIAL_SEQ)
#undef SPECIAL_SEQ
        write_sequence_set(root, folder, "fx", 0, {}, fx_seqs);
    }
}

}  // namespace

void write_match(const std::string& root) {
    write_courts(root);
    write_round(root);
    write_characters(root);
}

}  // namespace contentgen
