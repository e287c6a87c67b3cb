// The finder's scene service over a real scene of the kit's pair: the status updates the host
// pushes, the search and its cancellation, and the scene's departure.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../kit/hex_text.h"
#include "../kit/plugin_scene_kit.h"
#include "plugins/gamefinder/GameFinderPlugin.h"
#include "plugins/gamefinder/GameFinderService.h"

namespace {

using namespace backendkit;
using Galewind::GameFinder::GameFinderPlugin;
using Galewind::GameFinder::GameFinderResponse;
using Galewind::GameFinder::GameFinderService;
using Galewind::GameFinder::GameFinderStatus;
using Bytes = std::vector<uint8_t>;

namespace FinderHandles {
// The fixture's route table is built with these handles, and the tests use the same values to pick
// out what the client sent on each route.
constexpr uint16_t find = 13;
constexpr uint16_t metrics = 14;
constexpr uint16_t cancel = 15;
}  // namespace FinderHandles

// Built before the scene, whose hooks it serves.
struct FinderPluginHolder {
    GameFinderPlugin plugin;
};

// The base order matters: the fixture is handed `&plugin`, so the holder comes first and, since
// bases are destroyed in reverse, also outlives the scene.
struct FinderScene : FinderPluginHolder, PluginSceneFixture {
    // With `finderKey` false only the metadata map is empty; the host routes and the plugin stay
    // the same, so any difference in the scene comes from the key.
    explicit FinderScene(bool finderKey = true)
        : PluginSceneFixture(finderKey ? std::map<std::string, std::string>{{"galewind.plugins.gamefinder", "quick"}}
                                       : std::map<std::string, std::string>{},
                             {{"gamefinder.find", FinderHandles::find, true},
                              {"gamefinder.getmetrics", FinderHandles::metrics, true},
                              {"gamefinder.cancel", FinderHandles::cancel, false}},
                             {&plugin})
    {
    }
    // Throws `DependencyResolutionException` when the scene registered no finder service, which
    // the last test relies on.
    std::shared_ptr<GameFinderService> service() { return scene->dependencyResolver().resolve<GameFinderService>(); }
    // Records the service's events as "s:<status>", "found:<token> rest=<hex>", "failed:<reason>".
    void watch()
    {
        auto self = service();
        subscriptions.push_back(self->statusChanged.subscribe(
            [this](GameFinderStatus status) { add("s:" + std::to_string(static_cast<int>(status))); }));
        // The token has already been read when this runs, so the stream holds just what follows
        // it: a body of status 3, "tok" and c3 gives "found:tok rest=c3".
        subscriptions.push_back(self->gameFound.subscribe([this](GameFinderResponse response) {
            Bytes rest;
            response.packet->stream >> rest;
            add("found:" + response.connectionToken + " rest=" + hexOf(rest));
        }));
        subscriptions.push_back(self->findGameFailed.subscribe([this](std::string reason) { add("failed:" + reason); }));
    }
    void add(std::string line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(std::move(line));
    }
    std::vector<std::string> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Emptying the list under the lock means the next call returns only events recorded since
        // this one.
        return std::exchange(events, {});
    }
    // Pushes an update body and waits for `count` events (and a little more for any extra).
    std::vector<std::string> pushed(const Bytes& body, std::size_t count)
    {
        toScene(handleOf("gamefinder.update"), body);
        // A time-out is not reported here: the list just comes back short and the caller's
        // comparison fails.
        pumpUntil([&] {
            // The lock covers one look at the list and is released before pumping goes on; a
            // handler that runs meanwhile takes the same non-recursive mutex in `add`.
            std::lock_guard<std::mutex> lock(mutex);
            return events.size() >= count;
        });
        // For a `count` of 0 the wait above ends at once, so this pause is what gives an unwanted
        // event time to show up.
        pumpFor(std::chrono::milliseconds(20));
        return taken();
    }

    std::mutex mutex;
    std::vector<std::string> events;
    // Declared last and so destroyed first, while the mutex and the list that the handlers use
    // still exist.
    std::vector<Galewind::Subscription> subscriptions;
};

// The status goes in as one raw byte with `rest` appended unchanged, so `withStatus(4, {0xc1})` is
// the body 04 c1.
Bytes withStatus(uint8_t status, const Bytes& rest = {})
{
    Bytes body{status};
    body.insert(body.end(), rest.begin(), rest.end());
    return body;
}

TEST(GameFinderService, UpdatesFollowTheStatusTableAndMalformedOnesEndAsWholeUpdates)
{
    FinderScene f;
    // Subscribed before connecting, so that no event of the connected scene is missed.
    f.watch();
    f.connect();
    const Bytes token = FinderScene::packValue(std::string("tok"));
    const Bytes reason = FinderScene::packValue(std::string("why"));
    // Each body is paired with its full event list in order. Statuses 3, 4 and 5 end the search,
    // so "s:-1" (idle) follows them, even when the rest of the body is malformed; 1, 2 and 255
    // stay in force until the next update.
    const std::vector<std::pair<Bytes, std::vector<std::string>>> cases = {
        {withStatus(3, joined(token, {0xc3})), {"s:3", "found:tok rest=c3", "s:-1"}},
        {withStatus(4), {"s:4", "failed:", "s:-1"}},
        {withStatus(4, reason), {"s:4", "failed:why", "s:-1"}},
        {withStatus(5), {"s:5", "s:-1"}},
        {withStatus(1), {"s:1"}},
        {withStatus(2), {"s:2"}},
        {withStatus(255), {"s:255"}},
        // Malformed: a found game without a token, with a token that is no text, a reason that
        // does not read, and no status byte at all.
        {withStatus(3), {"s:3", "s:-1"}},
        {withStatus(3, {0x01}), {"s:3", "s:-1"}},
        {withStatus(4, {0xc1}), {"s:4", "failed:", "s:-1"}},
        {{}, {}},
    };
    // All cases run on one scene, so each starts from the status the one before it left.
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(hexOf(body));
        EXPECT_EQ(f.pushed(body, expected.size()), expected);
    }
    // The last body with a status is a 4, which ends in idle; the empty body after it changes
    // nothing.
    EXPECT_EQ(f.service()->status(), GameFinderStatus::Idle);
    EXPECT_EQ(f.logger()->count("Dropped a status update without a status byte"), 1);
    // Two, for the status 3 without a token and the one followed by 01. A bare status 4 is not
    // counted below: it has no reason to read and reports an empty one.
    EXPECT_EQ(f.logger()->count("Unreadable connection token"), 2);
    EXPECT_EQ(f.logger()->count("Unreadable reason"), 1);
}

TEST(GameFinderService, ASearchSendsProviderAndDataRefusesASecondOneAndIsIdleAgainAfterAFailure)
{
    FinderScene f;
    f.watch();
    f.connect();
    auto service = f.service();
    auto search = service->find("prov", [](Galewind::obytestream& stream) { stream << uint8_t{0xc3}; },
                                pplx::cancellation_token::none());
    ASSERT_TRUE(f.pumpUntil([&] { return !f.sentOn(FinderHandles::find).empty(); }));
    const Bytes payload = FinderScene::payloadOf(f.sentOn(FinderHandles::find).back());
    // Past the first two payload bytes come the provider as a packed string (a4 for four
    // characters, then "prov") and the c3 that the data writer added, with nothing between them.
    EXPECT_EQ(hexOf(Bytes(payload.begin() + 2, payload.end())), "a470726f76c3");
    EXPECT_EQ(service->status(), GameFinderStatus::Searching);
    // The refusal arrives as the second task's outcome and leaves the first search running, which
    // is why the call can still be failed below.
    EXPECT_EQ(f.outcome(service->find("prov", [](Galewind::obytestream&) {}, pplx::cancellation_token::none())),
              "failed:Already finding a game !");

    f.fail(f.awaitCall(FinderHandles::find), "no finder");
    EXPECT_EQ(f.outcome(search), "failed:no finder");
    // This covers everything since connecting: starting the search, the refused second one and the
    // failed call raise no event of their own, only the return to idle. The error text reaches the
    // caller through the task, not through `findGameFailed`.
    EXPECT_EQ(f.taken(), std::vector<std::string>{"s:-1"});

    // A missing data writer fails the argument writing; the service is idle again.
    const std::string empty = f.outcome(service->find("prov", Galewind::StreamWriter{}, pplx::cancellation_token::none()));
    EXPECT_NE(empty.find("bad_function_call"), std::string::npos) << empty;
    // If the status stayed at searching here, every later `find` would be refused as already
    // running.
    EXPECT_EQ(service->status(), GameFinderStatus::Idle);
}

TEST(GameFinderService, CancelSendsOnlyDuringASearchAndDisconnectingFailsTheSearchWithoutAFailureEvent)
{
    FinderScene f;
    f.watch();
    f.connect();
    auto service = f.service();
    service->cancel();
    EXPECT_TRUE(f.sentOn(FinderHandles::cancel).empty());

    auto search = service->find("", [](Galewind::obytestream&) {}, pplx::cancellation_token::none());
    service->cancel();
    ASSERT_TRUE(f.pumpUntil([&] { return !f.sentOn(FinderHandles::cancel).empty(); }));
    const auto sent = f.sentOn(FinderHandles::cancel);
    // Exactly one message for two `cancel` calls also confirms that the one made while idle sent
    // nothing later on.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(FinderScene::payloadOf(sent[0]).empty());
    EXPECT_EQ(sent[0].reliability, 3);

    f.apply(Galewind::ConnectionState::Disconnecting);
    f.pumpFor(std::chrono::milliseconds(20));
    const auto seen = f.taken();
    ASSERT_FALSE(seen.empty());
    // The same status 4 that a pushed failure gives, but there a "failed:" event follows it.
    EXPECT_EQ(seen[0], "s:4");
    for (const std::string& event : seen) {
        // `rfind` from position 0 matches only at the start of the text, so this tests for the
        // prefix.
        EXPECT_EQ(event.rfind("failed:", 0), std::string::npos) << event;
    }
}

TEST(GameFinderPlugin, ASceneWithoutTheFinderKeyGetsNoServiceAndNoUpdateRoute)
{
    // Looks through the routes the scene itself declares; neither scene is connected here, so the
    // plugin must have added the route by the time the scene is built.
    const auto hasUpdateRoute = [](FinderScene& f) {
        for (const auto& route : f.scene->localRoutes()) {
            if (route->name() == "gamefinder.update") {
                return true;
            }
        }
        return false;
    };
    FinderScene f(false);
    EXPECT_THROW(f.service(), Galewind::DependencyResolutionException);
    EXPECT_FALSE(hasUpdateRoute(f));
    // The counter-check: with the key the same lookup finds the route, so the negative result
    // above is not due to a wrong route name.
    FinderScene finder;
    EXPECT_TRUE(hasUpdateRoute(finder));
}

}  // namespace
