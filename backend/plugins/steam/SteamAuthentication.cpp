/*
 * Fetches a storefront session ticket and writes it as hexadecimal text into the parameters of a
 * login or a renewal. Both entry points give requestTicket a function that stores the result; it
 * asks the storefront for a ticket and returns a task waiting on the event in _pendingTicket. The
 * storefront's later answer arrives through the bound callback and completes that event.
 * bindCallback has to run before the first request, or answers reach no handler and the request
 * ends at its time limit.
 */
#include "plugins/steam/SteamAuthentication.h"

#include <chrono>
#include <stdexcept>
#include <vector>

#include "runtime/TimerThread.h"
#include "storefront/storefront.h"

namespace Galewind::Steam {

namespace {
constexpr std::chrono::milliseconds ticketLimit{21000};
constexpr int32_t ticketBufferSize = 1024;
}  // namespace

SteamAuthenticationEventHandler::SteamAuthenticationEventHandler(std::shared_ptr<SteamConfiguration> configuration)
    : _ticketCallback(SF_CB_AUTH_TICKET_RESPONSE), _configuration(std::move(configuration))
{
}

void SteamAuthenticationEventHandler::bindCallback()
{
    // A weak pointer, because the handler sits in a process-wide table until _ticketCallback is
    // destroyed: a strong one would keep this object, and so its own registration, alive for good.
    const std::weak_ptr<SteamAuthenticationEventHandler> weakSelf = shared_from_this();
    _ticketCallback.bind([weakSelf](const void* payload) {
        if (auto self = weakSelf.lock()) {
            self->onAuthSessionTicket(payload);
        }
    });
}

// Writes the high four bits of a byte first: 0x3F gives digits[3] then digits[15], "3F", and 0x0A
// keeps its leading zero as "0A".
std::string SteamAuthenticationEventHandler::ticketText(const uint8_t* bytes, uint32_t length)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(length * 2u);
    for (uint32_t i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

pplx::task<void> SteamAuthenticationEventHandler::retrieveCredentials(Users::CredentialsContext& context)
{
    // The function holds the parameters themselves, not the context, since it runs after this
    // method has returned.
    std::shared_ptr<Users::AuthParameters> parameters = context.authParameters;
    return requestTicket([parameters](const std::string& type, const std::string& provider, const std::string& ticket) {
        parameters->type = type;
        parameters->parameters["provider"] = provider;
        parameters->parameters["ticket"] = ticket;
    });
}

pplx::task<void> SteamAuthenticationEventHandler::renewCredentials(Users::CredentialsRenewalContext& context)
{
    std::shared_ptr<Users::RenewCredentialsParameters> response = context.response;
    return requestTicket([response](const std::string&, const std::string& provider, const std::string& ticket) {
        // A renewal without a response object still requests a ticket; the text is then dropped.
        if (response) {
            response->parameters["provider"] = provider;
            response->parameters["ticket"] = ticket;
        }
    });
}

pplx::task<void> SteamAuthenticationEventHandler::requestTicket(ResultFunction result)
{
    if (!_configuration || !_configuration->authenticationEnabled) {
        // With sign-in switched off the task is already complete and the result function is never
        // called, so the parameters stay as they were.
        return pplx::task_from_result();
    }
    if (!sf_is_running()) {
        throw std::runtime_error("Steam is not running");
    }
    // Held until the ticket call returns, so an answer on another thread waits until the event and
    // the buffer are ready. The mutex is recursive, so an answer delivered inside that call on
    // this thread does not deadlock.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_pendingTicket) {
        _pendingTicket->set_exception(pplx::task_canceled());
    }
    auto event = std::make_shared<pplx::task_completion_event<void>>();
    _pendingTicket = event;
    // A completion event keeps its first outcome, so the timer changes nothing once an answer has
    // come.
    timeoutToken(ticketLimit).register_callback([event] { event->set_exception(pplx::task_canceled()); });
    const sf_user_t* user = sf_user();
    if (!user) {
        throw std::runtime_error("SteamUser() returned null");
    }
    // Shared with the continuation, which reads the bytes and their length after this method has
    // returned.
    auto buffer = std::make_shared<std::vector<uint8_t>>(ticketBufferSize, 0);
    auto length = std::make_shared<uint32_t>(0);
    if (user->get_auth_ticket(buffer->data(), ticketBufferSize, length.get()) == 0) {
        throw std::runtime_error("Steam : invalid user authentication ticket");
    }
    // Runs only if the event completes normally; after a failure, a timeout or a newer request,
    // the result function is not called.
    return pplx::create_task(*event).then([buffer, length, result] {
        const uint32_t used = std::min<uint32_t>(*length, ticketBufferSize);
        result("steam", "steam", ticketText(buffer->data(), used));
    });
}

void SteamAuthenticationEventHandler::onAuthSessionTicket(const void* payload)
{
    if (!payload) {
        return;
    }
    const auto& response = *static_cast<const sf_auth_ticket_response_t*>(payload);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_pendingTicket) {
        return;
    }
    if (response.result != SF_RESULT_OK) {
        _pendingTicket->set_exception(
            std::runtime_error("Steam GetAuthSessionTicket failed : EResult = " + std::to_string(response.result)));
    }
    if (response.ticket == 0) {
        _pendingTicket->set_exception(
            std::runtime_error("Steam GetAuthSessionTicket failed : Invalid user authentication ticket"));
    }
    _pendingTicket->set();
}

}  // namespace Galewind::Steam
