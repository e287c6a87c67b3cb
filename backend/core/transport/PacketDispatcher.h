// Hands each incoming message to the handler of its one-byte message id; a handler that has not
// finished with the packet makes the next byte the id of an inner layer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Galewind {

class ILogger;
class Packet;

using PacketHandler = std::function<bool(std::shared_ptr<Packet>)>;
using GeneralPacketProcessor = std::function<bool(uint8_t, std::shared_ptr<Packet>)>;

// The registration view a processor gets; valid only during registerProcessor.
class PacketProcessorConfig {
public:
    PacketProcessorConfig(std::map<uint8_t, PacketHandler>& handlers, std::vector<GeneralPacketProcessor>& general);
    // std::invalid_argument "An handler is already registered for id N." when `id` has one.
    void addProcessor(uint8_t id, PacketHandler handler);
    void addGeneralProcessor(GeneralPacketProcessor processor);

private:
    std::map<uint8_t, PacketHandler>& _handlers;
    std::vector<GeneralPacketProcessor>& _generalProcessors;
};

class IPacketProcessor {
public:
    virtual ~IPacketProcessor() = default;
    virtual void registerProcessor(PacketProcessorConfig& config) = 0;
};

class IPacketDispatcher {
public:
    virtual void dispatchPacket(std::shared_ptr<Packet> packet) = 0;
    virtual void addProcessor(std::shared_ptr<IPacketProcessor> processor) = 0;
    virtual ~IPacketDispatcher() = default;
};

// Processors are added before the first packet; dispatching then reads the tables without a lock.
class DefaultPacketDispatcher : public IPacketDispatcher {
public:
    explicit DefaultPacketDispatcher(std::shared_ptr<ILogger> logger);
    void dispatchPacket(std::shared_ptr<Packet> packet) override;
    void addProcessor(std::shared_ptr<IPacketProcessor> processor) override;

private:
    std::map<uint8_t, PacketHandler> _handlers;
    // The handler of each id (null for none), pointing into `_handlers`, whose entries never move:
    // a message finds its handler with one indexed load instead of a walk down the map.
    std::array<const PacketHandler*, 256> _byId{};
    std::vector<GeneralPacketProcessor> _generalProcessors;
    int32_t _maxLayers = 40;
    std::shared_ptr<ILogger> _logger;
};

// Each byte as two characters: upper-case hexadecimal with a leading 0, or decimal padded with
// blanks; `spaced` puts one blank between bytes.
std::string formatBytes(const uint8_t* bytes, std::size_t length, bool hex, bool spaced);

}  // namespace Galewind
