// Small JSON documents with '/'-separated member paths, and standard Base64 texts. Texts are UTF-8
// throughout. The documents come from the server and from other players, so no getter or setter
// raises on their content: a value of another type than the one asked for reads as absent, and a
// setter that meets a value that is neither an object nor null on its path replaces it by an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace web::json {
class value;
}

struct sm_json_t {
    web::json::value* node = nullptr;  // paths start here
    web::json::value* root = nullptr;  // the document; its text is the document's text
    bool owns_root = false;

    sm_json_t();
    ~sm_json_t();
    sm_json_t(sm_json_t&& other) noexcept;
    sm_json_t& operator=(sm_json_t&& other) noexcept;
    sm_json_t(const sm_json_t&) = delete;
    sm_json_t& operator=(const sm_json_t&) = delete;
};

sm_json_t sm_json_open(const std::string& text);
// Not owned: writes go to that value, which outlives the handle. Null: a new owned null document.
sm_json_t sm_json_wrap(web::json::value* value);
// Replaces the root by the parsed text (empty or invalid: null) and moves the node to the root.
void sm_json_load(sm_json_t& document, const std::string& text);
web::json::value* sm_json_find(sm_json_t& document, const std::string& path, bool create);
std::vector<std::string> sm_json_split_path(const std::string& path);

// Found flag; out gets the value, or 0 / "" / false when absent, null or of another type. A number
// that is not finite or lies outside 64 bits reads as absent; others are cut toward zero and keep
// their low 32 bits.
bool sm_json_get_int(sm_json_t& document, const std::string& path, int32_t& out);
bool sm_json_get_string(sm_json_t& document, const std::string& path, std::string& out);
bool sm_json_get_bool(sm_json_t& document, const std::string& path, bool& out);

// True when the root is a JSON object.
bool sm_json_is_object(const sm_json_t& document);

// The compact text of the root.
std::string sm_json_to_text(const sm_json_t& document);

// With `parse` the text's JSON value is stored (invalid: null), else the text as a JSON string. An
// empty path writes nothing.
void sm_json_set_string(sm_json_t& document, const std::string& path, const std::string& text, bool parse);
void sm_json_set_cstring(sm_json_t& document, const std::string& path, const char* text, bool parse);
void sm_json_set_int(sm_json_t& document, const std::string& path, int32_t value);
void sm_json_set_bool(sm_json_t& document, const std::string& path, bool value);

std::string sm_base64_encode_bytes(const std::vector<uint8_t>& bytes);
std::string sm_base64_encode(const std::string& text);
std::string sm_base64_encode_buf(const void* data, std::size_t length);
// The decoded bytes (NUL bytes kept). Raises the Base64 library's error for invalid text; callers
// on remote data catch it.
std::string sm_base64_decode(const std::string& text, std::size_t* length = nullptr);
