#include "crypto/PacketTransform.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include <openssl/crypto.h>

#include "foundation/ThreadKept.h"
#include "crypto/AESGcmCipher.h"
#include "crypto/ScratchBytes.h"
#include "transport/MessageIds.h"

namespace Galewind {

namespace {
constexpr std::size_t tagBytes = AESGcmCipher::tagLength;

// Writes 135 and then the inner message sealed where it stands: the writer writes its message
// into `output` after a fresh nonce, and the cipher seals those bytes in place and appends the tag.
// An empty message leaves the id byte alone. On any failure no byte of the message stays in
// `output`: they are wiped and the write position goes back to just after the id (a failed
// write leaves the stream failed; a failed seal throws).
void writeSealed(IAES& cipher, obytestream& output, const StreamWriter& inner, const std::string& keyId)
{
    output << static_cast<uint8_t>(ID_ENCRYPTED_PACKET);
    if (!output.good()) {
        return;
    }
    bytestreambuf& buffer = *output.buffer();
    // Offsets, not pointers: the buffer may move as it grows.
    const std::ptrdiff_t messageAt = buffer.writePosition() - buffer.start();
    const auto discard = [&buffer, messageAt] {
        uint8_t* const from = buffer.start() + messageAt;
        if (buffer.writePosition() > from) {
            OPENSSL_cleanse(from, static_cast<std::size_t>(buffer.writePosition() - from));
        }
        buffer.setWritePosition(from);
        buffer.markReadBehind();  // what can be read ends there too
    };
    // Drawn into a per-thread vector and written out at once; the seal takes the nonce from the
    // output, so a writer that seals a message of its own (drawing into the same vector) cannot
    // change it.
    struct Drawn {
        std::vector<uint8_t> bytes;
    };
    Drawn* kept = ThreadKept<Drawn>::get();
    std::vector<uint8_t> own;
    std::vector<uint8_t>& drawn = kept ? kept->bytes : own;
    drawn.resize(cipher.ivSize());
    try {
        cipher.randomBytes(drawn);
        output.write(drawn.data(), static_cast<std::streamsize>(drawn.size()));
        const std::ptrdiff_t plainAt = messageAt + static_cast<std::ptrdiff_t>(drawn.size());
        if (inner) {
            inner(output);
        }
        const std::ptrdiff_t size = output.good() ? buffer.writePosition() - buffer.start() - plainAt : -1;
        if (size <= 0) {
            discard();
            return;
        }
        uint8_t* const tag = output.reserve(static_cast<std::streamsize>(tagBytes));
        if (tag == nullptr) {
            discard();
            output.setstate(std::ios_base::badbit);
            return;
        }
        uint8_t* const plain = buffer.start() + plainAt;
        cipher.seal(plain, static_cast<uint32_t>(size), buffer.start() + messageAt, plain, keyId);
        output.commit(static_cast<std::streamsize>(tagBytes));
    } catch (...) {
        discard();
        throw;
    }
}
}  // namespace

AESPacketTransform::AESPacketTransform(std::shared_ptr<IAES> cipher, bool encryptionEnabled)
    : _cipher(std::move(cipher)), _encryptionEnabled(encryptionEnabled)
{
}

void AESPacketTransform::onSend(StreamWriter& writer, std::string keyId, const SendMetadata& metadata)
{
    if (!_encryptionEnabled || metadata.skipEncryption) {
        return;
    }
    writer = [cipher = _cipher, keyId = std::move(keyId), inner = std::move(writer)](obytestream& output) {
        writeSealed(*cipher, output, inner, keyId);
    };
}

void AESPacketTransform::writeMessage(obytestream& output, const StreamWriter& writer, const std::string& keyId,
                                      const SendMetadata& metadata)
{
    if (!_encryptionEnabled || metadata.skipEncryption) {
        if (writer) {
            writer(output);
        }
        return;
    }
    writeSealed(*_cipher, output, writer, keyId);
}

void AESPacketTransform::onReceive(Packet& packet, std::string keyId)
{
    const std::streamsize remaining = packet.stream.good() ? packet.stream.available() : 0;
    if (remaining <= 0) {
        return;
    }
    const std::size_t nonceBytes = _cipher->ivSize();
    const std::size_t body = static_cast<std::size_t>(remaining);
    if (body < nonceBytes + tagBytes) {
        throw std::runtime_error("Encrypted packet too short: " + std::to_string(body) + " bytes, at least " +
                                 std::to_string(nonceBytes + tagBytes) + " expected");
    }
    const std::size_t offset = static_cast<std::size_t>(packet.stream.currentPtr() - packet.data());
    const uint8_t* sealed = packet.data() + offset;
    // The plaintext is opened apart and copied over the packet only once the tag checked out.
    const std::size_t size = body - nonceBytes - tagBytes;
    ScratchBytes plain(size);
    _cipher->open(sealed + nonceBytes, body - nonceBytes, sealed, plain.data(), keyId);
    if (size > 0) {
        std::memcpy(packet.data() + offset, plain.data(), size);
    }
    packet.resetStream(offset, size);
}

PacketTransformProcessor::PacketTransformProcessor(std::shared_ptr<AESPacketTransform> transform)
    : _transform(std::move(transform))
{
}

void PacketTransformProcessor::registerProcessor(PacketProcessorConfig& config)
{
    config.addProcessor(ID_ENCRYPTED_PACKET, [transform = _transform](std::shared_ptr<Packet> packet) {
        if (transform) {
            transform->onReceive(*packet, packet->connection ? packet->connection->id() : std::string());
        }
        // The dispatcher goes on with the inner message.
        return false;
    });
}

}  // namespace Galewind
