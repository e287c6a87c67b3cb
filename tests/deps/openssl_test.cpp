// OpenSSL AES-256-GCM: round trip with associated data, and every kind of tampering refused.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// AES-256 takes a 32-byte key. Twelve bytes is OpenSSL's default GCM nonce length, so no call here
// sets it.
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

// GCM does not pad, so cipher is as long as the plaintext. Key, nonce and associated data are not
// kept here; the opener must supply the same ones.
struct Sealed {
    Bytes cipher;
    Bytes tag;
};

using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// May hold null when allocation fails; both users test it before their first OpenSSL call.
CtxPtr new_ctx() { return CtxPtr(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

std::optional<Sealed> gcm_seal(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& plain) {
    // OpenSSL gets bare pointers and reads the full key and nonce lengths from them, so a shorter
    // vector would be read past its end.
    if (key.size() != kKeySize || nonce.size() != kNonceSize) return std::nullopt;
    CtxPtr ctx = new_ctx();
    int len = 0;
    Sealed s{Bytes(plain.size()), Bytes(kTagSize)};
    // The chain stops at the first failing step, and its order matters: associated data goes in
    // with a null output before the plaintext, and the tag exists only after the final call. Each
    // update overwrites len, so for 100 bytes of plaintext the final call is pointed at offset
    // 100.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), s.cipher.data(), &len, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), s.cipher.data() + len, &len) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, s.tag.data()) != 1)
        return std::nullopt;
    return s;
}

// Raw OpenSSL open: checks only as many tag bytes as it is given.
std::optional<Bytes> gcm_open_unchecked(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& cipher,
                                        const Bytes& tag) {
    // Key and nonce sizes are not tested here, so the caller must pass 32 and 12 bytes.
    CtxPtr ctx = new_ctx();
    int len = 0;
    Bytes plain(cipher.size());
    Bytes tag_copy = tag;  // the ctrl call takes a non-const pointer
    // The tag must be set before the final call, which compares it with the computed one. The
    // plaintext is already in the buffer by then, so a mismatch returns nothing and discards it.
    if (!ctx || tag.empty() ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_copy.size()), tag_copy.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) != 1)
        return std::nullopt;
    return plain;
}

// The safe open: a tag that is not full length is refused before OpenSSL sees it.
std::optional<Bytes> gcm_open(const Bytes& key, const Bytes& nonce, const Bytes& aad, const Bytes& cipher,
                              const Bytes& tag) {
    if (key.size() != kKeySize || nonce.size() != kNonceSize || tag.size() != kTagSize) return std::nullopt;
    return gcm_open_unchecked(key, nonce, aad, cipher, tag);
}

Bytes random_bytes(size_t n) {
    Bytes b(n);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    return b;
}

// gtest builds a new fixture for each test, so each gets a fresh key and nonce. Members are
// initialised in declaration order, so sealed must stay last: it reads the other four. Its value()
// throws if sealing failed.
class AesGcm : public ::testing::Test {
protected:
    Bytes key = random_bytes(kKeySize);
    Bytes nonce = random_bytes(kNonceSize);
    Bytes aad = {'s', 'e', 's', 's', 'i', 'o', 'n', ' ', '7'};
    Bytes plain = Bytes(100, 0x5A);
    Sealed sealed = gcm_seal(key, nonce, aad, plain).value();
};

TEST_F(AesGcm, RoundTrip) {
    EXPECT_NE(sealed.cipher, plain);
    const auto opened = gcm_open(key, nonce, aad, sealed.cipher, sealed.tag);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, plain);
    const Sealed empty = gcm_seal(key, nonce, aad, {}).value();  // tag-only message
    // The optional equals Bytes{} only if it holds an empty vector, so a refused message would
    // fail here.
    EXPECT_EQ(gcm_open(key, nonce, aad, empty.cipher, empty.tag), Bytes{});
}

TEST_F(AesGcm, TamperingRefused) {
    struct Case {
        const char* name;
        void (*tamper)(Bytes& key, Bytes& nonce, Bytes& aad, Bytes& cipher, Bytes& tag);
    };
    // The four cases that change the tag's length are stopped by the size check in gcm_open; the
    // other six reach OpenSSL and fail its tag comparison. The fixed indices rely on the fixture's
    // sizes: 100 bytes of ciphertext, a 16-byte tag and a 32-byte key.
    const Case cases[] = {
        {"flipped ciphertext byte", [](Bytes&, Bytes&, Bytes&, Bytes& c, Bytes&) { c[37] ^= 0x01; }},
        {"flipped tag byte", [](Bytes&, Bytes&, Bytes&, Bytes&, Bytes& t) { t[15] ^= 0x80; }},
        {"short tag", [](Bytes&, Bytes&, Bytes&, Bytes&, Bytes& t) { t.resize(8); }},
        {"one-byte tag", [](Bytes&, Bytes&, Bytes&, Bytes&, Bytes& t) { t.resize(1); }},
        {"long tag", [](Bytes&, Bytes&, Bytes&, Bytes&, Bytes& t) { t.push_back(0); }},
        {"empty tag", [](Bytes&, Bytes&, Bytes&, Bytes&, Bytes& t) { t.clear(); }},
        {"changed associated data", [](Bytes&, Bytes&, Bytes& a, Bytes&, Bytes&) { a.back() = '8'; }},
        {"truncated ciphertext", [](Bytes&, Bytes&, Bytes&, Bytes& c, Bytes&) { c.pop_back(); }},
        {"other nonce", [](Bytes&, Bytes& n, Bytes&, Bytes&, Bytes&) { n[0] ^= 0x01; }},
        {"other key", [](Bytes& k, Bytes&, Bytes&, Bytes&, Bytes&) { k[31] ^= 0x01; }},
    };
    for (const auto& c : cases) {
        // Fresh copies for each case, so that a refusal comes from that case's change alone.
        Bytes k = key, n = nonce, a = aad, ct = sealed.cipher, t = sealed.tag;
        c.tamper(k, n, a, ct, t);
        EXPECT_FALSE(gcm_open(k, n, a, ct, t).has_value()) << c.name;
    }
}

// Why the length check sits in front of OpenSSL: given a prefix of the right tag, OpenSSL accepts it.
TEST_F(AesGcm, OpenSslAloneAcceptsTagPrefix) {
    // The first 4 of the 16 tag bytes: the same input passes the raw open and fails the length
    // check.
    const Bytes prefix(sealed.tag.begin(), sealed.tag.begin() + 4);
    EXPECT_TRUE(gcm_open_unchecked(key, nonce, aad, sealed.cipher, prefix).has_value());
    EXPECT_FALSE(gcm_open(key, nonce, aad, sealed.cipher, prefix).has_value());
}

TEST(OpenSslRand, NoncesDiffer) {
    // Two independent 96-bit draws match by chance about once in 2^96, so equal values would point
    // to a broken generator.
    EXPECT_NE(random_bytes(kNonceSize), random_bytes(kNonceSize));
}

}  // namespace
