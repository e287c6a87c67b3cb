// Construction, start and stop, connection requests, connections, addresses and pings of the
// RakNet transport. The event loop is in RakNetEventLoop.cpp.
#include "raknet/RakNetTransport.h"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <vector>

#include <PluginInterface2.h>
#include <RakPeerInterface.h>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Utilities.h"
#include "transport/ConnectionsRepository.h"
#include "raknet/AddressText.h"
#include "raknet/InterfaceAddresses.h"
#include "raknet/RakNetConnection.h"
#include "raknet/WakeablePeer.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/Scheduler.h"
#include "runtime/TaskFailureReport.h"
#include "runtime/Tasks.h"
#include "runtime/ProcessThreads.h"

namespace Galewind {

namespace details {

ServerEndpoint parseServerEndpoint(const std::string& endpoint)
{
    std::vector<std::string> parts = stringSplit(endpoint, ':');
    if (parts.size() != 2) {
        parts = stringSplit(endpoint, '|');
    }
    if (parts.size() != 2) {
        throw std::invalid_argument("Bad server endpoint, no port (" + endpoint + ")");
    }
    if (parts[0].empty()) {
        throw std::invalid_argument("Bad server endpoint, no host (" + endpoint + ")");
    }
    const auto port = static_cast<uint16_t>(std::atoi(parts[1].c_str()));
    if (port == 0) {
        throw std::runtime_error("Server endpoint port should not be 0 (" + endpoint + ")");
    }
    return {parts[0], port};
}

std::vector<std::string> splitPeerAddress(const std::string& address)
{
    std::vector<std::string> parts = stringSplit(address, '|');
    return parts.size() == 2 ? parts : stringSplit(address, ':');
}

}  // namespace details

namespace {

const char* const category = "RakNetTransport";
const char* const requestCategory = "raknet";
// How often, and how far apart, an attempt waits for a closing link to its endpoint to go.
constexpr int maxClosingWaits = 20;
constexpr std::chrono::milliseconds closingWait{50};

// The event loop sleeps until RakNet's update thread finds received packets waiting (a datagram's
// messages, or an event RakNet raised without one) or work is queued for it. While pings wait to
// go out (one a pass) it runs a pass every `pingSendPeriod`; while a connection request is pending
// or a closed link is watched, every `deadlinePeriod`, for their deadlines and cancellations.
constexpr std::chrono::milliseconds pingSendPeriod{1};
constexpr std::chrono::milliseconds deadlinePeriod{10};

// Hears every datagram on RakNet's update thread, while the thread turns it into packets, and has
// the thread run its next cycle at once: that cycle finds the packets waiting and wakes the event
// loop. A plugin that uses the reliability layer is called for offline datagrams and for each
// message of a link.
class DatagramWake final : public RakNet::PluginInterface2 {
public:
    explicit DatagramWake(WakeablePeer& peer) : _peer(peer) {}
    bool UsesReliabilityLayer() const override { return true; }
    void OnDirectSocketReceive(const char*, const RakNet::BitSize_t, RakNet::SystemAddress) override
    {
        _peer.wakeUpdateThread();
    }
    void OnInternalPacket(RakNet::InternalPacket*, unsigned, RakNet::SystemAddress, RakNet::TimeMS,
                          int isSend) override
    {
        if (!isSend) {
            _peer.wakeUpdateThread();
        }
    }

private:
    WakeablePeer& _peer;
};

// Starts the receive thread of a socket that had none yet, named as RakNet's others are, and
// waits (a second at most) for it to run: RakNet's shutdown frees a socket under a receive thread
// that has not begun.
void receiveOn(RakNet::RakPeerInterface& peer, unsigned socketIndex)
{
    auto* wakeable = dynamic_cast<WakeablePeer*>(&peer);
    if (wakeable == nullptr) {
        return;
    }
    const std::vector<pid_t> before = processThreadIds();
    if (wakeable->startReceiving(socketIndex)) {
        const std::vector<pid_t> started = nameThreadsStartedSince(before, "gw-raknet");
        waitUntilThreadsBlockIn(started, SYS_recvfrom, 1, std::chrono::seconds(1));
    }
}

std::string connectionRequestText(const std::string& host, const std::string& id, const std::string& parentId)
{
    return host + " with id='" + id + "', parentId='" + parentId + "'";
}

}  // namespace

RakNetTransport::RakNetTransport(const DependencyScope& parentScope, TransportSettings settings,
                                 std::shared_ptr<ILogger> logger, std::shared_ptr<IScheduler> scheduler,
                                 std::shared_ptr<IActionDispatcher> dispatcher, ConnectionServices connectionServices)
    : _logger(std::move(logger)),
      _scheduler(std::move(scheduler)),
      _dispatcher(std::move(dispatcher)),
      _settings(settings),
      _connectionServices(std::move(connectionServices)),
      _parentScope(parentScope.beginLifetimeScope())
{
    _connections.max_load_factor(1.0f);
    _connections.reserve(8);
}

RakNetTransport::~RakNetTransport()
{
    log(5, category, "Deleting RakNet transport...");
    if (_started) {
        try {
            stop();
        } catch (const std::exception& failure) {
            log(1, category, "Stopping the transport failed", failure.what());
        }
    }
    endPollThread();
    log(5, category, "RakNet transport deleted");
}

void RakNetTransport::log(int level, const std::string& logCategory, const std::string& message,
                          const std::string& data) const
{
    _logger->log(static_cast<LogLevel>(level), logCategory, message, data);
}

std::shared_ptr<RakNet::RakPeerInterface> RakNetTransport::currentPeer() const
{
    std::lock_guard<std::mutex> lock(_peerMutex);
    return _peer;
}

void RakNetTransport::setPeer(std::shared_ptr<RakNet::RakPeerInterface> peer)
{
    std::shared_ptr<RakNet::RakPeerInterface> previous;
    {
        std::lock_guard<std::mutex> lock(_peerMutex);
        previous = std::exchange(_peer, std::move(peer));
    }
    // `previous` goes here, outside the lock: its deleter may shut a RakNet instance down.
}

void RakNetTransport::start(std::string type, std::shared_ptr<IConnectionManager> handler,
                            std::shared_ptr<IClient> client, pplx::cancellation_token token, uint16_t bindPort,
                            uint16_t maxPeers)
{
    if (_started) {
        return;
    }
    uint64_t run = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(_pollingMutex);
        if (_started) {
            return;
        }
        _started = true;
        run = ++_runs;
    }
    log(5, category, "Starting RakNet transport...");
    if (!handler && maxPeers != 0) {
        throw std::invalid_argument("Handler is null for server.");
    }
    {
        std::lock_guard<std::recursive_mutex> polling(_pollingMutex);
        std::lock_guard<std::recursive_mutex> pending(_pendingMutex);
        _type = std::move(type);
        _handler = std::move(handler);
        _maxPeers = maxPeers;
        _bindPort = bindPort;
        _client = client;
    }
    pplx::cancellation_token_source linked = token.is_cancelable()
                                                 ? pplx::cancellation_token_source::create_linked_source(token)
                                                 : pplx::cancellation_token_source();
    std::weak_ptr<RakNetTransport> weak = weakFromThis(this);
    endPollThread();  // an earlier run's thread, which did nothing since its stop
    auto ending = std::make_shared<bool>(false);
    {
        std::lock_guard<std::mutex> lock(_pollThreadMutex);
        _pollThread.ending = ending;
        _pollThread.thread = std::thread(pollLoop, weak, _pollSignal, ending, linked.get_token());
    }
    // The thread ends by itself once the token is cancelled; this only wakes it. It is joined by
    // the next start or the destructor.
    linked.get_token().register_callback([signal = _pollSignal, ending]() {
        {
            std::lock_guard<std::mutex> lock(signal->mutex);
            *ending = true;
        }
        signal->wake.notify_all();
    });
    // An uncancellable token can never stop the transport: there is nothing to register on it.
    if (token.is_cancelable()) {
        token.register_callback([weak, run]() {
            // After stop or destruction, or once a later start runs, this does nothing; nothing is
            // thrown into the canceller.
            auto self = weak.lock();
            if (!self || !self->_started || self->_runs != run) {
                return;
            }
            try {
                self->stop();
            } catch (const std::exception& failure) {
                self->log(1, category, "Stopping the transport failed", failure.what());
            }
        });
    }
    log(5, category, "RakNet transport started");
}

void RakNetTransport::PollSignal::notify()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++wakes;
    }
    wake.notify_all();
}

void RakNetTransport::pollLoop(std::weak_ptr<RakNetTransport> weak, std::shared_ptr<PollSignal> signal,
                               std::shared_ptr<bool> ending, pplx::cancellation_token token)
{
    prctl(PR_SET_NAME, "gw-net", 0UL, 0UL, 0UL);
    uint64_t seen = 0;
    for (;;) {
        std::optional<std::chrono::milliseconds> period;
        if (auto self = weak.lock()) {
            period = self->timedWorkPeriod();
        } else {
            return;
        }
        {
            std::unique_lock<std::mutex> lock(signal->mutex);
            const auto woken = [&] { return *ending || signal->wakes != seen; };
            if (period) {
                signal->wake.wait_for(lock, *period, woken);
            } else {
                signal->wake.wait(lock, woken);
            }
            if (*ending) {
                return;
            }
            seen = signal->wakes;
        }
        if (token.is_canceled()) {
            return;
        }
        // Nothing may escape: it would end the thread, and the transport with it.
        try {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            self->poll(token);
        } catch (...) {
            reportTaskFailure("RakNet transport polling failed", std::current_exception());
        }
    }
}

std::optional<std::chrono::milliseconds> RakNetTransport::timedWorkPeriod()
{
    {
        std::lock_guard<std::recursive_mutex> lock(_pingSendMutex);
        if (!_pingSends.empty()) {
            return pingSendPeriod;
        }
    }
    {
        std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
        if (!_pending.empty()) {
            return deadlinePeriod;
        }
    }
    std::lock_guard<std::mutex> lock(_connectionsMutex);
    return _closingLinks.empty() ? std::nullopt : std::optional(deadlinePeriod);
}

void RakNetTransport::endPollThread()
{
    PollThread ended;
    {
        std::lock_guard<std::mutex> lock(_pollThreadMutex);
        ended = std::move(_pollThread);
        _pollThread = PollThread{};
    }
    if (!ended.ending) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(_pollSignal->mutex);
        *ended.ending = true;
    }
    _pollSignal->wake.notify_all();
    if (ended.thread.joinable()) {
        // The thread itself may drop the transport's last reference, or stop it from a handler.
        if (ended.thread.get_id() == std::this_thread::get_id()) {
            ended.thread.detach();
        } else {
            ended.thread.join();
        }
    }
}

void RakNetTransport::poll(const pplx::cancellation_token& token)
{
    std::lock_guard<std::recursive_mutex> lock(_pollingMutex);
    if (_started && currentPeer() && !token.is_canceled()) {
        processEvents();
    }
}

void RakNetTransport::stop()
{
    log(5, category, "Stopping RakNet transport...");
    if (!_started) {
        throw std::runtime_error("RakNet transport is not started");
    }
    std::lock_guard<std::recursive_mutex> polling(_pollingMutex);
    if (!_started.exchange(false)) {
        throw std::runtime_error("RakNet transport is not started");
    }
    std::vector<RakNet::RakNetGUID> guids;
    {
        std::lock_guard<std::mutex> lock(_connectionsMutex);
        for (const auto& [value, entry] : _connections) {
            guids.emplace_back(entry.connection->guid());
        }
    }
    for (const RakNet::RakNetGUID& guid : guids) {
        onPeerDisconnected(guid, "disconnected?requestedBy=localPeer&details=clientTransportStopped");
    }
    std::lock_guard<std::recursive_mutex> pending(_pendingMutex);
    // Without the event loop no queued request could end any more.
    for (PendingConnection& request : _pending) {
        request.completion.set_exception(std::runtime_error("RakNet transport stopped"));
    }
    _pending.clear();
    _abandonedTargets.clear();
    {
        std::lock_guard<std::mutex> lock(_connectionsMutex);
        _closingLinks.clear();
    }

    std::shared_ptr<RakNet::RakPeerInterface> peer = currentPeer();
    setPeer(nullptr);
    if (peer) {
        if (peer->IsActive()) {
            peer->Shutdown(1000, 0, LOW_PRIORITY);
        }
        _ipv4Socket.reset();
        _ipv6Socket.reset();
        _handler.reset();
        _scope = DependencyScope();
        log(5, category, "RakNet transport stopped");
    }
}

void RakNetTransport::onPacketReceived(PacketHandler handler)
{
    std::lock_guard<std::mutex> lock(_handlersMutex);
    auto handlers = std::make_shared<std::vector<PacketHandler>>(*_packetHandlers);
    handlers->push_back(std::move(handler));
    _packetHandlers = std::move(handlers);
}

void RakNetTransport::notImplementedOperation()
{
    throw std::runtime_error("not implemented");
}

// ---- Connection requests ----

pplx::task<std::shared_ptr<IConnection>> RakNetTransport::connect(const std::string& endpoint, const std::string& id,
                                                                  const std::string& parentId,
                                                                  pplx::cancellation_token token)
{
    log(3, requestCategory, "connecting to " + endpoint + " with id='" + id + "', parentId='" + parentId + "'");
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    const bool wasEmpty = _pending.empty();
    PendingConnection request;
    request.endpoint = endpoint;
    request.token = std::move(token);
    request.id = id;
    request.parentId = parentId;
    _pending.push_back(request);
    auto task = pplx::create_task(request.completion);
    if (wasEmpty) {
        processNextPendingConnection();
    }
    _pollSignal->notify();  // the loop watches the request's deadlines and token from now on
    return task;
}

void RakNetTransport::processNextPendingConnection()
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    while (!_pending.empty()) {
        PendingConnection& front = _pending.front();
        if (front.token.is_canceled()) {
            cancelRequest(front, true);
            _pending.pop_front();
            continue;
        }
        try {
            if (startFrontAttempt(front)) {
                return;
            }
        } catch (...) {
            failFront(std::current_exception());
        }
    }
}

void RakNetTransport::failFront(std::exception_ptr failure)
{
    _pending.front().completion.set_exception(failure);
    _pending.pop_front();
}

bool RakNetTransport::startFrontAttempt(PendingConnection& front)
{
    const details::ServerEndpoint endpoint = details::parseServerEndpoint(front.endpoint);
    if (!_started) {
        throw std::runtime_error("Transport not started. Make sure you started it.");
    }
    std::shared_ptr<RakNet::RakPeerInterface> peer = currentPeer();
    if (!peer) {
        if (_client.expired()) {
            throw ObjectDeletedException("Client");
        }
        peer = initializePeer(_maxPeers, _bindPort, _parentScope);
    }
    if (!peer->IsActive()) {
        throw std::runtime_error("Transport not started. Make sure you started it.");
    }
    const auto timeout = static_cast<RakNet::TimeMS>(
        std::clamp<int64_t>(_settings.connectionTimeout, 0, std::numeric_limits<RakNet::TimeMS>::max()));
    for (;;) {
        const unsigned socketIndex = front.socketIndex;
        if (socketIndex != 0) {
            receiveOn(*peer, socketIndex);
        }
        const RakNet::ConnectionAttemptResult result =
            peer->Connect(endpoint.host.c_str(), endpoint.port, "", 0, nullptr, socketIndex, 12, 500, timeout);
        log(3, requestCategory,
            "connecting rakpeer to " + connectionRequestText(endpoint.host, front.id, front.parentId) +
                ", socketdescriptor=" + std::to_string(socketIndex) + ", result=" + std::to_string(result));
        const std::string failedText =
            "failed to connect rakpeer to " + endpoint.host + " with socket descriptor " + std::to_string(socketIndex);
        switch (result) {
        case RakNet::CONNECTION_ATTEMPT_STARTED:
            front.attempting = true;
            front.acceptedGuid.reset();
            front.answerTimeout = std::chrono::milliseconds(timeout);
            front.target.FromStringExplicitPort(endpoint.host.c_str(), endpoint.port,
                                                peer->GetMyBoundAddress(static_cast<int>(socketIndex)).GetIPVersion());
            _abandonedTargets.erase(addressText(front.target, true, '|'));
            return true;
        case RakNet::CANNOT_RESOLVE_DOMAIN_NAME:
            log(3, requestCategory, failedText + " (CANNOT_RESOLVE_DOMAIN_NAME)");
            if (socketIndex == 0) {
                front.socketIndex = 1;
                continue;
            }
            break;
        case RakNet::ALREADY_CONNECTED_TO_ENDPOINT: {
            log(3, requestCategory, failedText + " (ALREADY_CONNECTED_TO_ENDPOINT)");
            const RakNet::RakNetGUID guid =
                peer->GetGuidFromSystemAddress(RakNet::SystemAddress(endpoint.host.c_str(), endpoint.port));
            if (auto connection = getConnectionByGuid(guid.g)) {
                front.completion.set(connection);
                _pending.pop_front();
                return false;
            }
            // A link without a connection: one given up here whose close notice still waits for
            // its acknowledgement (over a lossy link, up to the link's time-out). It goes now,
            // without the notice, and the attempt starts once RakNet has let it go.
            if (guid != RakNet::UNASSIGNED_RAKNET_GUID && front.closingWaits < maxClosingWaits) {
                peer->CloseConnection(guid, false, 0, LOW_PRIORITY);
                ++front.closingWaits;
                front.attempting = false;
                front.retryAt = std::chrono::steady_clock::now() + closingWait;
                return true;
            }
            log(3, requestCategory, failedText + "(" + std::to_string(result) + ")");
            break;
        }
        default:
            log(3, requestCategory, failedText + "(" + std::to_string(result) + ")");
            break;
        }
        throw std::runtime_error("Bad RakNet connection attempt result (" + std::to_string(result) + ")");
    }
}

std::shared_ptr<RakNet::RakPeerInterface> RakNetTransport::initializePeer(uint16_t maxPeers, uint16_t bindPort,
                                                                          const DependencyScope& parentScope)
{
    try {
        log(5, category, "Initializing raknet transport", _type);
        std::weak_ptr<RakNetTransport> weak = weakFromThis(this);
        auto* wakeable = new WakeablePeer([signal = _pollSignal] { signal->notify(); });
        // The plugin outlives the instance: the deleter holds it.
        auto wake = std::make_shared<DatagramWake>(*wakeable);
        std::shared_ptr<RakNet::RakPeerInterface> peer(wakeable, [weak, wake](RakNet::RakPeerInterface* instance) {
            if (auto self = weak.lock()) {
                self->log(5, category, "Deleting RakPeerInterface...");
            }
            delete static_cast<WakeablePeer*>(instance);
        });
        peer->AttachPlugin(wake.get());
        setPeer(peer);
        _scope = parentScope.beginLifetimeScope(
            [peer](ContainerBuilder& builder) { builder.registerInstance<RakNet::RakPeerInterface>(peer); });
        // An IPv6 socket here also takes IPv4, so the two cannot share a port: a chosen port goes to
        // the IPv4 socket, the IPv6 one always takes a free port.
        _ipv4Socket = std::make_shared<RakNet::SocketDescriptor>(bindPort, "");
        _ipv6Socket = std::make_shared<RakNet::SocketDescriptor>();
        _ipv4Socket->socketFamily = AF_INET;
        _ipv6Socket->socketFamily = AF_INET6;
        RakNet::SocketDescriptor sockets[2] = {*_ipv4Socket, *_ipv6Socket};
        const std::vector<pid_t> threadsBefore = processThreadIds();
        const RakNet::StartupResult result = peer->Startup(maxPeers, sockets, 2);
        const std::vector<pid_t> started = nameThreadsStartedSince(threadsBefore, "gw-raknet");
        if (result == RakNet::RAKNET_STARTED) {
            // RakNet's shutdown waits only for a receive thread that has begun to run, then frees its
            // socket: one stopped right after its start on a loaded machine was freed under the thread.
            // Each socket's receive thread blocks in recvfrom once it runs.
            if (!waitUntilThreadsBlockIn(started, SYS_recvfrom, 2, std::chrono::seconds(1))) {
                log(2, category, "RakNet's receive threads were not seen running within a second");
            }
            // The IPv6 socket serves only attempts made on it (after an IPv4 attempt failed, or to
            // an address IPv4 cannot reach): its receive thread starts with the first of them.
            wakeable->stopReceiving(1);
        }
        if (result != RakNet::RAKNET_STARTED) {
            throw std::runtime_error("RakNet peer startup failed (RakNet::StartupResult == " + std::to_string(result) +
                                     ")");
        }
        peer->SetMaximumIncomingConnections(maxPeers);
        log(5, category, "Raknet transport initialized", _type);
        return peer;
    } catch (const std::exception& failure) {
        // The instance that did not start goes, so that the next request starts a new one.
        setPeer(nullptr);
        _scope = DependencyScope();
        _ipv4Socket.reset();
        _ipv6Socket.reset();
        throw std::runtime_error(std::string("Failed to initialize the RakNet peer (") + failure.what() + ")");
    }
}

void RakNetTransport::cancelRequest(PendingConnection& request, bool isFront)
{
    if (isFront) {
        if (auto peer = currentPeer()) {
            if (request.acceptedGuid) {
                peer->CloseConnection(RakNet::RakNetGUID(*request.acceptedGuid), true, 0, LOW_PRIORITY);
            } else if (request.attempting) {
                peer->CancelConnectionAttempt(request.target);
                _abandonedTargets.insert(addressText(request.target, true, '|'));
            }
        }
    }
    request.completion.set_exception(pplx::task_canceled());
}

void RakNetTransport::completeCancelledRequests()
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    bool frontGone = false;
    for (auto it = _pending.begin(); it != _pending.end();) {
        if (!it->token.is_canceled()) {
            ++it;
            continue;
        }
        const bool isFront = it == _pending.begin();
        cancelRequest(*it, isFront);
        frontGone = frontGone || isFront;
        it = _pending.erase(it);
    }
    if (frontGone) {
        processNextPendingConnection();
    }
}

void RakNetTransport::failUnansweredFront()
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    if (_pending.empty()) {
        return;
    }
    PendingConnection& front = _pending.front();
    if (!front.acceptedGuid || std::chrono::steady_clock::now() < front.answerDeadline) {
        return;
    }
    log(2, category, "The remote accepted the link but did not answer in time, closing it", front.endpoint);
    if (auto peer = currentPeer()) {
        peer->CloseConnection(RakNet::RakNetGUID(*front.acceptedGuid), true, 0, LOW_PRIORITY);
    }
    failFront(std::make_exception_ptr(std::runtime_error("Connection attempt timed out: " + front.endpoint)));
    processNextPendingConnection();
}

void RakNetTransport::retryHeldFront()
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    if (_pending.empty() || !_pending.front().retryAt || std::chrono::steady_clock::now() < *_pending.front().retryAt) {
        return;
    }
    _pending.front().retryAt.reset();
    processNextPendingConnection();
}

void RakNetTransport::closeLink(const RakNet::RakNetGUID& guid)
{
    auto peer = currentPeer();
    if (!peer) {
        return;
    }
    peer->CloseConnection(guid, true, 0, LOW_PRIORITY);
    {
        std::lock_guard<std::mutex> lock(_connectionsMutex);
        _closingLinks.push_back(ClosingLink{guid, std::chrono::steady_clock::now() + std::chrono::seconds(1)});
    }
    _pollSignal->notify();  // the loop watches the link until RakNet lets it go
}

void RakNetTransport::releaseClosedLinks()
{
    auto peer = currentPeer();
    bool allGone = false;
    {
        std::lock_guard<std::mutex> lock(_connectionsMutex);
        if (_closingLinks.empty()) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(_closingLinks, [&](const ClosingLink& link) {
            if (!peer) {
                return true;
            }
            const RakNet::ConnectionState state = peer->GetConnectionState(link.guid);
            if (state == RakNet::IS_DISCONNECTED || state == RakNet::IS_NOT_CONNECTED) {
                return true;
            }
            if (now < link.giveUpAt) {
                return false;
            }
            // Its notice is still unacknowledged: the remote let its side go first (both sides
            // closed at once). RakNet would keep the link until its dead-link time-out and refuse
            // a new link from that remote as already connected meanwhile, so it goes now.
            peer->CloseConnection(link.guid, false, 0, LOW_PRIORITY);
            return true;
        });
        allGone = _closingLinks.empty();
    }
    if (allGone) {
        releasePeerIfIdle();
    }
}

void RakNetTransport::releasePeerIfIdle()
{
    std::lock_guard<std::recursive_mutex> lock(_pendingMutex);
    bool noConnections = false;
    {
        std::lock_guard<std::mutex> connections(_connectionsMutex);
        // A link closed here is let go by RakNet only after its notice went out.
        noConnections = _connections.empty() && _closingLinks.empty();
    }
    // A queued request still needs the peer: its attempt runs on it.
    if (noConnections && _pending.empty() && !_client.expired()) {
        setPeer(nullptr);
        _scope = DependencyScope();
        _abandonedTargets.clear();
    }
}

// ---- Connections ----

std::shared_ptr<RakNetConnection> RakNetTransport::getConnectionByGuid(uint64_t guid) const
{
    std::lock_guard<std::mutex> lock(_connectionsMutex);
    const auto found = _connections.find(guid);
    return found == _connections.end() ? nullptr : found->second.connection;
}

std::shared_ptr<RakNetConnection> RakNetTransport::createNewConnection(const RakNet::RakNetGUID& guid,
                                                                       const std::string& id,
                                                                       const std::string& parentId)
{
    std::shared_ptr<RakNet::RakPeerInterface> peer = currentPeer();
    if (!peer) {
        return nullptr;
    }
    {
        // One connection per link: a live entry is never replaced.
        std::lock_guard<std::mutex> lock(_connectionsMutex);
        if (_connections.count(guid.g) != 0) {
            log(2, category, "The link already carries a connection (guid: " + std::to_string(guid.g) + ")", id);
            return nullptr;
        }
    }
    auto connection = std::make_shared<RakNetConnection>(guid.g, guid.systemIndex, id, parentId, peer, _logger, _scope,
                                                         _connectionServices);
    std::weak_ptr<RakNetTransport> weak = weakFromThis(this);
    const RakNetConnection* closing = connection.get();
    // Fires only for a close on this side: a remote close erases the entry (and this handler)
    // before the connection raises its event.
    Subscription subscription = connection->onClose.subscribe([weak, id, guid, closing](std::string reason) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        ConnectionEntry ended;  // released after the lock
        {
            std::lock_guard<std::mutex> lock(self->_connectionsMutex);
            const auto found = self->_connections.find(guid.g);
            if (found == self->_connections.end() || found->second.connection.get() != closing) {
                return;
            }
            ended = std::move(found->second);
            self->_connections.erase(found);
        }
        self->log(5, category, "RakNet connection onClose: " + reason, id);
        self->closeLink(guid);
    });
    std::lock_guard<std::mutex> lock(_connectionsMutex);
    _connections.emplace(guid.g, ConnectionEntry{connection, std::move(subscription)});
    return connection;
}

std::shared_ptr<IConnection> RakNetTransport::onPeerConnected(const RakNet::SystemAddress& address,
                                                              const RakNet::RakNetGUID& guid, const std::string& id,
                                                              const std::string& parentId)
{
    log(5, category, addressText(address) + " connected");
    auto connection = createNewConnection(guid, id, parentId);
    if (!connection) {
        return nullptr;
    }
    if (_handler) {
        _handler->addConnection(connection);
    }
    connection->setConnectionState(ConnectionState(ConnectionState::Connecting));
    connection->setConnectionState(ConnectionState(ConnectionState::Connected));
    return connection;
}

std::shared_ptr<IConnection> RakNetTransport::completePendingConnection(const RakNet::SystemAddress& address,
                                                                        const RakNet::RakNetGUID& guid,
                                                                        const std::string& id,
                                                                        PendingConnection& request)
{
    auto connection = onPeerConnected(address, guid, id, request.parentId);
    if (connection) {
        request.completion.set(connection);
    } else {
        request.completion.set_exception(std::runtime_error("Connection attempt failed"));
    }
    return connection;
}

void RakNetTransport::onPeerDisconnected(const RakNet::RakNetGUID& guid, std::string reason)
{
    std::shared_ptr<RakNetConnection> connection;
    {
        std::lock_guard<std::mutex> lock(_connectionsMutex);
        const auto found = _connections.find(guid.g);
        if (found != _connections.end()) {
            connection = found->second.connection;
            _connections.erase(found);  // ends the transport's own close handler
        }
    }
    if (!connection) {
        log(2, category, "Attempting to disconnect from unknown peer (guid: " + std::to_string(guid.g) + ")");
        return;
    }
    if (!connection->closeDetails.empty()) {
        reason += "&details=" + connection->closeDetails;
    }
    if (_handler) {
        _handler->removeConnection(connection, reason);
    }
    connection->onClose(reason);
    connection->setConnectionState(ConnectionState(ConnectionState::Disconnecting, reason));
    connection->setConnectionState(ConnectionState(ConnectionState::Disconnected, reason));
}

// ---- Addresses, NAT and pings ----

uint16_t RakNetTransport::localPort() const
{
    auto peer = currentPeer();
    return peer ? peer->GetMyBoundAddress(0).GetPort() : 0;
}

std::vector<std::string> RakNetTransport::localAddresses() const
{
    std::vector<std::string> addresses;
    auto peer = currentPeer();
    if (!peer) {
        return addresses;
    }
    // The IPv4 socket listens on every interface: its addresses as they are now, loopback last.
    // RakNet's list (read once from the host name) only where the interfaces cannot be read.
    const std::string port = std::to_string(peer->GetMyBoundAddress(0).GetPort());
    std::vector<std::string> ips = currentInterfaceAddresses();
    if (ips.empty()) {
        for (unsigned i = 0; i < peer->GetNumberOfAddresses(); ++i) {
            ips.emplace_back(peer->GetLocalIP(i));
        }
    }
    for (const std::string& ip : ips) {
        addresses.push_back(ip + "|" + port);
    }
    return addresses;
}

void RakNetTransport::openNat(const std::string& endpoint)
{
    const std::vector<std::string> parts = details::splitPeerAddress(endpoint);
    if (parts.size() < 2) {
        throw std::invalid_argument("Bad endpoint, no port (" + endpoint + ")");
    }
    int port = 0;
    try {
        port = std::stoi(parts[1]);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("invalid stoi argument");
    } catch (const std::out_of_range&) {
        throw std::out_of_range("stoi argument out of range");
    }
    if (auto peer = currentPeer()) {
        peer->SendTTL(parts[0].c_str(), static_cast<uint16_t>(port), 3, 0);
    }
}

pplx::task<bool> RakNetTransport::queuePingSend(const std::string& address)
{
    std::lock_guard<std::recursive_mutex> lock(_pingSendMutex);
    _pingSends.push_back(PingSendRequest{address, {}});
    auto sent = pplx::create_task(_pingSends.back().sent);
    _pollSignal->notify();  // the loop sends it
    return sent;
}

bool RakNetTransport::sendUnconnectedPing(const std::string& address)
{
    const std::vector<std::string> parts = details::splitPeerAddress(address);
    auto peer = currentPeer();
    if (parts.size() < 2 || !peer) {
        return false;  // no port to ping, or nothing to ping from
    }
    return peer->Ping(parts[0].c_str(), static_cast<uint16_t>(std::atoi(parts[1].c_str())), false, 0);
}

pplx::task<int32_t> RakNetTransport::sendPing(const std::string& address, pplx::cancellation_token token)
{
    return sendPing(address, 2, std::move(token));
}

pplx::task<int32_t> RakNetTransport::sendPing(const std::string& address, int32_t count,
                                              pplx::cancellation_token token)
{
    pplx::task_completion_event<int32_t> result;
    {
        std::lock_guard<std::recursive_mutex> lock(_pingMutex);
        _pendingPings.emplace(address, result);
    }
    pplx::cancellation_token_source linked = token.is_cancelable()
                                                 ? pplx::cancellation_token_source::create_linked_source(token)
                                                 : pplx::cancellation_token_source();
    const pplx::cancellation_token linkedToken = linked.get_token();
    std::weak_ptr<RakNetTransport> weak = weakFromThis(this);
    auto logger = _logger;

    // Each send's outcome is an int, not a bool: when_all gathers its results into a vector of the
    // element type, and the bits of a std::vector<bool> written by sends completing at once on two
    // threads share one word (a lost outcome).
    std::vector<pplx::task<int32_t>> sends;
    for (int32_t i = 0; i < count; ++i) {
        sends.push_back(taskDelay(std::chrono::milliseconds(300 * i), pplx::task_options(linkedToken))
                            .then([weak, address]() {
                                auto self = weak.lock();
                                if (!self) {
                                    throw ObjectDeletedException("");
                                }
                                return self->queuePingSend(address);
                            })
                            .then([](bool sent) { return sent ? 1 : 0; }));
    }
    pplx::when_all(sends.begin(), sends.end()).then([logger, address, result](pplx::task<std::vector<int32_t>> done) {
        try {
            const std::vector<int32_t> sent = done.get();
            if (std::none_of(sent.begin(), sent.end(), [](int32_t value) { return value != 0; })) {
                logger->log(LogLevel::Debug, category, "Pings to " + address + " failed: unreachable address.", "");
                result.set(-1);
            }
        } catch (...) {
            logger->log(LogLevel::Debug, category, "Pings to " + address + " failed: ping cancelled.", "");
        }
    });

    // The measurement, limited to 1500 ms: whichever ends first decides.
    pplx::task_completion_event<int32_t> limited;
    pplx::create_task(result).then([limited](pplx::task<int32_t> measured) {
        try {
            limited.set(measured.get());
        } catch (...) {
            limited.set_exception(std::current_exception());
        }
    });
    taskDelay(std::chrono::milliseconds(1500), pplx::task_options(linkedToken))
        .then([limited](pplx::task<void> delay) {
            try {
                delay.get();
            } catch (...) {
            }
            limited.set_exception(pplx::task_canceled());
        });
    return pplx::create_task(limited).then([weak, address](pplx::task<int32_t> measured) {
        auto self = weak.lock();
        if (!self) {
            throw ObjectDeletedException("");
        }
        {
            std::lock_guard<std::recursive_mutex> lock(self->_pingMutex);
            self->_pendingPings.erase(address);
        }
        try {
            return measured.get();
        } catch (const std::exception& failure) {
            self->log(4, category, "Ping to " + address + " failed", failure.what());
        } catch (...) {
            self->log(4, category, "Ping to " + address + " failed", "");
        }
        return -1;
    });
}

}  // namespace Galewind
