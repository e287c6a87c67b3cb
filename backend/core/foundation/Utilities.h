// Small shared helpers: text joining, splitting and trimming, base64url, weak self references.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Galewind {

// Parts in order, separator before every part but the first.
std::string stringJoin(const std::vector<std::string>& parts, const std::string& separator);

// n separators give n + 1 elements; empty elements are kept. An empty separator does not split.
std::vector<std::string> stringSplit(const std::string& text, const std::string& separator);
std::vector<std::string> stringSplit(const std::string& text, char separator);

// Copy without the leading and trailing runs of character.
std::string stringTrim(const std::string& text, char character);
std::u16string stringTrim(const std::u16string& text, char16_t character);

// Standard base64 (RFC 4648 section 4: "+", "/" and "=" padding).
std::string toBase64String(const std::vector<uint8_t>& bytes);

// base64url (RFC 4648 section 5) without padding.
std::string base64UrlEncode(const std::vector<uint8_t>& bytes);
std::string base64UrlEncode(const uint8_t* data, std::size_t length);

// A weak reference to an object that derives from enable_shared_from_this.
// Null: std::runtime_error "Bad pointer". Not owned by a shared pointer: an empty reference.
template <class T>
std::weak_ptr<T> weakFromThis(T* object)
{
    if (object == nullptr) {
        throw std::runtime_error("Bad pointer");
    }
    auto self = object->weak_from_this().lock();
    if (!self) {
        return {};
    }
    return std::weak_ptr<T>(std::static_pointer_cast<T>(self));
}

}  // namespace Galewind
