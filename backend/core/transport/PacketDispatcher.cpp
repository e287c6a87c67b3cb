#include "transport/PacketDispatcher.h"

#include <cstdio>
#include <stdexcept>

#include "foundation/Logger.h"
#include "transport/Transport.h"

namespace Galewind {

PacketProcessorConfig::PacketProcessorConfig(std::map<uint8_t, PacketHandler>& handlers,
                                             std::vector<GeneralPacketProcessor>& general)
    : _handlers(handlers), _generalProcessors(general)
{
}

void PacketProcessorConfig::addProcessor(uint8_t id, PacketHandler handler)
{
    if (_handlers.count(id) != 0) {
        throw std::invalid_argument("An handler is already registered for id " + std::to_string(id) + ".");
    }
    _handlers.emplace(id, std::move(handler));
}

void PacketProcessorConfig::addGeneralProcessor(GeneralPacketProcessor processor)
{
    _generalProcessors.push_back(std::move(processor));
}

DefaultPacketDispatcher::DefaultPacketDispatcher(std::shared_ptr<ILogger> logger) : _logger(std::move(logger)) {}

void DefaultPacketDispatcher::addProcessor(std::shared_ptr<IPacketProcessor> processor)
{
    PacketProcessorConfig config(_handlers, _generalProcessors);
    // What a processor registered before it threw stays registered, as in the map.
    const auto index = [this] {
        for (const auto& [id, handler] : _handlers) {
            _byId[id] = &handler;
        }
    };
    try {
        processor->registerProcessor(config);
    } catch (...) {
        index();
        throw;
    }
    index();
}

void DefaultPacketDispatcher::dispatchPacket(std::shared_ptr<Packet> packet)
{
    uint8_t id = 0;
    for (int32_t layers = 0; layers < _maxLayers; ++layers) {
        uint8_t next = 0;
        // At the end of the data there is no further layer. The fixed-width read takes the byte
        // in place, without the stream buffer's virtual read.
        if (!packet->stream.good() || !(packet->stream >> next)) {
            break;
        }
        id = next;
        const PacketHandler* handler = _byId[id];
        if (handler == nullptr) {
            break;
        }
        if ((*handler)(packet)) {
            return;
        }
    }
    // Only a packet that no handler took is offered to the catch-all processors.
    for (const GeneralPacketProcessor& processor : _generalProcessors) {
        if (processor(id, packet)) {
            return;
        }
    }
    _logger->log(LogLevel::Warn, "DefaultPacketDispatcher", "Couldn't process message", "msgId: " + std::to_string(id));
    // The contents may be decrypted secrets: only their length is logged.
    const std::streamsize remaining = packet->stream.good() ? packet->stream.available() : 0;
    _logger->log(LogLevel::Trace, "DefaultPacketDispatcher", "Message contents: ",
                 "length: " + std::to_string(remaining));
}

std::string formatBytes(const uint8_t* bytes, std::size_t length, bool hex, bool spaced)
{
    std::string text;
    text.reserve(length * 3);
    char digits[4];
    for (std::size_t i = 0; i < length; ++i) {
        if (spaced && i > 0) {
            text += ' ';
        }
        std::snprintf(digits, sizeof digits, hex ? "%02X" : "%2u", static_cast<unsigned>(bytes[i]));
        text += digits;
    }
    return text;
}

}  // namespace Galewind
