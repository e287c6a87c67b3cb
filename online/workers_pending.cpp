// Party and game-session flows that are not built yet. Each logs that it is not built and starts
// nothing; a worker's task fails with the same text, so the starter's check sees a failure.
#include <stdexcept>
#include <string>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/party.h"
#include "online/session.h"

namespace {

pplx::task<void> not_built(const char* name, const std::shared_ptr<sm_app_t>& app)
{
    const std::string text = std::string(name) + " is not built";
    sm_log_text(text);
    return pplx::task_from_exception<void>(std::make_exception_ptr(std::runtime_error(text)),
                                           pplx::task_options(sm_app_scheduler(app)));
}

}  // namespace

pplx::task<void> sm_party_create_worker(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_session_t>&,
                                        int32_t, int32_t, uint32_t, uint8_t, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_create_worker", app);
}

pplx::task<void> sm_party_join_worker(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_session_t>&,
                                      const sm_party_id_t&, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_join_worker", app);
}

pplx::task<void> sm_party_join_id_worker(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_session_t>&,
                                         const std::string&, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_join_id_worker", app);
}

bool sm_party_query_game_status(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_app_t>&)
{
    sm_log_text("sm_party_query_game_status is not built");
    return false;
}

pplx::task<void> sm_party_ready_worker(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_ready_worker", app);
}

pplx::task<void> sm_party_leave_worker(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_leave_worker", app);
}

pplx::task<void> sm_party_exit_worker(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_exit_worker", app);
}

pplx::task<void> sm_party_settings_worker(const std::shared_ptr<sm_party_t>&, const uint8_t*, uint32_t, const char*,
                                          uint32_t, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_settings_worker", app);
}

pplx::task<void> sm_party_settings_text_worker(const std::shared_ptr<sm_party_t>&, const char*, uint32_t,
                                               const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_settings_text_worker", app);
}

pplx::task<void> sm_party_member_data_worker(const std::shared_ptr<sm_party_t>&, const uint8_t*, uint32_t,
                                             const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_member_data_worker", app);
}

pplx::task<void> sm_party_kick_worker(const std::shared_ptr<sm_party_t>&, const std::string&,
                                      const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_kick_worker", app);
}

void sm_party_platform_invite_flow(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_app_t>&)
{
    sm_log_text("sm_party_platform_invite_flow is not built");
}

pplx::task<void> sm_party_game_worker(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_game_worker", app);
}

pplx::task<void> sm_party_leave_after_game_worker(const std::shared_ptr<sm_party_t>&,
                                                  const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_leave_after_game_worker", app);
}
