// matchrun: runs the versus match without a window or sound card and prints a digest per tick
// (matchrun --help prints the options).
#include <cstdio>

#include "matchrun/matchrun.h"

int main(int argc, char** argv) {
    matchrun::options_t options;
    std::string error;
    if (!matchrun::parse(argc, argv, &options, &error)) {
        std::fprintf(stderr, "matchrun: %s\n(matchrun --help prints the usage)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(matchrun::usage, stdout);
        return 0;
    }
    return matchrun::run(options, stdout);
}
