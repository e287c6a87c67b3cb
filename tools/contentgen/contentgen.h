// The placeholder content generator: writes every file the game reads into a content folder
// ("data"), in exactly the formats the game's loaders expect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace contentgen {

// Writes bytes to root/relative, creating folders. The root is the generator's own staging folder,
// swapped in whole when every writer has run (contentgen.cpp).
void write_file(const std::string& root, const std::string& relative, const std::vector<uint8_t>& bytes);
void write_file(const std::string& root, const std::string& relative, const std::string& text);

// Little-endian appends.
inline void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
inline void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, uint16_t(v)), put16(b, uint16_t(v >> 16)); }

// Image encodings (rows top down, RGBA): a PNG file, and its packed twin (an LZ4 frame holding a
// DXT5 DDS). write_image writes "x.png" and, for pictures more than one pixel high, "x.img" beside it.
std::vector<uint8_t> png_bytes(const std::vector<uint8_t>& rgba, int w, int h);
std::vector<uint8_t> twin_bytes(const std::vector<uint8_t>& rgba, int w, int h);
void write_image(const std::string& root, const std::string& png_path, const std::vector<uint8_t>& rgba, int w, int h);

// Sprite sets and sequence sets given image by image and frame by frame (write_sprites.cpp).
struct image_spec_t {
    uint32_t hash;
    uint16_t width, height;
    int colour;                   // picks the placeholder's colour and shape
    std::string label = {};       // written on the picture (figures: number and pose)
    int court = -1;               // the court floor: the court whose playing area it shows
};
struct attach_spec_t {
    int16_t x = 0, y = -32768;    // y -32768: nothing attached on this frame
    uint8_t above = 0, rot_x = 0, rot_y = 0, rot_z = 0;
};
struct seq_frame_spec_t {
    uint32_t image, image2;
    uint16_t end;                 // ticks from the sequence start
    int16_t x, y;
    attach_spec_t attach;
};
struct seq_spec_t {
    uint32_t hash;
    uint8_t flags;                // bit 0 loop, 0x04 hand box, 0x08 names a box set
    uint8_t box_set;
    uint8_t loop_start;
    std::vector<seq_frame_spec_t> frames;
};
struct box_set_spec_t {
    uint8_t base, width;          // the front window
    int16_t x, y;
    int16_t boxes[3][4];          // x, y, half-width, half-height; half-width 0 ends the list
};
void write_sprite_set(const std::string& root, const std::string& folder, const std::string& name,
                      const std::vector<image_spec_t>& images);
// Frame kind 0 (no attachments) or 1 (an attachment record per frame).
void write_sequence_set(const std::string& root, const std::string& folder, const std::string& name, uint16_t kind,
                        const std::vector<box_set_spec_t>& boxes, std::vector<seq_spec_t> seqs);

// A figure's colour (its index into the placeholder palette): its character's, and for the second
// palette (both sides playing one character) the next one along the palette, so the two sides
// always differ. Character select draws each character in its first.
inline int figure_colour(int character, int palette) { return (character * 5 + palette * 7) % 12; }

// The free font the bitmap font is rendered from; the placeholder pictures' labels use it too.
extern const char* const latin_font_path;

// One writer per kind of content; each writes its files below the root.
struct writer_t {
    const char* name;
    void (*write)(const std::string& root);
};

// The writers, in the order they run (contentgen_writers.cpp).
extern const writer_t writers[];
extern const int writer_count;

}  // namespace contentgen
