#include "contentgen.h"

namespace contentgen {

void write_mesh(const std::string& root);
void write_sound_banks(const std::string& root);
void write_sprites(const std::string& root);
void write_text(const std::string& root);
void write_fonts(const std::string& root);
void write_textures(const std::string& root);
void write_match(const std::string& root);
void write_hud(const std::string& root);
void write_arcade(const std::string& root);

// The online backend the game signs in to: the test backend of scripts/testbackend with its
// default ports.
void write_endpoints(const std::string& root) { write_file(root, "endpoints.list", std::string("http://127.0.0.1:48080\n")); }

// Each kind of content adds its writer here.
const writer_t writers[] = {
    {"none", [](const std::string&) {}},
    {"mesh", write_mesh},
    {"sound banks", write_sound_banks},
    {"sprites", write_sprites},
    {"text", write_text},
    {"fonts", write_fonts},
    {"textures", write_textures},
    {"match", write_match},
    {"hud", write_hud},
    {"arcade", write_arcade},
    {"endpoints", write_endpoints},
};
const int writer_count = static_cast<int>(sizeof writers / sizeof writers[0]);

}  // namespace contentgen
