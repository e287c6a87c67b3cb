// The small observable layer of the backend client: subscriptions, subscribers, cold observables
// made with create, and a thread-safe subject without replay. No operators, no schedulers.
// Errors travel as std::exception_ptr; subscribe never throws; the default error handler ignores.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Galewind::rx {

// unsubscribe may be called many times from any thread; each teardown runs exactly once.
// A teardown added after unsubscription runs at once.
class subscription {
public:
    // An empty subscription: not subscribed; a teardown added to it runs at once.
    subscription() = default;

    // A new live subscription (what a subscriber starts with).
    static subscription live()
    {
        subscription made;
        made._state = std::make_shared<State>();
        return made;
    }

    bool is_subscribed() const { return _state && _state->subscribed.load(std::memory_order_acquire); }

    void add(std::function<void()> teardown) const
    {
        if (!teardown) {
            return;
        }
        if (_state) {
            std::lock_guard<std::mutex> lock(_state->mutex);
            if (_state->subscribed.load(std::memory_order_relaxed)) {
                _state->teardowns.push_back(std::move(teardown));
                return;
            }
        }
        teardown();
    }

    void add(const subscription& inner) const
    {
        add([inner]() { inner.unsubscribe(); });
    }

    void unsubscribe() const
    {
        if (!_state) {
            return;
        }
        std::vector<std::function<void()>> teardowns;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            if (!_state->subscribed.exchange(false, std::memory_order_acq_rel)) {
                return;
            }
            teardowns.swap(_state->teardowns);
        }
        for (auto& teardown : teardowns) {
            teardown();
        }
    }

    bool operator==(const subscription& other) const { return _state == other._state; }

private:
    struct State {
        std::atomic<bool> subscribed{true};
        std::mutex mutex;
        std::vector<std::function<void()>> teardowns;
    };
    std::shared_ptr<State> _state;
};

template <class T>
struct observer {
    std::function<void(T)> next;
    std::function<void(std::exception_ptr)> error;
    std::function<void()> completed;
};

// The receiving end of one subscription. A throwing next becomes this subscriber's error and ends
// only its subscription. After error, completion or unsubscription nothing more is delivered and
// the observer's handlers are released.
template <class T>
class subscriber {
public:
    subscriber() : subscriber(observer<T>{}) {}
    explicit subscriber(observer<T> handlers) : subscriber(std::move(handlers), subscription::live()) {}
    subscriber(observer<T> handlers, subscription lifetime)
        : _state(std::make_shared<State>()), _lifetime(std::move(lifetime))
    {
        _state->handlers = std::make_shared<observer<T>>(std::move(handlers));
        std::weak_ptr<State> weakState = _state;
        _lifetime.add([weakState]() {
            if (auto state = weakState.lock()) {
                std::shared_ptr<observer<T>> released;
                std::lock_guard<std::mutex> lock(state->mutex);
                released.swap(state->handlers);
            }
        });
    }

    void on_next(T value) const
    {
        auto handlers = current();
        if (!handlers || !handlers->next) {
            return;
        }
        try {
            handlers->next(std::move(value));
        } catch (...) {
            on_error(std::current_exception());
        }
    }

    void on_error(std::exception_ptr error) const
    {
        if (_state->stopped.exchange(true) || !_lifetime.is_subscribed()) {
            return;
        }
        auto handlers = held();
        if (handlers && handlers->error) {
            try {
                handlers->error(error);
            } catch (...) {
                // An error handler that throws has nowhere to report to.
            }
        }
        _lifetime.unsubscribe();
    }

    void on_completed() const
    {
        if (_state->stopped.exchange(true) || !_lifetime.is_subscribed()) {
            return;
        }
        auto handlers = held();
        if (handlers && handlers->completed) {
            try {
                handlers->completed();
            } catch (...) {
                // Completion handlers have nowhere to report to either.
            }
        }
        _lifetime.unsubscribe();
    }

    bool is_subscribed() const { return _lifetime.is_subscribed() && !_state->stopped.load(); }
    void add(std::function<void()> teardown) const { _lifetime.add(std::move(teardown)); }
    void unsubscribe() const { _lifetime.unsubscribe(); }
    const subscription& get_subscription() const { return _lifetime; }

private:
    struct State {
        std::atomic<bool> stopped{false};
        std::mutex mutex;
        std::shared_ptr<observer<T>> handlers;
    };

    std::shared_ptr<observer<T>> current() const
    {
        if (_state->stopped.load() || !_lifetime.is_subscribed()) {
            return {};
        }
        return held();
    }

    std::shared_ptr<observer<T>> held() const
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _state->handlers;
    }

    std::shared_ptr<State> _state;
    subscription _lifetime;
};

template <class T>
subscriber<T> make_subscriber(std::function<void(T)> next, std::function<void(std::exception_ptr)> error = {},
                              std::function<void()> completed = {})
{
    return subscriber<T>(observer<T>{std::move(next), std::move(error), std::move(completed)});
}

template <class T>
class observable {
public:
    using Producer = std::function<void(const subscriber<T>&)>;

    observable() = default;
    explicit observable(Producer producer) : _producer(std::make_shared<Producer>(std::move(producer))) {}

    // Runs the producer for this subscriber; a throwing producer becomes the subscriber's error.
    subscription subscribe(const subscriber<T>& target) const noexcept
    {
        if (!_producer || !*_producer) {
            target.on_completed();
            return target.get_subscription();
        }
        try {
            (*_producer)(target);
        } catch (...) {
            target.on_error(std::current_exception());
        }
        return target.get_subscription();
    }

    subscription subscribe(std::function<void(T)> next, std::function<void(std::exception_ptr)> error = {},
                           std::function<void()> completed = {}) const noexcept
    {
        try {
            return subscribe(make_subscriber<T>(std::move(next), std::move(error), std::move(completed)));
        } catch (...) {
            // Only allocation can fail here; report an ended (empty) subscription.
            return subscription();
        }
    }

private:
    std::shared_ptr<const Producer> _producer;
};

// A cold observable: the producer runs synchronously at each subscribe.
template <class T>
observable<T> create(typename observable<T>::Producer producer)
{
    return observable<T>(std::move(producer));
}

// Multicasts to the subscribers present at each event; no replay. A subscriber arriving after
// completion (or an error) is completed (or given the error) at once.
template <class T>
class subject {
public:
    subject() : _state(std::make_shared<State>())
    {
        std::weak_ptr<State> weakState = _state;
        _input = subscriber<T>(observer<T>{
            [weakState](T value) {
                if (auto state = weakState.lock()) {
                    for (const auto& target : state->snapshot()) {
                        target.on_next(value);
                    }
                }
            },
            [weakState](std::exception_ptr error) {
                if (auto state = weakState.lock()) {
                    for (const auto& target : state->finish(error)) {
                        target.on_error(error);
                    }
                }
            },
            [weakState]() {
                if (auto state = weakState.lock()) {
                    for (const auto& target : state->finish(nullptr)) {
                        target.on_completed();
                    }
                }
            }});
    }

    // The publishing side: still subscribed until the subject completes or fails.
    subscriber<T> get_subscriber() const { return _input; }

    observable<T> get_observable() const
    {
        std::weak_ptr<State> weakState = _state;
        return observable<T>([weakState](const subscriber<T>& target) {
            auto state = weakState.lock();
            if (!state) {
                target.on_completed();
                return;
            }
            state->attach(state, target);
        });
    }

    bool has_observers() const
    {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return !_state->targets.empty();
    }

private:
    struct State {
        std::mutex mutex;
        uint64_t nextKey = 0;
        std::vector<std::pair<uint64_t, subscriber<T>>> targets;
        bool finished = false;
        std::exception_ptr error;

        std::vector<subscriber<T>> snapshot()
        {
            std::vector<subscriber<T>> copy;
            std::lock_guard<std::mutex> lock(mutex);
            copy.reserve(targets.size());
            for (const auto& entry : targets) {
                copy.push_back(entry.second);
            }
            return copy;
        }

        std::vector<subscriber<T>> finish(std::exception_ptr failure)
        {
            std::vector<subscriber<T>> copy;
            std::lock_guard<std::mutex> lock(mutex);
            if (finished) {
                return copy;
            }
            finished = true;
            error = failure;
            for (auto& entry : targets) {
                copy.push_back(std::move(entry.second));
            }
            targets.clear();
            return copy;
        }

        void attach(const std::shared_ptr<State>& self, const subscriber<T>& target)
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (finished) {
                std::exception_ptr failure = error;
                lock.unlock();
                if (failure) {
                    target.on_error(failure);
                } else {
                    target.on_completed();
                }
                return;
            }
            const uint64_t key = nextKey++;
            targets.emplace_back(key, target);
            lock.unlock();
            std::weak_ptr<State> weakSelf = self;
            target.add([weakSelf, key]() {
                if (auto state = weakSelf.lock()) {
                    subscriber<T> removed;  // released after the lock
                    std::lock_guard<std::mutex> innerLock(state->mutex);
                    auto& list = state->targets;
                    for (auto it = list.begin(); it != list.end(); ++it) {
                        if (it->first == key) {
                            removed = std::move(it->second);
                            list.erase(it);
                            break;
                        }
                    }
                }
            });
        }
    };

    std::shared_ptr<State> _state;
    subscriber<T> _input;
};

}  // namespace Galewind::rx
