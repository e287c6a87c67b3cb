/*
 * Reads and writes JSON trees through a handle that pairs a root with the node where paths start,
 * and converts bytes to and from Base64. The typed getters and setters meet in sm_json_find:
 * getters walk the path without changing the tree, while setters, by way of set_value, build what
 * is missing. Text enters the tree through parsed, which turns bad input into a null value instead
 * of an error. An ownership flag decides whether the handle deletes its root, so one type serves
 * both its own documents and values that belong to a caller.
 */
#include "online/json.h"

#include <cmath>
#include <system_error>
#include <utility>

#include <cpprest/asyncrt_utils.h>
#include <cpprest/json.h>

namespace {

// Empty and malformed text both give null, so a caller cannot tell them from the valid text
// "null".
web::json::value parsed(const std::string& text)
{
    if (text.empty()) return web::json::value::null();
    std::error_code error;
    // This overload reports malformed text through the error code instead of throwing.
    web::json::value value = web::json::value::parse(text, error);
    if (error) return web::json::value::null();
    return value;
}

}  // namespace

sm_json_t::sm_json_t() = default;

sm_json_t::~sm_json_t()
{
    if (owns_root) delete root;
}

// The source is left with null pointers and no ownership, so its destructor deletes nothing. Finds
// on it return null until sm_json_load gives it a new root.
sm_json_t::sm_json_t(sm_json_t&& other) noexcept
    : node(std::exchange(other.node, nullptr)), root(std::exchange(other.root, nullptr)),
      owns_root(std::exchange(other.owns_root, false))
{
}

sm_json_t& sm_json_t::operator=(sm_json_t&& other) noexcept
{
    // Without this check a self-move would delete the root and then keep pointing to it.
    if (this != &other) {
        if (owns_root) delete root;
        node = std::exchange(other.node, nullptr);
        root = std::exchange(other.root, nullptr);
        owns_root = std::exchange(other.owns_root, false);
    }
    return *this;
}

sm_json_t sm_json_open(const std::string& text)
{
    sm_json_t document = sm_json_wrap(nullptr);
    sm_json_load(document, text);
    return document;
}

sm_json_t sm_json_wrap(web::json::value* value)
{
    sm_json_t document;
    if (value) {
        document.root = value;
        document.owns_root = false;
    } else {
        document.root = new web::json::value();
        document.owns_root = true;
    }
    document.node = document.root;
    return document;
}

void sm_json_load(sm_json_t& document, const std::string& text)
{
    // A default-constructed or moved-from handle has no root yet. With a wrapped root, the
    // assignment below overwrites the caller's own value in place.
    if (!document.root) {
        document.root = new web::json::value();
        document.owns_root = true;
    }
    *document.root = parsed(text);
    // The assignment destroyed the old children, so a node that pointed to one of them would
    // dangle.
    document.node = document.root;
}

// Cuts at each slash and drops empty pieces, so "/a//b/" gives "a" and "b", and "/" gives an empty
// list.
std::vector<std::string> sm_json_split_path(const std::string& path)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = path.find('/', start);
        const std::size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > start) pieces.push_back(path.substr(start, stop - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return pieces;
}

// Walks one object member per piece, beginning at the node. An array on the way is not indexed: it
// counts as a non-object. The result points into the tree, so it lasts no longer than the value it
// points to. With create, "a/b" on {"a":5} first replaces 5 by an object, then adds b as null and
// returns it for the caller to fill.
web::json::value* sm_json_find(sm_json_t& document, const std::string& path, bool create)
{
    if (path.empty() || !document.node) return nullptr;
    const std::vector<std::string> pieces = sm_json_split_path(path);
    if (pieces.empty()) return nullptr;
    web::json::value* current = document.node;
    for (const std::string& piece : pieces) {
        if (current->is_object() && current->has_field(piece)) {
            current = &current->at(piece);
            continue;
        }
        if (!create) return nullptr;
        // A value that is neither an object nor null on the way is replaced by an object, as a
        // null one is, so a setter never raises on a document it did not make.
        if (!current->is_object()) *current = web::json::value::object();
        // Indexing the object inserts a null member when the name is missing, which gives the next
        // piece or the setter something to overwrite.
        current = &current->as_object()[piece];
    }
    // A reader sees a stored null as absent, but a setter needs that null as its target.
    if (!create && current->is_null()) return nullptr;
    return current;
}

bool sm_json_get_int(sm_json_t& document, const std::string& path, int32_t& out)
{
    out = 0;
    const web::json::value* value = sm_json_find(document, path, false);
    if (!value || !value->is_number()) return false;
    const web::json::number& number = value->as_number();
    if (number.is_int64()) {
        // The casts through unsigned types keep the low 32 bits: 4294967301, which is 2^32 + 5,
        // gives 5, and 3000000000 gives -1294967296.
        out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(number.to_int64())));
        return true;
    }
    if (number.is_uint64()) {
        out = static_cast<int32_t>(static_cast<uint32_t>(number.to_uint64()));
        return true;
    }
    const double real = number.to_double();
    // 2^63: the first double that no signed 64-bit integer holds.
    constexpr double limit = 9223372036854775808.0;
    // This must precede the cast, because converting a double outside the integer's range is
    // undefined. The lower bound itself is allowed, since -2^63 fits. After it, 1.9 becomes 1 and
    // -1.9 becomes -1.
    if (!std::isfinite(real) || real >= limit || real < -limit) return false;
    out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(real))));
    return true;
}

bool sm_json_get_string(sm_json_t& document, const std::string& path, std::string& out)
{
    out.clear();
    const web::json::value* value = sm_json_find(document, path, false);
    if (!value || !value->is_string()) return false;
    out = value->as_string();
    return true;
}

bool sm_json_get_bool(sm_json_t& document, const std::string& path, bool& out)
{
    out = false;
    const web::json::value* value = sm_json_find(document, path, false);
    if (!value || !value->is_boolean()) return false;
    out = value->as_bool();
    return true;
}

bool sm_json_is_object(const sm_json_t& document) { return document.root && document.root->is_object(); }

// A handle without a root gives the same text as a null document.
std::string sm_json_to_text(const sm_json_t& document)
{
    if (!document.root) return "null";
    return document.root->serialize();
}

namespace {

// A path without a usable piece, such as "" or "/", yields no target, and the value is dropped.
void set_value(sm_json_t& document, const std::string& path, web::json::value value)
{
    web::json::value* target = sm_json_find(document, path, true);
    if (target) *target = std::move(value);
}

}  // namespace

void sm_json_set_string(sm_json_t& document, const std::string& path, const std::string& text, bool parse)
{
    set_value(document, path, parse ? parsed(text) : web::json::value::string(text));
}

// A null pointer counts as empty text: it stores null with parse, and an empty JSON string without
// it.
void sm_json_set_cstring(sm_json_t& document, const std::string& path, const char* text, bool parse)
{
    sm_json_set_string(document, path, text ? std::string(text) : std::string(), parse);
}

void sm_json_set_int(sm_json_t& document, const std::string& path, int32_t value)
{
    set_value(document, path, web::json::value::number(value));
}

void sm_json_set_bool(sm_json_t& document, const std::string& path, bool value)
{
    set_value(document, path, web::json::value::boolean(value));
}

std::string sm_base64_encode_bytes(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return {};
    return utility::conversions::to_base64(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

std::string sm_base64_encode(const std::string& text) { return sm_base64_encode_buf(text.data(), text.size()); }

std::string sm_base64_encode_buf(const void* data, std::size_t length)
{
    if (!data || length == 0) return {};
    const auto* bytes = static_cast<const unsigned char*>(data);
    return utility::conversions::to_base64(std::vector<unsigned char>(bytes, bytes + length));
}

// The length is written after decoding, so it stays untouched when the library throws. Empty text
// skips the library and gives length 0.
std::string sm_base64_decode(const std::string& text, std::size_t* length)
{
    std::string bytes;
    if (!text.empty()) {
        const std::vector<unsigned char> decoded = utility::conversions::from_base64(text);
        bytes.assign(decoded.begin(), decoded.end());
    }
    if (length) *length = bytes.size();
    return bytes;
}
