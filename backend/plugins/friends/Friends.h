// Friends: the player's friend list as the friends scene pushes its changes and answers its
// refreshes, the friend requests and status changes, and an event for every change of the list.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pplx/pplxtasks.h>

#include "foundation/Event.h"
#include "plugins/users/Users.h"
#include "scenes/ClientAPI.h"
#include "scenes/Plugin.h"

namespace Galewind {
class ILogger;
class RpcService;
class Scene;
}

namespace Galewind::Friends {

// A scene host's metadata key that declares the service; also the type the API locates it by.
inline constexpr const char* metadataKey = "galewind.friends";
inline constexpr const char* serviceType = "galewind.friends";
inline constexpr const char* notificationRoute = "friends.notification";

struct Friend {
    std::string userId;
    uint64_t number = 0;  // the server's; carried, never interpreted
    int32_t status = 0;
    std::vector<std::string> labels;  // set when added; updates keep them
    std::map<std::string, std::string> attributes;
};

// One change pushed by the server: 0 add or replace, 1 remove, 2 update, 3 status.
struct FriendListUpdateDto {
    std::string itemId;
    int32_t operation = 0;
    Friend data;
};

// 0 added, 1 removed, 2 updated (a status change too).
struct FriendListUpdatedEvent {
    int32_t operation = 0;
    std::shared_ptr<Friend> friendEntry;
};

using FriendList = std::unordered_map<std::string, std::shared_ptr<Friend>>;

// The wire forms, read whole (msgpack's type error, and nothing applied, when anything does not fit).
std::vector<FriendListUpdateDto> readFriendNotification(const uint8_t* data, std::size_t size);
std::map<std::string, Friend> readFriendRefresh(const uint8_t* data, std::size_t size);

// Lets a component adjust the list copy before `getFriends` hands it out.
class IFriendsEventHandler {
public:
    virtual ~IFriendsEventHandler() = default;
    virtual void getFriends(FriendList& friends) = 0;
};

class Friends {
public:
    virtual ~Friends() = default;
    // Never waits: false and an empty list while the service is not reached or has not had its
    // first notification.
    virtual std::pair<bool, FriendList> getFriends() = 0;
    virtual bool isReady() = 0;
    virtual pplx::task<void> inviteFriend(const std::string& userId) = 0;
    virtual pplx::task<void> answerFriendInvitation(const std::string& userId, bool accept) = 0;
    virtual pplx::task<void> removeFriend(const std::string& userId) = 0;
    virtual pplx::task<void> setStatus(int32_t status, const std::string& details) = 0;
    virtual Subscription subscribeFriendListUpdated(std::function<void(FriendListUpdatedEvent)> handler) = 0;
    virtual pplx::task<void> refresh() = 0;
};

namespace details {

// The scene side: the list, kept from the notification route and the refresh procedure. The list
// changes under its lock; each change's event fires after it, outside the lock, in change order.
class FriendsService : public std::enable_shared_from_this<FriendsService> {
public:
    FriendsService(const std::shared_ptr<Scene>& scene, std::shared_ptr<ILogger> logger);

    // Registers the notification route; before the scene connects.
    void initialize();
    pplx::task<void> refresh();

    FriendList friends() const;
    bool listReceived() const;
    const std::shared_ptr<RpcService>& rpcService() const { return _rpc; }

    Event<FriendListUpdatedEvent> listUpdated;

private:
    void onNotification(const std::vector<FriendListUpdateDto>& updates);
    void apply(const FriendListUpdateDto& update);
    void reconcile(const std::map<std::string, Friend>& reply);

    mutable std::mutex _mutex;  // guards _friends, _listReceived
    FriendList _friends;
    bool _listReceived = false;
    std::weak_ptr<Scene> _scene;
    std::shared_ptr<ILogger> _logger;
    std::shared_ptr<RpcService> _rpc;
};

class Friends_Impl : public ClientAPI<Friends_Impl, FriendsService>,
                     public Friends,
                     public Users::IAuthenticationEventHandler {
public:
    Friends_Impl(std::vector<std::shared_ptr<IFriendsEventHandler>> handlers, std::weak_ptr<Users::UsersApi> users);

    std::pair<bool, FriendList> getFriends() override;
    bool isReady() override;
    pplx::task<void> inviteFriend(const std::string& userId) override;
    pplx::task<void> answerFriendInvitation(const std::string& userId, bool accept) override;
    pplx::task<void> removeFriend(const std::string& userId) override;
    pplx::task<void> setStatus(int32_t status, const std::string& details) override;
    Subscription subscribeFriendListUpdated(std::function<void(FriendListUpdatedEvent)> handler) override;
    pplx::task<void> refresh() override;

private:
    pplx::task<std::shared_ptr<FriendsService>> service();

    Event<FriendListUpdatedEvent> _friendListUpdated;
    std::mutex _subscriptionMutex;  // guards _serviceSubscription
    Subscription _serviceSubscription;
    const std::vector<std::shared_ptr<IFriendsEventHandler>> _eventHandlers;
};

}  // namespace details

class FriendsPlugin : public IPlugin {
public:
    PluginDescription getDescription() override;
    void registerClientDependencies(ContainerBuilder& builder) override;
    void registerSceneDependencies(ContainerBuilder& builder, std::shared_ptr<Scene> scene) override;
    void sceneCreated(std::shared_ptr<Scene> scene) override;
};

}  // namespace Galewind::Friends
