/*
 * Sends numbered system requests over a connection and matches the replies to them, and answers
 * the system requests that peers send. An outgoing request is reserved in the pending set under a
 * 16-bit id that travels with it; a next, complete or error reply brings the id back and ends the
 * task the caller holds. A closing connection fails what was sent on it. Incoming requests are
 * dispatched by their type byte to handlers, which have to be added before the processor registers
 * its message ids. Callbacks hold the processor weakly, so it must be owned by a shared_ptr.
 */
#include "requests/RequestProcessor.h"

#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "transport/MessageIds.h"
#include "transport/RequestContext.h"

namespace Galewind {

namespace {
constexpr const char* category = "RequestProcessor";

// The text is moved into the returned writer, so it stays valid however late the writer runs.
StreamWriter packText(std::string text)
{
    return [text = std::move(text)](obytestream& stream) { Serializer::serialize(stream, text); };
}

// The handlers of the processor's message ids: nothing is read once the processor is gone.
PacketHandler bind(const std::weak_ptr<RequestProcessor>& weak,
                   bool (RequestProcessor::*handler)(const std::shared_ptr<Packet>&))
{
    return [weak, handler](std::shared_ptr<Packet> packet) {
        auto self = weak.lock();
        return self && ((*self).*handler)(packet);
    };
}
}  // namespace

RequestProcessor::RequestProcessor(std::shared_ptr<ILogger> logger) : _logger(std::move(logger)) {}

RequestProcessor::~RequestProcessor() = default;

void RequestProcessor::registerProcessor(PacketProcessorConfig& config)
{
    // Set before the message ids are bound: from here on addSystemRequestHandler throws, so the
    // handler table no longer changes once packets can reach handleRequest, which looks it up
    // without a lock.
    _registered = true;
    const std::weak_ptr<RequestProcessor> weak = weak_from_this();
    config.addProcessor(ID_SYSTEM_REQUEST, bind(weak, &RequestProcessor::handleRequest));
    config.addProcessor(ID_REPLY_NEXT, bind(weak, &RequestProcessor::handleNext));
    config.addProcessor(ID_REPLY_COMPLETE, bind(weak, &RequestProcessor::handleComplete));
    config.addProcessor(ID_REPLY_ERROR, bind(weak, &RequestProcessor::handleError));
}

// Failures reach the caller in two ways: a null connection or a std::exception from the send comes
// back as a failed task, while running out of request ids throws from the call itself. The writer
// is captured by reference for the send, so it has to run before this method returns.
pplx::task<std::shared_ptr<Packet>> RequestProcessor::sendSystemRequest(std::shared_ptr<IConnection> connection,
                                                                        uint8_t requestType,
                                                                        const StreamWriter& writer, int priority,
                                                                        pplx::cancellation_token token)
{
    if (!connection) {
        return pplx::task_from_exception<std::shared_ptr<Packet>>(std::invalid_argument("peer should not be nullptr"));
    }
    const std::string key = connection->id();
    // Watching starts before the request is reserved, so a close that comes after the reservation
    // reaches connectionClosed and finds the request.
    watchConnection(connection);

    std::vector<PendingSystemRequests::Occupied> occupied;
    const std::weak_ptr<IConnection> origin = connection;
    // The pending set chooses the id and passes it to the factory. The request is registered
    // before anything is sent, so even a reply that arrives while send is still running can be
    // matched. It refers to its connection weakly and does not keep it alive.
    auto request = _pending.reserve(
        [&](uint16_t id) {
            return std::make_shared<SystemRequest>(requestType, id, std::string(key),
                                                   pplx::cancellation_token(token), origin);
        },
        occupied);
    for (const auto& taken : occupied) {
        _logger->log(LogLevel::Warn, category, "Unexpected occupied request slot: " + std::to_string(taken.id),
                     taken.request ? "msgId: " + std::to_string(taken.request->operation()) : "request is null");
    }
    if (!request) {
        throw std::overflow_error("Unable to create a new request: Too many pending requests.");
    }
    const uint16_t id = request->id();
    _logger->log(LogLevel::Trace, category,
                 "Sending system request " + std::to_string(requestType) + " to " + key + ", Id=" + std::to_string(id),
                 "");

    // Taken before the send, so that a failure set in the catch block below is seen through this
    // same task.
    auto task = request->task(pplx::task_options(token));
    // Deregistered when the request ends, however it ends.
    request->onCancelled([weak = weak_from_this(), weakRequest = std::weak_ptr<SystemRequest>(request)] {
        auto self = weak.lock();
        auto pending = weakRequest.lock();
        if (self && pending) {
            self->_pending.remove(*pending);
        }
    });

    SendMetadata metadata;
    // Only type 0 asks to skip encryption: type 0 gives true, type 5 gives false.
    metadata.skipEncryption = requestType == 0;
    try {
        connection->send(
            [requestType, id, &writer](obytestream& stream) {
                stream << static_cast<uint8_t>(ID_SYSTEM_REQUEST) << requestType << id;
                if (writer) {
                    writer(stream);
                }
            },
            _sendChannel, priority, PacketReliability::Reliable, metadata);
    } catch (const std::exception& failure) {
        // The id is given up first, then the task fails. The new runtime_error keeps just the text
        // of the original exception, not its type.
        _pending.remove(*request);
        request->setException(std::make_exception_ptr(std::runtime_error(failure.what())));
    }
    return task;
}

void RequestProcessor::addSystemRequestHandler(uint8_t requestType, SystemRequestHandler handler)
{
    if (_registered) {
        throw std::runtime_error("Can only add handler before 'RegisterProcessor' is called.");
    }
    _handlers.emplace(requestType, std::move(handler));
}

void RequestProcessor::registerModules(const std::vector<std::shared_ptr<IRequestModule>>& modules)
{
    SystemRequestHandlerBuilder builder(
        [weak = weak_from_this()](uint8_t requestType, SystemRequestHandler handler) {
            // The builder may outlive this call, hence the weak reference; adding through it after
            // the processor is gone throws instead of touching a dead object.
            auto self = weak.lock();
            if (!self) {
                throw ObjectDeletedException("");
            }
            self->addSystemRequestHandler(requestType, std::move(handler));
        });
    for (const auto& module : modules) {
        module->registerModule(builder);
    }
}

void RequestProcessor::watchConnection(const std::shared_ptr<IConnection>& connection)
{
    std::lock_guard<std::mutex> lock(_watchesMutex);
    const std::weak_ptr<IConnection> key = connection;
    // One subscription per connection is enough, since connectionClosed fails all requests sent on
    // it at once; later requests on the same connection stop here.
    if (_watches.count(key) != 0) {
        return;
    }
    // Connections that went away without closing leave nothing behind.
    std::erase_if(_watches, [](const auto& watch) { return watch.first.expired(); });
    // The handler is stored in the connection's own event, so it captures the weak key: a
    // shared_ptr there would make the connection keep itself alive.
    _watches.emplace(key, connection->onClose.subscribe([weak = weak_from_this(), key](std::string reason) {
        if (auto self = weak.lock()) {
            self->connectionClosed(key, reason);
        }
    }));
}

void RequestProcessor::connectionClosed(const std::weak_ptr<IConnection>& connection, const std::string& reason)
{
    for (const auto& request : _pending.takeSentOn(connection)) {
        request->setException(std::make_exception_ptr(
            std::runtime_error("The connection closed before the system request completed: " + reason)));
    }
    Subscription ended;  // released after the lock: it takes the event's lock
    std::lock_guard<std::mutex> lock(_watchesMutex);
    auto found = _watches.find(connection);
    if (found != _watches.end()) {
        ended = std::move(found->second);
        _watches.erase(found);
    }
}

// Shared by the three reply handlers; `where` is the log category. An id with no matching request
// gives a logged warning and null, and the caller then drops the packet but still reports it as
// handled.
std::shared_ptr<SystemRequest> RequestProcessor::takeReply(uint16_t id, const Packet& packet, const char* where)
{
    auto request = _pending.takeReply(id, packet);
    if (!request) {
        _logger->log(LogLevel::Warn, where, "Unknown request id", std::to_string(id));
    }
    return request;
}

bool RequestProcessor::handleRequest(const std::shared_ptr<Packet>& packet)
{
    if (!packet->connection) {
        return true;  // nobody to answer
    }
    uint8_t requestType = 0;
    if (!(packet->stream >> requestType)) {
        throw std::runtime_error("System request without a request type");
    }
    auto context = std::make_shared<RequestContext>(packet);
    auto found = _handlers.find(requestType);
    if (found == _handlers.end()) {
        // An unknown type is answered rather than ignored, so the sender's request ends with an
        // error instead of waiting.
        context->error(packText("No system request handler found."));
        return true;
    }
    pplx::task<void> work;
    try {
        work = found->second(context);
    } catch (...) {
        // A handler that throws directly is turned into a failed task, so both kinds of failure go
        // through the one continuation below.
        work = pplx::task_from_exception<void>(std::current_exception());
    }
    // Taking the task itself as parameter makes this run after failure and cancellation too, with
    // get() rethrowing the cause. The captured context keeps the request answerable until the work
    // has ended.
    work.then([logger = _logger, context](pplx::task<void> done) {
        try {
            done.get();
            // A handler may have completed the context itself; the closing reply is sent only when
            // it has not.
            if (!context->isComplete()) {
                context->complete();
            }
        } catch (const std::exception& failure) {
            // Once the reply is complete the failure can no longer be sent to the peer, so it is
            // only logged.
            if (context->isComplete()) {
                logger->log(LogLevel::Trace, category, "An error occured", failure.what());
            } else {
                context->error(packText(std::string("An error occured on the server. ") + failure.what()));
            }
        } catch (...) {
            if (!context->isComplete()) {
                context->error(packText("An error occured on the server. "));
            }
        }
    });
    return true;
}

bool RequestProcessor::handleNext(const std::shared_ptr<Packet>& packet)
{
    uint16_t id = 0;
    if (!packet->connection || !(packet->stream >> id)) {
        return true;
    }
    if (auto request = takeReply(id, *packet, "RequestProcessor/next")) {
        // Written before the request completes, because completing it hands the packet to the
        // waiting code, possibly on another thread. The stream is then positioned just after the
        // id, where the reply's value begins.
        packet->metadata["request"] = std::to_string(id);
        if (!request->complete(packet)) {
            _logger->log(LogLevel::Warn, "RequestProcessor/next", "Can't set the system request", std::to_string(id));
        }
    }
    return true;
}

bool RequestProcessor::handleComplete(const std::shared_ptr<Packet>& packet)
{
    uint16_t id = 0;
    uint8_t dataSent = 0;
    // With id 7 and flag 0 the request ends here without a value; with id 7 and flag 1 the packet
    // is ignored. A packet too short for both fields is dropped as well.
    if (!packet->connection || !(packet->stream >> id >> dataSent) || dataSent != 0) {
        return true;  // after a value, the value completed the request
    }
    if (auto request = takeReply(id, *packet, "RequestProcessor/complete")) {
        // The null packet is how the waiting code sees a reply that carried no value.
        if (!request->complete(nullptr)) {
            _logger->log(LogLevel::Warn, "RequestProcessor/complete", "Can't set the system request",
                         std::to_string(id));
        }
    }
    return true;
}

bool RequestProcessor::handleError(const std::shared_ptr<Packet>& packet)
{
    uint16_t id = 0;
    if (!packet->connection || !(packet->stream >> id)) {
        return true;
    }
    if (auto request = takeReply(id, *packet, "RequestProcessor/error")) {
        std::exception_ptr failure;
        try {
            failure = std::make_exception_ptr(std::runtime_error(Serializer::deserialize<std::string>(packet->stream)));
        } catch (...) {
            failure = std::current_exception();  // a malformed text still ends the request
        }
        if (!request->setException(failure)) {
            _logger->log(LogLevel::Warn, "RequestProcessor/error", "Can't set the exception in the system request",
                         std::to_string(id));
        }
    }
    return true;
}

}  // namespace Galewind
