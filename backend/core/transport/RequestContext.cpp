/*
 * Takes the request id off the front of an incoming packet and puts it behind the message id of
 * each reply, so the sender can match answers to its request. After complete, send refuses further
 * values, while error can still go out.
 */
#include "transport/RequestContext.h"

#include <stdexcept>

#include "transport/MessageIds.h"

namespace Galewind {

RequestContext::RequestContext(std::shared_ptr<Packet> packet) : _packet(std::move(packet))
{
    if (!(_packet->stream >> _requestId)) {
        throw std::runtime_error("System request without a request id");
    }
    _input.reset(_packet->stream.currentPtr(), _packet->stream.available());
}

void RequestContext::send(const StreamWriter& writer)
{
    if (_completed) {
        throw std::runtime_error("The request is already completed.");
    }
    _dataSent = true;
    reply(ID_REPLY_NEXT, writer);
}

void RequestContext::complete()
{
    // Set before the reply goes out, so the request counts as completed even when that send
    // throws.
    _completed = true;
    const uint8_t dataSent = _dataSent ? 1 : 0;
    reply(ID_REPLY_COMPLETE, [dataSent](obytestream& stream) { stream << dataSent; });
}

void RequestContext::error(const StreamWriter& writer) noexcept
{
    try {
        reply(ID_REPLY_ERROR, writer);
    } catch (...) {
        // Reporting a failure must not raise a second one.
    }
}

void RequestContext::reply(uint8_t messageId, const StreamWriter& body)
{
    if (!_packet->connection) {
        throw std::runtime_error("The request has no connection to reply on.");
    }
    const uint16_t requestId = _requestId;
    // body is captured by reference, so the connection has to run the writer before its send
    // returns.
    _packet->connection->send(
        [messageId, requestId, &body](obytestream& stream) {
            stream << messageId << requestId;
            if (body) {
                body(stream);
            }
        },
        0, PacketPriority::Medium, PacketReliability::ReliableOrdered, SendMetadata());
}

}  // namespace Galewind
