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

// Little-endian appends.
inline void put16(std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
inline void put32(std::vector<uint8_t>& b, uint32_t v) { put16(b, uint16_t(v)), put16(b, uint16_t(v >> 16)); }

// Image encodings (rows top down, RGBA): a PNG file, and its packed twin (an LZ4 frame holding a
// DXT5 DDS). write_image writes "x.png" and, for pictures more than one pixel high, "x.img" beside it.
std::vector<uint8_t> png_bytes(const std::vector<uint8_t>& rgba, int w, int h);
std::vector<uint8_t> twin_bytes(const std::vector<uint8_t>& rgba, int w, int h);
void write_image(const std::string& root, const std::string& png_path, const std::vector<uint8_t>& rgba, int w, int h);

// One writer per kind of content; each writes its files below the root.
struct writer_t {
    const char* name;
    void (*write)(const std::string& root);
};

// The writers, in the order they run (contentgen_writers.cpp).
extern const writer_t writers[];
extern const int writer_count;

}  // namespace contentgen
