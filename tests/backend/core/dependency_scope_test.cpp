// The dependency container: lifetimes, lookup order, child scopes, failures and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include "foundation/DependencyScope.h"

namespace Galewind::ContainerTest {

struct IService {
    virtual ~IService() = default;
    virtual int value() const = 0;
};
// With its data member, IOther takes up room in front of IService, so the two views of one Service
// have different addresses.
struct IOther {
    virtual ~IOther() = default;
    int otherPadding = 7;
};
// Two bases, so that the conversion to the second one moves the pointer.
struct Service : IOther, IService {
    explicit Service(int v = 0) : v(v) {}
    int value() const override { return v; }
    int v;
};
struct Leaf {
    int marker = 0;
};
struct Unregistered {};

}  // namespace Galewind::ContainerTest

namespace {

using namespace Galewind;
using namespace Galewind::ContainerTest;

// Returns the message of a resolution failure for exact comparison. Exceptions of other types are
// not caught here and fail the test. An action that does not throw gives a text that matches no
// expected message, so the mismatch shows what happened.
std::string failureText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const DependencyResolutionException& e) {
        return e.what();
    }
    return "<no DependencyResolutionException>";
}

// Registers a Service of the given value whose factory counts its calls.
TypedRegistration<Service>& registerService(ContainerBuilder& builder, int value, std::shared_ptr<int> calls,
                                            Lifetime lifetime = Lifetime::InstancePerRequest)
{
    // The factory copies value and the shared pointer, so the counter lives at least as long as
    // the factory that increments it. The registration is returned by reference so that callers
    // can add aliases before build().
    auto& registration = builder.registerDependency<Service>([value, calls](const DependencyScope&) {
        ++*calls;
        return std::make_shared<Service>(value);
    });
    registration.lifetime = lifetime;
    return registration;
}

struct ContainerCase {
    const char* name;
    std::function<void()> run;
};

TEST(DependencyScope, EdgeCases)
{
    // Each case builds its own container, so none depends on another. An ASSERT inside a case
    // returns from that lambda alone, and the loop below goes on to the next case.
    const ContainerCase cases[] = {
        {"same type twice: resolve takes the last, resolveAll both in order",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 1, calls);
             registerService(builder, 2, calls);
             auto scope = builder.build();
             EXPECT_EQ(scope.resolve<Service>()->value(), 2);
             auto all = scope.resolveAll<Service>();
             ASSERT_EQ(all.size(), 2u);
             EXPECT_EQ(all[0]->value(), 1);
             EXPECT_EQ(all[1]->value(), 2);
         }},
        {"client and scene registrations: nearest wins, resolveAll nearest first",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 1, calls);
             auto client = builder.build();
             // The configurator fills a separate builder for the scene; the client's registrations
             // stay as they were, so the client still resolves 1 below.
             auto scene = client.beginLifetimeScope([&](ContainerBuilder& b) { registerService(b, 2, calls); });
             EXPECT_EQ(scene.resolve<Service>()->value(), 2);
             EXPECT_EQ(client.resolve<Service>()->value(), 1);
             auto all = scene.resolveAll<Service>();
             ASSERT_EQ(all.size(), 2u);
             EXPECT_EQ(all[0]->value(), 2);
             EXPECT_EQ(all[1]->value(), 1);
         }},
        {"alias only: not found by its own type; per-request factory runs each time",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 3, calls).as<IService>();
             auto scope = builder.build();
             // An alias replaces the default key, so Service itself is no longer found. The lookup
             // fails before a factory runs, and the two calls counted below come from a and b.
             EXPECT_EQ(failureText([&] { scope.resolve<Service>(); }), "Dependency not found");
             // Both pointers are kept while they are compared, since a freed instance's address
             // could be reused and make two objects look like one.
             auto a = scope.resolve<IService>();
             auto b = scope.resolve<IService>();
             EXPECT_EQ(a->value(), 3);
             EXPECT_NE(a.get(), b.get());
             EXPECT_EQ(*calls, 2);
         }},
        {"alias naming the registered type itself: found both ways; repeated alias ignored",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             // Three as() calls leave two aliases, because the second IService has the same type
             // and name as the first. Naming Service keeps the type itself resolvable next to the
             // interface.
             auto& registration = registerService(builder, 4, calls, Lifetime::Singleton)
                                      .as<IService>()
                                      .as<Service>()
                                      .as<IService>();
             EXPECT_EQ(registration.aliases.size(), 2u);
             // A name makes a different key, so this alias is added although IService is there
             // already. The keys share one cached singleton: four resolutions below, one factory
             // call.
             registration.as<IService>("named");
             EXPECT_EQ(registration.aliases.size(), 3u);
             auto scope = builder.build();
             EXPECT_EQ(static_cast<IService*>(scope.resolve<Service>().get()), scope.resolve<IService>().get());
             EXPECT_EQ(scope.resolve<IService>("named").get(), scope.resolve<IService>().get());
             EXPECT_EQ(*calls, 1);
         }},
        {"singleton of the client scope first asked from a scene: built with and cached in the client scope",
         [] {
             ContainerBuilder builder;
             // Records the scope the factory is given. If a singleton of the client were built
             // with the scene, it could depend on services that end before it does.
             std::shared_ptr<DependencyScope_Impl> givenScope;
             builder
                 .registerDependency<Leaf>([&givenScope](const DependencyScope& scope) {
                     givenScope = scope.impl();
                     return std::make_shared<Leaf>();
                 })
                 .lifetime = Lifetime::Singleton;
             auto client = builder.build();
             auto scene = client.beginLifetimeScope();
             auto fromScene = scene.resolve<Leaf>();
             EXPECT_EQ(givenScope, client.impl());
             EXPECT_EQ(client.resolve<Leaf>().get(), fromScene.get());
         }},
        {"two aliases of one singleton: one object, each view converted",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 5, calls, Lifetime::Singleton).as<IService>().as<IOther>();
             auto scope = builder.build();
             auto asService = scope.resolve<IService>();
             auto asOther = scope.resolve<IOther>();
             EXPECT_EQ(asService->value(), 5);
             EXPECT_EQ(asOther->otherPadding, 7);
             // dynamic_cast to void* gives the address of the complete object, so equality proves
             // there is one Service. The plain addresses differ because IService is the second
             // base, which is why a cached pointer has to be converted for each alias.
             EXPECT_EQ(dynamic_cast<void*>(asService.get()), dynamic_cast<void*>(asOther.get()));
             EXPECT_NE(static_cast<void*>(asService.get()), static_cast<void*>(asOther.get()));
             EXPECT_EQ(*calls, 1);
         }},
        {"nothing registered: resolveAll empty, resolve fails",
         [] {
             ContainerBuilder builder;
             auto scope = builder.build();
             EXPECT_TRUE(scope.resolveAll<Unregistered>().empty());
             EXPECT_EQ(failureText([&] { scope.resolve<Unregistered>(); }), "Dependency not found");
             EXPECT_EQ(failureText([&] { scope.resolveCore(typeId<Unregistered>(), "x"); }), "Dependency not found");
         }},
        {"parent gone: every resolution through the child fails, even of the child's own types",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 1, calls);
             auto parent = builder.build();
             auto child = parent.beginLifetimeScope([](ContainerBuilder& b) {
                 b.registerDependency<Leaf>([](const DependencyScope&) { return std::make_shared<Leaf>(); });
             });
             auto grandchild = child.beginLifetimeScope();
             // Overwrites the only handle to the parent scope. Children do not keep their parent
             // alive, so it ends here.
             parent = DependencyScope();
             EXPECT_EQ(failureText([&] { child.resolve<Leaf>(); }), "Parent scope was deleted");
             EXPECT_EQ(failureText([&] { child.resolveAll<Leaf>(); }), "Parent scope was deleted");
             // The grandchild's direct parent still exists; the failure shows that a lost ancestor
             // further up is noticed too.
             EXPECT_EQ(failureText([&] { grandchild.resolve<Leaf>(); }), "Parent scope was deleted");
         }},
        {"child with a configurator that registers nothing resolves through its parent",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 8, calls);
             auto root = builder.build();
             EXPECT_EQ(root.beginLifetimeScope([](ContainerBuilder&) {}).resolve<Service>()->value(), 8);
         }},
        {"empty factory result: returned by resolve, left out by resolveAll, cached for cached lifetimes",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             builder
                 .registerDependency<Leaf>([calls](const DependencyScope&) {
                     ++*calls;
                     return std::shared_ptr<Leaf>();
                 })
                 .lifetime = Lifetime::Singleton;
             auto scope = builder.build();
             // A cached null must be told apart from nothing cached: three lookups are made, and
             // the factory runs just once.
             EXPECT_EQ(scope.resolve<Leaf>(), nullptr);
             EXPECT_TRUE(scope.resolveAll<Leaf>().empty());
             EXPECT_EQ(scope.resolve<Leaf>(), nullptr);
             EXPECT_EQ(*calls, 1);
         }},
        {"instance per scope: one per asking scope",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 1, calls, Lifetime::InstancePerScope);
             auto root = builder.build();
             auto child = root.beginLifetimeScope();
             // The registration sits in the root, but the asking scope keeps the instance: one
             // factory call for child, reused by its second lookup, and one for root, 2 in all.
             auto inChild = child.resolve<Service>();
             EXPECT_EQ(child.resolve<Service>().get(), inChild.get());
             EXPECT_NE(root.resolve<Service>().get(), inChild.get());
             EXPECT_EQ(*calls, 2);
         }},
        {"instance per matching scope: cached in the nearest tagged scope, error or nothing outside",
         [] {
             ContainerBuilder builder;
             std::shared_ptr<DependencyScope_Impl> givenScope;
             auto& registration = builder.registerDependency<Leaf>([&givenScope](const DependencyScope& scope) {
                 givenScope = scope.impl();
                 return std::make_shared<Leaf>();
             });
             registration.lifetime = Lifetime::InstancePerMatchingScope;
             registration.tag = "party";
             auto root = builder.build();
             auto party = root.beginLifetimeScope("party");
             auto inner = party.beginLifetimeScope();
             // Going up from inner, which has no tag, the nearest scope tagged party both caches
             // the instance and is passed to the factory.
             auto fromInner = inner.resolve<Leaf>();
             EXPECT_EQ(givenScope, party.impl());
             EXPECT_EQ(party.resolve<Leaf>().get(), fromInner.get());
             // The party scope is below the root, and the search goes upwards only, so there is no
             // match. resolve reports that as an error, while resolveAll leaves the registration
             // out.
             EXPECT_EQ(failureText([&] { root.resolve<Leaf>(); }),
                       "No matching scope found for dependency registered as InstancePerMatchingScope with tag party");
             EXPECT_TRUE(root.resolveAll<Leaf>().empty());
             EXPECT_EQ(inner.resolveAll<Leaf>().size(), 1u);
         }},
        {"default-constructed handle fails every operation",
         [] {
             DependencyScope empty;
             const std::string text = "This DependencyScope is invalid because it was default-constructed.";
             EXPECT_EQ(failureText([&] { empty.resolve<Leaf>(); }), text);
             EXPECT_EQ(failureText([&] { empty.resolveAll<Leaf>(); }), text);
             EXPECT_EQ(failureText([&] { empty.beginLifetimeScope("x"); }), text);
         }},
        {"child registration ids continue after the parent's, so caches never mix them up",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 1, calls, Lifetime::InstancePerScope);
             auto root = builder.build();
             // Leaf is registered in the child and Service in the root, yet the child caches both.
             // If both were numbered from the same start, they would share a cache slot, and the
             // Leaf lookup would get the Service stored just before it. That is why Service is
             // resolved first.
             auto child = root.beginLifetimeScope([](ContainerBuilder& b) {
                 b.registerDependency<Leaf>([](const DependencyScope&) {
                      auto leaf = std::make_shared<Leaf>();
                      leaf->marker = 42;
                      return leaf;
                  }).lifetime = Lifetime::InstancePerScope;
             });
             EXPECT_EQ(child.resolve<Service>()->value(), 1);
             EXPECT_EQ(child.resolve<Leaf>()->marker, 42);
         }},
        {"registered instance: the same object, singleton lifetime; resolution by type id",
         [] {
             ContainerBuilder builder;
             auto instance = std::make_shared<Service>(9);
             auto& registration = builder.registerInstance<IService>(instance);
             EXPECT_EQ(registration.lifetime, Lifetime::Singleton);
             auto scope = builder.build();
             EXPECT_EQ(scope.resolve<IService>().get(), instance.get());
             // resolveCore returns an untyped pointer to the IService part. The expected value
             // therefore goes through IService* before void*; converting the Service pointer
             // directly would give the address of the complete object, which differs.
             EXPECT_EQ(scope.resolveCore(typeId<IService>()).get(), static_cast<void*>(static_cast<IService*>(instance.get())));
         }},
        {"a factory resolving other services of its own scope re-enters the lock",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             registerService(builder, 6, calls, Lifetime::Singleton);
             builder
                 .registerDependency<Leaf>([](const DependencyScope& scope) {
                     auto leaf = std::make_shared<Leaf>();
                     // This nested resolve runs on the thread that is already creating the Leaf,
                     // so a lock that is not recursive would wait for itself.
                     leaf->marker = scope.resolve<Service>()->value();
                     return leaf;
                 })
                 .lifetime = Lifetime::Singleton;
             EXPECT_EQ(builder.build().resolve<Leaf>()->marker, 6);
         }},
        {"a failing factory passes its exception through and stores nothing",
         [] {
             ContainerBuilder builder;
             auto calls = std::make_shared<int>(0);
             builder
                 .registerDependency<Leaf>([calls](const DependencyScope&) -> std::shared_ptr<Leaf> {
                     // Throws on the first call and succeeds on the second. If the failed attempt
                     // left a cached value or a mark of creation in progress, the second resolve
                     // could not reach the factory.
                     if (++*calls == 1) {
                         throw std::logic_error("first call fails");
                     }
                     return std::make_shared<Leaf>();
                 })
                 .lifetime = Lifetime::Singleton;
             auto scope = builder.build();
             EXPECT_THROW(scope.resolve<Leaf>(), std::logic_error);
             EXPECT_NE(scope.resolve<Leaf>(), nullptr);
             EXPECT_EQ(*calls, 2);
         }},
    };
    for (const ContainerCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
    }
}

// A factory that asks for its own registration used to recurse until the stack overflowed.
TEST(DependencyScope, ReentrantCreationFailsWithResolutionError)
{
    // Detection must not depend on caching: the per-request lifetime stores nothing, yet has to
    // fail in the same way as the two cached ones.
    for (Lifetime lifetime : {Lifetime::Singleton, Lifetime::InstancePerRequest, Lifetime::InstancePerScope}) {
        SCOPED_TRACE(static_cast<int>(lifetime));
        ContainerBuilder builder;
        int calls = 0;
        builder
            .registerDependency<Leaf>([&calls](const DependencyScope& scope) {
                ++calls;
                return scope.resolve<Leaf>();
            })
            .lifetime = lifetime;
        auto scope = builder.build();
        // The outer resolve runs the factory once; the inner one must fail before running it
        // again, so calls is 1. The repeat below adds one more, giving 2.
        EXPECT_EQ(failureText([&] { scope.resolve<Leaf>(); }), "Circular dependency detected while creating a registration");
        EXPECT_EQ(calls, 1);
        // Nothing was cached and the thread's bookkeeping was unwound: the same failure again.
        EXPECT_EQ(failureText([&] { scope.resolve<Leaf>(); }), "Circular dependency detected while creating a registration");
        EXPECT_EQ(calls, 2);
    }

    // A cycle through two registrations is caught as well.
    ContainerBuilder builder;
    // Leaf asks for Service, which asks for Leaf again. Leaf keeps its default lifetime and
    // Service is a singleton, so detection has to span registrations whose lifetimes are set
    // separately.
    builder.registerDependency<Leaf>([](const DependencyScope& scope) {
        scope.resolve<Service>();
        return std::make_shared<Leaf>();
    });
    builder.registerDependency<Service>([](const DependencyScope& scope) {
        scope.resolve<Leaf>();
        return std::make_shared<Service>();
    }).lifetime = Lifetime::Singleton;
    auto scope = builder.build();
    EXPECT_THROW(scope.resolve<Leaf>(), DependencyResolutionException);
}

// The same registration built in two different scopes at once is not a cycle.
TEST(DependencyScope, SameRegistrationInAnotherScopeIsNotACycle)
{
    ContainerBuilder builder;
    int depth = 0;
    // The lifetime matters: per scope, the child makes its own Leaf. A singleton would be created
    // in the root again, which is a true cycle.
    builder
        .registerDependency<Leaf>([&depth](const DependencyScope& scope) {
            auto leaf = std::make_shared<Leaf>();
            // First run, in the root: depth is 0, so a child scope is opened and asked for Leaf.
            // Second run, in the child: depth is 1, so its marker stays 0. The root's marker
            // becomes 0 + 1 = 1.
            if (depth++ == 0) {
                leaf->marker = scope.beginLifetimeScope().resolve<Leaf>()->marker + 1;
            }
            return leaf;
        })
        .lifetime = Lifetime::InstancePerScope;
    EXPECT_EQ(builder.build().resolve<Leaf>()->marker, 1);
}

// Ownership moved between handles and the creating handle dropped while copies live: the next
// first-time singleton resolution and child scope must not touch the gone handle (run under asan).
TEST(DependencyScope, MovedAndDroppedHandlesLeaveTheScopeUsable)
{
    ContainerBuilder builder;
    builder
        .registerDependency<Leaf>([](const DependencyScope& scope) {
            auto leaf = std::make_shared<Leaf>();
            // The factory resolves through the scope it is handed, so that scope must work without
            // the handle that was dropped.
            leaf->marker = scope.resolve<Service>()->value();
            return leaf;
        })
        .lifetime = Lifetime::Singleton;
    builder.registerDependency<Service>([](const DependencyScope&) { return std::make_shared<Service>(11); });

    // The unique_ptrs let the test destroy a handle at a chosen point. created hands its scope to
    // moved, copy shares it, assigned takes it over from moved, and survivor copies copy. Once the
    // others are destroyed or emptied, survivor alone holds the scope.
    auto created = std::make_unique<DependencyScope>(builder.build());
    auto moved = std::make_unique<DependencyScope>(std::move(*created));
    created.reset();
    DependencyScope copy = *moved;
    DependencyScope assigned;
    assigned = std::move(*moved);
    moved.reset();
    DependencyScope survivor = copy;
    assigned = DependencyScope();
    copy = DependencyScope();

    // Leaf has not been resolved until now, so its factory first runs here, after the original
    // handle is gone.
    EXPECT_EQ(survivor.resolve<Leaf>()->marker, 11);
    auto child = survivor.beginLifetimeScope();
    EXPECT_EQ(child.resolve<Leaf>().get(), survivor.resolve<Leaf>().get());
    EXPECT_EQ(child.resolve<Service>()->value(), 11);
}

TEST(DependencyScope, SixteenThreadsGetOneSingleton)
{
    ContainerBuilder builder;
    std::atomic<int> calls{0};
    builder
        .registerDependency<Leaf>([&calls](const DependencyScope&) {
            ++calls;
            // Keeps the factory busy long enough for other threads to arrive during creation;
            // without a lock, several could find no cached instance and create their own.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return std::make_shared<Leaf>();
        })
        .lifetime = Lifetime::Singleton;
    auto root = builder.build();
    auto scene = root.beginLifetimeScope();

    constexpr int ThreadCount = 16;
    // Holds each thread back until all 16 have arrived, so that their first lookups overlap.
    std::latch start(ThreadCount);
    // Sized up front, so the threads write to separate elements without a reallocation, and the
    // elements are read only after join. Raw pointers are enough because root keeps the singleton
    // alive.
    std::vector<Leaf*> seen(ThreadCount);
    std::vector<std::thread> threads;
    for (int i = 0; i < ThreadCount; ++i) {
        // i is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            // Half ask from the child scope: the instance is still cached once, in the root.
            seen[i] = (i % 2 ? scene : root).resolve<Leaf>().get();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(calls.load(), 1);
    for (Leaf* leaf : seen) {
        EXPECT_EQ(leaf, seen[0]);
    }
}

}  // namespace
