// The placeholder content generator: writes every file the game reads into a content folder
// ("data"), in exactly the formats the game's loaders expect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace contentgen {

// Writes bytes to root/relative, creating folders; replaces the file atomically so that
// several builds writing the same content do not see half-written files.
void write_file(const std::string& root, const std::string& relative, const std::vector<uint8_t>& bytes);
void write_file(const std::string& root, const std::string& relative, const std::string& text);

// One writer per kind of content; each writes its files below the root.
struct writer_t {
    const char* name;
    void (*write)(const std::string& root);
};

// The writers, in the order they run (contentgen_writers.cpp).
extern const writer_t writers[];
extern const int writer_count;

}  // namespace contentgen
