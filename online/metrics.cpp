#include "online/metrics.h"

sm_metric_t::~sm_metric_t() { sm_handles_drop(tick_handles); }

void sm_metric_start(const std::shared_ptr<sm_metric_t>& metrics, const std::shared_ptr<sm_app_t>& app)
{
    sm_handles_drop(metrics->tick_handles);
    metrics->clock = 0.0f;
    for (sm_metric_entry_t& entry : metrics->entries) {
        entry.enabled = false;
        entry.last_poll = 0.0f;
        entry.request.reset();
    }
    metrics->tick_handles.push_back(sm_event_list_add(app->events, {metrics, sm_metric_tick}));
}

void sm_metric_tick(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>&)
{
    auto* metrics = static_cast<sm_metric_t*>(context.get());
    if (metrics) metrics->clock += seconds;
}

void sm_metric_set_enables(sm_metric_t& metrics, bool connected, bool in_party)
{
    for (int kind = 0; kind < 5; ++kind) {
        sm_metric_entry_t& entry = metrics.entries[kind];
        entry.enabled = kind < 3 && connected && !in_party;
        if (!entry.enabled) entry.last_poll = 0.0f;
    }
}
