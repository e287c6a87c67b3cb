// The generated arrows laid over a direction icon (how-to-play's and the lessons'): each leaves the
// icon's place clear, so the icon and its name show through, and draws its arrow around it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/content_keys.h"
#include "engine/spr_set.h"
#include "engine/tex.h"
#include "support/build_paths.h"
#include "support/test_support.h"

namespace {

struct picture_t {
    int width = 0, height = 0;
    std::string rgba;  // the picture's pixels, cut from its page
};

// The picture `hash` of the generated set `folder`/`name`, cut from its page.
picture_t picture_of(const char* folder, const char* name, uint32_t hash) {
    const std::string base = std::string(mf2build::content_dir) + "/sets/" + folder + "/" + name;
    const std::string set = mf2test::read_file(base + ".spr");
    const auto* bytes = reinterpret_cast<const uint8_t*>(set.data());
    picture_t out;
    if (!spr_set_validate(bytes, set.size())) return out;
    uint16_t count = 0;
    std::memcpy(&count, bytes + 10, 2);
    for (uint16_t i = 0; i < count; ++i) {
        spr_frame_t f;
        std::memcpy(&f, bytes + SPR_SET_HEADER_BYTES + size_t(i) * SPR_FRAME_BYTES, sizeof f);
        if (f.hash != hash) continue;
        char page[8];
        std::snprintf(page, sizeof page, "%02u.png", unsigned(f.page));
        const std::string png = mf2test::read_file(base + page);
        gfx_image_t image = {};
        if (!gfx_png_decode(reinterpret_cast<const uint8_t*>(png.data()), png.size(), &image)) return out;
        // A frame's y counts from the page's bottom; the PNG's rows from its top.
        out.width = f.width, out.height = f.height;
        const size_t top = image.height - f.y - f.height;
        for (int y = 0; y < f.height; ++y)
            out.rgba.append(reinterpret_cast<const char*>(image.pixels) + ((top + y) * image.width + f.x) * 4,
                            size_t(f.width) * 4);
        gfx_image_free(&image);
    }
    return out;
}

TEST(LessonArrows, EachArrowLeavesTheIconsPlaceClearAndDrawsAroundIt) {
    const struct {
        const char *folder, *name;
        uint32_t hash;
    } arrows[] = {
        {"menu", "main", IMG_HOWTO_ARROW},
        {"round", "ui", IMG_LESSON_ARROW_0},
        {"round", "ui", IMG_LESSON_ARROW_1},
        {"round", "ui", IMG_LESSON_ARROW_2},
    };
    for (const auto& a : arrows) {
        SCOPED_TRACE(std::string(a.folder) + "/" + a.name + " " + std::to_string(a.hash));
        const picture_t p = picture_of(a.folder, a.name, a.hash);
        ASSERT_GT(p.width, content_icon_width);
        ASSERT_GT(p.height, content_icon_height);
        // The icon lies centred under the arrow, at its own size.
        const int x0 = (p.width - content_icon_width) / 2, y0 = (p.height - content_icon_height) / 2;
        int over_icon = 0, drawn = 0;
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) {
                const uint8_t alpha = uint8_t(p.rgba[(size_t(y) * p.width + x) * 4 + 3]);
                if (alpha == 0) continue;
                ++drawn;
                if (x >= x0 && x < x0 + content_icon_width && y >= y0 && y < y0 + content_icon_height) ++over_icon;
            }
        EXPECT_EQ(over_icon, 0) << "pixels over the icon";
        EXPECT_GT(drawn, 100) << "an arrow is drawn";
    }
}

}  // namespace
