// Whole textures: every entry of the texture key table as a PNG, with its packed twin unless it is a
// one-pixel-high palette. Placeholder art in flat colours and simple patterns, so a screenshot shows
// which texture is where.
#include <cmath>
#include <cstring>
#include <string>

#include "contentgen.h"
#include "engine/content_keys_base.h"

namespace contentgen {

namespace {

struct rgba_t {
    uint8_t r, g, b, a;
};

rgba_t mix(rgba_t a, rgba_t b, float t) {
    auto l = [t](uint8_t x, uint8_t y) { return uint8_t(std::lround(x + (y - x) * t)); };
    return {l(a.r, b.r), l(a.g, b.g), l(a.b, b.b), l(a.a, b.a)};
}

// The picture of one texture at pixel (x, y), rows top down.
using shade_fn = rgba_t (*)(int x, int y, int w, int h);

// Night sky: dark blue at the bottom to violet at the top, with faint horizontal bands.
rgba_t art_BG_OPENING(int, int y, int, int h) {
    rgba_t c = mix({60, 30, 90, 255}, {10, 20, 60, 255}, float(y) / float(h - 1));
    if ((y / 24) % 2) c = mix(c, {0, 0, 0, 255}, 0.15f);
    return c;
}

// The disc's face: near-white with a red five-pointed star and a blue ring by the rim.
rgba_t art_DISC(int x, int y, int w, int h) {
    const float pi = 3.14159265f;
    float dx = (x + 0.5f) / w * 2 - 1, dy = (y + 0.5f) / h * 2 - 1;
    float r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
    if (r > 0.72f && r < 0.86f) return {40, 70, 210, 255};
    // A star: radius between the inner and the outer points, by angle.
    float k = std::fabs(std::fmod(a + pi * 2.5f, 2 * pi / 5) - pi / 5) / (pi / 5);
    if (r < 0.25f + 0.35f * k) return {215, 35, 35, 255};
    return {238, 236, 230, 255};
}

// Light ramp: dark on the left, bright on the right.
rgba_t art_DISC_SHADE(int x, int, int w, int) {
    uint8_t v = uint8_t(std::lround(90 + 165.0f * x / float(w - 1)));
    return {v, v, v, 255};
}

rgba_t stripes(int x, int y, int, int, rgba_t a, rgba_t b) { return ((x + y) / 32) % 2 ? a : b; }
rgba_t art_BG_LOGO(int x, int y, int w, int h) { return stripes(x, y, w, h, {30, 120, 130, 255}, {40, 140, 150, 255}); }
rgba_t art_BG_LOGO_2(int x, int y, int w, int h) { return stripes(x, y, w, h, {120, 60, 130, 255}, {140, 75, 150, 255}); }

rgba_t art_BG_CHECKER(int x, int y, int, int) { return ((x / 32) + (y / 32)) % 2 ? rgba_t{255, 255, 255, 255} : rgba_t{40, 40, 40, 255}; }

// Round dots on a warm ground.
rgba_t art_BG_PATTERN(int x, int y, int w, int h) {
    float dx = x - w / 2 + 0.5f, dy = y - h / 2 + 0.5f;
    return dx * dx + dy * dy < 24 * 24 ? rgba_t{250, 210, 90, 255} : rgba_t{180, 90, 40, 255};
}

// Eight horizontal bands, one colour each, for the ring's band index.
rgba_t art_CLUT_DUST(int x, int, int w, int) {
    uint8_t v = uint8_t(80 + 150 * x / (w - 1));
    return {v, uint8_t(v * 9 / 10), uint8_t(v * 7 / 10), uint8_t(255 * x / (w - 1))};
}
rgba_t art_BG_EXMOVE(int x, int y, int w, int h) { return stripes(x, y, w, h, {200, 40, 40, 255}, {240, 120, 40, 255}); }
rgba_t art_BG_POWER_TOSS(int x, int y, int w, int h) { return stripes(x, y, w, h, {40, 60, 200, 255}, {60, 160, 240, 255}); }
// The other disc faces: one tint of the face each, and the court-10 discs by point value.
rgba_t tinted_disc(int x, int y, int w, int h, rgba_t tint) { return mix(art_DISC(x, y, w, h), tint, 0.45f); }
rgba_t art_CLAY_DISC(int x, int y, int w, int h) { return tinted_disc(x, y, w, h, {170, 100, 60, 255}); }
rgba_t art_DISC_LESSON(int x, int y, int w, int h) { return tinted_disc(x, y, w, h, {250, 230, 80, 255}); }
rgba_t art_CASINODISC_1(int x, int y, int w, int h) { return tinted_disc(x, y, w, h, {8, 83, 254, 255}); }
rgba_t art_CASINODISC_2(int x, int y, int w, int h) { return tinted_disc(x, y, w, h, {0, 130, 21, 255}); }
rgba_t art_CASINODISC_3(int x, int y, int w, int h) { return tinted_disc(x, y, w, h, {200, 141, 0, 255}); }
rgba_t art_CASINODISC_5(int x, int y, int w, int h) { return tinted_disc(x, y, w, h, {204, 0, 0, 255}); }
// Blink marker ramps: transparent to one colour each.
rgba_t blink_ramp(int x, int w, rgba_t c) { return {c.r, c.g, c.b, uint8_t(255 * x / (w - 1))}; }
rgba_t art_CLUT_SC_BLINK01(int x, int, int w, int) { return blink_ramp(x, w, {120, 200, 255, 255}); }
rgba_t art_CLUT_SC_BLINK02(int x, int, int w, int) { return blink_ramp(x, w, {200, 120, 255, 255}); }
rgba_t art_CLUT_SC_BLINK03(int x, int, int w, int) { return blink_ramp(x, w, {255, 200, 80, 255}); }
rgba_t art_CLUT_SC_BLINK04(int x, int, int w, int) { return blink_ramp(x, w, {255, 110, 60, 255}); }
rgba_t art_BG_RING(int, int y, int, int h) {
    static const rgba_t kBands[8] = {{230, 40, 40, 255}, {240, 140, 30, 255}, {240, 220, 40, 255}, {60, 200, 70, 255},
                                     {40, 180, 220, 255}, {50, 80, 230, 255}, {150, 60, 220, 255}, {230, 60, 170, 255}};
    return kBands[(y * 8 / h) % 8];
}
// The match interface's palettes (ramps from dark to a bright tint) and the focus lines (rays from
// the bottom centre, transparent between them).
rgba_t ramp(int x, int w, rgba_t c) {
    const int t = 255 * x / (w - 1);
    return {uint8_t(c.r * t / 255), uint8_t(c.g * t / 255), uint8_t(c.b * t / 255), 255};
}
rgba_t art_CLUT_VERSUS(int x, int, int w, int) { return ramp(x, w, {255, 230, 120, 255}); }
rgba_t art_CLUT_EXMOVE(int x, int, int w, int) { return ramp(x, w, {255, 90, 60, 255}); }
rgba_t art_CLUT_POWER_TOSS(int x, int, int w, int) { return ramp(x, w, {80, 160, 255, 255}); }
// Diagonal bands of two palette indices.
rgba_t art_VERSUS_STRIPES(int x, int y, int w, int h) { return stripes(x, y, w, h, {64, 64, 64, 255}, {224, 224, 224, 255}); }
rgba_t art_FOCUS_LINES(int x, int y, int w, int h) {
    const float a = std::atan2(float(h - y), float(x - w / 2));
    return int(a * 40.0f) % 3 == 0 ? rgba_t{255, 255, 255, 200} : rgba_t{0, 0, 0, 0};
}

}  // namespace

// Each texture's art is the function art_<key name>: a texture without one does not compile.
void write_textures(const std::string& root) {
    struct key_t {
        const char* path;
        int width, height;
        shade_fn shade;
    };
#define TEXTURE_ROW(name, path, width, height, what) {path, width, height, art_##name},
    const key_t keys[] = {CONTENT_TEXTURE_KEYS(TEXTURE_ROW)};
#undef TEXTURE_ROW
    for (const key_t& k : keys) {
        std::vector<uint8_t> rgba(size_t(k.width) * k.height * 4);
        for (int y = 0; y < k.height; ++y)
            for (int x = 0; x < k.width; ++x) {
                rgba_t c = k.shade(x, y, k.width, k.height);
                std::memcpy(&rgba[(size_t(y) * k.width + x) * 4], &c, 4);
            }
        write_image(root, k.path, rgba, k.width, k.height);
    }
}

}  // namespace contentgen
