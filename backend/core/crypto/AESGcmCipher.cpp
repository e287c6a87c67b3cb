#include "crypto/AESGcmCipher.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "crypto/ScratchBytes.h"
#include "foundation/ThreadKept.h"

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

std::atomic<uint64_t> cipherInstances{0};

struct RandomPool {
    uint8_t bytes[4096];
    std::size_t used = sizeof bytes;  // nothing left until the first fill
    uint64_t generation = 0;
};

// Room for `count` bytes in place at the output's write position, or null: then the bytes go
// through a scratch buffer and the stream's write, which reports a full or failed stream as writes
// do. Not when `input` lies in the output's buffer, which making the room may move.
uint8_t* outputRoom(obytestream& output, std::streamsize count, const uint8_t* input)
{
    const auto at = reinterpret_cast<std::uintptr_t>(input);
    const auto start = reinterpret_cast<std::uintptr_t>(output.startPtr());
    if (start != 0 && at >= start && at - start < static_cast<std::uintptr_t>(output.capacity())) {
        return nullptr;
    }
    return output.reserve(count);
}

// The tag as a parameter of the context: asked for and handed over directly, it skips the
// translation of the older control calls, and the opening context takes it with the nonce.
OSSL_PARAM tagParameter(uint8_t* tag)
{
    return OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag, AESGcmCipher::tagLength);
}

// Ciphertext and then the tag into `sealed` (which may be `data`); false when the context fails.
bool sealIn(EVP_CIPHER_CTX* context, const uint8_t* nonce, const uint8_t* data, uint32_t length, uint8_t* sealed)
{
    int written = 0;
    int finalWritten = 0;
    OSSL_PARAM tag[] = {tagParameter(sealed + length), OSSL_PARAM_construct_end()};
    return EVP_CipherInit_ex2(context, nullptr, nullptr, nonce, 1, nullptr) == 1 &&
           (length == 0 || EVP_CipherUpdate(context, sealed, &written, data, static_cast<int>(length)) == 1) &&
           EVP_CipherFinal_ex(context, sealed + written, &finalWritten) == 1 &&
           EVP_CIPHER_CTX_get_params(context, tag) == 1;
}

// The plaintext of `length` bytes of ciphertext into `plain`; 0, or the status of the failure.
uint32_t openIn(EVP_CIPHER_CTX* context, const uint8_t* nonce, const uint8_t* data, uint64_t length, uint8_t* tag,
              uint8_t* plain)
{
    int written = 0;
    int finalWritten = 0;
    const OSSL_PARAM expected[] = {tagParameter(tag), OSSL_PARAM_construct_end()};
    if (EVP_CipherInit_ex2(context, nullptr, nullptr, nonce, 0, expected) != 1 ||
        (length > 0 && EVP_CipherUpdate(context, plain, &written, data, static_cast<int>(length)) != 1)) {
        return statusInvalidParameter;
    }
    return EVP_CipherFinal_ex(context, plain + written, &finalWritten) == 1 ? 0 : statusAuthTagMismatch;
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

struct AESGcmCipher::KeyContexts {
    struct Direction {
        std::mutex mutex;  // a context runs one message at a time
        Context context;
    };
    Direction sealing;
    Direction opening;
};

AESGcmCipher::AESGcmCipher(std::shared_ptr<KeyStore> keyStore)
    : _keyStore(std::move(keyStore)), _instance(cipherInstances.fetch_add(1, std::memory_order_relaxed) + 1)
{
}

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
    _keysVersion.fetch_add(1, std::memory_order_release);
}

AESGcmCipher::KeyContexts& AESGcmCipher::contextsFor(const std::string& keyId,
                                                    std::shared_ptr<KeyContexts>& held) const
{
    // Each thread keeps the key it looked up last: the messages of a connection then find their
    // contexts without a lock or a reference count. The entry holds the contexts, so they stay
    // valid while the thread uses them even if the key is replaced meanwhile; the thread lets them
    // go at its next look-up of another key or after a change of the keys, or when it ends.
    struct LastKey {
        uint64_t instance = 0;
        uint64_t version = 0;
        std::string keyId;
        std::shared_ptr<KeyContexts> contexts;
    };
    LastKey* kept = ThreadKept<LastKey>::get();
    LastKey own;  // once the thread's kept key is gone (a static destructor at exit): held by the caller
    LastKey& last = kept ? *kept : own;
    if (last.contexts && last.instance == _instance &&
        last.version == _keysVersion.load(std::memory_order_acquire) && last.keyId == keyId) {
        return *last.contexts;
    }
    std::shared_ptr<KeyContexts> found;
    uint64_t version = 0;
    {
        std::shared_lock<std::shared_mutex> lock(_mutex);
        auto entry = _keys.find(keyId);
        if (entry == _keys.end()) {
            throw std::runtime_error("Uknown key: " + keyId);
        }
        found = entry->second;
        version = _keysVersion.load(std::memory_order_relaxed);
    }
    // Emptied first, so that an entry left half-set by a failed copy of the id matches nothing.
    last.contexts.reset();
    last.instance = _instance;
    last.version = version;
    last.keyId = keyId;
    last.contexts = std::move(found);
    if (kept == nullptr) {
        held = last.contexts;
    }
    return *last.contexts;
}

void AESGcmCipher::sealWith(KeyContexts& contexts, const uint8_t* data, uint32_t length, const uint8_t* nonce,
                            uint8_t* sealed)
{
    std::lock_guard<std::mutex> lock(contexts.sealing.mutex);
    if (!sealIn(contexts.sealing.context.get(), nonce, data, length, sealed)) {
        fail(statusInvalidParameter, "BCryptEncrypt");
    }
}

void AESGcmCipher::openWith(KeyContexts& contexts, const uint8_t* data, uint64_t length, const uint8_t* nonce,
                            uint8_t* plain)
{
    const uint64_t cipherLength = length - tagLength;
    uint8_t tag[tagLength];
    std::memcpy(tag, data + cipherLength, tagLength);
    uint32_t status = 0;
    {
        std::lock_guard<std::mutex> lock(contexts.opening.mutex);
        status = openIn(contexts.opening.context.get(), nonce, data, cipherLength, tag, plain);
    }
    if (status != 0) {
        fail(status, "BCryptDecrypt");
    }
}

void AESGcmCipher::encrypt(const uint8_t* data, uint32_t length, const uint8_t* nonce, uint64_t nonceSize,
                           obytestream& output, std::string keyId)
{
    std::shared_ptr<KeyContexts> held;
    KeyContexts& contexts = contextsFor(keyId, held);
    if (nonceSize != nonceLength || nonce == nullptr || (length > 0 && data == nullptr)) {
        fail(statusInvalidParameter, "BCryptEncrypt");
    }
    const std::size_t sealedLength = std::size_t(length) + tagLength;
    const auto total = static_cast<std::streamsize>(nonceSize + sealedLength);
    uint8_t* const room = outputRoom(output, total, data);
    ScratchBytes scratch(room ? 0 : sealedLength);
    uint8_t* const sealed = room ? room + nonceSize : scratch.data();
    sealWith(contexts, data, length, nonce, sealed);
    if (room) {
        std::memcpy(room, nonce, nonceSize);
        output.commit(total);
        return;
    }
    output.write(nonce, static_cast<std::streamsize>(nonceSize));
    output.write(sealed, static_cast<std::streamsize>(sealedLength));
}

void AESGcmCipher::seal(const uint8_t* data, uint32_t length, const uint8_t* nonce, uint8_t* sealed,
                        const std::string& keyId)
{
    std::shared_ptr<KeyContexts> held;
    KeyContexts& contexts = contextsFor(keyId, held);
    if (nonce == nullptr || sealed == nullptr || (length > 0 && data == nullptr)) {
        fail(statusInvalidParameter, "BCryptEncrypt");
    }
    sealWith(contexts, data, length, nonce, sealed);
}

void AESGcmCipher::decrypt(const uint8_t* data, uint64_t length, const uint8_t* nonce, uint32_t nonceSize,
                           obytestream& output, std::string keyId)
{
    std::shared_ptr<KeyContexts> held;
    KeyContexts& contexts = contextsFor(keyId, held);
    // OpenSSL checks only as many tag bytes as it is given: anything shorter than a whole tag
    // is refused before it.
    if (nonceSize != nonceLength || nonce == nullptr || length < tagLength || data == nullptr) {
        fail(statusInvalidParameter, "BCryptDecrypt");
    }
    const uint64_t cipherLength = length - tagLength;
    // Opened in place only into room that is not yet written: a failed tag leaves the output as it
    // was.
    uint8_t* const room =
        cipherLength > 0 ? outputRoom(output, static_cast<std::streamsize>(cipherLength), data) : nullptr;
    ScratchBytes scratch(room ? 0 : cipherLength);
    uint8_t* const plain = room ? room : scratch.data();
    openWith(contexts, data, length, nonce, plain);
    if (room) {
        output.commit(static_cast<std::streamsize>(cipherLength));
        return;
    }
    output.write(plain, static_cast<std::streamsize>(cipherLength));
}

void AESGcmCipher::open(const uint8_t* data, uint64_t length, const uint8_t* nonce, uint8_t* plain,
                        const std::string& keyId)
{
    std::shared_ptr<KeyContexts> held;
    KeyContexts& contexts = contextsFor(keyId, held);
    if (nonce == nullptr || length < tagLength || data == nullptr || (length > tagLength && plain == nullptr)) {
        fail(statusInvalidParameter, "BCryptDecrypt");
    }
    openWith(contexts, data, length, nonce, plain);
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
