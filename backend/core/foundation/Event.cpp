/*
 * Ties a handler's removal from its event to the destruction of the subscription object.
 */
#include "foundation/Event.h"

#include <utility>

namespace Galewind {

Subscription_impl::Subscription_impl(std::function<void()> unsubscribe) : _unsubscribe(std::move(unsubscribe)) {}

Subscription_impl::~Subscription_impl()
{
    if (_unsubscribe) {
        _unsubscribe();
    }
}

}  // namespace Galewind
