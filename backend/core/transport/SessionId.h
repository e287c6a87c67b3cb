// Session ids as the server writes them (16 bytes, base64url text) and the base64url decoding
// that peer-to-peer session keys use.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Galewind {

using SessionId = std::array<uint8_t, 16>;

// base64url ("-" and "_", padding optional); invalid text fails as the base64 decoder does.
std::vector<uint8_t> base64UrlDecode(const std::string& text);
// 22 characters of base64url without padding.
std::string sessionIdToString(const SessionId& id);
// The id of a 22-character text; any other text gives the zero id. Never fails.
SessionId sessionIdFromString(const std::string& text);

}  // namespace Galewind
