// A named message channel of a scene: its handle on the wire, which origins it accepts, where its
// deliveries run, and the handlers of the live subscriptions of its stream.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "transport/Transport.h"

namespace Galewind {

class IScenePeer;

// A set of origin bits.
namespace MessageOriginFilter {
constexpr int32_t Host = 1;
constexpr int32_t Peer = 2;
constexpr int32_t All = Host | Peer;
}  // namespace MessageOriginFilter

enum class DispatchMode : int32_t {
    Immediate = 0,         // on the receiving thread
    ActionDispatcher = 1,  // posted to the scene's action dispatcher
};

struct RouteOptions {
    int32_t originFilter = MessageOriginFilter::Host;
    std::map<std::string, std::string> metadata;
    DispatchMode dispatchMode = DispatchMode::ActionDispatcher;
};

// A message that reached one of a scene's routes. The stream views the bytes of the transport
// packet, which the route packet keeps alive.
struct ScenePacket {
    std::shared_ptr<IScenePeer> origin;
    ibytestream stream;
    std::map<std::string, std::string> metadata;
    std::shared_ptr<Packet> transportPacket;
};

class Route {
public:
    // Takes a connection's message whose stream stands after the route handle.
    using Handler = std::function<void(std::shared_ptr<Packet>)>;

    Route(std::string name, uint16_t handle, int32_t originFilter, std::map<std::string, std::string> metadata,
          DispatchMode dispatchMode);
    virtual ~Route() = default;

    const std::string& name() const { return _name; }
    uint16_t handle() const { return _handle; }
    int32_t filter() const { return _originFilter; }
    const std::map<std::string, std::string>& metadata() const { return _metadata; }
    DispatchMode dispatchMode() const { return _dispatchMode; }
    // Written once, when the connection result gives the route its handle.
    void setHandle(uint16_t handle) { _handle = handle; }

    // The handler list is changed by subscriptions and by their teardowns, which run on whichever
    // thread ends a subscription: it is guarded by its own mutex.
    uint64_t addHandler(Handler handler);
    void removeHandler(uint64_t id);
    std::vector<Handler> handlers() const;

private:
    mutable std::mutex _handlersMutex;
    std::vector<std::pair<uint64_t, Handler>> _handlers;
    uint64_t _nextHandlerId = 0;
    uint16_t _handle;
    int32_t _originFilter;
    std::string _name;
    std::map<std::string, std::string> _metadata;
    DispatchMode _dispatchMode;
};

}  // namespace Galewind
