#include "engine/save.h"

#include <cstdio>
#include <cstring>

#include "engine/mem.h"
#include "engine/snd.h"
#include "platform/sys.h"

namespace {

enum { PAD_BUTTON_COUNT = 13 };

const save_settings_t settings_defaults = {
    {'M', 'F', 'G', 'S'}, 1, 0, 0, 10, 10, 1, 0, 1, {3, 1, 1, 1}, 0, {5, 0}, {0, 0}, 0,
    {{4, 5, 6, 7, 10}, {4, 5, 6, 7, 10}}, {45, 43, 22, 41, 21}, {59, 60, 61, 62}, 0,
};
const save_progress_t progress_defaults = {{'M', 'F', 'G', 'P'}, 1, 0};

}  // namespace

// The defaults are in memory from the start, so nothing ever applies an all-zero record.
save_state_t save_state = {settings_defaults, progress_defaults, {}};

namespace {

// Byte ranges checked on load: offset and the largest value allowed.
struct byte_check_t {
    uint8_t offset;
    uint8_t max;
};
const byte_check_t settings_checks[] = {
    {8, 1}, {9, 1}, {10, 10}, {11, 10}, {12, 1}, {13, 5}, {14, 1},
};

// A record file is read whole; it holds the record first (bytes after it are kept as they are).
// Anything larger than this is no record file.
constexpr uint64_t kRecordFileMax = 1u << 16;

// Reads the record from the file; false when it is missing, shorter than the record or too large.
bool read_record(const char* name, void* record, int32_t size) {
    const char* dir = sys_user_dir();
    if (!dir) return false;
    char path[4096];
    if (std::snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path)) return false;
    uint64_t got = 0;
    uint8_t* bytes = sys_file_load(path, kRecordFileMax, &got);
    const bool whole = bytes && got >= static_cast<uint64_t>(size);
    if (whole) std::memcpy(record, bytes, static_cast<size_t>(size));
    mem_free(bytes);
    return whole;
}

}  // namespace

// Writes the record to a temporary file beside the target and renames it over the target, so
// an interrupted write leaves the old file whole.
bool save_write_file(const char* name, const void* record, int32_t size) {
    const char* dir = sys_user_dir();
    if (!dir) return false;
    char path[4096], tmp[4096 + 8];
    if (std::snprintf(path, sizeof path, "%s/%s", dir, name) >= static_cast<int>(sizeof path)) return false;
    std::snprintf(tmp, sizeof tmp, "%s.tmp", path);
    sys_file_t* f = sys_file_open(tmp, SYS_FILE_WRITE);
    if (!f) return false;
    int32_t put = sys_file_write(f, record, size);
    sys_file_close(f);
    if (put != size || std::rename(tmp, path) != 0) {
        std::remove(tmp);
        return false;
    }
    return true;
}

save_settings_t* save_settings_get() { return &save_state.settings; }
save_progress_t* save_progress_get() { return &save_state.progress; }
void save_settings_defaults(save_settings_t* settings) { *settings = settings_defaults; }
void save_progress_defaults(save_progress_t* progress) { *progress = progress_defaults; }

bool save_settings_valid(const save_settings_t* s) {
    if (std::memcmp(s->magic, "MFGS", 4) != 0 || s->version != 1) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(s);
    for (const byte_check_t& c : settings_checks)
        if (bytes[c.offset] > c.max) return false;
    // Bindings index the raw pad buttons and the key-code table; others would map nothing (or
    // index past the tables that name and draw them).
    for (const auto& pad : s->pad_buttons)
        for (uint8_t b : pad)
            if (b >= PAD_BUTTON_COUNT) return false;
    for (uint8_t k : s->key_buttons)
        if (k >= SYS_KEY_CODES) return false;
    for (uint8_t k : s->key_directions)
        if (k >= SYS_KEY_CODES) return false;
    return true;
}

bool save_progress_valid(const save_progress_t* p) {
    return std::memcmp(p->magic, "MFGP", 4) == 0 && p->version == 1 && (p->lessons_passed & 0xFF) <= SAVE_LESSONS_MAX;
}

void save_settings_apply(const save_settings_t* s) {
    // Gamepad actions 10..13 are always the dpad; actions 0..9 keep their defaults.
    uint8_t* const* dev = save_state.bindings.device;
    for (int pad = 0; pad < 2; ++pad) {
        if (!dev[pad]) continue;
        for (int a = 0; a < 4; ++a) dev[pad][10 + a] = static_cast<uint8_t>(a);
        std::memcpy(dev[pad] + 14, s->pad_buttons[pad], 5);
    }
    if (dev[2]) {
        std::memcpy(dev[2] + 10, s->key_directions, 4);
        std::memcpy(dev[2] + 14, s->key_buttons, 5);
    }
    snd_set_music_volume(static_cast<float>(s->music_volume) * 0.1f);
    snd_set_sfx_volume(static_cast<float>(s->sfx_volume) * 0.1f);
}

void save_settings_read() {
    save_settings_t& s = save_state.settings;
    if (!read_record(SAVE_SETTINGS_FILE, &s, SAVE_SETTINGS_SIZE) || !save_settings_valid(&s)) {
        // Without a user folder the defaults still apply; only the write is skipped.
        s = settings_defaults;
        if (sys_user_dir()) save_settings_write();
    }
    s.pad_icons = sys_platform.cap_pad_icons;
    if (!sys_platform.cap_online_match) s.online_match = 0;
    save_settings_apply(&s);
}

void save_progress_read() {
    save_progress_t& p = save_state.progress;
    if (!read_record(SAVE_PROGRESS_FILE, &p, SAVE_PROGRESS_SIZE) || !save_progress_valid(&p)) {
        p = progress_defaults;
        if (sys_user_dir()) save_progress_write();
    }
}

uint8_t save_settings_choice(uint8_t stored, uint8_t count, uint8_t fallback) { return stored < count ? stored : fallback; }

bool save_settings_write() { return save_write_file(SAVE_SETTINGS_FILE, &save_state.settings, SAVE_SETTINGS_SIZE); }
bool save_progress_write() { return save_write_file(SAVE_PROGRESS_FILE, &save_state.progress, SAVE_PROGRESS_SIZE); }
