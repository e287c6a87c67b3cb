/*
 * Turns the lobby info block into the JSON text a party publishes, reads such text back into a
 * block, and builds the JSON filter for a lobby search. Describing and reading share the same
 * setting keys, so a key or an encoding changed on one side must change on the other. The code,
 * leader name and leader user travel as Base64, the rest as plain numbers and booleans. Describe
 * and filter each return a pointer into a static string of their own, which their next call
 * overwrites.
 */
#include "netplay/netplay_lobby_body.h"

#include <cstring>
#include <exception>
#include <string>

#include "netplay/netplay_json_text.h"
#include "online/json.h"
#include "online/online.h"

namespace {

const std::string& key(sm_setting_t id) { return sm_setting(id); }

// The text of a fixed-size field: up to its first NUL, never past the field.
std::string field_text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// At most `limit` bytes of `text` (up to its first NUL), cut before a character that would not fit
// whole.
std::string utf8_prefix(const std::string& text, std::size_t limit)
{
    // With no NUL, find gives npos and substr keeps the whole text.
    std::string value = text.substr(0, text.find('\0'));
    if (value.size() <= limit) return value;
    // The byte at the cut decides: while it is a UTF-8 continuation byte, the cut moves back to
    // that character's lead byte. With limit 4 and "abc" plus a two-byte character, byte 4 is a
    // continuation and byte 3 the lead, so "abc" remains.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
    return value.substr(0, end);
}

// Needs a size of at least 1, since size - 1 would wrap at zero. One byte is held back and the
// whole field zeroed first, so the result always ends in a NUL and no old bytes stay behind it.
void copy_text(char* field, std::size_t size, const std::string& text)
{
    const std::string value = utf8_prefix(text, size - 1);
    std::memset(field, 0, size);
    std::memcpy(field, value.data(), value.size());
}

// A Base64 field of the description; false when absent or not Base64 (which is logged).
bool read_base64(sm_json_t& document, sm_setting_t id, std::string& out)
{
    std::string text;
    if (!sm_json_get_string(document, key(id), text)) return false;
    try {
        // A throw comes before the assignment, so the caller's string keeps its value on failure.
        out = sm_base64_decode(text);
        return true;
    } catch (const std::exception& e) {
        sm_hooks.sm_log_hook("%s", e.what());
        return false;
    }
}

// Leaves the target untouched when the number is absent; otherwise stores its low eight bits, so
// 257 becomes 1.
bool read_byte(sm_json_t& document, sm_setting_t id, uint8_t& out)
{
    int32_t value = 0;
    if (!sm_json_get_int(document, key(id), value)) return false;
    out = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

const char* lobby_body_describe(const svc_lobby_info_t* info, uint64_t* length, uint8_t sequence)
{
    static std::string text;
    sm_json_t document = sm_json_open("{}");
    sm_json_set_int(document, key(sm_setting_t::lobby_key_sequence), sequence);
    const std::string code = field_text(info->code, sizeof info->code);
    // An empty code is left out altogether, and a reader then keeps the code its block already
    // had.
    if (!code.empty()) sm_json_set_string(document, key(sm_setting_t::lobby_key_code), sm_base64_encode(code), false);
    sm_json_set_bool(document, key(sm_setting_t::lobby_key_full), info->full != 0);
    sm_json_set_bool(document, key(sm_setting_t::lobby_key_setting), info->setting != 0);
    sm_json_set_int(document, key(sm_setting_t::lobby_key_flag_1), info->flags[1]);
    sm_json_set_int(document, key(sm_setting_t::lobby_key_flag_0), info->flags[0]);
    sm_json_set_int(document, key(sm_setting_t::lobby_key_flag_2), info->flags[2]);
    sm_json_set_int(document, key(sm_setting_t::lobby_key_members), info->member_count);
    sm_json_set_int(document, key(sm_setting_t::lobby_key_capacity), info->capacity);
    sm_json_set_string(document, key(sm_setting_t::lobby_key_leader_name),
                       sm_base64_encode(field_text(info->leader_name, sizeof info->leader_name)), false);
    sm_json_set_int(document, key(sm_setting_t::lobby_key_platform), info->leader_platform_kind);
    sm_json_set_string(document, key(sm_setting_t::lobby_key_leader_user),
                       sm_base64_encode(field_text(info->leader_platform_user, sizeof info->leader_platform_user)),
                       false);
    text = sm_json_to_text(document);
    // The length does not count the closing NUL.
    if (length) *length = text.size();
    return text.c_str();
}

// Updates the block in place: a missing field keeps its earlier value, and the result is true for
// any JSON object, even an empty one.
bool lobby_body_read(svc_lobby_info_t* info, const char* text, uint64_t length, uint8_t* sequence)
{
    sm_json_t document = sm_json_open(text ? std::string(text, length) : std::string());
    // Only an object has fields; anything else leaves the block untouched.
    if (!sm_json_is_object(document)) return false;

    uint8_t byte = 0;
    if (sequence && read_byte(document, sm_setting_t::lobby_key_sequence, byte)) *sequence = byte;

    // The code is published by other players: a code that does not fit the field is dropped.
    std::string code;
    if (read_base64(document, sm_setting_t::lobby_key_code, code)) {
        code = code.substr(0, code.find('\0'));
        // Clearing comes before the size test, so a code that is too long leaves an empty field,
        // not the previous code. The strict comparison keeps room for the NUL.
        std::memset(info->code, 0, sizeof info->code);
        if (code.size() < sizeof info->code) std::memcpy(info->code, code.data(), code.size());
    }

    bool flag = false;
    if (sm_json_get_bool(document, key(sm_setting_t::lobby_key_full), flag)) info->full = flag;
    if (sm_json_get_bool(document, key(sm_setting_t::lobby_key_setting), flag)) info->setting = flag;
    read_byte(document, sm_setting_t::lobby_key_flag_1, info->flags[1]);
    read_byte(document, sm_setting_t::lobby_key_flag_0, info->flags[0]);
    read_byte(document, sm_setting_t::lobby_key_flag_2, info->flags[2]);
    read_byte(document, sm_setting_t::lobby_key_members, info->member_count);
    read_byte(document, sm_setting_t::lobby_key_capacity, info->capacity);

    std::string name;
    if (read_base64(document, sm_setting_t::lobby_key_leader_name, name)) {
        // The name passes through the display hook before it is cut to the field; a null result is
        // stored as an empty name.
        const char* shown = sm_hooks.sm_hook_display_name(name.c_str());
        copy_text(info->leader_name, sizeof info->leader_name, shown ? shown : "");
    }
    int32_t platform = 0;
    // Values outside 0 to 6 are stored as 6, so 9 and -1 both give 6.
    if (sm_json_get_int(document, key(sm_setting_t::lobby_key_platform), platform))
        info->leader_platform_kind = platform >= 0 && platform <= 6 ? platform : 6;
    std::string user;
    if (read_base64(document, sm_setting_t::lobby_key_leader_user, user))
        copy_text(info->leader_platform_user, sizeof info->leader_platform_user, user);
    return true;
}

const char* lobby_body_filter(const svc_lobby_filter_t* filter, uint64_t* length)
{
    static std::string text;
    const svc_lobby_info_t& info = filter->info;
    json_text_list_t clauses;
    // Only a zero flag narrows the search, to lobbies whose value is false; a nonzero one adds no
    // clause and so matches both.
    if (info.full == 0) clauses.push_back(json_text_clause_bool(key(sm_setting_t::lobby_key_full), 0));
    if (info.setting == 0) clauses.push_back(json_text_clause_bool(key(sm_setting_t::lobby_key_setting), 0));
    // From here on zero means no restriction, so a search cannot ask for a value of zero.
    if (info.capacity != 0) clauses.push_back(json_text_clause_uint(key(sm_setting_t::lobby_key_capacity), info.capacity));
    if (info.flags[1] != 0) clauses.push_back(json_text_clause_uint(key(sm_setting_t::lobby_key_flag_1), info.flags[1]));
    if (info.flags[0] != 0) clauses.push_back(json_text_clause_uint(key(sm_setting_t::lobby_key_flag_0), info.flags[0]));
    if (info.flags[2] != 0) clauses.push_back(json_text_clause_uint(key(sm_setting_t::lobby_key_flag_2), info.flags[2]));
    json_text_list_t members;
    // Without clauses the member is omitted, and the wrapper gets an empty list.
    if (!clauses.empty())
        members.push_back(json_text_member(sm_setting(sm_setting_t::lobby_filter_clauses), json_text_array(clauses), false));
    text = json_text_wrap(members);
    if (length) *length = text.size();
    return text.c_str();
}
