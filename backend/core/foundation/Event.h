// Multicast events: handlers run on the firing thread, in subscription order, outside the lock.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>

namespace Galewind {

// Runs its unsubscribe function once, when destroyed.
class Subscription_impl {
public:
    explicit Subscription_impl(std::function<void()> unsubscribe);
    ~Subscription_impl();
    Subscription_impl(const Subscription_impl&) = delete;
    Subscription_impl& operator=(const Subscription_impl&) = delete;

private:
    std::function<void()> _unsubscribe;
};

// The handler stays registered as long as some holder keeps its Subscription.
using Subscription = std::shared_ptr<Subscription_impl>;

template <class... T>
class Event {
public:
    using Handler = std::function<void(T...)>;

    Event() : _impl(std::make_shared<EventImpl>()) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // The Subscription holds the event weakly: it never keeps the event alive and is harmless
    // once the event is gone.
    Subscription subscribe(Handler handler)
    {
        std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
        auto position = _impl->handlers.insert(_impl->handlers.end(), std::move(handler));
        std::weak_ptr<EventImpl> weakImpl = _impl->weak_from_this();
        return std::make_shared<Subscription_impl>([weakImpl, position]() {
            if (auto impl = weakImpl.lock()) {
                // The handler leaves the list under the lock and is destroyed after it: its
                // captures may take their owner's mutex, which a firing owner holds before this one.
                std::list<Handler> removed;
                std::lock_guard<std::recursive_mutex> innerLock(impl->mutex);
                removed.splice(removed.end(), impl->handlers, position);
            }
        });
    }

    // Copies the handler list under the lock and calls each handler outside it with its own copy
    // of the arguments. A handler's exception ends the firing and reaches the caller.
    void operator()(T... args)
    {
        std::list<Handler> handlers;
        {
            std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
            handlers = _impl->handlers;
        }
        for (const Handler& handler : handlers) {
            if (handler) {
                handler(args...);
            }
        }
    }

private:
    struct EventImpl : std::enable_shared_from_this<EventImpl> {
        std::list<Handler> handlers;
        std::recursive_mutex mutex;
    };

    std::shared_ptr<EventImpl> _impl;
};

}  // namespace Galewind
