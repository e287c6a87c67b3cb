#include "crypto/PacketTransform.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "crypto/AESGcmCipher.h"
#include "transport/MessageIds.h"

namespace Galewind {

namespace {
constexpr std::size_t tagBytes = AESGcmCipher::tagLength;
// A kept stream whose buffer grew past this is let go after its message.
constexpr std::streamsize keptBytes = 64 * 1024;

// One message's bytes in a stream kept per thread and used again: building a standard stream (its
// locale and facets) costs more than sealing a short message. A use nested in another (a writer
// that seals a message of its own) gets a fresh stream.
class MessageStream {
public:
    MessageStream()
    {
        Kept& kept = keptStream();
        if (kept.busy) {
            _own = std::make_unique<obytestream>();
            _stream = _own.get();
            return;
        }
        kept.busy = true;
        _kept = &kept;
        if (!kept.stream) {
            kept.stream = std::make_unique<obytestream>();
        } else {
            kept.stream->clear();
            kept.stream->buffer()->pubseekpos(0, std::ios_base::out);
        }
        _stream = kept.stream.get();
    }
    ~MessageStream()
    {
        if (_kept) {
            if (_kept->stream->capacity() > keptBytes) {
                _kept->stream.reset();
            }
            _kept->busy = false;
        }
    }
    MessageStream(const MessageStream&) = delete;
    MessageStream& operator=(const MessageStream&) = delete;
    obytestream& stream() { return *_stream; }

private:
    struct Kept {
        std::unique_ptr<obytestream> stream;
        bool busy = false;
    };
    static Kept& keptStream()
    {
        thread_local Kept kept;
        return kept;
    }
    Kept* _kept = nullptr;
    std::unique_ptr<obytestream> _own;
    obytestream* _stream = nullptr;
};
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
        output << static_cast<uint8_t>(ID_ENCRYPTED_PACKET);
        MessageStream message;
        obytestream& collected = message.stream();
        if (inner) {
            inner(collected);
        }
        const std::streamsize size = collected.good() ? collected.currentPosition() : 0;
        if (size <= 0) {
            return;
        }
        thread_local std::vector<uint8_t> nonce;
        nonce.resize(cipher->ivSize());
        cipher->randomBytes(nonce);
        cipher->encrypt(collected.startPtr(), static_cast<uint32_t>(size), nonce.data(), nonce.size(), output,
                        keyId);
    };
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
    // The plaintext is collected apart and copied over the packet only once the tag checked out.
    MessageStream message;
    obytestream& plain = message.stream();
    _cipher->decrypt(sealed + nonceBytes, body - nonceBytes, sealed, static_cast<uint32_t>(nonceBytes), plain,
                     std::move(keyId));
    const std::size_t size = plain.good() ? static_cast<std::size_t>(plain.currentPosition()) : 0;
    if (size > 0) {
        std::memcpy(packet.data() + offset, plain.startPtr(), size);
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
