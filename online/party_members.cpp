// The party's member records, kept from the party service's members updates. A record is never
// removed, only freed and reused, so a member's index stays valid while it is in the party.
#include <algorithm>
#include <exception>

#include <pplx/pplxtasks.h>

#include "online/json.h"
#include "online/online.h"
#include "online/party.h"
#include "plugins/party/PartyApi.h"

namespace {

using namespace Galewind::Party;

constexpr uint32_t connected = 1u << 0;
constexpr uint32_t disconnected = 1u << 1;
constexpr uint32_t kicked = 1u << 2;
constexpr uint32_t status_changed = 1u << 3;
constexpr uint32_t data_changed = 1u << 4;
constexpr uint32_t became_leader = 1u << 5;
constexpr uint32_t lost_leadership = 1u << 6;

// The record of `user_id`, else the free record with the highest index, else a new one.
std::size_t record_for(sm_party_t& party, const std::string& user_id)
{
    for (std::size_t i = 0; i < party.members.size(); ++i)
        if (party.members[i].user_id == user_id) return i;
    for (std::size_t i = party.members.size(); i-- > 0;)
        if (!party.members[i].in_use) return i;
    party.members.emplace_back();
    sm_profile_clear(party.members.back().profile);
    return party.members.size() - 1;
}

void free_record(sm_party_member_t& record)
{
    record.user_id.clear();
    record.session_id.clear();
    sm_profile_clear(record.profile);
    record.is_leader = record.is_ready = record.is_local = record.in_use = 0;
}

void depart(sm_party_t& party, std::size_t index)
{
    party.departed_ids.push_back(party.members[index].user_id);
    free_record(party.members[index]);
}

// Member data comes from another player: one that is not Base64 counts as absent (logged).
void report_data(uint32_t index, const std::string& text)
{
    std::string bytes;
    try {
        bytes = sm_base64_decode(text);
    } catch (const std::exception& failure) {
        sm_log_text(failure.what());
        return;
    }
    sm_hooks.sm_hook_member_data(index, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
}

}  // namespace

void sm_party_member_update(const std::weak_ptr<sm_party_t>& weak_party, const std::weak_ptr<PartyApi>& weak_api,
                            const MembersUpdate& update)
{
    const auto party = weak_party.lock();
    if (!party) return sm_log(56);
    if (!party->party_req.active()) return sm_log(4);
    const auto api = weak_api.lock();
    if (!api) return sm_log(28);
    // Without a local id no record becomes the local one; the update still applies.
    std::string local_id;
    bool has_local = false;
    try {
        local_id = api->getLocalMember().userId;
        has_local = true;
    } catch (const std::exception& failure) {
        sm_log_text(failure.what());
    }

    for (const PartyMemberUpdate& entry : update.updatedMembers) {
        const uint32_t bits = entry.flags;
        const PartyUserDto& member = entry.member;
        const std::size_t at = record_for(*party, member.userId);
        const auto index = static_cast<uint32_t>(at);
        if ((bits & disconnected) && party->members[at].in_use) {
            sm_hooks.sm_hook_member_removed(index, bits);
            depart(*party, at);
            continue;
        }
        if ((bits & kicked) && party->members[at].in_use) {
            sm_hooks.sm_hook_member_dropped(index, bits);
            depart(*party, at);
            continue;
        }
        bool data = (bits & data_changed) != 0;
        if ((bits & connected) && !party->members[at].in_use) {
            sm_party_member_t& record = party->members[at];
            record.in_use = 1;
            record.user_id = member.userId;
            // Kept in the form the client and its peers give their session ids (standard Base64),
            // so that a lobby game finds its peer by it.
            record.session_id = sm_base64_encode_buf(member.sessionId.data(), member.sessionId.size());
            record.is_leader = member.isLeader ? 1 : 0;
            if (has_local && member.userId == local_id) {
                record.is_local = 1;
                party->local_member = static_cast<int32_t>(at);
            }
            auto& pending = party->pending_profile_ids;
            if (std::find(pending.begin(), pending.end(), member.userId) == pending.end()) pending.push_back(member.userId);
            sm_hooks.sm_hook_member_added(index);
            data = data || !member.userData.empty();
        }
        sm_party_member_t& record = party->members[at];
        if (data && record.in_use && !member.userData.empty()) report_data(index, member.userData);
        if ((bits & status_changed) && record.in_use) record.is_ready = member.status == 1 ? 1 : 0;
        if ((bits & became_leader) && record.in_use) {
            sm_hooks.sm_hook_member_leader(index);
            record.is_leader = 1;
        }
        if ((bits & lost_leadership) && record.in_use) {
            sm_hooks.sm_hook_member_not_leader(index);
            record.is_leader = 0;
        }
    }
}

pplx::task<void> sm_party_profiles_done(const std::weak_ptr<sm_party_t>& weak_party, const pplx::task<void>& fetched)
{
    const bool ok = sm_task_check(fetched, -1);
    const auto party = weak_party.lock();
    if (!party) return pplx::task_from_exception<void>(sm_refusal(56));
    if (!party->party_req.active()) return pplx::task_from_exception<void>(sm_refusal(4));
    sm_profiles_req_t& request = *party->profiles_req;
    if (ok) {
        const auto count = std::min<std::size_t>(request.count, request.entries.size());
        for (std::size_t p = 0; p < count; ++p) {
            const sm_profile_t& profile = request.entries[p];
            for (std::size_t i = 0; i < party->members.size(); ++i) {
                if (party->members[i].user_id != profile.user_id) continue;
                if (party->members[i].in_use) {
                    party->members[i].profile = profile;
                    sm_hooks.sm_hook_member_changed(static_cast<uint32_t>(i));
                }
                break;
            }
        }
    }
    request.count = 0;
    return fetched;
}
