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
// The metrics tick (an event-list callback): advances the clock and polls kinds 0 to 4.
void sm_metric_tick(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>& app);
// Refreshes the count of the kind when it is enabled and due (every 20 s of the clock).
void sm_metric_poll(const std::shared_ptr<sm_metric_t>& metrics, float clock, int kind,
                    const std::shared_ptr<sm_app_t>& app);
// Kind 0: the number of signed-in users, asked of the authenticator scene.
void sm_metric_users_worker(const std::shared_ptr<sm_metric_t>& metrics, const std::shared_ptr<sm_app_t>& app);
// Kinds 1 to 4: a game finder's metric.
void sm_metric_finder_worker(const std::shared_ptr<sm_metric_t>& metrics, int kind,
                             const std::shared_ptr<sm_app_t>& app);
// The per-frame enables: kinds 0..2 while signed in and not in a joined party, 3 and 4 never.
void sm_metric_set_enables(sm_metric_t& metrics, bool connected, bool in_party);
