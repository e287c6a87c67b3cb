// matchrun: runs the versus match without a window or sound card and prints a digest per tick.
//   matchrun [--court N] [--chars A,B] [--control A,B] [--mode 2|3|4] [--rules T,P,S,L] [--seed N]
//            [--ticks N] [--pads FILE] [--disc FILE] [--pass every:N] [--sync 1..15|cycle]
#include <cstdio>

#include "matchrun/matchrun.h"

int main(int argc, char** argv) {
    matchrun::options_t options;
    std::string error;
    if (!matchrun::parse(argc, argv, &options, &error)) {
        std::fprintf(stderr, "matchrun: %s\n", error.c_str());
        return 2;
    }
    return matchrun::run(options, stdout);
}
