// The player-count singleton: five counts, each refreshed by its own request while enabled.
#pragma once

#include <cstdint>
#include <memory>

#include "online/app.h"
#include "online/requests.h"

struct sm_metric_entry_t {
    bool enabled = false;
    float last_poll = 0.0f;
    sm_async_req_value_t<users_count_value_t> request;
};

struct sm_metric_t {
    sm_handle_list_t tick_handles;
    float clock = 0.0f;
    sm_metric_entry_t entries[5];

    ~sm_metric_t();
};

void sm_metric_start(const std::shared_ptr<sm_metric_t>& metrics, const std::shared_ptr<sm_app_t>& app);
// The metrics tick (an event-list callback): accumulates the clock.
void sm_metric_tick(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>& app);
// The per-frame enables: kinds 0..2 while signed in and not in a joined party, 3 and 4 never.
void sm_metric_set_enables(sm_metric_t& metrics, bool connected, bool in_party);
