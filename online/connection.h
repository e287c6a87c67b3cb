// The player's connection: sign-in, the backend's connection-state event, sign-out, the local
// player's profile and the server clock.
#pragma once

#include <cstdint>
#include <memory>

#include "online/requests.h"

struct sm_app_t;

pplx::task<void> sm_app_login_worker(const std::shared_ptr<sm_app_t>& app);
// The handler of the users service's connection-state event, on the game thread.
void sm_app_on_connection_state(const std::weak_ptr<sm_app_t>& app, int32_t state);
pplx::task<void> sm_app_signout_worker(const std::shared_ptr<sm_app_t>& app);
// Signs out, then tears the layer down whatever the outcome.
void sm_app_signout();
void sm_app_refresh_profile(const std::shared_ptr<sm_app_t>& app);
// Milliseconds of the synchronised server clock while signed in, else 0.
int64_t sm_app_server_clock(const std::shared_ptr<sm_app_t>& app);
