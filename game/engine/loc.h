// Localised text: every string the player reads is looked up by its 32-bit hash in "text.bin",
// which holds up to twelve languages. The language is the storefront's, fixed at start-up.
#pragma once

#include <cstdint>

struct mem_arena_t;

enum { LOC_LANGUAGE_COUNT = 12, LOC_CODE_BYTES = 8 };

#define LOC_TEXT_PATH "./data/sets/text.bin"

// One language's code in the file and its storefront name; the index is the language value.
struct loc_language_t {
    const char* code;
    const char* storefront_name;
};
extern const loc_language_t loc_languages[LOC_LANGUAGE_COUNT];

// The loaded tables (held by the game record). Offsets and strings are null for a language the
// file lacks. Everything points into the arena the file was loaded into.
struct loc_tables_t {
    uint32_t count;
    const uint32_t* hashes;  // sorted ascending, unsigned
    const uint32_t* offsets[LOC_LANGUAGE_COUNT];
    const char* strings[LOC_LANGUAGE_COUNT];
    uint32_t string_bytes[LOC_LANGUAGE_COUNT];  // size of each string area, for the checks
    int32_t language;
};

// Reads the file into the arena and sets the language from the storefront. A file that cannot be
// opened or is damaged (short, sizes past its end, offsets outside a block, unterminated strings)
// loads nothing: the tables stay empty, the language 0, and the arena as it was. A language block
// that alone is damaged is left out.
void loc_load(loc_tables_t* tables, mem_arena_t* arena, const char* path);

// The tables loc_get reads (the game record's); until one is set, an empty module record.
void loc_use(loc_tables_t* tables);
loc_tables_t* loc_current();

// The index of a storefront language name, 0 (English) when it is not in the table.
int32_t loc_language_from_name(const char* name);
int32_t loc_storefront_language();

// The current language's string: "" for hash 0, "MISSING LANGUAGE!" when the language has no
// block, "MISSING STRING!" for an unknown hash.
const char* loc_get(uint32_t hash);
