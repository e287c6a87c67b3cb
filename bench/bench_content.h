// Where the benchmarks find the generated content: MF2_CONTENT_DIR, else the folder the build wrote.
#pragma once

#include <cstdlib>
#include <filesystem>

#include "support/build_paths.h"

namespace mf2bench {

inline std::filesystem::path content_dir() {
    if (const char* env = std::getenv("MF2_CONTENT_DIR")) return env;
    return mf2build::content_dir;
}

}  // namespace mf2bench
