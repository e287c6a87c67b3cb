#include "crypto/PacketTransform.h"

#include <cstring>
#include <stdexcept>

#include "crypto/AESGcmCipher.h"
#include "transport/MessageIds.h"

namespace Galewind {

namespace {
constexpr std::size_t tagBytes = AESGcmCipher::tagLength;
}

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
        obytestream collected;
        if (inner) {
            inner(collected);
        }
        const std::vector<uint8_t> message = collected.bytes();
        if (message.empty()) {
            return;
        }
        std::vector<uint8_t> nonce(cipher->ivSize());
        cipher->randomBytes(nonce);
        cipher->encrypt(message.data(), static_cast<uint32_t>(message.size()), nonce.data(), nonce.size(), output,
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
    obytestream plain;
    _cipher->decrypt(sealed + nonceBytes, body - nonceBytes, sealed, static_cast<uint32_t>(nonceBytes), plain,
                     std::move(keyId));
    const std::vector<uint8_t> text = plain.bytes();
    if (!text.empty()) {
        std::memcpy(packet.data() + offset, text.data(), text.size());
    }
    packet.resetStream(offset, text.size());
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
