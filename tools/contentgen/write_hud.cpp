// The match interface's content: the referee's sets "round"/"ref" (watch images, the serve with
// the disc on a hand attachment released on a later frame, signals, aides, court 12's launcher),
// the HUD set "round"/"ui" and the scoreboard's animations "round"/"dotmatrix.dmc".
#include <cctype>
#include <string>
#include <vector>

#include "contentgen.h"
#include "engine/content_keys_lesson.h"
#include "engine/content_keys_match.h"
#include "match/dmx.h"

namespace contentgen {

namespace {

using bytes_t = std::vector<uint8_t>;

constexpr attach_spec_t kHand = {0, 40, 1, 0, 0, 0};

seq_spec_t ref_sequence(uint32_t hash, uint32_t a, uint32_t b, int hand_frames) {
    seq_spec_t seq{hash, uint8_t(hand_frames ? 0x04 : 0), 0, 0, {}};
    if (hash == SEQ_REF_LAUNCHER) seq.flags |= 1;  // court 12's launcher keeps running
    for (int f = 0; f < 4; ++f) {
        seq_frame_spec_t frame{f < 2 ? a : b, 0, uint16_t((f + 1) * 12), 0, 0, {}};
        if (f < hand_frames) frame.attach = kHand;
        seq.frames.push_back(frame);
    }
    return seq;
}

void write_ref(const std::string& root) {
    std::vector<image_spec_t> images;
    int colour = 40;
    // The aides stand in pairs 16 px apart beside the referee: each as narrow as that step.
#define REF_IMAGE(name, hash, what)                                                     \
    if (hash == IMG_REF_AIDE_0 || hash == IMG_REF_AIDE_1) images.push_back({hash, 16, 56, colour++, ""}); \
    else images.push_back({hash, 96, 160, colour++, "REF"});
    CONTENT_REF_IMAGE_KEYS(REF_IMAGE)
#undef REF_IMAGE
    write_sprite_set(root, "round", "ref", images);
    std::vector<seq_spec_t> seqs;
#define REF_SEQ(name, hash, a, b, hand) seqs.push_back(ref_sequence(hash, a, b, hand));
    CONTENT_REF_SEQUENCE_KEYS(REF_SEQ)
#undef REF_SEQ
    write_sequence_set(root, "round", "ref", 1, {}, seqs);
}

// The word a digit or plate shows: the end of its description ("big digit 7" gives "7",
// "result: won" gives "WON").
std::string plate_word(const char* what) {
    std::string w = what;
    const size_t colon = w.find(": ");
    w = colon != std::string::npos ? w.substr(colon + 2) : w.substr(w.rfind(' ') + 1);
    if (std::string(what) == "game over") w = what;
    for (char& ch : w) ch = char(std::toupper(uint8_t(ch)));
    return w;
}

void write_ui(const std::string& root) {
    std::vector<image_spec_t> images;
    int colour = 60;
#define UI_IMAGE(name, hash, w, h, what) images.push_back({hash, w, h, colour++, plate_word(what)});
    CONTENT_UI_IMAGE_KEYS(UI_IMAGE)
    CONTENT_COUNTDOWN_IMAGE_KEYS(UI_IMAGE)
    CONTENT_LESSON_UI_IMAGE_KEYS(UI_IMAGE)
#undef UI_IMAGE
    write_sprite_set(root, "round", "ui", images);
}

// ---- the scoreboard's animations ----

// A 3 x 5 font: digits 0..9, then ':' and '-' (the time's images 10 and 11).
constexpr uint16_t kGlyphs[12] = {0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF,
                                  0x79EF, 0x7249, 0x7BEF, 0x7BCF, 0x0410, 0x01C0};

struct anim_t {
    uint16_t width, height, loop;
    std::vector<uint8_t> steps;   // duration, image
    std::vector<std::vector<uint8_t>> images;
};

std::vector<uint8_t> glyph_image(int glyph, uint16_t w, uint16_t h, uint8_t colour) {
    std::vector<uint8_t> img(size_t(w) * h, 0);
    const int cell_w = w / 3, cell_h = h / 5;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int gx = x / cell_w, gy = y / cell_h;
            if (gx < 3 && gy < 5 && (kGlyphs[glyph] >> (14 - (gy * 3 + gx))) & 1) img[size_t(y) * w + x] = colour;
        }
    return img;
}

anim_t digits(uint16_t w, uint16_t h, uint8_t colour, int count, bool reversed) {
    anim_t a{w, h, 0, {}, {}};
    for (int i = 0; i < count; ++i) {
        a.images.push_back(glyph_image(reversed ? 9 - i : i, w, h, colour));
        a.steps.push_back(8), a.steps.push_back(uint8_t(i));
    }
    return a;
}

// A plain animation: `frames` images of bands in two colours, shown for 8 ticks each.
anim_t bands(int n, uint16_t w, uint16_t h, int frames, bool loop) {
    anim_t a{w, h, uint16_t(loop ? 1 : 0), {}, {}};
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> img(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = uint8_t(((x + y + f * 4) / 8) % 2 ? 1 + n % 15 : 1 + (n + 7) % 15);
        a.images.push_back(img);
        a.steps.push_back(8), a.steps.push_back(uint8_t(f));
    }
    return a;
}

// The time frame: a box of colour 2.
anim_t time_frame() {
    anim_t a{24, 26, 0, {8, 0}, {}};
    std::vector<uint8_t> img(24 * 26, 0);
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 24; ++x)
            if (x == 0 || x == 23 || y == 0 || y == 25) img[size_t(y) * 24 + x] = 2;
    a.images.push_back(img);
    return a;
}

bytes_t dmc_bytes() {
    std::vector<anim_t> anims;
    for (int n = 0; n < DMX_ANIMS; ++n) {
        switch (n) {
        case DMX_ANIM_DIGITS: anims.push_back(digits(24, 20, 7, 10, false)); break;
        case DMX_ANIM_TIME_FRAME: anims.push_back(time_frame()); break;
        case DMX_ANIM_TIME_DIGITS: anims.push_back(digits(9, 15, 5, 12, false)); break;
        case DMX_ANIM_BIG_DIGITS: anims.push_back(digits(42, 25, 3, 10, true)); break;
        case DMX_ANIM_SUDDEN_DEATH: anims.push_back(bands(n, 200, 32, 1, true)); break;
        case DMX_ANIM_INTRO: anims.push_back(bands(n, 128, 32, 3, true)); break;
        default: anims.push_back(bands(n, 96, 24, 3, false)); break;
        }
    }
    bytes_t data;
    bytes_t b;
    put32(b, 0x31434D44), put32(b, uint32_t(anims.size()));
    for (const anim_t& a : anims) {
        put32(b, uint32_t(data.size()));
        put16(b, uint16_t(a.steps.size() / 2)), put16(b, a.width), put16(b, a.height), put16(b, a.loop);
        data.insert(data.end(), a.steps.begin(), a.steps.end());
        for (const auto& img : a.images) data.insert(data.end(), img.begin(), img.end());
    }
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace

void write_hud(const std::string& root) {
    write_ref(root);
    write_ui(root);
    write_file(root, "sets/round/dotmatrix.dmc", dmc_bytes());
}

}  // namespace contentgen
