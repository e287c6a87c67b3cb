// Packet encryption on the wire: outgoing messages become message 135 (nonce, AES-GCM ciphertext
// of the inner message, tag); an incoming 135 is decrypted in place so that the dispatcher goes on
// with the inner message as if it had arrived plain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/PacketDispatcher.h"
#include "transport/Transport.h"

namespace Galewind {

class Configuration;
class IAES;

class IPacketTransform {
public:
    virtual ~IPacketTransform() = default;
    // May replace `writer` by one that writes the transformed message.
    virtual void onSend(StreamWriter& writer, std::string keyId, const SendMetadata& metadata) = 0;
    // May rewrite the packet's bytes from its stream position and point the stream at the result.
    virtual void onReceive(Packet& packet, std::string keyId) = 0;
};

class AESPacketTransform : public IPacketTransform {
public:
    AESPacketTransform(std::shared_ptr<IAES> cipher, const Configuration& configuration);

    // With encryption on and the send not exempt, the writer becomes one that writes 135 and the
    // sealed inner message (only 135 for an empty one). The cipher's failures (unknown key, no
    // random bytes) leave the new writer: nothing is sent.
    void onSend(StreamWriter& writer, std::string keyId, const SendMetadata& metadata) override;
    // Entered just after the id byte 135; decrypts whatever the switch says. std::runtime_error
    // "Encrypted packet too short: ..." for 1 to 23 bytes; the cipher's errors otherwise. The
    // packet is unchanged on failure.
    void onReceive(Packet& packet, std::string keyId) override;

private:
    std::shared_ptr<IAES> _cipher;
    bool _encryptionEnabled;
};

// The processor of message 135. It holds its transform: a 135 is always decrypted.
class PacketTransformProcessor : public IPacketProcessor {
public:
    explicit PacketTransformProcessor(std::shared_ptr<AESPacketTransform> transform);
    void registerProcessor(PacketProcessorConfig& config) override;

private:
    std::shared_ptr<AESPacketTransform> _transform;
};

// The bytes a connection puts on the wire for one send: the writer's message, through the AES
// transform (resolved from `scope`: IAES and Configuration) unless `connectionType` is "p2p".
std::vector<uint8_t> writeOutgoingMessage(const DependencyScope& scope, const std::string& connectionType,
                                          const std::string& keyId, const StreamWriter& writer,
                                          const SendMetadata& metadata);

}  // namespace Galewind
