// Player profiles: the record the game shows, the fetch of a list of users' profiles from the
// profiles service, and the reading of the service's named JSON documents into records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "online/online.h"
#include "online/requests.h"

struct sm_app_t;

struct sm_profile_t {
    int32_t stats[24] = {};
    std::string user_id;  // empty: no profile
    std::string display_name;
    int32_t platform_kind = 6;  // 0..5, 6 unknown or none
    std::string platform_user;
};

// The empty profile: words 0, texts empty, platform kind 6.
void sm_profile_clear(sm_profile_t& profile);
// Zero-fills the record; false for a profile without a user id, else fills it from the profile.
bool sm_profile_copy_out(const sm_profile_t& profile, sm_profile_info_t* out);

// One user's profile as the profiles service answers it: its documents (JSON texts) by name.
using sm_service_profile_t = std::map<std::string, std::string>;
// An answer: the profiles by user id.
using sm_profile_map_t = std::map<std::string, sm_service_profile_t>;

using sm_profiles_req_t = sm_async_req_entries_t<sm_profile_t>;

// The display options every fetch passes: two pairs of settings, built once.
const std::map<std::string, std::string>& sm_profile_display_options();

void sm_profile_read_stats(sm_profile_t& profile, const sm_service_profile_t& documents);
void sm_profile_read_identity(sm_profile_t& profile, const sm_service_profile_t& documents);
// count := the number of profiles; entries 0..count-1 become the profiles in the map's order.
void sm_profiles_convert(sm_profiles_req_t& request, const sm_profile_map_t& profiles);

// Starts a fetch of the users' profiles into the request (see the codes in profiles.cpp).
pplx::task<void> sm_profiles_worker(const std::shared_ptr<sm_profiles_req_t>& request,
                                    const std::vector<std::string>& user_ids, const std::shared_ptr<sm_app_t>& app);
// The fetch's continuation on the finished service call: the answer is stored unless the request
// was reset or destroyed meanwhile.
pplx::task<void> sm_profiles_done(const std::weak_ptr<sm_profiles_req_t>& request,
                                  const pplx::task<sm_profile_map_t>& answer);
