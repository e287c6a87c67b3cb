// The party singleton's record and its start. Its flows (creation, joining, events, the tick)
// build on this record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "online/app.h"
#include "online/profiles.h"
#include "online/requests.h"

struct sm_party_id_t {
    std::string id;
    std::string type;
    std::string platform;
};

struct sm_party_member_t {
    std::string user_id;
    std::string session_id;
    sm_profile_t profile;
    uint8_t is_leader = 0;
    uint8_t is_ready = 0;
    uint8_t is_local = 0;
    uint8_t in_use = 0;
};

struct sm_party_t {
    sm_handle_list_t handles;
    int32_t mode = 0;
    int32_t kind = 0;
    int32_t create_flag = 0;
    uint8_t option = 0;
    int32_t capacity = 2;
    sm_party_id_t pending_id;
    sm_async_req_value_t<party_value_t> party_req;
    sm_async_req_value_t<match_value_t> match_req;
    sm_async_req_t exit_req;
    sm_async_req_t leave_req;
    sm_async_req_t tick_req;
    std::shared_ptr<sm_profiles_req_t> profiles_req = std::make_shared<sm_profiles_req_t>();
    std::vector<std::string> pending_profile_ids;
    std::vector<std::string> departed_ids;
    std::vector<sm_party_member_t> members;
    int32_t local_member = -1;
    std::weak_ptr<sm_session_t> session;

    ~sm_party_t();
};

// The party's reset; with `clear_pending` also the pending party id.
void sm_party_reset(sm_party_t& party, bool clear_pending);
// Reset with the pending id cleared, the party tick in the event list, the platform join handler.
void sm_party_start(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
// The party tick (an event-list callback); it acts only while the party request is active.
void sm_party_tick(std::shared_ptr<void> context, float seconds, const std::shared_ptr<sm_app_t>& app);
