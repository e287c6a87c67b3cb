#include "contentgen.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace contentgen {

void write_file(const std::string& root, const std::string& relative, const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::path tmp = path;
    tmp += ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    std::filesystem::rename(tmp, path);
}

void write_file(const std::string& root, const std::string& relative, const std::string& text) {
    write_file(root, relative, std::vector<uint8_t>(text.begin(), text.end()));
}

}  // namespace contentgen

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CONTENT_FOLDER\n", argv[0]);
        return 2;
    }
    try {
        for (int i = 0; i < contentgen::writer_count; ++i) contentgen::writers[i].write(argv[1]);
        contentgen::write_file(argv[1], ".complete", std::string("ok\n"));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "contentgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
