// The match runner's pad and disc scripts and its command line: whatever a script file holds, it is
// either refused with a message naming its line or read into lines in tick order whose values are
// inside the ranges the runner applies; the same for the arguments. The first byte picks the form:
// 0 a pad script, 1 a disc script, 2 the arguments (the rest split at each zero byte), where the
// value of every "--pads" and "--disc" is made a file holding the text after the last zero byte.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "match/court.h"
#include "match/disc.h"
#include "match/plr.h"
#include "matchrun/matchrun.h"

namespace {

void check_pads(const std::vector<matchrun::pad_line_t>& pads) {
    for (size_t i = 1; i < pads.size(); ++i)
        if (pads[i].tick <= pads[i - 1].tick) __builtin_trap();
}

void check_disc(const std::vector<matchrun::disc_line_t>& disc) {
    for (size_t i = 0; i < disc.size(); ++i) {
        const matchrun::disc_line_t& d = disc[i];
        if (d.tick == 0 || (i && d.tick < disc[i - 1].tick)) __builtin_trap();
        if (d.action == matchrun::DISC_PLACE &&
            (d.v[0] < 0 || d.v[0] >= DISC_STATES || d.v[4] < 0 || d.v[4] >= PLR_CHARACTERS))
            __builtin_trap();
        for (int32_t v : d.v)
            if (v < -4096 || v > 65535) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string error;
    switch (data[0] % 3) {
    case 0: {
        std::vector<matchrun::pad_line_t> pads;
        if (matchrun::parse_pads(text, "pads", &pads, &error)) check_pads(pads);
        else if (error.rfind("pads:", 0) != 0) __builtin_trap();
        break;
    }
    case 1: {
        std::vector<matchrun::disc_line_t> disc;
        if (matchrun::parse_disc(text, "disc", &disc, &error)) check_disc(disc);
        else if (error.rfind("disc:", 0) != 0) __builtin_trap();
        break;
    }
    default: {
        static const std::string script = "/tmp/mf2_fuzz_matchrun_script_" + std::to_string(getpid());
        std::vector<std::string> words = {"matchrun"};
        size_t at = 0;
        for (size_t end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
            words.push_back(text.substr(at, end - at));
        if (FILE* file = std::fopen(script.c_str(), "wb")) {
            std::fwrite(text.data() + at, 1, text.size() - at, file);
            std::fclose(file);
        }
        std::vector<const char*> argv;
        for (size_t i = 0; i < words.size(); ++i) {
            if (i && (words[i - 1] == "--pads" || words[i - 1] == "--disc")) words[i] = script;
            argv.push_back(words[i].c_str());
        }
        matchrun::options_t options;
        if (matchrun::parse(int(argv.size()), argv.data(), &options, &error)) {
            if (options.court < 0 || options.court >= COURT_COUNT || options.mode < 2 || options.mode > 4) __builtin_trap();
            for (int32_t c : options.chars)
                if (c < 0 || c >= PLR_CHARACTERS) __builtin_trap();
            if (options.ticks == 0 || options.pass_every == 0) __builtin_trap();
            check_pads(options.pads);
            check_disc(options.disc);
        } else if (error.empty()) {
            __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
