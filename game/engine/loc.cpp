#include "engine/loc.h"

#include <cstring>

#include "engine/mem.h"
#include "platform/sys.h"
#include "storefront/storefront.h"

const loc_language_t loc_languages[LOC_LANGUAGE_COUNT] = {
    {"en_US", "english"},  {"fr_FR", "french"},   {"it_IT", "italian"},  {"de_DE", "german"},
    {"es_ES", "spanish"},  {"pt_BR", "brazilian"}, {"ru_RU", "russian"}, {"zh_TW", "tchinese"},
    {"zh_CN", "schinese"}, {"ja_JP", "japanese"}, {"ko_KR", "koreana"},  {"uk_UA", "ukrainian"},
};

namespace {

loc_tables_t empty_tables;
loc_tables_t* current = &empty_tables;

// Reads exactly count bytes into a fresh arena block, or gives null.
void* read_block(sys_file_t* file, mem_arena_t* arena, uint64_t count, uint64_t* left) {
    if (count > *left || count > INT32_MAX) return nullptr;
    void* block = mem_arena_alloc(arena, count ? count : 1, 4);
    if (!block) return nullptr;
    if (count && sys_file_read(file, block, static_cast<int32_t>(count)) != static_cast<int32_t>(count))
        return nullptr;
    *left -= count;
    return block;
}

bool read_u32(sys_file_t* file, uint64_t* left, uint32_t* value) {
    if (*left < 4 || sys_file_read(file, value, 4) != 4) return false;
    *left -= 4;
    return true;
}

int language_of_code(const uint8_t code[LOC_CODE_BYTES]) {
    for (int i = 0; i < LOC_LANGUAGE_COUNT; ++i) {
        char padded[LOC_CODE_BYTES] = {};
        std::memcpy(padded, loc_languages[i].code, std::strlen(loc_languages[i].code));
        if (std::memcmp(padded, code, LOC_CODE_BYTES) == 0) return i;
    }
    return -1;
}

// Every offset must start inside the string area, and the area must end with a zero so no
// string runs past the block.
bool block_is_sound(const uint8_t* block, uint32_t size, uint32_t count) {
    uint64_t table = 4ull * count;
    if (size < table) return false;
    uint64_t bytes = size - table;
    if (count == 0) return true;
    if (bytes == 0 || block[size - 1] != 0) return false;
    const auto* offsets = reinterpret_cast<const uint32_t*>(block);
    for (uint32_t i = 0; i < count; ++i)
        if (offsets[i] >= bytes) return false;
    return true;
}

bool load_file(loc_tables_t* t, sys_file_t* file, mem_arena_t* arena) {
    uint64_t left = sys_file_size(file);
    uint32_t count = 0, languages = 0;
    if (!read_u32(file, &left, &count)) return false;
    const auto* hashes = static_cast<const uint32_t*>(read_block(file, arena, 4ull * count, &left));
    if (!hashes || !read_u32(file, &left, &languages)) return false;
    if (12ull * languages > left) return false;
    struct entry_t {
        uint8_t code[LOC_CODE_BYTES];
        uint32_t size;
    };
    auto* directory = static_cast<entry_t*>(mem_arena_alloc(arena, sizeof(entry_t) * (languages ? languages : 1), 4));
    if (!directory) return false;
    uint64_t total = 0;
    for (uint32_t i = 0; i < languages; ++i) {
        if (sys_file_read(file, directory[i].code, LOC_CODE_BYTES) != LOC_CODE_BYTES ||
            !read_u32(file, &left, &directory[i].size))
            return false;
        left -= LOC_CODE_BYTES;
        total += directory[i].size;
    }
    if (total > left) return false;
    t->count = count;
    t->hashes = hashes;
    for (uint32_t i = 0; i < languages; ++i) {
        uint32_t size = directory[i].size;
        const auto* block = static_cast<const uint8_t*>(read_block(file, arena, size, &left));
        if (!block) return false;
        int language = language_of_code(directory[i].code);
        if (language < 0 || !block_is_sound(block, size, count)) continue;
        t->offsets[language] = reinterpret_cast<const uint32_t*>(block);
        t->strings[language] = reinterpret_cast<const char*>(block) + 4ull * count;
        t->string_bytes[language] = static_cast<uint32_t>(size - 4ull * count);
    }
    return true;
}

}  // namespace

void loc_load(loc_tables_t* tables, mem_arena_t* arena, const char* path) {
    std::memset(tables, 0, sizeof *tables);
    sys_file_t* file = sys_file_open(path, SYS_FILE_READ);
    if (!file) return;
    uint64_t mark = arena->used;
    bool ok = load_file(tables, file, arena);
    sys_file_close(file);
    if (!ok) {
        std::memset(tables, 0, sizeof *tables);
        arena->used = mark;
        return;
    }
    tables->language = loc_storefront_language();
}

void loc_use(loc_tables_t* tables) { current = tables ? tables : &empty_tables; }

loc_tables_t* loc_current() { return current; }

int32_t loc_language_from_name(const char* name) {
    if (!name) return 0;
    for (int i = 0; i < LOC_LANGUAGE_COUNT; ++i)
        if (std::strcmp(name, loc_languages[i].storefront_name) == 0) return i;
    return 0;
}

int32_t loc_storefront_language() { return loc_language_from_name(sf_game_language()); }

const char* loc_get(uint32_t hash) {
    if (hash == 0) return "";
    const loc_tables_t* t = current;
    int32_t language = t->language;
    if (language < 0 || language >= LOC_LANGUAGE_COUNT || !t->strings[language]) return "MISSING LANGUAGE!";
    uint32_t lo = 0, hi = t->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        uint32_t h = t->hashes[mid];
        if (h == hash) return t->strings[language] + t->offsets[language][mid];
        if (h < hash)
            lo = mid + 1;
        else
            hi = mid;
    }
    return "MISSING STRING!";
}
