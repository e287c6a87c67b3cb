/*
 * Checks how messages are sealed on sending and opened on receiving, first through a pair of
 * connected ends and then on the transform alone. In the pair tests a message sent from `a` is
 * captured as wire bytes, travels to `b`, is opened there and reaches a recording handler. A
 * sealed message is the id byte, a 12-byte nonce, the ciphertext and a 12-byte tag. Handlers are
 * added before the pair starts, and the pair is drained before results are read. The direct tests
 * call the transform with their own streams and packets to reach short bodies, failed writers,
 * full buffers and nested seals.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../kit/connection_pair.h"
#include "runtime_test_helpers.h"
#include "transport/MessageIds.h"

namespace {

using namespace Galewind;
using backendkit::ConnectionPair;

// Keeps the rest of each message that starts with its id.
struct RecordingProcessor : IPacketProcessor {
    explicit RecordingProcessor(uint8_t claimed) : id(claimed) {}
    void registerProcessor(PacketProcessorConfig& config) override
    {
        config.addProcessor(id, [this](std::shared_ptr<Packet> packet) {
            std::vector<uint8_t> rest;
            // The dispatcher has already read the id, so this takes what follows it: of the ten
            // bytes of `inner`, nine are kept.
            packet->stream >> rest;
            // Taken after the bytes are read, so the lock covers just the shared list that
            // `received` copies.
            std::lock_guard<std::mutex> lock(mutex);
            messages.push_back(rest);
            return true;
        });
    }
    // Returns a copy made under the lock, so the caller can compare it while further messages
    // arrive.
    std::vector<std::vector<uint8_t>> received()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return messages;
    }
    uint8_t id;
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> messages;
};

// Ten bytes: the id the recorder claims, then nine of payload. The expected sizes below count on
// this length.
const std::vector<uint8_t> inner = {0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9};

void sendInner(IConnection& connection)
{
    connection.send([](obytestream& stream) { stream << inner; }, 0, PacketPriority::Medium,
                    PacketReliability::ReliableOrdered, SendMetadata());
}

struct TransformRow {
    const char* type;  // "" leaves it absent
    bool encryption;
    // The expected outcome, not an input: whether the bytes on the wire are sealed.
    bool encrypted;
};

TEST(PacketTransform, WhichSendsAreEncryptedAndTheFarEndReadsThemAll)
{
    // With the switch on, only the exact type "p2p" goes out plain. "P2P", "p2p " with a trailing
    // space and an absent type are all encrypted, so a misspelt type falls to the encrypted side.
    const TransformRow rows[] = {
        {"server", true, true}, {"P2P", true, true}, {"p2p ", true, true},
        {"", true, true},       {"p2p", true, false}, {"server", false, false},
    };
    for (const TransformRow& row : rows) {
        SCOPED_TRACE(std::string("type '") + row.type + "' encryption " + (row.encryption ? "on" : "off"));
        ConnectionPair pair(row.encryption, row.type);
        auto recorder = std::make_shared<RecordingProcessor>(0x42);
        // Added before the pair starts, so that the handler is in place when the first message
        // arrives.
        pair.b.services.dispatcher->addProcessor(recorder);
        pair.start();
        sendInner(*pair.a.connection);
        ASSERT_TRUE(pair.drain());
        const auto wire = pair.a.connection->wire();
        ASSERT_EQ(wire.size(), 1u);
        if (row.encrypted) {
            // The id, the nonce, ciphertext as long as the ten message bytes, and the tag: 35
            // bytes in all.
            EXPECT_EQ(wire[0].size(), 1u + 12 + 10 + 12);
            EXPECT_EQ(wire[0][0], 0x87);
        } else {
            EXPECT_EQ(wire[0], inner);
        }
        // The recorded bytes are the same for every row. A sealed message is opened under its
        // outer id and then dispatched again by the inner 0x42, while a plain one goes straight to
        // 0x42.
        EXPECT_EQ(recorder->received(), (std::vector<std::vector<uint8_t>>{{1, 2, 3, 4, 5, 6, 7, 8, 9}}));
        EXPECT_TRUE(pair.b.receiver->failures().empty());
    }
}

TEST(PacketTransform, DecryptsWithTheSwitchOffAndSurvivesATamperedPacket)
{
    ConnectionPair pair(true);
    // Only `b` is switched off, so `a` still encrypts. Receiving goes by the message id and not by
    // the switch, which is why `b` still opens both messages.
    pair.b.services.configuration->encryptionEnabled = false;  // read when the processor is made
    auto recorder = std::make_shared<RecordingProcessor>(0x42);
    pair.b.services.dispatcher->addProcessor(recorder);
    pair.start();
    sendInner(*pair.a.connection);
    sendInner(*pair.a.connection);
    ASSERT_TRUE(pair.drain());
    ASSERT_EQ(recorder->received().size(), 2u);
    const auto wire = pair.a.connection->wire();
    ASSERT_EQ(wire.size(), 2u);
    // A fresh nonce every time, hence another ciphertext.
    EXPECT_NE(std::vector<uint8_t>(wire[0].begin() + 1, wire[0].begin() + 13),
              std::vector<uint8_t>(wire[1].begin() + 1, wire[1].begin() + 13));
    EXPECT_NE(std::vector<uint8_t>(wire[0].begin() + 13, wire[0].end()),
              std::vector<uint8_t>(wire[1].begin() + 13, wire[1].end()));

    // One position in each protected part of the 35 bytes: 5 lies in the nonce (1 to 12), 15 in
    // the ciphertext (13 to 22) and the last in the tag. A single flipped bit in any of them makes
    // the authentication fail.
    for (std::size_t at : {std::size_t(5), std::size_t(15), wire[0].size() - 1}) {
        std::vector<uint8_t> tampered = wire[0];
        tampered[at] ^= 0x01;
        pair.b.receiver->deliver(tampered);
    }
    pair.b.receiver->deliver(wire[1]);
    ASSERT_TRUE(pair.drain());
    const std::string mismatch = "Error STATUS_AUTH_TAG_MISMATCH (0xc000a002) returned by BCryptDecrypt";
    EXPECT_EQ(pair.b.receiver->failures(), (std::vector<std::string>{mismatch, mismatch, mismatch}));
    // Two from the sends, none from the three tampered packets and one from the intact packet
    // delivered last.
    EXPECT_EQ(recorder->received().size(), 3u);  // the packet after them is handled
}

TEST(PacketTransform, ShortBodiesAreRefusedBeforeTheCipherAndLeaveThePacketAlone)
{
    backendkit::Services services;
    services.addKey("c1", std::vector<uint8_t>(32, 1));
    AESPacketTransform transform(services.cipher, services.configuration->encryptionEnabled);
    // A body needs 24 bytes, 12 of nonce and 12 of tag. 11 does not even hold the nonce, and 23 is
    // the longest that is still refused.
    for (std::size_t body : {1u, 11u, 23u}) {
        SCOPED_TRACE(body);
        std::vector<uint8_t> bytes(1 + body, 0xAB);
        bytes[0] = ID_ENCRYPTED_PACKET;
        Packet packet(nullptr, bytes);
        uint8_t id = 0;
        // `onReceive` expects the id to be read already and takes the rest of the stream as the
        // body, so the test does the dispatcher's step itself.
        packet.stream >> id;
        try {
            transform.onReceive(packet, "c1");
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Encrypted packet too short: " + std::to_string(body) + " bytes, at least 24 expected");
        }
        // Compares the whole packet, id included, to show that the refusal came before anything
        // was written into it.
        EXPECT_EQ(std::vector<uint8_t>(packet.data(), packet.data() + packet.size()), bytes);
    }
    // An empty body does nothing; a whole-sized one with a wrong tag reaches the cipher.
    Packet empty(nullptr, {ID_ENCRYPTED_PACKET});
    uint8_t id = 0;
    empty.stream >> id;
    EXPECT_NO_THROW(transform.onReceive(empty, "c1"));
    // One id byte and a body of exactly 24: nonce and tag around an empty ciphertext. It passes
    // the length check, so the exception comes from the failed authentication.
    Packet forged(nullptr, std::vector<uint8_t>(25, 0));
    forged.stream >> id;
    EXPECT_THROW(transform.onReceive(forged, "c1"), std::runtime_error);
}

TEST(PacketTransform, AnUnknownKeySendsNothing)
{
    ConnectionPair pair(true);
    pair.start();
    // The key is looked up by the connection's id, so the new id leaves the sender without a key.
    pair.a.connection->setId("c1");
    try {
        sendInner(*pair.a.connection);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Uknown key: c1");
    }
    // The key is missed before the message is handed on, so not even the id byte is sent.
    EXPECT_TRUE(pair.a.connection->wire().empty());
}

TEST(PacketTransform, AnEmptyMessageIsTheIdAlone)
{
    ConnectionPair pair(true);
    pair.start();
    // A writer that writes nothing yields no nonce and no tag. The receiving side matches this by
    // doing nothing for an empty body.
    pair.a.connection->send([](obytestream&) {}, 0, 0, 0, SendMetadata());
    ASSERT_TRUE(pair.drain());
    EXPECT_EQ(pair.a.connection->wire(), (std::vector<std::vector<uint8_t>>{{ID_ENCRYPTED_PACKET}}));
}

// A writer that fails marks its stream failed: the send fails as a plain one does, and nothing
// reaches the wire (an encrypted send used to go out as the id byte alone).
TEST(PacketTransform, AFailedWriterFailsTheSendEncryptedOrNot)
{
    for (const bool encryption : {true, false}) {
        SCOPED_TRACE(encryption ? "encrypted" : "plain");
        ConnectionPair pair(encryption);
        pair.start();
        try {
            pair.a.connection->send(
                [](obytestream& stream) {
                    // Bytes are written before the stream is marked failed, so the send has to
                    // look at the stream's state and not at whether there is something to send.
                    stream << inner;
                    stream.setstate(std::ios_base::badbit);
                },
                0, PacketPriority::Medium, PacketReliability::ReliableOrdered, SendMetadata());
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "The message could not be written.");
        }
        ASSERT_TRUE(pair.drain());
        EXPECT_TRUE(pair.a.connection->wire().empty());
    }
}

// The message is written into the caller's buffer and sealed there: whatever fails on the way,
// none of its bytes stay in that buffer, and what the buffer held before is kept.
TEST(PacketTransform, AFailedSealLeavesNoMessageBytesInTheOutput)
{
    backendkit::Services services(true);
    services.addKey("k", std::vector<uint8_t>(32, 3));
    struct Row {
        const char* name;
        const char* keyId;
        std::size_t room;  // the caller's buffer, a prefix byte included
        bool writerFails;
        bool writerThrows;
        const char* thrown;  // nullptr: the stream fails instead
    };
    // A complete seal needs 36 bytes here: the prefix, the id, 12 of nonce, 10 of message and 12
    // of tag. 64 is ample, while 24 is used up by the message and leaves nothing for the tag.
    const Row rows[] = {
        {"unknown key", "other", 64, false, false, "Uknown key: other"},
        {"writer fails", "k", 64, true, false, nullptr},
        {"writer throws", "k", 64, false, true, "writer"},
        {"no room for the tag", "k", 2 + 12 + 10, false, false, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> buffer(row.room, 0);
        obytestream out(buffer.data(), static_cast<std::streamsize>(buffer.size()), false);
        // Stands for what the caller wrote earlier. The seal starts behind it and must leave it as
        // it is.
        out << uint8_t(0x77);
        const StreamWriter writer = [&row](obytestream& stream) {
            stream << std::vector<uint8_t>(10, 0x5A);
            if (row.writerFails) {
                stream.setstate(std::ios_base::badbit);
            }
            if (row.writerThrows) {
                throw std::runtime_error("writer");
            }
        };
        try {
            services.transform->writeMessage(out, writer, row.keyId, SendMetadata());
            // Reached when nothing was thrown, which is right only for rows without an expected
            // text. The failure must then show in the stream's state.
            EXPECT_EQ(row.thrown, nullptr);
            EXPECT_FALSE(out.good());
        } catch (const std::runtime_error& e) {
            ASSERT_NE(row.thrown, nullptr) << e.what();
            EXPECT_STREQ(e.what(), row.thrown);
        }
        // The buffer started as zeros and the message is all 0x5A, so a leftover message byte
        // would show. The prefix and the id byte stay, and everything behind them must be zero
        // again.
        std::vector<uint8_t> expected(row.room, 0);
        expected[0] = 0x77;
        expected[1] = ID_ENCRYPTED_PACKET;
        EXPECT_EQ(buffer, expected);
    }
}

// Sealed and opened one after another on one thread (a long message first, then short ones),
// and a seal nested in the message of another: each opens to exactly its own bytes.
TEST(PacketTransform, MessagesInTurnAndNestedSealsOpenToTheirOwnBytes)
{
    backendkit::Services services(true);
    services.addKey("k", std::vector<uint8_t>(32, 3));
    AESPacketTransform& transform = *services.transform;
    // `onSend` replaces the writer it is given with one that writes the sealed form. The parameter
    // is taken by value so that the caller's writer stays untouched.
    const auto seal = [&transform](StreamWriter writer) {
        transform.onSend(writer, "k", SendMetadata());
        obytestream out;
        writer(out);
        return out.bytes();
    };
    const auto open = [&transform](const std::vector<uint8_t>& wire) {
        EXPECT_FALSE(wire.empty());
        Packet packet(nullptr, wire);
        // Starts the stream at index 1, past the id, as it would stand after the dispatcher had
        // read it.
        packet.resetStream(1, wire.size() - 1);
        transform.onReceive(packet, "k");
        std::vector<uint8_t> rest;
        packet.stream >> rest;
        return rest;
    };
    // The long message comes first so that bytes left from it in any reused memory would show up
    // in the short ones that follow.
    for (const std::size_t size : {std::size_t(70000), std::size_t(3), std::size_t(2000), std::size_t(1), std::size_t(5)}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> message(size);
        // The value depends on position and size, cut to a byte, so shifted bytes or bytes of
        // another message do not compare equal.
        for (std::size_t i = 0; i < size; ++i) message[i] = uint8_t(i * 7 + size);
        EXPECT_EQ(open(seal([&message](obytestream& stream) { stream << message; })), message);
    }
    const std::vector<uint8_t> innermost = {9, 8, 7};
    // The inner seal runs while the outer message is still being written, so the two must not
    // share working memory. The leading 0x55 marks where the inner message begins.
    const std::vector<uint8_t> outer = seal([&](obytestream& stream) {
        stream << uint8_t(0x55);
        stream << seal([&innermost](obytestream& in) { in << innermost; });
    });
    const std::vector<uint8_t> opened = open(outer);
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0], 0x55);
    // Drops the 0x55 marker. What remains is a complete sealed message of its own and opens with
    // the same key.
    EXPECT_EQ(open(std::vector<uint8_t>(opened.begin() + 1, opened.end())), innermost);
}

}  // namespace
