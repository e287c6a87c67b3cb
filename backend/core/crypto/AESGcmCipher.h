// AES-256-GCM for packet encryption: the key store (key material by key id, the id of the
// connection it protects) and the cipher over OpenSSL: 12-byte nonces and tags, no associated data.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "foundation/ByteStream.h"

namespace Galewind {

class KeyStore {
public:
    // std::runtime_error "Key not found" when absent.
    const std::vector<uint8_t>& key(const std::string& keyId) const;
    std::map<std::string, std::vector<uint8_t>> keys;
};

class IAES {
public:
    virtual ~IAES() = default;
    virtual uint16_t ivSize() = 0;
    // Writes the nonce, the ciphertext and the 12-byte tag to `output`.
    virtual void encrypt(const uint8_t* data, uint32_t length, const uint8_t* nonce, uint64_t nonceLength,
                         obytestream& output, std::string keyId) = 0;
    // `data` is the ciphertext followed by the tag; writes the plaintext, or nothing on failure.
    virtual void decrypt(const uint8_t* data, uint64_t length, const uint8_t* nonce, uint32_t nonceLength,
                         obytestream& output, std::string keyId) = 0;
    virtual void randomBytes(std::vector<uint8_t>& bytes) = 0;
    virtual uint32_t blockSize() = 0;
    virtual void addKey(std::string keyId) = 0;
    // As encrypt and decrypt, for callers that hold the bytes in place: the nonce is ivSize bytes.
    // `length` bytes at `data` become the ciphertext and then the tag at `sealed` (`length` + tag
    // bytes; `sealed` may be `data`).
    virtual void seal(const uint8_t* data, uint32_t length, const uint8_t* nonce, uint8_t* sealed,
                      const std::string& keyId) = 0;
    // `length` bytes at `data` (ciphertext, then the tag) open into `plain` (`length` - tag bytes,
    // apart from `data`); what `plain` holds after a failure means nothing.
    virtual void open(const uint8_t* data, uint64_t length, const uint8_t* nonce, uint8_t* plain,
                      const std::string& keyId) = 0;
};

// Failures are std::runtime_error with the texts of the platform cipher this replaces, for
// instance "Error STATUS_AUTH_TAG_MISMATCH (0xc000a002) returned by BCryptDecrypt" for a wrong tag.
class AESGcmCipher : public IAES {
public:
    static constexpr uint16_t nonceLength = 12;
    static constexpr std::size_t tagLength = 12;
    static constexpr std::size_t keyLength = 32;

    explicit AESGcmCipher(std::shared_ptr<KeyStore> keyStore);

    uint16_t ivSize() override { return nonceLength; }
    void encrypt(const uint8_t* data, uint32_t length, const uint8_t* nonce, uint64_t nonceLength,
                 obytestream& output, std::string keyId) override;
    void decrypt(const uint8_t* data, uint64_t length, const uint8_t* nonce, uint32_t nonceLength,
                 obytestream& output, std::string keyId) override;
    // From the system's cryptographic generator (small requests through a per-thread pool that a
    // fork empties); std::runtime_error when it fails.
    void randomBytes(std::vector<uint8_t>& bytes) override;
    // 0 until the first addKey, then 16.
    uint32_t blockSize() override;
    // (Re)makes the key of `keyId` from the first 32 bytes of its material in the key store.
    void addKey(std::string keyId) override;
    void seal(const uint8_t* data, uint32_t length, const uint8_t* nonce, uint8_t* sealed,
              const std::string& keyId) override;
    void open(const uint8_t* data, uint64_t length, const uint8_t* nonce, uint8_t* plain,
              const std::string& keyId) override;

private:
    // One key's cipher contexts, set up with the key once and reused for every message: a message
    // only sets its nonce. Each direction has its own context and lock, so sends and receives on
    // one key never wait for each other. Replacing a key makes a new object; operations still
    // holding the old one finish with the old key.
    struct KeyContexts;
    // The contexts of `keyId`, held for the calling thread until its next look-up (see the .cpp).
    // The contexts of `keyId`; `held` holds them when the thread keeps no last key.
    KeyContexts& contextsFor(const std::string& keyId, std::shared_ptr<KeyContexts>& held) const;
    // The checks and the calls shared by both forms of each direction.
    static void sealWith(KeyContexts& contexts, const uint8_t* data, uint32_t length, const uint8_t* nonce,
                         uint8_t* sealed);
    static void openWith(KeyContexts& contexts, const uint8_t* data, uint64_t length, const uint8_t* nonce,
                         uint8_t* plain);

    std::shared_ptr<KeyStore> _keyStore;
    mutable std::shared_mutex _mutex;  // guards the keys and the block size
    std::map<std::string, std::shared_ptr<KeyContexts>, std::less<>> _keys;
    uint32_t _blockSize = 0;
    // Changes at every addKey; with the instance number it tells a thread whether the contexts it
    // looked up last are still those of the key.
    std::atomic<uint64_t> _keysVersion{0};
    const uint64_t _instance;  // unique in the process, never reused
};

}  // namespace Galewind
