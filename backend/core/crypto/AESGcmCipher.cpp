#include "crypto/AESGcmCipher.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace Galewind {

namespace {

constexpr uint32_t statusInvalidParameter = 0xC000000D;
constexpr uint32_t statusAuthTagMismatch = 0xC000A002;

std::string statusText(uint32_t status)
{
    const char* name = nullptr;
    switch (status) {
    case statusInvalidParameter: name = "STATUS_INVALID_PARAMETER"; break;
    case statusAuthTagMismatch: name = "STATUS_AUTH_TAG_MISMATCH"; break;
    default: break;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", status);
    return name ? std::string(name) + " (" + hex + ")" : std::string(hex);
}

[[noreturn]] void fail(uint32_t status, const char* call)
{
    throw std::runtime_error("Error " + statusText(status) + " returned by " + call);
}

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

// A context set up for one operation with `key` and a 12-byte `nonce`; null on failure.
Context makeContext(bool encrypting, const uint8_t* key, const uint8_t* nonce)
{
    Context context(EVP_CIPHER_CTX_new());
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce, encrypting ? 1 : 0) != 1) {
        return nullptr;
    }
    return context;
}

}  // namespace

const std::vector<uint8_t>& KeyStore::key(const std::string& keyId) const
{
    auto found = keys.find(keyId);
    if (found == keys.end()) {
        throw std::runtime_error("Key not found");
    }
    return found->second;
}

AESGcmCipher::AESGcmCipher(std::shared_ptr<KeyStore> keyStore) : _keyStore(std::move(keyStore)) {}

uint32_t AESGcmCipher::blockSize()
{
    std::shared_lock<std::shared_mutex> lock(_mutex);
    return _blockSize;
}

void AESGcmCipher::addKey(std::string keyId)
{
    const std::vector<uint8_t>& material = _keyStore->key(keyId);
    if (material.size() < keyLength) {
        fail(statusInvalidParameter, "BCryptGenerateSymmetricKey");
    }
    std::unique_lock<std::shared_mutex> lock(_mutex);
    _blockSize = 16;
    _keys[keyId] = Key(material.begin(), material.begin() + keyLength);
}

AESGcmCipher::Key AESGcmCipher::keyFor(const std::string& keyId) const
{
    std::shared_lock<std::shared_mutex> lock(_mutex);
    auto found = _keys.find(keyId);
    if (found == _keys.end()) {
        throw std::runtime_error("Uknown key: " + keyId);
    }
    return found->second;
}

void AESGcmCipher::encrypt(const uint8_t* data, uint32_t length, const uint8_t* nonce, uint64_t nonceSize,
                           obytestream& output, std::string keyId)
{
    const Key key = keyFor(keyId);
    if (nonceSize != nonceLength || (length > 0 && data == nullptr)) {
        fail(statusInvalidParameter, "BCryptEncrypt");
    }
    Context context = makeContext(true, key.data(), nonce);
    std::vector<uint8_t> sealed(length + tagLength);
    int written = 0;
    int finalWritten = 0;
    if (!context || (length > 0 && EVP_CipherUpdate(context.get(), sealed.data(), &written, data,
                                                    static_cast<int>(length)) != 1) ||
        EVP_CipherFinal_ex(context.get(), sealed.data() + written, &finalWritten) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLength),
                            sealed.data() + length) != 1) {
        fail(statusInvalidParameter, "BCryptEncrypt");
    }
    output.write(nonce, static_cast<std::streamsize>(nonceSize));
    output.write(sealed.data(), static_cast<std::streamsize>(sealed.size()));
}

void AESGcmCipher::decrypt(const uint8_t* data, uint64_t length, const uint8_t* nonce, uint32_t nonceSize,
                           obytestream& output, std::string keyId)
{
    const Key key = keyFor(keyId);
    // OpenSSL checks only as many tag bytes as it is given: anything shorter than a whole tag
    // is refused before it.
    if (nonceSize != nonceLength || length < tagLength || data == nullptr) {
        fail(statusInvalidParameter, "BCryptDecrypt");
    }
    const uint64_t cipherLength = length - tagLength;
    Context context = makeContext(false, key.data(), nonce);
    std::vector<uint8_t> plain(cipherLength);
    std::vector<uint8_t> tag(data + cipherLength, data + length);
    int written = 0;
    int finalWritten = 0;
    if (!context || (cipherLength > 0 && EVP_CipherUpdate(context.get(), plain.data(), &written, data,
                                                          static_cast<int>(cipherLength)) != 1) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength), tag.data()) != 1) {
        fail(statusInvalidParameter, "BCryptDecrypt");
    }
    if (EVP_CipherFinal_ex(context.get(), plain.data() + written, &finalWritten) != 1) {
        fail(statusAuthTagMismatch, "BCryptDecrypt");
    }
    output.write(plain.data(), static_cast<std::streamsize>(plain.size()));
}

void AESGcmCipher::randomBytes(std::vector<uint8_t>& bytes)
{
    if (!bytes.empty() && RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        throw std::runtime_error("Random bytes unavailable");
    }
}

}  // namespace Galewind
