// The system-request processor, as the synchronised clock uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <pplx/pplxtasks.h>

#include "foundation/ByteStream.h"
#include "transport/Transport.h"

namespace Galewind {

class RequestProcessor {
public:
    virtual ~RequestProcessor() = default;

    // Sends system request `requestType` with the payload `writer` writes (called once before
    // this returns) over `connection`. The task ends with the reply packet, whose stream starts
    // at the reply payload; cancelled when `token` is; failed on an error reply.
    virtual pplx::task<std::shared_ptr<Packet>> sendSystemRequest(std::shared_ptr<IConnection> connection,
                                                                  uint8_t requestType,
                                                                  const std::function<void(obytestream&)>& writer,
                                                                  int priority, pplx::cancellation_token token) = 0;
};

}  // namespace Galewind
