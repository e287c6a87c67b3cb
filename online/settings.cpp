/*
 * Keeps one string per setting for the whole run: the built-in values first, then those of a text
 * file with one key=value line per setting. The table is built at the first use, from the file
 * that MF2_ONLINE_SETTINGS names or else from online.settings, and sm_settings_load can replace it
 * later. Either way a file is read into a copy, and the table changes only when the whole file was
 * good.
 */
#include "online/online.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

namespace {

constexpr std::size_t setting_count = static_cast<std::size_t>(sm_setting_t::count);

struct entry {
    const char* key;
    const char* value;
};

// Looked up by the number of the sm_setting_t value, so SM_SETTINGS must list its entries in the
// order of that enum.
constexpr std::array<entry, setting_count> built_in{{
#define SM_SETTING_ENTRY(id, key, value) {key, value},
    SM_SETTINGS(SM_SETTING_ENTRY)
#undef SM_SETTING_ENTRY
}};

using values_t = std::array<std::string, setting_count>;

values_t built_in_values() {
    values_t values;
    for (std::size_t i = 0; i < setting_count; ++i) values[i] = built_in[i].value;
    return values;
}

// The "\r" is cut too, so a file with CRLF line ends gives the same values.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::optional<std::size_t> index_of(std::string_view key) {
    for (std::size_t i = 0; i < setting_count; ++i)
        if (key == built_in[i].key) return i;
    return std::nullopt;
}

// Reads the file into values (a copy of the built-ins); false with a message on the first bad line.
bool read_file(const char* path, values_t& values, std::string* message) {
    std::ifstream in(path);
    if (!in) {
        if (message) *message = std::string("online settings: cannot read ") + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        const auto equals = text.find('=');
        // Only the first '=' splits the line: "a = b=c" gives the key "a" and the value "b=c".
        const auto index = equals == std::string_view::npos ? std::nullopt : index_of(trim(text.substr(0, equals)));
        if (!index) {
            if (message)
                *message = std::string("online settings: ") + path + ":" + std::to_string(number) +
                           ": not a known key with '='";
            return false;
        }
        // A key given twice keeps its last value, and nothing after '=' stores an empty string in
        // place of the built-in one.
        values[*index] = std::string(trim(text.substr(equals + 1)));
    }
    return true;
}

values_t& current() {
    static values_t values = [] {
        values_t start = built_in_values();
        const char* named = std::getenv("MF2_ONLINE_SETTINGS");
        const char* path = named && *named ? named : "online.settings";
        values_t read = start;
        // The default file is optional; a bad file keeps the built-in values.
        if ((named && *named) || std::ifstream(path)) {
            std::string message;
            if (read_file(path, read, &message)) start = read;
        }
        return start;
    }();
    return values;
}

}  // namespace

// The reference stays valid for the whole run, but a later load changes the text behind it.
const std::string& sm_setting(sm_setting_t id) { return current()[static_cast<std::size_t>(id)]; }

const char* sm_setting_key(sm_setting_t id) { return built_in[static_cast<std::size_t>(id)].key; }

// A null path brings back the built-in values.
bool sm_settings_load(const char* path, std::string* message) {
    values_t values = built_in_values();
    if (path && !read_file(path, values, message)) return false;
    current() = std::move(values);
    return true;
}
