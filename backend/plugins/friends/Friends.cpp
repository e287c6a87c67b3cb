/*
 * Keeps a local friend list in step with the server. Host notifications are applied item by item,
 * and a refresh reply is compared with the whole list; both paths change _friends under one mutex
 * and raise listUpdated after releasing it. The client-side object obtains the scene's service on
 * demand, forwards its events to its own subscribers and sends the user's actions as remote calls.
 * The plugin registers both objects and must initialize the service once the scene exists, or no
 * notification arrives.
 */
#include "Friends.h"

#include <msgpack.hpp>

#include "foundation/DependencyScope.h"
#include "foundation/Exceptions.h"
#include "foundation/Logger.h"
#include "foundation/RecordReading.h"
#include "foundation/Serializer.h"
#include "plugins/users/UsersApi.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace Galewind::Friends {

namespace records {

// The refresh procedure's reply, read by the typed call.
struct RefreshReply {
    std::map<std::string, Friend> friends;
};

// Fields are read by position: user id, number, status, labels, attributes. A shorter array leaves
// the rest at their defaults, so three fields set no labels or attributes, and fields after the
// fifth are ignored. A wrong type throws.
Friend readFriend(const msgpack::object& value)
{
    const msgpack::object_array& fields = Galewind::details::readArray(value);
    Friend entry;
    for (uint32_t i = 0; i < fields.size && i < 5; ++i) {
        const msgpack::object& field = fields.ptr[i];
        switch (i) {
        case 0: entry.userId = Galewind::details::readText(field); break;
        case 1:
            // The type has to be checked before the union member u64 is read; negative and
            // floating-point numbers are refused.
            if (field.type != msgpack::type::POSITIVE_INTEGER) {
                throw msgpack::type_error();
            }
            entry.number = field.via.u64;
            break;
        case 2: entry.status = Galewind::details::readInteger<int32_t>(field); break;
        case 3: {
            const msgpack::object_array& labels = Galewind::details::readArray(field);
            for (uint32_t l = 0; l < labels.size; ++l) {
                entry.labels.push_back(Galewind::details::readText(labels.ptr[l]));
            }
            break;
        }
        // The loop stops at five fields, so this branch is index 4.
        default: entry.attributes = Galewind::details::readTextMap(field); break;
        }
    }
    return entry;
}

// Each item is an array of item id, operation and friend, with missing trailing fields left at
// their defaults. One malformed item throws and so discards the whole list.
std::vector<FriendListUpdateDto> readUpdates(const msgpack::object& value)
{
    const msgpack::object_array& items = Galewind::details::readArray(value);
    std::vector<FriendListUpdateDto> updates(items.size);
    for (uint32_t i = 0; i < items.size; ++i) {
        const msgpack::object_array& fields = Galewind::details::readArray(items.ptr[i]);
        if (fields.size > 0) {
            updates[i].itemId = Galewind::details::readText(fields.ptr[0]);
        }
        if (fields.size > 1) {
            updates[i].operation = Galewind::details::readInteger<int32_t>(fields.ptr[1]);
        }
        if (fields.size > 2) {
            updates[i].data = readFriend(fields.ptr[2]);
        }
    }
    return updates;
}

std::map<std::string, Friend> readRefresh(const msgpack::object& value)
{
    if (value.type != msgpack::type::MAP) {
        throw msgpack::type_error();
    }
    std::map<std::string, Friend> friends;
    for (uint32_t i = 0; i < value.via.map.size; ++i) {
        const msgpack::object_kv& entry = value.via.map.ptr[i];
        std::string key = Galewind::details::readText(entry.key);
        // A key that occurs twice in the map keeps its last friend.
        friends[std::move(key)] = readFriend(entry.val);
    }
    return friends;
}

}  // namespace records

}  // namespace Galewind::Friends

namespace msgpack {
MSGPACK_API_VERSION_NAMESPACE(MSGPACK_DEFAULT_API_NS)
{
    namespace adaptor {

    // Lets the typed remote call turn a reply into RefreshReply. The specialization has to stand
    // before refresh, whose call instantiates the conversion.
    template <>
    struct convert<Galewind::Friends::records::RefreshReply> {
        const msgpack::object& operator()(const msgpack::object& value, Galewind::Friends::records::RefreshReply& reply) const
        {
            reply.friends = Galewind::Friends::records::readRefresh(value);
            return value;
        }
    };

    }  // namespace adaptor
}
}  // namespace msgpack

namespace Galewind::Friends {

std::vector<FriendListUpdateDto> readFriendNotification(const uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    // The handle owns the memory behind the decoded object, so it must live until the records have
    // been copied out.
    msgpack::object_handle handle = Galewind::details::unpackBounded(data, size, offset);
    return records::readUpdates(handle.get());
}

std::map<std::string, Friend> readFriendRefresh(const uint8_t* data, std::size_t size)
{
    std::size_t offset = 0;
    msgpack::object_handle handle = Galewind::details::unpackBounded(data, size, offset);
    return records::readRefresh(handle.get());
}

namespace details {

namespace {

// The fields an update or a refresh sets: all but the labels.
void update(Friend& entry, const Friend& data)
{
    // Assigned in place, so everyone already holding this shared Friend sees the new values.
    // Callers hold the mutex.
    entry.status = data.status;
    entry.number = data.number;
    entry.userId = data.userId;
    entry.attributes = data.attributes;
}

}  // namespace

FriendsService::FriendsService(const std::shared_ptr<Scene>& scene, std::shared_ptr<ILogger> logger)
    : _scene(scene), _logger(std::move(logger)), _rpc(scene->dependencyResolver().resolve<RpcService>())
{
}

// Separate from the constructor because weak_from_this gives an empty pointer until a shared_ptr
// owns the service. The route captures that weak pointer, so a notification arriving after the
// service is gone is decoded and dropped. A lost scene makes this a no-op.
void FriendsService::initialize()
{
    std::shared_ptr<Scene> scene = _scene.lock();
    if (!scene) {
        return;
    }
    std::weak_ptr<FriendsService> weakSelf = weak_from_this();
    scene->addRoute(
        notificationRoute,
        [weakSelf](std::shared_ptr<ScenePacket> packet) {
            // Read whole before anything is applied: a bad payload changes nothing.
            msgpack::object_handle handle = Serializer::deserializeObject(packet->stream);
            const std::vector<FriendListUpdateDto> updates = records::readUpdates(handle.get());
            if (std::shared_ptr<FriendsService> self = weakSelf.lock()) {
                self->onNotification(updates);
            }
        },
        MessageOriginFilter::Host, {});
}

// The mutex is taken anew for each item, so readers can see a list with only part of the
// notification applied. The flag is set last: listReceived turns true after the first notification
// is fully applied, even one with no items.
void FriendsService::onNotification(const std::vector<FriendListUpdateDto>& updates)
{
    for (const FriendListUpdateDto& item : updates) {
        apply(item);
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _listReceived = true;
}

// Operation 0 adds or replaces, 1 removes, 2 updates all but the labels, and 3 changes the status
// alone. Listeners see 3 as 2: an item {x, 3, status 1} on a known x changes its status and raises
// an event with operation 2.
void FriendsService::apply(const FriendListUpdateDto& item)
{
    FriendListUpdatedEvent event;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (item.operation == 0) {
            auto entry = std::make_shared<Friend>(item.data);
            // A key already present gets a new object; holders of the old one keep it unchanged.
            _friends[item.itemId] = entry;
            event = {0, entry};
        } else if (item.operation >= 1 && item.operation <= 3) {
            const auto found = _friends.find(item.itemId);
            // A change to an unknown friend is dropped without an event or a log line.
            if (found == _friends.end() || !found->second) {
                return;
            }
            // Copied before the erase below, which invalidates the iterator, because the event
            // still has to carry the removed friend.
            std::shared_ptr<Friend> entry = found->second;
            if (item.operation == 1) {
                _friends.erase(found);
                event = {1, entry};
            } else if (item.operation == 2) {
                update(*entry, item.data);
                event = {2, entry};
            } else {
                entry->status = item.data.status;
                event = {2, entry};
            }
        } else {
            // Marks the unknown operation so that the logging happens after the mutex is released.
            event.operation = -1;
        }
    }
    if (event.operation < 0) {
        _logger->log(LogLevel::Error, "friends", "Unknown friends operation: " + std::to_string(item.operation), "");
        return;
    }
    // Raised without the mutex: it is not recursive, and a listener calling friends() would
    // otherwise deadlock.
    listUpdated(event);
}

pplx::task<void> FriendsService::refresh()
{
    // Held weakly, so a reply that arrives after the service is gone is ignored.
    std::weak_ptr<FriendsService> weakSelf = shared_from_this();
    return _rpc->rpc<records::RefreshReply>("friends.refresh", pplx::cancellation_token::none())
        .then([weakSelf](records::RefreshReply reply) {
            if (std::shared_ptr<FriendsService> self = weakSelf.lock()) {
                self->reconcile(reply.friends);
            }
        });
}

// Removals come first, then updates and additions in key order. With a and b known and a reply of
// b and c, listeners get 1 for a, 2 for b and 0 for c. Every friend in both lists raises an
// update, even when nothing differs.
void FriendsService::reconcile(const std::map<std::string, Friend>& reply)
{
    // A snapshot lets the loops run without the mutex while listeners are called. It copies the
    // map but shares the Friend objects.
    const FriendList copy = friends();
    for (const auto& entry : copy) {
        if (reply.count(entry.first) != 0) {
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _friends.erase(entry.first);
        }
        listUpdated(FriendListUpdatedEvent{1, entry.second});
    }
    for (const auto& entry : reply) {
        const auto known = copy.find(entry.first);
        FriendListUpdatedEvent event;
        if (known != copy.end()) {
            if (!known->second) {
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(_mutex);
                // Changes the shared object itself, so nothing has to be stored back in the map.
                update(*known->second, entry.second);
            }
            event = {2, known->second};
        } else {
            auto added = std::make_shared<Friend>(entry.second);
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _friends[entry.first] = added;
            }
            event = {0, added};
        }
        listUpdated(event);
    }
}

FriendList FriendsService::friends() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _friends;
}

// A refresh alone leaves this false; only a notification sets it.
bool FriendsService::listReceived() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _listReceived;
}

Friends_Impl::Friends_Impl(std::vector<std::shared_ptr<IFriendsEventHandler>> handlers,
                           std::weak_ptr<Users::UsersApi> users)
    : ClientAPI(std::move(users), serviceType, ""), _eventHandlers(std::move(handlers))
{
}

// Asks for the scene's service and passes two callbacks: one links the service's event to this
// object's event, the other drops that link. Replacing the stored subscription keeps one service
// forwarding at a time, so subscribers do not get an event twice.
pplx::task<std::shared_ptr<FriendsService>> Friends_Impl::service()
{
    return getService(
        [](std::shared_ptr<Friends_Impl> self, std::shared_ptr<FriendsService> friends, std::shared_ptr<Scene>) {
            // This object stores the subscription, so the handler must not own the object in
            // return.
            std::weak_ptr<Friends_Impl> weakSelf = self;
            Subscription forwarding = friends->listUpdated.subscribe([weakSelf](FriendListUpdatedEvent event) {
                std::shared_ptr<Friends_Impl> alive = weakSelf.lock();
                if (!alive) {
                    throw ObjectDeletedException("Friends");
                }
                alive->_friendListUpdated(event);
            });
            Subscription replaced;  // released outside the lock
            std::lock_guard<std::mutex> lock(self->_subscriptionMutex);
            replaced = std::exchange(self->_serviceSubscription, std::move(forwarding));
        },
        [](std::shared_ptr<Friends_Impl> self, std::shared_ptr<Scene>) {
            // Declared before the lock guard, so it is destroyed after it: the mutex is free again
            // when the subscription ends.
            Subscription ended;
            std::lock_guard<std::mutex> lock(self->_subscriptionMutex);
            ended = std::exchange(self->_serviceSubscription, nullptr);
        },
        pplx::cancellation_token::none());
}

// Does not block, but asking does request the service, so polling this also starts the connection
// to it. A request that finished with a failure counts as done, and get() then rethrows that
// failure to the caller.
bool Friends_Impl::isReady()
{
    pplx::task<std::shared_ptr<FriendsService>> pending = service();
    if (!pending.is_done()) {
        return false;
    }
    return pending.get()->listReceived();
}

// Gives false with an empty list until the service is there and its first notification has been
// applied, so a caller can tell an unknown list from one that is truly empty.
std::pair<bool, FriendList> Friends_Impl::getFriends()
{
    if (!isReady()) {
        return {false, {}};
    }
    // The service may have been lost since: a new request still running is not waited for, since
    // its continuations may need the dispatcher of the calling thread.
    pplx::task<std::shared_ptr<FriendsService>> current = service();
    if (!current.is_done()) {
        return {false, {}};
    }
    // The map is the caller's own, yet its Friend objects are shared with the service and change
    // with later updates. The event handlers get the copy before it is returned.
    FriendList copy = current.get()->friends();
    for (const auto& handler : _eventHandlers) {
        handler->getFriends(copy);
    }
    return {true, std::move(copy)};
}

// The user id is captured by value because the continuation can run after the caller's string is
// gone. A failure to get the service or of the call itself ends up in the returned task.
pplx::task<void> Friends_Impl::inviteFriend(const std::string& userId)
{
    return service().then([userId](std::shared_ptr<FriendsService> friends) {
        return friends->rpcService()->rpc<void>("friends.invitefriend", pplx::cancellation_token::none(), userId);
    });
}

// Serves refusals too: accept goes out as the second argument, after the user id.
pplx::task<void> Friends_Impl::answerFriendInvitation(const std::string& userId, bool accept)
{
    return service().then([userId, accept](std::shared_ptr<FriendsService> friends) {
        return friends->rpcService()->rpc<void>("friends.acceptfriendinvitation", pplx::cancellation_token::none(),
                                                userId, accept);
    });
}

pplx::task<void> Friends_Impl::removeFriend(const std::string& userId)
{
    return service().then([userId](std::shared_ptr<FriendsService> friends) {
        return friends->rpcService()->rpc<void>("friends.removefriend", pplx::cancellation_token::none(), userId);
    });
}

pplx::task<void> Friends_Impl::setStatus(int32_t status, const std::string& details)
{
    return service().then([status, details](std::shared_ptr<FriendsService> friends) {
        return friends->rpcService()->rpc<void>("friends.setstatus", pplx::cancellation_token::none(), status,
                                                details);
    });
}

// Subscribes to this object's event rather than the service's, so the subscription stays valid
// when the service is replaced.
Subscription Friends_Impl::subscribeFriendListUpdated(std::function<void(FriendListUpdatedEvent)> handler)
{
    return _friendListUpdated.subscribe(std::move(handler));
}

pplx::task<void> Friends_Impl::refresh()
{
    // The inner task is unwrapped, so the returned one completes after the reply has been
    // reconciled and its events raised.
    return service().then([](std::shared_ptr<FriendsService> friends) { return friends->refresh(); });
}

}  // namespace details

PluginDescription FriendsPlugin::getDescription()
{
    return {"Friends", "1.0.0"};
}

void FriendsPlugin::registerClientDependencies(ContainerBuilder& builder)
{
    builder
        .registerDependency<details::Friends_Impl>([](const DependencyScope& scope) {
            return std::make_shared<details::Friends_Impl>(scope.resolveAll<IFriendsEventHandler>(),
                                                           scope.resolve<Users::UsersApi>());
        })
        .as<Friends>()
        .lifetime = Lifetime::Singleton;
}

void FriendsPlugin::registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene)
{
    // Scenes whose host does not name this plugin get no service. sceneCreated tests the same key;
    // the two checks must stay alike, or it would resolve a service that was not registered.
    if (scene->getHostMetadata(metadataKey).empty()) {
        return;
    }
    builder
        .registerDependency<details::FriendsService>([](const DependencyScope& scope) {
            return std::make_shared<details::FriendsService>(scope.resolve<Scene>(), scope.resolve<ILogger>());
        })
        .lifetime = Lifetime::Singleton;
}

void FriendsPlugin::sceneCreated(std::shared_ptr<Scene> scene)
{
    if (scene->getHostMetadata(metadataKey).empty()) {
        return;
    }
    // Resolving creates the service, and initialize then adds its route; without this step the
    // list would stay unready.
    scene->dependencyResolver().resolve<details::FriendsService>()->initialize();
}

}  // namespace Galewind::Friends
