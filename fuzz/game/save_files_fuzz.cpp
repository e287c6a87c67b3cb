// "Settings.bin" and "Progress.bin": whatever the file holds, the record kept for the run passes
// every check of the load, a file that passes them is kept as it is, and the bindings it applies
// index only the pad buttons and key codes there are. The first byte picks the file (bit 0: the
// progress file); writes of the defaults go nowhere.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/input.h"
#include "engine/save.h"
#include "engine/snd.h"
#include "fuzz_memory_file.h"
#include "platform/sys.h"

// What the save module reaches outside itself, stubbed: the file is the input (text_fuzz_stubs.cpp).
sys_platform_t sys_platform{};
const char* sys_user_dir() { return "/nonexistent-fuzz-user-folder"; }
int32_t sys_file_write(sys_file_t*, const void*, int32_t count) { return count; }
void snd_set_music_volume(float) {}
void snd_set_sfx_volume(float) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool progress = data[0] & 1;
    std::vector<uint8_t> exact(data + 1, data + size);
    fuzz_file_bytes = exact.data();
    fuzz_file_size = exact.size();
    if (progress) {
        save_progress_t before{};
        if (!exact.empty()) std::memcpy(&before, exact.data(), std::min<size_t>(exact.size(), sizeof before));
        const bool whole = exact.size() >= SAVE_PROGRESS_SIZE && save_progress_valid(&before);
        save_progress_read();
        const save_progress_t* kept = save_progress_get();
        if (!save_progress_valid(kept)) __builtin_trap();
        if (whole && std::memcmp(kept, &before, sizeof before) != 0) __builtin_trap();
        return 0;
    }
    static uint8_t bindings[3][SAVE_BINDINGS];
    std::memset(bindings, 0, sizeof bindings);
    save_state.bindings = {{bindings[0], bindings[1], bindings[2]}};
    save_settings_t before{};
    if (!exact.empty()) std::memcpy(&before, exact.data(), std::min<size_t>(exact.size(), sizeof before));
    const bool whole = exact.size() >= SAVE_SETTINGS_SIZE && save_settings_valid(&before);
    save_settings_read();
    save_settings_t* kept = save_settings_get();
    if (!save_settings_valid(kept)) __builtin_trap();
    // The platform's icon family and online option override the file's.
    before.pad_icons = kept->pad_icons;
    before.online_match = kept->online_match;
    if (whole && std::memcmp(kept, &before, sizeof before) != 0) __builtin_trap();
    for (int pad = 0; pad < 2; ++pad)
        for (int b = 14; b < SAVE_BINDINGS; ++b)
            if (bindings[pad][b] >= INPUT_PAD_BUTTONS) __builtin_trap();
    for (int b = 10; b < SAVE_BINDINGS; ++b)
        if (bindings[2][b] >= SYS_KEY_CODES) __builtin_trap();
    return 0;
}
