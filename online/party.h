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

// The party flows the plain functions start. Each worker runs on the game thread up to its first
// backend call and returns a task that fails with the text of its code after logging it.
pplx::task<void> sm_party_create_worker(const std::shared_ptr<sm_party_t>& party,
                                        const std::shared_ptr<sm_session_t>& session, int32_t kind,
                                        int32_t create_flag, uint32_t capacity, uint8_t option,
                                        const std::shared_ptr<sm_app_t>& app);
// `id` is read before the first backend call, so the caller may pass the pending id itself.
pplx::task<void> sm_party_join_worker(const std::shared_ptr<sm_party_t>& party,
                                      const std::shared_ptr<sm_session_t>& session, const sm_party_id_t& id,
                                      const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_join_id_worker(const std::shared_ptr<sm_party_t>& party,
                                         const std::shared_ptr<sm_session_t>& session, const std::string& id,
                                         const std::shared_ptr<sm_app_t>& app);
// Whether the joined party's status is the game session; logs its own codes, never fails.
bool sm_party_query_game_status(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_ready_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_leave_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_exit_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
// A blob, a text or both (a null pointer: that part is absent).
pplx::task<void> sm_party_settings_worker(const std::shared_ptr<sm_party_t>& party, const uint8_t* blob,
                                          uint32_t blob_length, const char* text, uint32_t text_length,
                                          const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_settings_text_worker(const std::shared_ptr<sm_party_t>& party, const char* text,
                                               uint32_t length, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_member_data_worker(const std::shared_ptr<sm_party_t>& party, const uint8_t* data,
                                             uint32_t length, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_kick_worker(const std::shared_ptr<sm_party_t>& party, const std::string& user_id,
                                      const std::shared_ptr<sm_app_t>& app);
// The platform invitation: makes its own checks and logs its own codes.
void sm_party_platform_invite_flow(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
// Joining the party's game session, and leaving the party after its game.
pplx::task<void> sm_party_game_worker(const std::shared_ptr<sm_party_t>& party, const std::shared_ptr<sm_app_t>& app);
pplx::task<void> sm_party_leave_after_game_worker(const std::shared_ptr<sm_party_t>& party,
                                                  const std::shared_ptr<sm_app_t>& app);
