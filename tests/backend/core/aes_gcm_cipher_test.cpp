// AES-256-GCM cipher and key store.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/AESGcmCipher.h"

namespace {

using namespace Galewind;
using Bytes = std::vector<uint8_t>;

std::string hex(const Bytes& bytes, std::size_t from, std::size_t count)
{
    std::string text;
    char digits[3];
    for (std::size_t i = from; i < from + count; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

struct CipherFixture : ::testing::Test {
    std::shared_ptr<KeyStore> keys = std::make_shared<KeyStore>();
    AESGcmCipher cipher{keys};
    Bytes nonce = Bytes(12, 0);

    Bytes sealed(const Bytes& plain, const std::string& keyId = "c1")
    {
        obytestream out;
        cipher.encrypt(plain.data(), static_cast<uint32_t>(plain.size()), nonce.data(), nonce.size(), out, keyId);
        return out.bytes();
    }
    // Opens nonce + ciphertext + tag as the packet transform hands them over.
    Bytes opened(const Bytes& packet, const std::string& keyId = "c1")
    {
        obytestream out;
        cipher.decrypt(packet.data() + 12, packet.size() - 12, packet.data(), 12, out, keyId);
        return out.bytes();
    }
};

TEST_F(CipherFixture, KnownAnswerAndSizes)
{
    keys->keys["c1"] = Bytes(32, 0);
    EXPECT_EQ(cipher.blockSize(), 0u);
    EXPECT_EQ(cipher.ivSize(), 12);
    cipher.addKey("c1");
    EXPECT_EQ(cipher.blockSize(), 16u);
    const Bytes packet = sealed(Bytes(16, 0));
    ASSERT_EQ(packet.size(), 12u + 16 + 12);
    EXPECT_EQ(hex(packet, 0, 12), std::string(24, '0'));
    EXPECT_EQ(hex(packet, 12, 16), "cea7403d4d606b6e074ec5d3baf39d18");
    EXPECT_EQ(hex(packet, 28, 12), "d0d1c8a799996bf0265b98b5");
    EXPECT_EQ(opened(packet), Bytes(16, 0));
    // Sealed over its own bytes, as the packet transform seals: the same ciphertext and tag.
    Bytes inPlace(16 + 12, 0);
    cipher.seal(inPlace.data(), 16, nonce.data(), inPlace.data(), "c1");
    EXPECT_EQ(inPlace, Bytes(packet.begin() + 12, packet.end()));
    Bytes plain(16, 0xFF);
    cipher.open(inPlace.data(), inPlace.size(), nonce.data(), plain.data(), "c1");
    EXPECT_EQ(plain, Bytes(16, 0));
    EXPECT_EQ(sealed(Bytes(5, 7)).size(), 29u);
    EXPECT_TRUE(opened(sealed(Bytes())).empty());  // a tag alone opens to nothing
}

// Every tampered or short packet is refused with the cipher's text and writes nothing.
TEST_F(CipherFixture, RefusesTamperedWrongKeyAndShortData)
{
    keys->keys["c1"] = Bytes(32, 1);
    keys->keys["c2"] = Bytes(32, 2);
    cipher.addKey("c1");
    cipher.addKey("c2");
    nonce = Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const Bytes good = sealed(Bytes{10, 20, 30, 40, 50});
    const std::string mismatch = "Error STATUS_AUTH_TAG_MISMATCH (0xc000a002) returned by BCryptDecrypt";
    const std::string shortData = "Error STATUS_INVALID_PARAMETER (0xc000000d) returned by BCryptDecrypt";
    struct Case {
        const char* name;
        std::size_t flip;  // byte to flip; npos: none
        std::size_t keep;  // bytes kept of the packet
        const char* keyId;
        const std::string& error;
    };
    const std::size_t none = std::string::npos;
    const Case cases[] = {
        {"nonce", 3, good.size(), "c1", mismatch},
        {"ciphertext", 13, good.size(), "c1", mismatch},
        {"tag", good.size() - 1, good.size(), "c1", mismatch},
        {"wrong key", none, good.size(), "c2", mismatch},
        {"11 bytes after the nonce", none, 23, "c1", shortData},
        {"1 byte after the nonce", none, 13, "c1", shortData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes packet(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(c.keep));
        if (c.flip != none) packet[c.flip] ^= 0x01;
        obytestream out;
        try {
            cipher.decrypt(packet.data() + 12, packet.size() - 12, packet.data(), 12, out, c.keyId);
            FAIL() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_TRUE(out.bytes().empty());
    }
    EXPECT_EQ(opened(good), (Bytes{10, 20, 30, 40, 50}));
}

TEST_F(CipherFixture, KeysMustBeAddedAndASecondAddReplaces)
{
    obytestream out;
    try {
        cipher.encrypt(nonce.data(), 1, nonce.data(), 12, out, "c1");
        FAIL() << "encrypted without a key";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Uknown key: c1");
    }
    EXPECT_THROW(cipher.addKey("c1"), std::runtime_error);  // not in the store: "Key not found"
    keys->keys["c1"] = Bytes(32, 1);
    cipher.addKey("c1");
    const Bytes first = sealed(Bytes{1, 2, 3});
    keys->keys["c1"] = Bytes(32, 9);
    cipher.addKey("c1");
    EXPECT_NE(sealed(Bytes{1, 2, 3}), first);
    EXPECT_THROW(opened(first), std::runtime_error);

    Bytes a(32), b(32);
    cipher.randomBytes(a);
    cipher.randomBytes(b);
    EXPECT_NE(a, b);
}

// The sealed bytes go after what the output holds: in place when it has the room, through the
// stream's writes when it has not (a full caller's buffer goes bad as a write makes it), and input
// that lies in the output's own buffer is read before that buffer grows away from it.
TEST_F(CipherFixture, SealsAndOpensAfterWhatEveryKindOfOutputHolds)
{
    keys->keys["c1"] = Bytes(32, 6);
    cipher.addKey("c1");
    nonce = Bytes(12, 5);
    const Bytes plain(100, 0x33);
    const Bytes reference = sealed(plain);
    ASSERT_EQ(reference.size(), 124u);
    auto joined = [](Bytes head, const Bytes& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };

    obytestream prefixed;
    prefixed << uint8_t(135);
    cipher.encrypt(plain.data(), 100, nonce.data(), 12, prefixed, "c1");
    EXPECT_EQ(prefixed.bytes(), joined({135}, reference));

    Bytes exact(reference.size());
    obytestream fits(exact.data(), static_cast<std::streamsize>(exact.size()), false);
    cipher.encrypt(plain.data(), 100, nonce.data(), 12, fits, "c1");
    EXPECT_TRUE(fits.good());
    EXPECT_EQ(exact, reference);

    Bytes tight(reference.size() - 1);
    obytestream full(tight.data(), static_cast<std::streamsize>(tight.size()), false);
    cipher.encrypt(plain.data(), 100, nonce.data(), 12, full, "c1");
    EXPECT_TRUE(full.bad());

    obytestream own;
    own << plain;  // 100 of 128 bytes: the sealed 124 make it grow
    cipher.encrypt(own.startPtr(), 100, nonce.data(), 12, own, "c1");
    EXPECT_EQ(own.bytes(), joined(plain, reference));

    obytestream opened;
    opened << uint8_t(1);
    cipher.decrypt(reference.data() + 12, reference.size() - 12, reference.data(), 12, opened, "c1");
    EXPECT_EQ(opened.bytes(), joined({1}, plain));

    Bytes small(plain.size() - 1);
    obytestream smallOut(small.data(), static_cast<std::streamsize>(small.size()), false);
    cipher.decrypt(reference.data() + 12, reference.size() - 12, reference.data(), 12, smallOut, "c1");
    EXPECT_TRUE(smallOut.bad());
}

// A thread keeps the key it used last: another cipher with the same key id, alive beside this one
// or made where a destroyed one was, still seals with its own key, and so does this one.
TEST_F(CipherFixture, CiphersWithTheSameKeyIdKeepTheirOwnKeys)
{
    keys->keys["c1"] = Bytes(32, 1);
    cipher.addKey("c1");
    const Bytes plain{1, 2, 3};
    const Bytes own = sealed(plain);
    Bytes earlier;
    for (uint8_t round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto otherKeys = std::make_shared<KeyStore>();
        otherKeys->keys["c1"] = Bytes(32, uint8_t(2 + round));
        AESGcmCipher other(otherKeys);
        other.addKey("c1");
        obytestream out;
        other.encrypt(plain.data(), 3, nonce.data(), 12, out, "c1");
        const Bytes theirs = out.bytes();
        EXPECT_NE(theirs, own);
        EXPECT_NE(theirs, earlier);
        EXPECT_EQ(sealed(plain), own);
        earlier = theirs;
    }
}

// Each key's contexts are shared by every thread: seals and opens on one key from several threads,
// while another thread keeps replacing a second key, all give the bytes one thread alone gives.
TEST_F(CipherFixture, ThreadsShareAKeyWhileAnotherKeyIsReplaced)
{
    keys->keys["c1"] = Bytes(32, 4);
    keys->keys["c2"] = Bytes(32, 5);
    cipher.addKey("c1");
    cipher.addKey("c2");
    const Bytes plain{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes expected = sealed(plain);
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        while (!done.load()) cipher.addKey("c2");
    });
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const Bytes packet = sealed(plain);
                if (packet != expected || opened(packet) != plain) ++wrong;
                if (opened(sealed(plain, "c2"), "c2") != plain) ++wrong;
            }
        });
    }
    for (auto& worker : workers) worker.join();
    done = true;
    replacer.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Random bytes drawn in a forked child are not the ones the parent draws next: the per-thread
// store of drawn bytes must not be inherited, or both processes would seal with the same nonces.
TEST_F(CipherFixture, AForkedChildDrawsOtherRandomBytesThanItsParent)
{
    Bytes warm(12);
    cipher.randomBytes(warm);  // the parent's store is filled before the fork
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Bytes drawn(12);
        cipher.randomBytes(drawn);
        const ssize_t written = write(pipeEnds[1], drawn.data(), drawn.size());
        _exit(written == static_cast<ssize_t>(drawn.size()) ? 0 : 1);
    }
    Bytes fromChild(12);
    ASSERT_EQ(read(pipeEnds[0], fromChild.data(), fromChild.size()), 12);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    Bytes next(12);
    cipher.randomBytes(next);
    EXPECT_NE(fromChild, next);
}

}  // namespace
