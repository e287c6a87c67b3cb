// The observable layer: subscriptions, subscribers, create and subject.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Observable.h"

namespace {

using namespace Galewind;

// Turns next, error and completion into one ordered list of texts, so a case can compare the whole
// sequence at once. Its subscribers capture this, so the recorder must outlive any delivery to
// them.
struct Recorder {
    std::vector<std::string> events;
    rx::subscriber<int> subscriber(const std::string& name, bool throwOnTwo = false)
    {
        return rx::make_subscriber<int>(
            [this, name, throwOnTwo](int v) {
                // Throws before recording, so the value 2 never shows up in events; only the error
                // that follows from it does.
                if (throwOnTwo && v == 2) {
                    throw std::runtime_error("two");
                }
                events.push_back(name + ":" + std::to_string(v));
            },
            [this, name](std::exception_ptr e) {
                // An exception_ptr can only be inspected by rethrowing it.
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    events.push_back(name + ":error " + ex.what());
                }
            },
            [this, name] { events.push_back(name + ":done"); });
    }
};

struct ObservableCase {
    const char* name;
    std::function<void()> run;
    using Events = std::vector<std::string>;
};

TEST(Observable, Semantics)
{
    using Events = std::vector<std::string>;
    // The cases share no state: each lambda captures nothing and builds its own subjects and
    // recorders.
    const ObservableCase cases[] = {
        {"each teardown runs once however often unsubscribe is called; late teardowns run at once",
         [] {
             rx::subscription s = rx::subscription::live();
             int a = 0, b = 0, late = 0;
             s.add([&] { ++a; });
             s.add([&] { ++b; });
             EXPECT_TRUE(s.is_subscribed());
             s.unsubscribe();
             s.unsubscribe();
             EXPECT_FALSE(s.is_subscribed());
             s.add([&] { ++late; });
             // One decimal digit per counter, so 111 means each teardown ran exactly once. A
             // second run of the first would give 112, a lost late one 11.
             EXPECT_EQ(a + b * 10 + late * 100, 111);
         }},
        {"an empty subscription is not subscribed and runs a teardown at once",
         [] {
             rx::subscription empty;
             EXPECT_FALSE(empty.is_subscribed());
             int ran = 0;
             empty.add([&] { ++ran; });
             empty.unsubscribe();
             EXPECT_EQ(ran, 1);
             EXPECT_TRUE(rx::subscription::live().is_subscribed());
         }},
        {"create is cold: the producer runs synchronously at each subscribe",
         [] {
             int runs = 0;
             auto source = rx::create<int>([&runs](const rx::subscriber<int>& s) {
                 ++runs;
                 s.on_next(runs);
                 s.on_completed();
                 s.on_next(99);  // after completion nothing is delivered
             });
             Recorder r;
             // The producer has finished by the time subscribe returns, so dropping the returned
             // subscription loses nothing. This first run delivers 1, the second delivers 2 to
             // "b".
             source.subscribe(r.subscriber("a"));
             EXPECT_EQ(r.events, (Events{"a:1", "a:done"}));
             source.subscribe(r.subscriber("b"));
             EXPECT_EQ(runs, 2);
             EXPECT_EQ(r.events.back(), "b:done");
         }},
        {"a throwing next becomes that subscriber's error and ends only its subscription",
         [] {
             rx::subject<int> subject;
             Recorder r;
             // Subscribed first, so its events come before those of "o" for each value.
             auto thrower = subject.get_observable().subscribe(r.subscriber("t", true));
             auto other = subject.get_observable().subscribe(r.subscriber("o"));
             auto publisher = subject.get_subscriber();
             publisher.on_next(1);
             // The exception does not reach the publisher: "t" gets it as its error and is ended,
             // then "o" still receives 2 and later 3.
             publisher.on_next(2);
             publisher.on_next(3);
             EXPECT_FALSE(thrower.is_subscribed());
             EXPECT_TRUE(other.is_subscribed());
             EXPECT_EQ(r.events, (Events{"t:1", "o:1", "t:error two", "o:2", "o:3"}));
         }},
        {"subject: no replay; a late subscriber after completion is completed at once",
         [] {
             rx::subject<int> subject;
             auto publisher = subject.get_subscriber();
             Recorder r;
             publisher.on_next(1);  // nobody listens yet
             auto s = subject.get_observable().subscribe(r.subscriber("a"));
             publisher.on_next(2);
             EXPECT_TRUE(publisher.is_subscribed());
             publisher.on_completed();
             EXPECT_FALSE(publisher.is_subscribed());
             EXPECT_FALSE(s.is_subscribed());
             publisher.on_next(3);
             // Gets the completion alone, without the earlier 1 or 2.
             subject.get_observable().subscribe(r.subscriber("late"));
             EXPECT_EQ(r.events, (Events{"a:2", "a:done", "late:done"}));
             EXPECT_FALSE(subject.has_observers());
         }},
        {"subject error: current and later subscribers get it",
         [] {
             rx::subject<int> subject;
             Recorder r;
             // Dropping the returned subscription does not unsubscribe, unlike an Event's
             // Subscription: "a" still receives the error below.
             subject.get_observable().subscribe(r.subscriber("a"));
             subject.get_subscriber().on_error(std::make_exception_ptr(std::runtime_error("lost")));
             subject.get_observable().subscribe(r.subscriber("late"));
             EXPECT_EQ(r.events, (Events{"a:error lost", "late:error lost"}));
         }},
        {"subscribe never throws; a failing producer reaches the error handler; the default one ignores",
         [] {
             // The exception thrown inside subscribe is turned into on_error, and the subscription
             // comes back already ended.
             auto failing = rx::create<int>([](const rx::subscriber<int>&) { throw std::logic_error("producer"); });
             Recorder r;
             auto s = failing.subscribe(r.subscriber("a"));
             EXPECT_EQ(r.events, (Events{"a:error producer"}));
             EXPECT_FALSE(s.is_subscribed());
             auto quiet = failing.subscribe([](int) {});
             EXPECT_FALSE(quiet.is_subscribed());
             // A default-constructed observable has no producer; subscribing to it returns a
             // subscription that is already ended.
             rx::observable<int> empty;
             EXPECT_FALSE(empty.subscribe([](int) {}).is_subscribed());
         }},
        {"unsubscribing stops delivery, removes the subscriber from the subject and releases its handlers",
         [] {
             rx::subject<int> subject;
             auto held = std::make_shared<int>(0);
             auto s = subject.get_observable().subscribe([held](int v) { *held += v; });
             EXPECT_TRUE(subject.has_observers());
             // One owner is the local variable, the other the handler's capture. The count falling
             // back to 1 after unsubscribe shows that the handler itself was destroyed, though s
             // still exists.
             EXPECT_EQ(held.use_count(), 2);
             subject.get_subscriber().on_next(5);
             s.unsubscribe();
             subject.get_subscriber().on_next(7);
             // The 7 was published after the unsubscribe; had it arrived, the sum would be 12.
             EXPECT_EQ(*held, 5);
             EXPECT_FALSE(subject.has_observers());
             EXPECT_EQ(held.use_count(), 1);
         }},
        {"the producer's teardown runs when the consumer lets go, and after completion",
         [] {
             int teardowns = 0;
             // This producer never completes, so its teardown waits for the consumer to
             // unsubscribe.
             auto source = rx::create<int>([&](const rx::subscriber<int>& s) { s.add([&] { ++teardowns; }); });
             auto s = source.subscribe([](int) {});
             EXPECT_EQ(teardowns, 0);
             s.unsubscribe();
             s.unsubscribe();
             EXPECT_EQ(teardowns, 1);
             // Here the teardown is registered first and completion triggers it, with no
             // unsubscribe from the consumer. The shared counter goes from 1 to 2.
             auto completing = rx::create<int>([&](const rx::subscriber<int>& sub) {
                 sub.add([&] { ++teardowns; });
                 sub.on_completed();
             });
             completing.subscribe([](int) {});
             EXPECT_EQ(teardowns, 2);
         }},
        {"a subscriber may unsubscribe itself from inside its next",
         [] {
             rx::subject<int> subject;
             std::vector<int> seen;
             // Declared before the handler that refers to it. The subject delivers nothing during
             // subscribe, so self is already assigned when the first value arrives.
             rx::subscription self;
             self = subject.get_observable().subscribe([&](int v) {
                 seen.push_back(v);
                 self.unsubscribe();
             });
             subject.get_subscriber().on_next(1);
             subject.get_subscriber().on_next(2);
             EXPECT_EQ(seen, (std::vector<int>{1}));
         }},
    };
    for (const ObservableCase& c : cases) {
        // Adds the case name to any failure reported inside run().
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// Unsubscribes race from several threads while values are published (run under tsan): each
// teardown runs exactly once.
TEST(Observable, RacingUnsubscribesTearDownOnce)
{
    constexpr int Subscriptions = 300;
    rx::subject<int> subject;
    // Sized once at construction, because atomics cannot be moved and the vector could not grow.
    std::vector<std::atomic<int>> teardowns(Subscriptions);
    std::vector<rx::subscription> subscriptions;
    std::atomic<long> received{0};
    for (int i = 0; i < Subscriptions; ++i) {
        // The index is captured by value, as the loop variable changes and is gone before the
        // teardowns run; the rest lives until the threads are joined.
        auto source = rx::create<int>([&, i](const rx::subscriber<int>& s) {
            s.add([&, i] { ++teardowns[i]; });
            // Hands the same subscriber on to the subject, so ending the outer subscription must
            // also remove it from the subject, which the last check relies on.
            subject.get_observable().subscribe(s);
        });
        subscriptions.push_back(source.subscribe([&](int v) { received += v; }));
    }
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        while (!stop) {
            subject.get_subscriber().on_next(1);
        }
    });
    std::vector<std::thread> threads;
    // All six threads walk the full list in the same order, so they compete for the same
    // subscriptions and each one is unsubscribed six times.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (auto& s : subscriptions) {
                s.unsubscribe();
            }
        });
    }
    // The unsubscribing threads are joined before stop is set, so publishing goes on throughout
    // the race.
    for (auto& thread : threads) {
        thread.join();
    }
    stop = true;
    publisher.join();
    for (int i = 0; i < Subscriptions; ++i) {
        // A count of 0 would be a lost teardown, 2 or more a race in which several threads ran it.
        EXPECT_EQ(teardowns[i].load(), 1) << i;
    }
    EXPECT_FALSE(subject.has_observers());
}

}  // namespace
