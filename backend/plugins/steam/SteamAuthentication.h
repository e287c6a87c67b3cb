// The sign-in hook of the storefront plugin: a storefront session ticket, as upper-case
// hexadecimal, in the login's credentials and in every credential renewal.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <pplx/pplxtasks.h>

#include "plugins/steam/Steam.h"
#include "plugins/steam/SteamCallbacks.h"
#include "plugins/users/Users.h"

namespace Galewind::Steam {

class SteamAuthenticationEventHandler : public Users::IAuthenticationEventHandler,
                                        public std::enable_shared_from_this<SteamAuthenticationEventHandler> {
public:
    using ResultFunction = std::function<void(const std::string& type, const std::string& provider, const std::string& ticket)>;

    explicit SteamAuthenticationEventHandler(std::shared_ptr<SteamConfiguration> configuration);
    // Binds the ticket callback to this object; the factory calls it once it is shared-owned.
    void bindCallback();

    pplx::task<void> retrieveCredentials(Users::CredentialsContext& context) override;
    pplx::task<void> renewCredentials(Users::CredentialsRenewalContext& context) override;

    // The shared ticket request: a newer request cancels an older one still waiting.
    pplx::task<void> requestTicket(ResultFunction result);
    void onAuthSessionTicket(const void* payload);

    // Two upper-case hexadecimal digits per byte.
    static std::string ticketText(const uint8_t* bytes, uint32_t length);

private:
    SteamCallback _ticketCallback;
    std::recursive_mutex _mutex;
    std::shared_ptr<SteamConfiguration> _configuration;
    std::shared_ptr<pplx::task_completion_event<void>> _pendingTicket;
};

}  // namespace Galewind::Steam
