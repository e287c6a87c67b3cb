// The arcade ladder's sets: the opening, map, ending and credits pictures, the bonus stages'
// "round"/"dd" set and sequences, the dog's eleven colour sets and its sequences with the carried
// disc's position on every frame, and the "end" set of every character folder with an ending.
#include <map>
#include <string>
#include <vector>

#include "contentgen.h"
#include "engine/content_keys_arcade.h"

namespace contentgen {

namespace {

// Turns the key tables and a few key functions into lists of image specs and sequences and hands
// them to the set writers. Pictures are first gathered in a map keyed "folder/file", because one
// set can draw on several loops; the sets in it are written only once every loop has added its
// share. The dog's colour sets and the characters' "end" sets are built and written one at a time
// afterwards. The specs carry only a key, a size and a colour number here, so colours are simply
// varied by index.
constexpr int kCharacters = 14;
constexpr uint16_t kFrameTicks = 10;

struct sized_key_t {
    uint32_t hash;
    const char* folder;
    const char* file;
    uint16_t width, height;
};
#define ARCADE_KEY_ROW(name, hash, folder, file, w, h, what) {hash, folder, file, w, h},
constexpr sized_key_t kSized[] = {CONTENT_ARCADE_IMAGE_KEYS(ARCADE_KEY_ROW)};
#undef ARCADE_KEY_ROW

struct dog_seq_t {
    uint32_t hash, first, second;
    uint8_t loops;
};
#define SEQ_ROW(name, hash, first, second, loops) {hash, first, second, loops},
// Both sequence tables share one row macro and so one column order: key, first image, second
// image, loop flag.
constexpr dog_seq_t kDogSeqs[] = {CONTENT_DOG_SEQUENCE_KEYS(SEQ_ROW)};
constexpr dog_seq_t kDdSeqs[] = {CONTENT_DD_SEQUENCE_KEYS(SEQ_ROW)};
#undef SEQ_ROW
#define IMG_ROW(name, hash, what) hash,
constexpr uint32_t kDogImages[] = {CONTENT_DOG_IMAGE_KEYS(IMG_ROW)};
#undef IMG_ROW

// Expands each table row into a sequence of two frames. With carry set, both frames also get the
// disc overlay and an attachment point; otherwise those stay zero.
std::vector<seq_spec_t> two_frame_seqs(const dog_seq_t* seqs, size_t count, bool carry) {
    std::vector<seq_spec_t> out;
    for (size_t i = 0; i < count; ++i) {
        seq_spec_t s{seqs[i].hash, seqs[i].loops, 0, 0, {}};
        for (int f = 0; f < 2; ++f) {
            // Frame times accumulate rather than being durations: the frames get 10 and 20.
            seq_frame_spec_t frame{f ? seqs[i].second : seqs[i].first, 0, uint16_t((f + 1) * kFrameTicks), 0, 0, {}};
            if (carry) {
                // The disc rides in the mouth, a little ahead of the body's centre and above it.
                frame.image2 = IMG_DOG_OVERLAY;
                frame.attach.x = int16_t(40 + 4 * f);
                frame.attach.y = 24;
                frame.attach.above = 1;
            }
            s.frames.push_back(frame);
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace

void write_arcade(const std::string& root) {
    std::map<std::string, std::vector<image_spec_t>> sets;
    int colour = 0;
    // The colour number runs on through the whole table and does not restart for each set.
    for (const sized_key_t& k : kSized)
        sets[std::string(k.folder) + "/" + k.file].push_back({k.hash, k.width, k.height, colour++});
    for (int c = 0; c < kCharacters; ++c) {
        sets["menu/arcade_opening"].push_back({content_open_picture(c), 256, 512, c});
        sets["menu/arcade_map"].push_back({content_map_portrait(c), 128, 128, c});
        for (int i = 0; i < 2; ++i) {
            sets["menu/arcade_map"].push_back({content_map_figure(c, i), 96, 128, c + i});
            // The offset of 3 separates a character's two pictures: character 2 gets colours 2 and
            // 5.
            sets["menu/arcade_ending"].push_back({content_ending_picture(c, i), 256, 512, c + 3 * i});
        }
    }
    for (int f = 0; f < content_dd_flag_frames; ++f) sets["round/dd"].push_back({content_dd_flag(f), 128, 64, f});
    for (int n = 0; n < content_dd_signs; ++n) {
        sets["round/dd"].push_back({content_dd_sign(n), 128, 128, n + 1});
        sets["round/dd"].push_back({content_dd_label(n), 96, 96, n + 2});
    }
    for (int n = 0; n < 6; ++n)
        for (int hit = 0; hit < 2; ++hit) sets["round/dd"].push_back({content_dd_person(n, hit), 96, 160, n + hit});
    for (const auto& [path, images] : sets) {
        // Splits at the first slash, so "menu/arcade_map" gives folder "menu" and file
        // "arcade_map".
        const size_t slash = path.find('/');
        write_sprite_set(root, path.substr(0, slash), path.substr(slash + 1), images);
    }
    write_sequence_set(root, "round", "dd", 0, {}, two_frame_seqs(kDdSeqs, std::size(kDdSeqs), false));

    for (int set = 0; set < 11; ++set) {
        std::vector<image_spec_t> dog;
        // The same keys go into each colour set, which lets the single "main" sequence set below
        // name images without regard to colour. In set 3 the third image gets colour 3 + 2 = 5.
        for (uint32_t hash : kDogImages) dog.push_back({hash, 160, 128, set + int(dog.size())});
        write_sprite_set(root, "dog", content_dog_sets[set], dog);
    }
    write_sequence_set(root, "dog", "main", 1, {}, two_frame_seqs(kDogSeqs, std::size(kDogSeqs), true));

    // Character 11's ending plays from "ch03".
    for (int c = 0; c < kCharacters; ++c) {
        if (c == 11) continue;
        std::vector<image_spec_t> end;
        for (int n = 1; n <= content_end_images; ++n) end.push_back({content_end_image(n), 256, 256, c + n});
        // The digit is hexadecimal: character 10 gives "ch0a" and 13 gives "ch0d". The final 0
        // ends the string.
        const char folder[5] = {'c', 'h', '0', "0123456789abcdef"[c], 0};
        write_sprite_set(root, folder, "end", end);
    }
}

}  // namespace contentgen
