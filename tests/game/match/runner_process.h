// Runs the headless runner as a program and collects what it prints.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "support/build_paths.h"

namespace mf2test {

struct process_result_t {
    int code;
    std::string out;
};

inline process_result_t run(const std::string& command) {
    process_result_t r{-1, {}};
    FILE* p = popen(command.c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string runner(const char* name = "matchrun") { return std::string(mf2build::binary_dir) + "/tools/" + name; }

}  // namespace mf2test
