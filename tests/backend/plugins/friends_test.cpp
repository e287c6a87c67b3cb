// The friends service on a real scene of the kit's pair: the list as the host's notifications and
// refresh replies change it, and the events of each change.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../kit/rpc_kit.h"
#include "plugins/friends/Friends.h"

namespace friends_test {

using namespace backendkit;
using namespace Galewind;
using namespace Galewind::Friends;

// The fixture declares the refresh procedure under this number and looks for the client's calls on
// it, so both uses have to agree.
constexpr uint16_t refreshRoute = 13;

// A friend as the host sends it, apart from the service's own Friend type. The number is signed
// here so that a test can send -1, which the client must refuse.
struct FriendRecord {
    FriendRecord(std::string userId = {}, int64_t number = 0, int32_t status = 0, std::vector<std::string> labels = {},
                 std::map<std::string, std::string> attributes = {})
        : userId(std::move(userId)), number(number), status(status), labels(std::move(labels)),
          attributes(std::move(attributes))
    {
    }
    std::string userId;
    int64_t number;
    int32_t status;
    std::vector<std::string> labels;
    std::map<std::string, std::string> attributes;
};

template <class Packer>
void packFriend(Packer& packer, const FriendRecord& f)
{
    // The record is an array without field names, so the order of the five packed values is what
    // gives them their meaning.
    packer.pack_array(5);
    packer.pack(f.userId), packer.pack(f.number), packer.pack(f.status), packer.pack(f.labels),
        packer.pack(f.attributes);
}

// One item [itemId, operation, data]; without data: [itemId, operation].
struct Item {
    std::string itemId;
    // As the tests below show, 0 adds, 1 removes, 2 updates and 3 changes only the status; other
    // values are logged and skipped.
    int32_t operation;
    std::optional<FriendRecord> data;
};

// Packs the items as one array, so a single notification can carry several changes, which the
// service applies in this order.
std::vector<uint8_t> notification(const std::vector<Item>& items)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_array(static_cast<uint32_t>(items.size()));
    for (const Item& item : items) {
        // The header must match what follows: three elements with a record, two without. A wrong
        // count would shift the reading of the items behind it.
        packer.pack_array(item.data ? 3 : 2);
        packer.pack(item.itemId), packer.pack(item.operation);
        if (item.data) {
            packFriend(packer, *item.data);
        }
    }
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Packs the map that a refresh returns. The entries are pairs in a vector, not a std::map, so they
// go out in the caller's order, which the order of the events is checked against.
std::vector<uint8_t> refreshReply(const std::vector<std::pair<std::string, FriendRecord>>& entries)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    packer.pack_map(static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries) {
        packer.pack(entry.first);
        packFriend(packer, entry.second);
    }
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Writes a friend as "userId/number/status/labels/attributes", for instance "ann/5/1/close;/a=1;".
// A friend with nothing set gives "/0/0//".
std::string show(const Friend& f)
{
    std::string text = f.userId + "/" + std::to_string(f.number) + "/" + std::to_string(f.status) + "/";
    for (const auto& label : f.labels) {
        text += label + ";";
    }
    text += "/";
    for (const auto& attribute : f.attributes) {
        text += attribute.first + "=" + attribute.second + ";";
    }
    return text;
}

// A connected scene whose host declares the friends service and its refresh procedure.
struct FriendsFixture : RpcSceneFixture {
    FriendsFixture()
    {
        // The metadata entry and the route have to be in place before the scene is built, because
        // the scene receives these infos in its constructor. The service is resolved only once the
        // scene is initialized and connected.
        SceneInfosDto infos = rpcHostInfos("1.1.0");
        infos.metadata["galewind.friends"] = "1";
        infos.routes.push_back({"friends.refresh", refreshRoute, {{"galewind.plugins.rpc", "1.1.0"}}});
        scene = std::make_shared<Scene_Impl>(host, client, address, "token", infos, pair.a.services.scope,
                                             std::vector<IPlugin*>{&rpcPlugin, &plugin});
        scene->initialize(pair.a.services.scope);
        connect();
        service = scene->dependencyResolver().resolve<Galewind::Friends::details::FriendsService>();
        // The friend is turned into text while the event is handled, since a later update changes
        // the same object and would alter what a stored pointer shows. The raw pointers are kept
        // for comparing addresses only; they don't keep a friend alive.
        subscription = service->listUpdated.subscribe([this](FriendListUpdatedEvent event) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(std::to_string(event.operation) + ":" + show(*event.friendEntry));
            objects.push_back(event.friendEntry.get());
        });
    }
    // Delivers a notification and runs the dispatcher until its handler ran.
    void notify(const std::vector<uint8_t>& payload)
    {
        toScene(handleOf(notificationRoute), payload);
        // The handler was posted to the dispatcher; the first round runs it.
        pumpFor(std::chrono::milliseconds(20));
    }
    std::vector<std::string> takeEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Leaves `events` empty, so each check sees only what has fired since the last call.
        return std::exchange(events, {});
    }
    std::string list()
    {
        // Copying into an ordered map makes the text independent of the order in which the
        // service's container yields its entries.
        std::map<std::string, std::string> sorted;
        for (const auto& entry : service->friends()) {
            sorted[entry.first] = show(*entry.second);
        }
        std::string text;
        for (const auto& entry : sorted) {
            text += entry.first + ":" + entry.second + " ";
        }
        return text;
    }
    // Starts a refresh and answers it with `reply`.
    std::string refresh(const std::vector<uint8_t>& reply)
    {
        // Plays the host for one call: start the refresh, read the id from the request just sent,
        // then send the reply and the completion under that id. The call must come first, as there
        // is no id before it.
        auto task = service->refresh();
        const auto calls = sentOn(refreshRoute);
        // A fixture may refresh more than once, so the last call on the route is the one to
        // answer; an earlier id would belong to a finished call.
        const auto payload = payloadOf(calls.back());
        // The request starts with its id, low byte first: the bytes 0x05 0x01 give 0x0105, which
        // is 261.
        const uint16_t id = static_cast<uint16_t>(payload[0] | (payload[1] << 8));
        toScene(RpcHandles::next, joined(idBytes(id), reply));
        toScene(RpcHandles::completed, joined({1}, idBytes(id)));
        // Gives "done" on success, or "failed:" with the exception's type, which lets the tests
        // compare the result as text.
        return outcome<void>(task);
    }

    FriendsPlugin plugin;
    std::shared_ptr<Galewind::Friends::details::FriendsService> service;
    Subscription subscription;
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<const Friend*> objects;
};

TEST(FriendsNotifications, EachOperationChangesTheListAndFiresOnce)
{
    FriendsFixture f;
    EXPECT_FALSE(f.service->listReceived());
    const FriendRecord ann{"ann", 5, 1, {"close"}, {{"a", "1"}}};
    const FriendRecord bob{"bob", 6, 0, {"work"}, {}};

    // One notification with the exact events it must fire, in order, and the whole list
    // afterwards.
    struct Step {
        const char* name;
        std::vector<uint8_t> payload;
        std::vector<std::string> events;
        const char* list;
    };
    // The steps build on one another, so moving one changes the lists expected after it. An update
    // replaces user id, number, status and attributes but keeps the labels. A status change
    // touches nothing else and is reported with operation 2, not 3. In the last step k4 is well
    // formed and comes first, yet it isn't added: a bad item spoils the whole notification before
    // anything is applied.
    const std::vector<Step> steps = {
        {"empty", notification({}), {}, ""},
        {"add two", notification({{"k1", 0, ann}, {"k2", 0, bob}}),
         {"0:ann/5/1/close;/a=1;", "0:bob/6/0/work;/"}, "k1:ann/5/1/close;/a=1; k2:bob/6/0/work;/ "},
        {"update keeps labels", notification({{"k1", 2, FriendRecord{"ann2", 9, 4, {"ignored"}, {{"b", "2"}}}}}),
         {"2:ann2/9/4/close;/b=2;"}, "k1:ann2/9/4/close;/b=2; k2:bob/6/0/work;/ "},
        {"status only, reported as an update", notification({{"k2", 3, FriendRecord{"x", 1, 7, {}, {{"c", "3"}}}}}),
         {"2:bob/6/7/work;/"}, "k1:ann2/9/4/close;/b=2; k2:bob/6/7/work;/ "},
        {"unknown keys and operations change nothing; the rest applies",
         notification({{"k9", 3, ann}, {"k9", 1, std::nullopt}, {"k9", 2, ann}, {"k1", 7, ann}, {"k2", 1, std::nullopt}}),
         {"1:bob/6/7/work;/"}, "k1:ann2/9/4/close;/b=2; "},
        {"two elements add a default friend", notification({{"k3", 0, std::nullopt}}), {"0:/0/0//"},
         "k1:ann2/9/4/close;/b=2; k3:/0/0// "},
        {"a negative number reads nothing", notification({{"k4", 0, bob}, {"k5", 0, FriendRecord{"neg", -1}}}), {},
         "k1:ann2/9/4/close;/b=2; k3:/0/0// "},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        f.notify(step.payload);
        EXPECT_EQ(f.takeEvents(), step.events);
        EXPECT_EQ(f.list(), step.list);
        // Even the empty notification of the first step counts as having received the list, and
        // the unreadable one at the end doesn't take that back.
        EXPECT_TRUE(f.service->listReceived());
    }
    // The entries for the unknown key k9 carry valid operations; only the 7 sent for k1 is
    // reported, and once.
    EXPECT_EQ(f.logger()->count("Unknown friends operation: 7"), 1);
    for (const auto& line : f.logger()->lines()) {
        if (line.message == "Unknown friends operation: 7") {
            EXPECT_EQ(line.level, LogLevel::Error);
            EXPECT_EQ(line.category, "friends");
        }
    }
}

TEST(FriendsNotifications, UpdatesKeepTheObjectAndAnAddReplacesIt)
{
    FriendsFixture f;
    f.notify(notification({{"k1", 0, FriendRecord{"ann", 1}}}));
    // Holding the pointer keeps the first object alive after it is replaced, so its address can't
    // be reused and the comparison of old and new stays meaningful.
    const std::shared_ptr<Friend> held = f.service->friends().at("k1");
    // Both items change the same object in turn. The update sets the number to 2, then the status
    // change sets 5 and ignores its record's number 0, so 2 remains.
    f.notify(notification({{"k1", 2, FriendRecord{"ann", 2}}, {"k1", 3, FriendRecord{"", 0, 5}}}));
    EXPECT_EQ(f.service->friends().at("k1"), held);
    EXPECT_EQ(held->number, 2u);
    EXPECT_EQ(held->status, 5);
    // An add for a key that is already there puts a new object in its place. Whoever holds the old
    // one keeps its last values and sees no further changes.
    f.notify(notification({{"k1", 0, FriendRecord{"ann", 3}}}));
    const std::shared_ptr<Friend> replaced = f.service->friends().at("k1");
    EXPECT_NE(replaced, held);
    EXPECT_EQ(held->number, 2u);
    EXPECT_EQ(replaced->number, 3u);
    // Four events: the add, the update, the status change and the second add. Index 1 must
    // therefore be the first object and index 3 its replacement.
    ASSERT_EQ(f.objects.size(), 4u);
    EXPECT_EQ(f.objects[1], held.get());
    EXPECT_EQ(f.objects[3], replaced.get());
}

TEST(FriendsRefresh, RemovesWhatTheReplyLacksThenAddsAndUpdatesInReplyOrder)
{
    FriendsFixture f;
    // k2 will be in the reply and k3 won't, which gives the refresh one friend to update and one
    // to remove, besides the new k1.
    f.notify(notification({{"k2", 0, FriendRecord{"old2", 1, 0, {"kept"}}}, {"k3", 0, FriendRecord{"old3", 1}}}));
    f.takeEvents();
    const std::shared_ptr<Friend> k2 = f.service->friends().at("k2");

    ASSERT_EQ(f.refresh(refreshReply({{"k1", FriendRecord{"new1", 4, 1, {"l1"}}},
                                      {"k2", FriendRecord{"new2", 5, 2, {"dropped"}, {{"x", "y"}}}}})),
              "done");
    // The removal of k3 comes first, then the reply's entries in their order. k2 follows the rule
    // for notifications: it keeps its label "kept", drops the one sent, and takes the new
    // attributes.
    EXPECT_EQ(f.takeEvents(),
              (std::vector<std::string>{"1:old3/1/0//", "0:new1/4/1/l1;/", "2:new2/5/2/kept;/x=y;"}));
    EXPECT_EQ(f.service->friends().at("k2"), k2);
    EXPECT_EQ(f.list(), "k1:new1/4/1/l1;/ k2:new2/5/2/kept;/x=y; ");
    // The refresh call has no arguments.
    EXPECT_EQ(f.payloadOf(f.sentOn(refreshRoute).back()).size(), 2u);
    EXPECT_TRUE(f.service->listReceived());

    // An empty map is a valid reply meaning no friends: both entries go, with one event each, and
    // the list still counts as received.
    ASSERT_EQ(f.refresh(refreshReply({})), "done");
    EXPECT_EQ(f.takeEvents().size(), 2u);
    EXPECT_EQ(f.list(), "");
    EXPECT_TRUE(f.service->listReceived());
}

TEST(FriendsRefresh, ABadReplyFailsTheRefreshAndChangesNothing)
{
    FriendsFixture f;
    f.notify(notification({{"k1", 0, FriendRecord{"ann", 1}}}));
    f.takeEvents();
    // 0x91 0x01 is an array holding the number 1 where a map is expected. The error reaches the
    // caller through the task, and the friend added before stays as it was.
    EXPECT_EQ(f.refresh({0x91, 0x01}), "failed:std::bad_cast");
    EXPECT_TRUE(f.takeEvents().empty());
    EXPECT_EQ(f.list(), "k1:ann/1/0// ");
}

TEST(FriendsRefresh, AListNotYetReceivedStaysSoAfterARefresh)
{
    FriendsFixture f;
    ASSERT_EQ(f.refresh(refreshReply({{"k1", FriendRecord{"ann", 1}}})), "done");
    EXPECT_EQ(f.takeEvents(), std::vector<std::string>{"0:ann/1/0//"});
    // The refresh filled the list and fired its event, but only a notification from the host sets
    // this flag, so it can't be used to tell whether the list has entries.
    EXPECT_FALSE(f.service->listReceived());
}

}  // namespace friends_test
