// Where the benchmarks find the generated content: MF2_CONTENT_DIR, else the folder the build wrote.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace mf2bench {

inline std::filesystem::path content_dir() {
    if (const char* env = std::getenv("MF2_CONTENT_DIR")) return env;
    return MF2_BENCH_CONTENT_DIR;
}

}  // namespace mf2bench
