// What the watcher's store and playback reach outside themselves, stubbed for their fuzz target:
// the event-list handles and the stop worker (a stall only starts it).
#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/spectate_frames.h"

void sm_handles_drop(sm_handle_list_t& handles) { handles.clear(); }

std::shared_ptr<pplx::scheduler_interface> sm_app_scheduler(const std::shared_ptr<sm_app_t>&)
{
    return pplx::get_ambient_scheduler();
}

pplx::task<void> sm_spectate_stop_worker(const std::shared_ptr<sm_spectate_t>&, const std::shared_ptr<sm_app_t>&)
{
    return pplx::task_from_result();
}
