/*
 * Loads one table of hashed strings per language into an arena and finds strings in it by binary
 * search. loc_load reads the whole file, load_file copies the shared hash array and each
 * language's block out of it, and a failure leaves the tables empty and the arena rolled back.
 * Lookups go through one module-wide pointer that loc_use sets; loading does not set it, so both
 * calls are needed before loc_get finds text. The strings it returns point into the arena and last
 * only as long as that memory does.
 */
#include "engine/loc.h"

#include <cstring>

#include "engine/le.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "platform/sys.h"
#include "storefront/storefront.h"

const loc_language_t loc_languages[LOC_LANGUAGE_COUNT] = {
    {"en_US", "english"},  {"fr_FR", "french"},   {"it_IT", "italian"},  {"de_DE", "german"},
    {"es_ES", "spanish"},  {"pt_BR", "brazilian"}, {"ru_RU", "russian"}, {"zh_TW", "tchinese"},
    {"zh_CN", "schinese"}, {"ja_JP", "japanese"}, {"ko_KR", "koreana"},  {"uk_UA", "ukrainian"},
};

namespace {

// Zero-filled, so before loc_use any hash but 0 finds no strings for language 0 and gives the
// missing-language text instead of reading through null.
loc_tables_t empty_tables;
loc_tables_t* current = &empty_tables;

// text.bin is read whole; none may be larger than this.
constexpr uint64_t kTextFileMax = 0x7FFFFFFFu;

// Copies the next count bytes into a fresh 4-aligned arena block, or gives null.
void* copy_block(le_cursor_t* c, mem_arena_t* arena, uint64_t count) {
    const uint8_t* from = le_take(c, count);
    // An empty block still allocates one byte, so null means failure only, never a count of zero.
    void* block = from ? mem_arena_alloc(arena, count ? count : 1, 4) : nullptr;
    if (block && count) std::memcpy(block, from, count);
    return block;
}

int language_of_code(const uint8_t code[LOC_CODE_BYTES]) {
    for (int i = 0; i < LOC_LANGUAGE_COUNT; ++i) {
        char padded[LOC_CODE_BYTES] = {};
        // The code is padded with zeros to the full field, so the comparison covers the padding
        // too: "en_US" matches only when three zero bytes follow it.
        std::memcpy(padded, loc_languages[i].code, std::strlen(loc_languages[i].code));
        if (std::memcmp(padded, code, LOC_CODE_BYTES) == 0) return i;
    }
    return -1;
}

// Every offset must start inside the string area, and the area must end with a zero so no
// string runs past the block.
bool block_is_sound(const uint8_t* block, uint32_t size, uint32_t count) {
    // A block is count 32-bit offsets followed by the string area. With count 3 and size 20 the
    // table takes 12 bytes, the area 8, offsets 0 to 7 pass, and byte 19 must be zero. The product
    // is 64-bit so that a huge count cannot wrap.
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

bool load_file(loc_tables_t* t, const uint8_t* bytes, uint64_t size, mem_arena_t* arena) {
    le_cursor_t c = le_cursor(bytes, size);
    uint32_t count = le_take_u32(&c);
    const auto* hashes = static_cast<const uint32_t*>(copy_block(&c, arena, 4ull * count));
    uint32_t languages = le_take_u32(&c);
    // A directory entry is 12 bytes, the 8-byte code and a 32-bit block size.
    if (!hashes || !c.ok || 12ull * languages > le_left(&c)) return false;
    const uint8_t* directory = le_take(&c, 12ull * languages);
    uint64_t total = 0;
    // Summed in 64 bits and checked against the bytes left before any block is copied.
    for (uint32_t i = 0; i < languages; ++i) total += le_u32(directory + 12ull * i + LOC_CODE_BYTES);
    if (total > le_left(&c)) return false;
    t->count = count;
    t->hashes = hashes;
    for (uint32_t i = 0; i < languages; ++i) {
        const uint8_t* code = directory + 12ull * i;
        uint32_t block_size = le_u32(code + LOC_CODE_BYTES);
        // Copied before its language is known, because this also moves the cursor to the next
        // block.
        const auto* block = static_cast<const uint8_t*>(copy_block(&c, arena, block_size));
        if (!block) return false;
        int language = language_of_code(code);
        // A skipped block leaves its language's pointers null; the other languages still load.
        if (language < 0 || !block_is_sound(block, block_size, count)) continue;
        t->offsets[language] = reinterpret_cast<const uint32_t*>(block);
        t->strings[language] = reinterpret_cast<const char*>(block) + 4ull * count;
        t->string_bytes[language] = static_cast<uint32_t>(block_size - 4ull * count);
    }
    return true;
}

}  // namespace

void loc_load(loc_tables_t* tables, mem_arena_t* arena, const char* path) {
    std::memset(tables, 0, sizeof *tables);
    uint64_t size = 0;
    sys_read_status read = SYS_READ_MISSING;
    uint8_t* bytes = sys_file_load(path, kTextFileMax, &size, &read);
    if (read == SYS_READ_MISSING) return;
    uint64_t mark = arena->used;
    bool ok = bytes && load_file(tables, bytes, size, arena);
    mem_free(bytes);
    if (!ok) {
        log_content_refused(path, bytes ? "not a text table (damaged or cut short)" : "cannot be read whole, or too large");
        // load_file may already have set hashes and some languages, and these would point into the
        // arena space given back below.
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
    // Relies on the hashes being in ascending order: a hash that is present always lies in [lo,
    // hi). The index found serves every language, since all offset tables follow the order of the
    // one hash array.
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
