/*
 * Converts session ids to and from base64url text, restoring the standard alphabet and the padding
 * before decoding.
 */
#include "transport/SessionId.h"

#include <cstring>
#include <stdexcept>

#include <cpprest/asyncrt_utils.h>

#include "foundation/Utilities.h"

namespace Galewind {

std::vector<uint8_t> base64UrlDecode(const std::string& text)
{
    std::string standard = text;
    for (char& c : standard) {
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
    }
    // 22 characters leave remainder 2 and gain two signs: 24 characters, 16 bytes. Remainder 1
    // fits no byte count and is left for the decoder to refuse.
    if (standard.size() % 4 == 2) standard += "==";
    else if (standard.size() % 4 == 3) standard += "=";
    return utility::conversions::from_base64(standard);
}

std::string sessionIdToString(const SessionId& id) { return base64UrlEncode(id.data(), id.size()); }

SessionId sessionIdFromString(const std::string& text)
{
    SessionId id{};
    try {
        const std::vector<uint8_t> bytes = base64UrlDecode(text + "==");
        // Exactly 16 bytes are copied; other lengths keep the zero id.
        if (bytes.size() == id.size()) {
            std::memcpy(id.data(), bytes.data(), id.size());
        }
    } catch (const std::exception&) {
        // Not a session id: the zero id.
    }
    return id;
}

}  // namespace Galewind
