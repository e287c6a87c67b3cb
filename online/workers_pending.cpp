// Party flows that are not built yet. Each logs that it is not built and starts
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

pplx::task<void> sm_party_leave_worker(const std::shared_ptr<sm_party_t>&, const std::shared_ptr<sm_app_t>& app)
{
    return not_built("sm_party_leave_worker", app);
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
