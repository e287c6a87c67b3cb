// Packet encryption on the wire: outgoing messages become message 135 (nonce, AES-GCM ciphertext
// of the inner message, tag); an incoming 135 is decrypted in place so that the dispatcher goes on
// with the inner message as if it had arrived plain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/PacketDispatcher.h"
#include "transport/SendPath.h"
#include "transport/Transport.h"

namespace Galewind {

class IAES;

class AESPacketTransform : public IPacketTransform {
public:
    // `encryptionEnabled`: the client configuration's switch.
    AESPacketTransform(std::shared_ptr<IAES> cipher, bool encryptionEnabled);

    // With encryption on and the send not exempt, the writer becomes one that writes 135 and the
    // sealed inner message (only 135 for an empty one). The cipher's failures (unknown key, no
    // random bytes) leave the new writer, and a failed inner writer leaves the output failed:
    // nothing is sent either way, and no byte of the message stays in the output.
    void onSend(StreamWriter& writer, std::string keyId, const SendMetadata& metadata) override;
    // Entered just after the id byte 135; decrypts whatever the switch says. std::runtime_error
    // "Encrypted packet too short: ..." for 1 to 23 bytes; the cipher's errors otherwise. The
    // packet is unchanged on failure.
    void onReceive(Packet& packet, std::string keyId) override;
    // The writer onSend makes, run at once without being made.
    void writeMessage(obytestream& output, const StreamWriter& writer, const std::string& keyId,
                      const SendMetadata& metadata) override;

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

}  // namespace Galewind
