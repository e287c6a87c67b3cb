// What a scene token says: the bare connection token (base64 of a msgpack map, "-", the rest) and
// the endpoint document (JSON: the token with the transport endpoints and encryption settings).
// Also the text forms of session ids and the server's version.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "transport/SessionId.h"

namespace Galewind {

class ILogger;

struct ConnectionData {
    std::string accountId;
    std::string application;
    std::string contentType;
    std::string deploymentId;
    std::shared_ptr<std::map<std::string, std::string>> endpoints;  // absent when not in the token
    int64_t expiration = 0;
    int64_t issued = 0;
    std::string routing;
    std::string sceneId;
    std::string userData;
    int32_t version = 0;
};

struct SceneTokenEncryption {
    std::string algorithm = "aes256";
    std::string mode = "GCM";
    std::string key;
    std::string token;
};

struct SceneTokenResponse {
    std::string token;
    std::unordered_map<std::string, std::vector<std::string>> endpoints;
    SceneTokenEncryption encryption;
};

struct SceneEndpoint {
    virtual ~SceneEndpoint() = default;
    std::string token;
    int32_t version = 1;
    ConnectionData tokenData;
    SceneTokenResponse tokenResponse;
};

struct ServerVersion {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    int32_t build = 0;
    std::string suffix;  // at most 7 characters
};

// The longest token text decoded (quotes included); the HTTP answer it comes in is bounded too.
constexpr std::size_t maxTokenLength = 2 * 1024 * 1024;

class ITokenHandler {
public:
    // std::invalid_argument "Empty token"; std::length_error for a token longer than
    // maxTokenLength; the decoders' errors (base64, msgpack) propagate.
    virtual SceneEndpoint decodeToken(const std::string& token) = 0;
    // The JSON library's errors propagate for a malformed document or a missing member.
    virtual SceneEndpoint decodeEndpointToken(const std::string& document) = 0;
    virtual ~ITokenHandler() = default;
};

class TokenHandler : public ITokenHandler {
public:
    explicit TokenHandler(std::shared_ptr<ILogger> logger);
    SceneEndpoint decodeToken(const std::string& token) override;
    SceneEndpoint decodeEndpointToken(const std::string& document) override;

private:
    std::shared_ptr<ILogger> _logger;
};

// "major.minor.patch.build-suffix"; missing or malformed parts are 0. Never fails.
ServerVersion parseServerVersion(std::string text);

}  // namespace Galewind
