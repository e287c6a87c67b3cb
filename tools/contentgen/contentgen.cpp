#include "contentgen.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace contentgen {

void write_file(const std::string& root, const std::string& relative, const std::vector<uint8_t>& bytes) {
    std::filesystem::path path = std::filesystem::path(root) / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_file(const std::string& root, const std::string& relative, const std::string& text) {
    write_file(root, relative, std::vector<uint8_t>(text.begin(), text.end()));
}

namespace {

// Puts the finished set in `staging` in the place of `target` in one step: the target is either
// the old whole set or the new one, never a mixture, whatever other builds do at the same time.
void publish(const std::filesystem::path& staging, const std::filesystem::path& target) {
    if (std::rename(staging.c_str(), target.c_str()) == 0) return;  // there was none yet
    if (errno != ENOTEMPTY && errno != EEXIST)
        throw std::system_error(errno, std::generic_category(), "cannot move " + staging.string());
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            throw std::system_error(errno, std::generic_category(), "cannot swap in " + staging.string());
        // No atomic exchange on this file system: move the old set aside, then the new one in.
        std::filesystem::path old = staging;
        old += ".old";
        std::filesystem::rename(target, old);
        std::filesystem::rename(staging, target);
        std::filesystem::remove_all(old);
        return;
    }
    std::filesystem::remove_all(staging);  // it holds the old set now
}

}  // namespace

}  // namespace contentgen

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CONTENT_FOLDER\n", argv[0]);
        return 2;
    }
    // Every run writes a whole set into a folder of its own beside the target and then swaps it
    // in, so builds of several presets at once (each runs the generator) never mix their files.
    std::filesystem::path target = std::filesystem::absolute(argv[1]).lexically_normal();
    if (!target.has_filename()) target = target.parent_path();  // "data/"
    std::filesystem::path staging = target;
    staging += ".tmp-" + std::to_string(getpid());
    try {
        std::filesystem::remove_all(staging);
        for (int i = 0; i < contentgen::writer_count; ++i) contentgen::writers[i].write(staging.string());
        contentgen::write_file(staging.string(), ".complete", std::string("ok\n"));
        contentgen::publish(staging, target);
    } catch (const std::exception& e) {
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        std::fprintf(stderr, "contentgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
