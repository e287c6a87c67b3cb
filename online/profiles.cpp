/*
 * Turns the JSON documents that a profiles answer holds for each user into the records of a
 * request. The conversion walks the answer's map and, for each user, clears a record, reads the
 * stats document, then the identity document, and falls back to a default name. A document that is
 * missing or empty leaves its fields as the clearing set them.
 */
#include "online/profiles.h"

#include <algorithm>

#include "online/client.h"
#include "online/json.h"
#include "online/online.h"

namespace {

// The pointer leads into the map, so it holds only while the map keeps that entry. Null covers
// both a missing document and an empty one.
const std::string* document_of(const sm_service_profile_t& documents, sm_setting_t name)
{
    const auto found = documents.find(sm_setting(name));
    if (found == documents.end() || found->second.empty()) return nullptr;
    return &found->second;
}

// The value starts at 0, so a path that yields no number reads as 0.
int32_t number_at(sm_json_t& document, sm_setting_t path)
{
    int32_t value = 0;
    sm_json_get_int(document, sm_setting(path), value);
    return value;
}

}  // namespace

void sm_profile_clear(sm_profile_t& profile) { profile = sm_profile_t{}; }

const std::map<std::string, std::string>& sm_profile_display_options()
{
    static const std::map<std::string, std::string> options = {
            {sm_setting(sm_setting_t::profile_option_key_1), sm_setting(sm_setting_t::profile_option_value_1)},
            {sm_setting(sm_setting_t::profile_option_key_2), sm_setting(sm_setting_t::profile_option_value_2)},
    };
    return options;
}

void sm_profile_read_stats(sm_profile_t& profile, const sm_service_profile_t& documents)
{
    const std::string* text = document_of(documents, sm_setting_t::profile_doc_stats);
    if (!text) return;
    sm_json_t document = sm_json_open(*text);
    int32_t* w = profile.stats;
    // The old value must move before w[0] is overwritten. If w[0] was 1200 and the document says
    // 1250, w[1] becomes 1200 and w[0] 1250. In a cleared record w[1] is 0, which counts as no
    // earlier value, so it takes 1250 too.
    w[1] = w[0];
    w[0] = number_at(document, sm_setting_t::profile_stat_0);
    if (w[1] == 0) w[1] = w[0];
    w[2] = std::max(w[2], w[0]);
    w[4] = w[3];
    w[3] = number_at(document, sm_setting_t::profile_stat_1);
    if (w[4] == 0) w[4] = w[3];
    w[5] = number_at(document, sm_setting_t::profile_stat_2);
    w[16] = w[15];
    w[15] = number_at(document, sm_setting_t::profile_stat_3);
    if (w[16] == 0) w[16] = w[15];
    w[17] = std::max(w[17], w[15]);
    w[7] = number_at(document, sm_setting_t::profile_stat_4);
    w[8] = number_at(document, sm_setting_t::profile_stat_5);
    w[9] = number_at(document, sm_setting_t::profile_stat_6);
    w[10] = number_at(document, sm_setting_t::profile_stat_7);
    w[11] = number_at(document, sm_setting_t::profile_stat_8);
}

void sm_profile_read_identity(sm_profile_t& profile, const sm_service_profile_t& documents)
{
    const std::string* text = document_of(documents, sm_setting_t::profile_doc_user);
    if (!text) return;
    sm_json_t document = sm_json_open(*text);
    std::string name;
    sm_json_get_string(document, sm_setting(sm_setting_t::profile_name_path), name);
    // The hook may answer null, which a std::string must not be assigned.
    const char* shown = sm_hooks.sm_hook_display_name(name.c_str());
    profile.display_name = shown ? shown : "";
    std::string platform;
    sm_json_get_string(document, sm_setting(sm_setting_t::profile_platform_path), platform);
    profile.platform_kind = sm_platform_kind_from_name(platform);
    const std::string user_path =
            sm_setting(sm_setting_t::profile_platform_user_root) + "/" + platform + "/" + sm_platform_get().data;
    sm_json_get_string(document, user_path, profile.platform_user);
}

void sm_profiles_convert(sm_profiles_req_t& request, const sm_profile_map_t& profiles)
{
    request.count = profiles.size();
    // The vector only grows here: after 5 profiles and then 2, entries 2 to 4 still hold old
    // records, so readers must go by count.
    if (request.entries.size() < profiles.size()) request.entries.resize(profiles.size());
    std::size_t i = 0;
    for (const auto& [user_id, documents] : profiles) {
        sm_profile_t& entry = request.entries[i++];
        // A reused entry may hold another user, whose old values would otherwise end up in the
        // previous and highest stats.
        sm_profile_clear(entry);
        entry.user_id = user_id;
        sm_profile_read_stats(entry, documents);
        sm_profile_read_identity(entry, documents);
        if (entry.display_name.empty()) {
            sm_log(64);
            entry.display_name = sm_setting(sm_setting_t::profile_default_name);
        }
    }
}
