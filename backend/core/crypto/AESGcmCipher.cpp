#include "crypto/AESGcmCipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstring>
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

// A context holding `key` for one direction, waiting for a nonce; null on failure.
Context makeContext(bool encrypting, const uint8_t* key)
{
    Context context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nullptr, encrypting ? 1 : 0) != 1) {
        return nullptr;
    }
    return context;
}

// Bumped in a forked child, whose copies of the random pools hold the parent's future bytes:
// a nonce used twice with one key gives the key away.
std::atomic<uint64_t> forkGeneration{0};

struct RandomPool {
    uint8_t bytes[4096];
    std::size_t used = sizeof bytes;  // nothing left until the first fill
    uint64_t generation = 0;
};

// Room for one message's bytes: on the stack up to the usual packet sizes, on the heap beyond.
class Scratch {
public:
    explicit Scratch(std::size_t count)
    {
        if (count > sizeof _local) {
            _heap.resize(count);
        }
    }
    uint8_t* data() { return _heap.empty() ? _local : _heap.data(); }

private:
    uint8_t _local[2048];
    std::vector<uint8_t> _heap;
};

}  // namespace

const std::vector<uint8_t>& KeyStore::key(const std::string& keyId) const
{
    auto found = keys.find(keyId);
    if (found == keys.end()) {
        throw std::runtime_error("Key not found");
    }
    return found->second;
}

struct AESGcmCipher::KeyContexts {
    struct Direction {
        std::mutex mutex;  // a context runs one message at a time
        Context context;
    };
    Direction sealing;
    Direction opening;
};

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
    auto made = std::make_shared<KeyContexts>();
    made->sealing.context = makeContext(true, material.data());
    made->opening.context = makeContext(false, material.data());
    if (!made->sealing.context || !made->opening.context) {
        fail(statusInvalidParameter, "BCryptGenerateSymmetricKey");
    }
    std::shared_ptr<KeyContexts> replaced;  // freed outside the lock
    std::unique_lock<std::shared_mutex> lock(_mutex);
    _blockSize = 16;
    std::shared_ptr<KeyContexts>& slot = _keys[keyId];
    replaced = std::move(slot);
    slot = std::move(made);
}

std::shared_ptr<AESGcmCipher::KeyContexts> AESGcmCipher::contextsFor(const std::string& keyId) const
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
    const std::shared_ptr<KeyContexts> contexts = contextsFor(keyId);
    if (nonceSize != nonceLength || (length > 0 && data == nullptr)) {
        fail(statusInvalidParameter, "BCryptEncrypt");
    }
    const std::size_t sealedLength = std::size_t(length) + tagLength;
    Scratch sealed(sealedLength);
    {
        std::lock_guard<std::mutex> lock(contexts->sealing.mutex);
        EVP_CIPHER_CTX* context = contexts->sealing.context.get();
        int written = 0;
        int finalWritten = 0;
        if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce, 1) != 1 ||
            (length > 0 &&
             EVP_CipherUpdate(context, sealed.data(), &written, data, static_cast<int>(length)) != 1) ||
            EVP_CipherFinal_ex(context, sealed.data() + written, &finalWritten) != 1 ||
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagLength),
                                sealed.data() + length) != 1) {
            fail(statusInvalidParameter, "BCryptEncrypt");
        }
    }
    output.write(nonce, static_cast<std::streamsize>(nonceSize));
    output.write(sealed.data(), static_cast<std::streamsize>(sealedLength));
}

void AESGcmCipher::decrypt(const uint8_t* data, uint64_t length, const uint8_t* nonce, uint32_t nonceSize,
                           obytestream& output, std::string keyId)
{
    const std::shared_ptr<KeyContexts> contexts = contextsFor(keyId);
    // OpenSSL checks only as many tag bytes as it is given: anything shorter than a whole tag
    // is refused before it.
    if (nonceSize != nonceLength || length < tagLength || data == nullptr) {
        fail(statusInvalidParameter, "BCryptDecrypt");
    }
    const uint64_t cipherLength = length - tagLength;
    Scratch plain(cipherLength);
    uint8_t tag[tagLength];
    std::memcpy(tag, data + cipherLength, tagLength);
    {
        std::lock_guard<std::mutex> lock(contexts->opening.mutex);
        EVP_CIPHER_CTX* context = contexts->opening.context.get();
        int written = 0;
        int finalWritten = 0;
        if (EVP_CipherInit_ex(context, nullptr, nullptr, nullptr, nonce, 0) != 1 ||
            (cipherLength > 0 && EVP_CipherUpdate(context, plain.data(), &written, data,
                                                  static_cast<int>(cipherLength)) != 1) ||
            EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagLength), tag) != 1) {
            fail(statusInvalidParameter, "BCryptDecrypt");
        }
        if (EVP_CipherFinal_ex(context, plain.data() + written, &finalWritten) != 1) {
            fail(statusAuthTagMismatch, "BCryptDecrypt");
        }
    }
    output.write(plain.data(), static_cast<std::streamsize>(cipherLength));
}

void AESGcmCipher::randomBytes(std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) {
        return;
    }
    // Small requests (nonces, one per sealed message) are served from a per-thread pool filled
    // from the generator in blocks: one call to it costs more than the sealing itself.
    thread_local RandomPool pool;
    static const bool forkHandled = [] {
        pthread_atfork(nullptr, nullptr, [] { forkGeneration.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)forkHandled;
    if (bytes.size() > sizeof pool.bytes / 16) {
        if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            throw std::runtime_error("Random bytes unavailable");
        }
        return;
    }
    const uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    if (pool.generation != generation || sizeof pool.bytes - pool.used < bytes.size()) {
        pool.used = sizeof pool.bytes;
        if (RAND_bytes(pool.bytes, static_cast<int>(sizeof pool.bytes)) != 1) {
            throw std::runtime_error("Random bytes unavailable");
        }
        pool.used = 0;
        pool.generation = generation;
    }
    std::memcpy(bytes.data(), pool.bytes + pool.used, bytes.size());
    // Bytes handed out leave the pool.
    OPENSSL_cleanse(pool.bytes + pool.used, bytes.size());
    pool.used += bytes.size();
}

}  // namespace Galewind
