// "sets/text.bin": every text key the code uses, in all twelve languages. English has the words;
// the other languages are marked copies, so a screenshot shows which language is on.
#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string>

#include "contentgen.h"
#include "engine/content_keys.h"
#include "engine/loc.h"

namespace contentgen {

namespace {

// Appends v low byte first whatever the host's byte order: 0x01020304 goes out as 04 03 02 01.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Language 0 passes through unchanged; for a code starting with "fr", "Start" becomes "[fr]
// Start".
std::string marked(int language, const char* english) {
    if (language == 0) return english;
    std::string code = loc_languages[language].code;
    return "[" + code.substr(0, 2) + "] " + english;
}

// Each lesson instruction holds exactly the "%s" places its prompt fills, and no other "%".
void check_lesson_instructions() {
    const char* const texts[] = {
#define INSTRUCTION_TEXT(name, hash, english) english,
        CONTENT_LESSON_INSTRUCTION_KEYS(INSTRUCTION_TEXT)
#undef INSTRUCTION_TEXT
    };
    // Texts and place counts are paired by index, so both lists must keep the same order; this
    // checks only their lengths.
    static_assert(std::size(texts) == std::size(content_lesson_instruction_places));
    for (size_t i = 0; i < std::size(texts); ++i) {
        int places = 0;
        for (const char* p = texts[i]; *p; ++p) {
            if (*p != '%') continue;
            // For a "%" at the very end, p[1] is the terminating zero, so it is refused without
            // reading past the text. "%%" and "%d" are refused too.
            if (p[1] != 's') throw std::runtime_error(std::string("lesson instruction with a stray %: ") + texts[i]);
            ++places, ++p;
        }
        if (places != content_lesson_instruction_places[i])
            throw std::runtime_error(std::string("lesson instruction whose places differ from its fills: ") + texts[i]);
    }
}

}  // namespace

void write_text(const std::string& root) {
    check_lesson_instructions();
    std::vector<content_text_key_t> keys(content_text_keys, content_text_keys + content_text_key_count);
    // Sorting puts equal hashes side by side for the check below. It also fixes the key order:
    // entry i of the hash list matches offset i in every language block.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.hash < b.hash; });
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].hash == 0) throw std::runtime_error(std::string("text key with hash 0: ") + keys[i].name);
        if (i && keys[i].hash == keys[i - 1].hash)
            throw std::runtime_error(std::string("text keys share a hash: ") + keys[i - 1].name + ", " + keys[i].name);
    }
    const uint32_t n = static_cast<uint32_t>(keys.size());
    std::vector<uint8_t> out;
    put_u32(out, n);
    for (const auto& k : keys) put_u32(out, k.hash);
    put_u32(out, LOC_LANGUAGE_COUNT);
    std::vector<std::vector<uint8_t>> blocks(LOC_LANGUAGE_COUNT);
    for (int l = 0; l < LOC_LANGUAGE_COUNT; ++l) {
        std::vector<uint8_t>& b = blocks[l];
        std::string strings;
        for (const auto& k : keys) {
            // Offsets count from the first string, not from the block's start: "Yes" then "No" get
            // 0 and 4, the zero byte included. The strings themselves begin 4 * n bytes into the
            // block.
            put_u32(b, static_cast<uint32_t>(strings.size()));
            strings += marked(l, k.english);
            strings.push_back('\0');
        }
        b.insert(b.end(), strings.begin(), strings.end());
        uint8_t code[LOC_CODE_BYTES] = {};
        // The terminator is not copied; shorter codes are padded by the zeroed array. A code must
        // not exceed LOC_CODE_BYTES.
        std::copy_n(loc_languages[l].code, std::char_traits<char>::length(loc_languages[l].code), code);
        out.insert(out.end(), code, code + LOC_CODE_BYTES);
        // The size covers offsets and strings. No block position is stored, so the blocks must
        // follow in this same language order.
        put_u32(out, static_cast<uint32_t>(b.size()));
    }
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    write_file(root, "sets/text.bin", out);
}

}  // namespace contentgen
