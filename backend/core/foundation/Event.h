// Multicast events: handlers run on the firing thread, in subscription order, outside the lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

// The handler list is copy-on-write: subscribing and unsubscribing make a new list, so a firing's
// copy of the list is one shared reference taken under the lock, and the handlers it calls stay
// alive with that copy even when they are removed meanwhile.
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
        auto added = std::make_shared<const Handler>(std::move(handler));
        std::shared_ptr<const HandlerList> replaced;  // released after the lock
        std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
        const uint64_t id = _impl->nextId++;
        auto list = std::make_shared<HandlerList>();
        if (_impl->handlers) {
            list->reserve(_impl->handlers->size() + 1);
            *list = *_impl->handlers;
        }
        list->push_back(Entry{id, std::move(added)});
        replaced = std::exchange(_impl->handlers, std::move(list));
        std::weak_ptr<EventImpl> weakImpl = _impl->weak_from_this();
        return std::make_shared<Subscription_impl>([weakImpl, id]() {
            if (auto impl = weakImpl.lock()) {
                // The handler leaves the list under the lock and is destroyed after it: its
                // captures may take their owner's mutex, which a firing owner holds before this one.
                std::shared_ptr<const HandlerList> removed;
                std::lock_guard<std::recursive_mutex> innerLock(impl->mutex);
                if (!impl->handlers) {
                    return;
                }
                auto list = std::make_shared<HandlerList>();
                list->reserve(impl->handlers->size());
                for (const Entry& entry : *impl->handlers) {
                    if (entry.id != id) {
                        list->push_back(entry);
                    }
                }
                removed = std::exchange(impl->handlers, std::move(list));
            }
        });
    }

    // Copies the handler list under the lock and calls each handler outside it with its own copy
    // of the arguments. A handler's exception ends the firing and reaches the caller.
    void operator()(T... args)
    {
        std::shared_ptr<const HandlerList> handlers;
        {
            std::lock_guard<std::recursive_mutex> lock(_impl->mutex);
            handlers = _impl->handlers;
        }
        if (!handlers) {
            return;
        }
        for (const Entry& entry : *handlers) {
            if (*entry.handler) {
                (*entry.handler)(args...);
            }
        }
    }

private:
    struct Entry {
        uint64_t id;
        std::shared_ptr<const Handler> handler;
    };
    using HandlerList = std::vector<Entry>;

    struct EventImpl : std::enable_shared_from_this<EventImpl> {
        std::shared_ptr<const HandlerList> handlers;  // in subscription order; null while none ever was
        std::recursive_mutex mutex;
        uint64_t nextId = 0;
    };

    std::shared_ptr<EventImpl> _impl;
};

}  // namespace Galewind
