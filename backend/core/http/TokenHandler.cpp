/*
 * Decodes scene tokens into SceneEndpoint values and parses the server's version text. Both token
 * forms end in decodeToken, which cuts out the base64 part and hands its bytes to
 * readConnectionData to be read as a msgpack map. decodeEndpointToken first takes the token,
 * encryption settings and transport addresses from JSON, then runs the token found there through
 * decodeToken. Decoding errors leave as exceptions, while parseServerVersion falls back to zeros.
 */
#include "http/TokenHandler.h"

#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <cpprest/asyncrt_utils.h>
#include <cpprest/json.h>
#include <msgpack.hpp>

#include "foundation/Logger.h"
#include "foundation/RecordReading.h"
#include "foundation/Serializer.h"
#include "foundation/TextScan.h"
#include "foundation/Utilities.h"

namespace Galewind {

namespace {

using details::readText;

// An extension value reads as 0 whatever its payload; nil, floats and other types are refused. A
// "Version" of 3000000000 is an integer but exceeds int32_t, so it throws as well.
template <class Int>
Int readInteger(const msgpack::object& value)
{
    if (value.type == msgpack::type::EXT) {
        return 0;
    }
    if (value.type != msgpack::type::POSITIVE_INTEGER && value.type != msgpack::type::NEGATIVE_INTEGER) {
        throw msgpack::type_error();
    }
    return value.as<Int>();  // msgpack's type error when the value does not fit
}

// An explicit nil gives the same null pointer as a token without the key, so users of the field
// must check it before dereferencing.
std::shared_ptr<std::map<std::string, std::string>> readEndpoints(const msgpack::object& value)
{
    if (value.type == msgpack::type::NIL) {
        return nullptr;
    }
    return std::make_shared<std::map<std::string, std::string>>(details::readTextMap(value));
}

ConnectionData readConnectionData(const std::vector<unsigned char>& bytes)
{
    // Read as all network input is: declared sizes are checked against the bytes at hand first.
    std::size_t offset = 0;
    // The handle owns the memory that root and its entries point into, so it has to outlive the
    // loop; the fields copy what they keep.
    msgpack::object_handle handle = details::unpackBounded(bytes.data(), bytes.size(), offset);
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::MAP) {
        throw msgpack::type_error();
    }
    ConnectionData data;
    // Unknown keys and keys that are not strings are skipped, so a token may carry additional
    // entries. Missing keys leave the field's default, and when a key is repeated the last one
    // wins.
    for (uint32_t i = 0; i < root.via.map.size; ++i) {
        const msgpack::object_kv& entry = root.via.map.ptr[i];
        if (entry.key.type != msgpack::type::STR) {
            continue;
        }
        const std::string key(entry.key.via.str.ptr, entry.key.via.str.size);
        const msgpack::object& value = entry.val;
        if (key == "AccountId") data.accountId = readText(value);
        else if (key == "Application") data.application = readText(value);
        else if (key == "ContentType") data.contentType = readText(value);
        else if (key == "DeploymentId") data.deploymentId = readText(value);
        else if (key == "Endpoints") data.endpoints = readEndpoints(value);
        else if (key == "Expiration") data.expiration = readInteger<int64_t>(value);
        else if (key == "Issued") data.issued = readInteger<int64_t>(value);
        else if (key == "Routing") data.routing = readText(value);
        else if (key == "SceneId") data.sceneId = readText(value);
        else if (key == "UserData") data.userData = readText(value);
        else if (key == "Version") data.version = readInteger<int32_t>(value);
    }
    return data;
}

// The scanner's "%Ns" into a buffer of `capacity` bytes: a longer word does not fit and counts
// as not matched.
bool scanWord(const char*& cursor, std::size_t capacity, std::string& word)
{
    // Works on a copy of the cursor, so a failed match leaves both the caller's cursor and word as
    // they were.
    const char* p = cursor;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    const char* begin = p;
    while (*p != '\0' && !(*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    const std::size_t length = static_cast<std::size_t>(p - begin);
    // One byte of the capacity counts for the terminator: with 8, a word of 7 characters matches
    // and one of 8 does not.
    if (length == 0 || length >= capacity) {
        return false;
    }
    word.assign(begin, length);
    cursor = p;
    return true;
}

// A text member; an absent one fails as a member of another type does ("not a string").
std::string stringMember(const web::json::value& object, const char* key)
{
    if (object.is_object() && object.has_field(key)) {
        return object.at(key).as_string();
    }
    return web::json::value::null().as_string();
}

}  // namespace

TokenHandler::TokenHandler(std::shared_ptr<ILogger> logger) : _logger(std::move(logger)) {}

SceneEndpoint TokenHandler::decodeToken(const std::string& token)
{
    if (token.empty()) {
        throw std::invalid_argument("Empty token");
    }
    // Refused before any copy: a real token is far below a kilobyte.
    if (token.size() > maxTokenLength) {
        throw std::length_error("Token too long: " + std::to_string(token.size()) + " bytes");
    }
    const std::string trimmed = stringTrim(token, '"');
    // Only the part before the first "-" is read; the rest is never looked at.
    const std::string data = trimmed.substr(0, trimmed.find('-'));
    SceneEndpoint endpoint;
    // Decodes just the part before the "-", while endpoint.token below keeps the whole trimmed
    // text. Without a "-", find gives npos and substr returns everything.
    endpoint.tokenData = readConnectionData(utility::conversions::from_base64(data));
    endpoint.token = trimmed;
    endpoint.version = 1;
    return endpoint;
}

SceneEndpoint TokenHandler::decodeEndpointToken(const std::string& document)
{
    const web::json::value json = web::json::value::parse(document);
    SceneEndpoint endpoint;
    endpoint.version = 2;
    endpoint.token = stringMember(json, "token");
    endpoint.tokenResponse.token = endpoint.token;
    // A reference into json, which must stay alive while the settings are read. The four members
    // are all required, so the struct's default algorithm and mode never survive a successful
    // decode.
    const web::json::value& encryption = json.at("encryption");
    SceneTokenEncryption& settings = endpoint.tokenResponse.encryption;
    settings.algorithm = stringMember(encryption, "algorithm");
    settings.key = stringMember(encryption, "key");
    settings.mode = stringMember(encryption, "mode");
    settings.token = stringMember(encryption, "token");
    for (const auto& transport : json.at("endpoints").as_object()) {
        for (const web::json::value& address : transport.second.as_array()) {
            // The map entry is created by the first address, so a transport with an empty list
            // gets no key. Addresses keep their document order.
            endpoint.tokenResponse.endpoints[transport.first].push_back(address.as_string());
        }
    }
    // Only the decoded data is taken over: endpoint.token stays exactly as the document gave it,
    // and the version comes from inside the token, 0 if it has none.
    endpoint.tokenData = decodeToken(endpoint.token).tokenData;
    endpoint.version = endpoint.tokenData.version;
    return endpoint;
}

ServerVersion parseServerVersion(std::string text)
{
    ServerVersion version;
    // The cursor points into text's own buffer, so text must not change until scanning has ended.
    const char* cursor = text.c_str();
    int32_t* numbers[] = {&version.major, &version.minor, &version.patch};
    for (int part = 0; part < 3; ++part) {
        if ((part > 0 && !scanLiteral(cursor, '.')) || !scanInt(cursor, *numbers[part])) {
            // The first bad part ends the parse and zeroes itself and the later ones: "1.x.3"
            // gives 1.0.0, with the 3 never read.
            for (int rest = part; rest < 3; ++rest) *numbers[rest] = 0;
            text.clear();
            return version;
        }
    }
    std::string fourth;
    if (scanLiteral(cursor, '.') && scanWord(cursor, 16, fourth)) {
        const char* inner = fourth.c_str();
        if (scanInt(inner, version.build) && scanLiteral(inner, '-')) {
            // The result is ignored on purpose: a suffix of 8 or more characters stays empty while
            // the build number is kept.
            scanWord(inner, 8, version.suffix);
        }
    }
    text.clear();
    return version;
}

}  // namespace Galewind
