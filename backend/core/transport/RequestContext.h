// The answering side of one incoming system request: zero or more values (137), then the end of
// the reply (138) or a failure (139), all sent back on the connection the request came from.
#pragma once

#include <cstdint>
#include <memory>

#include "transport/Transport.h"

namespace Galewind {

class RequestContext {
public:
    // Reads the request id from the packet's stream; the input stream reads the rest of the
    // packet in place. std::runtime_error when the id is cut short.
    explicit RequestContext(std::shared_ptr<Packet> packet);
    virtual ~RequestContext() = default;
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    uint16_t requestId() const { return _requestId; }
    const std::shared_ptr<Packet>& packet() const { return _packet; }
    ibytestream& inputStream() { return _input; }
    bool isComplete() const { return _completed; }

    // One value of the reply (137). std::runtime_error "The request is already completed." after
    // complete. The connection's failures reach the caller.
    void send(const StreamWriter& writer);
    // The end of the reply (138), with 1 when a value went out before. Each call sends one.
    void complete();
    // The failure of the request (139); its own failures are dropped.
    void error(const StreamWriter& writer) noexcept;

private:
    void reply(uint8_t messageId, const StreamWriter& body);

    std::shared_ptr<Packet> _packet;
    uint16_t _requestId = 0;
    ibytestream _input;
    bool _dataSent = false;
    bool _completed = false;
};

}  // namespace Galewind
