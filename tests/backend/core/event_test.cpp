// Events and subscriptions: order, re-entrancy, lifetimes and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Event.h"

namespace {

using Galewind::Event;
using Galewind::Subscription;

TEST(Event, HandlersRunInSubscriptionOrderWithTheirOwnArguments)
{
    Event<std::string, int> event;
    event("nobody listens", 0);  // no handlers: nothing happens

    std::vector<std::string> calls;
    auto handler = [&calls](std::string text, int n) {
        calls.push_back(text + std::to_string(n));
        text = "changed";  // each handler has its own copy
    };
    Subscription first = event.subscribe(handler);
    Subscription second = event.subscribe([&calls](std::string text, int) { calls.push_back("second:" + text); });
    Subscription third = event.subscribe(handler);  // the same function twice runs twice
    Subscription empty = event.subscribe(nullptr);   // an empty handler is skipped
    event("a", 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"a1", "second:a", "a1"}));
}

TEST(Event, HandlersRunOutsideTheLock)
{
    Event<int> event;
    std::vector<int> calls;
    Subscription self;
    Subscription added;
    Subscription other = event.subscribe([&](int n) { calls.push_back(100 + n); });
    // Releases its own subscription, subscribes another handler and fires again, all while running.
    self = event.subscribe([&](int n) {
        calls.push_back(n);
        if (n == 1) {
            self.reset();
            added = event.subscribe([&](int m) { calls.push_back(200 + m); });
            event(2);
        }
    });
    event(1);
    // Nested firing: 'other', then the added handler (subscribed before the nested copy was taken).
    // The outer firing still calls nobody new: its copy was taken before.
    EXPECT_EQ(calls, (std::vector<int>{101, 1, 102, 202}));
    calls.clear();
    event(3);
    EXPECT_EQ(calls, (std::vector<int>{103, 203}));
}

// Another thread can subscribe while a handler runs: the firing holds no lock during handlers.
TEST(Event, OtherThreadsSubscribeWhileAHandlerRuns)
{
    Event<> event;
    std::future<Subscription> fromOtherThread;
    bool subscribedDuringHandler = false;
    Subscription blocking = event.subscribe([&] {
        fromOtherThread = std::async(std::launch::async, [&] { return event.subscribe([] {}); });
        subscribedDuringHandler =
            fromOtherThread.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    });
    event();
    EXPECT_TRUE(subscribedDuringHandler);
    EXPECT_NE(fromOtherThread.get(), nullptr);
}

TEST(Event, HandlerRemovedDuringAFiringStillRunsInThatFiring)
{
    Event<> event;
    std::vector<int> calls;
    Subscription second;
    Subscription first = event.subscribe([&] {
        calls.push_back(1);
        second.reset();
    });
    second = event.subscribe([&] { calls.push_back(2); });
    event();
    event();
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 1}));
}

// The firing keeps the handler it calls alive: one that releases its own subscription still has
// its captures until it returns, and they go once the firing is over.
TEST(Event, HandlerReleasingItsOwnSubscriptionKeepsItsCapturesUntilItReturns)
{
    Event<> event;
    Subscription self;
    auto held = std::make_shared<int>(1);
    std::weak_ptr<int> watch = held;
    bool goneWhileRunning = true;
    self = event.subscribe([&self, &watch, &goneWhileRunning, held] {
        self.reset();
        goneWhileRunning = watch.expired();
    });
    held.reset();
    event();
    EXPECT_FALSE(goneWhileRunning);
    EXPECT_TRUE(watch.expired());
}

TEST(Event, DroppedSubscriptionRemovesTheHandler)
{
    Event<int> event;
    int calls = 0;
    event.subscribe([&](int) { ++calls; });  // dropped at once
    event(1);
    EXPECT_EQ(calls, 0);

    Subscription kept = event.subscribe([&](int) { ++calls; });
    Subscription copy = kept;
    kept.reset();
    event(1);
    EXPECT_EQ(calls, 1);  // a copy still holds it
    copy.reset();
    event(1);
    EXPECT_EQ(calls, 1);
}

TEST(Event, ThrowingHandlerStopsTheFiringOnly)
{
    Event<int> event;
    std::vector<int> calls;
    Subscription a = event.subscribe([&](int) { calls.push_back(1); });
    Subscription b = event.subscribe([&](int n) {
        calls.push_back(2);
        if (n == 0) {
            throw std::runtime_error("handler failed");
        }
    });
    Subscription c = event.subscribe([&](int) { calls.push_back(3); });
    EXPECT_THROW(event(0), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    calls.clear();
    event(1);
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
}

// The subscription outlives the event and its owner (run under asan).
TEST(Event, SubscriptionOutlivingItsEventIsHarmless)
{
    Subscription survivor;
    {
        auto owner = std::make_unique<Event<std::string>>();
        survivor = owner->subscribe([](std::string) {});
    }
    survivor.reset();

    // A handler that destroys the event it is fired from: the firing goes on with its copy.
    auto owner = std::make_unique<Event<>>();
    int after = 0;
    Subscription destroyer = owner->subscribe([&] { owner.reset(); });
    Subscription later = owner->subscribe([&] { ++after; });
    (*owner)();
    EXPECT_EQ(owner, nullptr);
    EXPECT_EQ(after, 1);
    destroyer.reset();
    later.reset();
}

// Subscribes, releases and fires from several threads at once (run under tsan).
TEST(Event, ConcurrentSubscribeReleaseAndFire)
{
    Event<int> event;
    std::atomic<long> total{0};
    std::atomic<bool> stop{false};
    Subscription permanent = event.subscribe([&](int n) { total += n; });

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                Subscription s = event.subscribe([&](int n) { total += n; });
                if (i % 3 == 0) {
                    event(1);
                }
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                event(1);
            }
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads[t].join();
    }
    stop = true;
    for (std::size_t t = 4; t < threads.size(); ++t) {
        threads[t].join();
    }
    EXPECT_GT(total.load(), 0);
    const long before = total;
    permanent.reset();
    event(1);
    EXPECT_EQ(total.load(), before);  // every handler is gone
}

// An owner that stores a value and announces changes under its own recursive lock fires only on
// change; a handler may call back into the owner on the same thread.
TEST(Event, OwnerFiresOnChangeUnderItsOwnLock)
{
    struct Owner {
        std::recursive_mutex mutex;
        int status = 0;
        Event<int> statusChanged;
        void setStatus(int value)
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            if (value != status) {
                status = value;
                statusChanged(value);
            }
        }
        int read()
        {
            std::lock_guard<std::recursive_mutex> lock(mutex);
            return status;
        }
    } owner;
    std::vector<int> seen;
    Subscription s = owner.statusChanged.subscribe([&](int value) { seen.push_back(value * 10 + owner.read()); });
    owner.setStatus(1);
    owner.setStatus(1);
    owner.setStatus(0);
    EXPECT_EQ(seen, (std::vector<int>{11, 0}));
}

// A handler's captures are destroyed after the event's lock is released: their destructors may
// take an owner's mutex that a firing thread holds before the event's own.
TEST(Event, HandlerCapturesAreDestroyedOutsideTheEventLock)
{
    Event<int> event;
    struct Probe {
        Event<int>* event;
        std::thread* other;
        bool* lockWasFree;
        ~Probe()
        {
            // Another thread needs the event's lock to subscribe; it is joined after the release.
            auto subscribed = std::make_shared<std::promise<void>>();
            std::future<void> done = subscribed->get_future();
            *other = std::thread([e = event, subscribed] {
                e->subscribe([](int) {});
                subscribed->set_value();
            });
            *lockWasFree = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        }
    };
    bool lockWasFree = false;
    std::thread other;
    auto probe = std::make_shared<Probe>(&event, &other, &lockWasFree);
    Subscription s = event.subscribe([probe](int) {});
    probe.reset();
    s.reset();  // the handler, and with it the last owner of the probe, goes here
    other.join();
    EXPECT_TRUE(lockWasFree);
}

}  // namespace
