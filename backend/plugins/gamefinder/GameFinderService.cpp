/*
 * Sends searches, cancellations and metrics requests to a finder scene's host, and turns the
 * updates it pushes into events. The paths share one atomic status: find claims it by moving Idle
 * to Searching, pushed updates move it on, and a final update or a failed call brings it back to
 * Idle so that the next search can start. The object must be owned by a shared pointer before
 * initialize or find is called.
 */
#include "plugins/gamefinder/GameFinderService.h"

#include <stdexcept>

#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/Serializer.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::GameFinder {

namespace {

constexpr const char* logCategory = "GameFinderService";

// Tells whether no search is under way. Idle, 3, 4 and 5 are settled; 0, 1, 2 and a value outside
// the enum, such as 7, count as a running search, so leaving the scene still ends it as Failed.
bool isSettled(int32_t status)
{
    return status == static_cast<int32_t>(GameFinderStatus::Idle) ||
           status == static_cast<int32_t>(GameFinderStatus::GameFound) ||
           status == static_cast<int32_t>(GameFinderStatus::Failed) ||
           status == static_cast<int32_t>(GameFinderStatus::Cancelled);
}

}  // namespace

GameFinderService::GameFinderService(std::weak_ptr<Scene> scene, std::shared_ptr<RpcService> rpc,
                                     std::shared_ptr<ILogger> logger)
    : _scene(std::move(scene)), _rpc(std::move(rpc)), _logger(logger ? std::move(logger) : NullLogger::instance())
{
}

// If onSceneDisconnecting has already ended the search, the status is settled and no second Failed
// event is raised.
GameFinderService::~GameFinderService()
{
    try {
        endSearchOnLeave();
    } catch (...) {
        // A handler's failure must not leave the destructor.
    }
}

void GameFinderService::setStatus(int32_t status)
{
    // Stored before the event, so a handler that asks for status() does not see the previous
    // value.
    _status.store(status);
    statusChanged(static_cast<GameFinderStatus>(status));
}

void GameFinderService::endSearchOnLeave()
{
    int32_t current = _status.load();
    while (!isSettled(current)) {
        // A failed exchange reloads current, and the loop tests it again. If an update moves the
        // status from 0 to 3 in between, current becomes 3 and the loop ends without overwriting
        // the found game. Of two callers racing here, one wins and raises the event.
        if (_status.compare_exchange_weak(current, static_cast<int32_t>(GameFinderStatus::Failed))) {
            statusChanged(GameFinderStatus::Failed);
            return;
        }
    }
}

void GameFinderService::onSceneDisconnecting() { endSearchOnLeave(); }

void GameFinderService::initialize()
{
    std::shared_ptr<Scene> scene = _scene.lock();
    if (!scene) {
        throw ObjectDeletedException("Scene");
    }
    // The route holds the service weakly, so it does not prolong its life; an update that arrives
    // later is ignored.
    const std::weak_ptr<GameFinderService> weakSelf = shared_from_this();
    scene->addRoute(
        FinderNames::update,
        [weakSelf](std::shared_ptr<ScenePacket> packet) {
            if (std::shared_ptr<GameFinderService> self = weakSelf.lock()) {
                self->handleUpdate(packet);
            }
        },
        MessageOriginFilter::Host, {});
}

// Publishes the received status, then its payload event if it has one, then Idle for a final
// status. Byte 3 with a readable token gives GameFound, gameFound, Idle. As the reset comes last,
// find is refused until the payload event has been raised.
void GameFinderService::handleUpdate(const std::shared_ptr<ScenePacket>& packet)
{
    ibytestream& stream = packet->stream;
    uint8_t byte = 0;
    if (stream.available() < 1 || !(stream >> byte)) {
        _logger->log(LogLevel::Warn, logCategory, "Dropped a status update without a status byte", "");
        return;
    }
    // The byte is unsigned, so the server cannot send Idle: 255 stays 255 and does not become -1.
    const int32_t status = byte;
    setStatus(status);
    if (status == static_cast<int32_t>(GameFinderStatus::GameFound)) {
        // Tells an unreadable token from an empty one. An empty token that was read still raises
        // gameFound; an unreadable one raises nothing, yet the status still returns to Idle.
        bool read = false;
        std::string token;
        try {
            token = Serializer::deserialize<std::string>(stream);
            read = true;
        } catch (const std::exception& failure) {
            _logger->log(LogLevel::Warn, logCategory, "Unreadable connection token in a game-found update", failure);
        }
        if (read) {
            gameFound(GameFinderResponse{token, packet});
        }
        setStatus(static_cast<int32_t>(GameFinderStatus::Idle));
    } else if (status == static_cast<int32_t>(GameFinderStatus::Failed)) {
        std::string reason;
        // The reason is optional. Whether it is absent or unreadable, findGameFailed still fires,
        // with an empty string.
        if (stream.good() && stream.available() > 0) {
            try {
                reason = Serializer::deserialize<std::string>(stream);
            } catch (const std::exception& failure) {
                reason.clear();
                _logger->log(LogLevel::Warn, logCategory, "Unreadable reason in a failure update", failure);
            }
        }
        findGameFailed(reason);
        setStatus(static_cast<int32_t>(GameFinderStatus::Idle));
    } else if (status == static_cast<int32_t>(GameFinderStatus::Cancelled)) {
        setStatus(static_cast<int32_t>(GameFinderStatus::Idle));
    }
}

pplx::task<void> GameFinderService::find(const std::string& provider, const StreamWriter& data,
                                         pplx::cancellation_token token)
{
    // Check and claim are one atomic step: of two simultaneous callers one moves -1 to 0, and the
    // other finds 0 and gets the error. No status event is raised here.
    int32_t idle = static_cast<int32_t>(GameFinderStatus::Idle);
    if (!_status.compare_exchange_strong(idle, static_cast<int32_t>(GameFinderStatus::Searching))) {
        return pplx::task_from_exception<void>(std::runtime_error("Already finding a game !"));
    }
    const std::weak_ptr<GameFinderService> weakSelf = shared_from_this();
    pplx::task<void> call;
    // A throw from the call itself becomes a failed task, so the continuation below restores Idle.
    // Otherwise the status would stay Searching and block later searches.
    try {
        call = _rpc->rpc(FinderNames::find, token, [provider, data](obytestream& stream) {
            Serializer::serialize(stream, provider);
            data(stream);
        });
    } catch (...) {
        call = pplx::task_from_exception<void>(std::current_exception());
    }
    // Success leaves the status alone, since the outcome comes through the update route. A failure
    // resets it, unless an update already did, which avoids a second Idle event; the error still
    // reaches the caller.
    return call.then([weakSelf](pplx::task<void> outcome) {
        try {
            outcome.get();
        } catch (...) {
            if (std::shared_ptr<GameFinderService> self = weakSelf.lock()) {
                if (self->_status.load() != static_cast<int32_t>(GameFinderStatus::Idle)) {
                    self->setStatus(static_cast<int32_t>(GameFinderStatus::Idle));
                }
            }
            throw;
        }
    });
}

void GameFinderService::cancel()
{
    // Nothing is sent when idle. Otherwise the status stays as it is until an update or the
    // failing find call changes it.
    if (_status.load() == static_cast<int32_t>(GameFinderStatus::Idle)) {
        return;
    }
    std::shared_ptr<Scene> scene = _scene.lock();
    if (!scene) {
        return;
    }
    scene->send(FinderNames::cancel, [](obytestream&) {}, 0, PacketReliability::ReliableOrdered, {});
}

pplx::task<std::map<std::string, int32_t>> GameFinderService::getMetrics(pplx::cancellation_token token)
{
    return _rpc->rpc<std::map<std::string, int32_t>>(FinderNames::getMetrics, token);
}

}  // namespace Galewind::GameFinder
