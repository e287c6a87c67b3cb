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

// The party's record index, rebuilt when the records or the pending ids changed elsewhere.
sm_party_member_index_t& member_index(sm_party_t& party)
{
    sm_party_member_index_t& index = party.member_index;
    if (index.records != party.members.size()) {
        index.by_user.clear();
        index.free.clear();
        for (std::size_t i = 0; i < party.members.size(); ++i) {
            if (party.members[i].in_use) index.by_user.emplace(party.members[i].user_id, i);
            else index.free.insert(i);
        }
        index.records = party.members.size();
    }
    if (index.pending.size() != party.pending_profile_ids.size())
        index.pending = {party.pending_profile_ids.begin(), party.pending_profile_ids.end()};
    return index;
}

// The record of `user_id`, else the free record with the highest index, else a new one.
std::size_t record_for(sm_party_t& party, sm_party_member_index_t& index, const std::string& user_id)
{
    const auto found = index.by_user.find(user_id);
    if (found != index.by_user.end()) return found->second;
    if (!index.free.empty()) return *index.free.rbegin();
    party.members.emplace_back();
    sm_profile_clear(party.members.back().profile);
    index.records = party.members.size();
    index.free.insert(party.members.size() - 1);
    return party.members.size() - 1;
}

void free_record(sm_party_member_t& record)
{
    record.user_id.clear();
    record.session_id.clear();
    sm_profile_clear(record.profile);
    record.is_leader = record.is_ready = record.is_local = record.in_use = 0;
}

void depart(sm_party_t& party, sm_party_member_index_t& index, std::size_t at)
{
    party.departed_ids.push_back(party.members[at].user_id);
    index.by_user.erase(party.members[at].user_id);
    index.free.insert(at);
    free_record(party.members[at]);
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

    sm_party_member_index_t& lookup = member_index(*party);
    for (const PartyMemberUpdate& entry : update.updatedMembers) {
        const uint32_t bits = entry.flags;
        const PartyUserDto& member = entry.member;
        // No record is kept for a member without an id: it could not be told from a free one.
        if (member.userId.empty()) {
            sm_log_text("A party member update without a user id was ignored");
            continue;
        }
        const std::size_t at = record_for(*party, lookup, member.userId);
        const auto index = static_cast<uint32_t>(at);
        if ((bits & disconnected) && party->members[at].in_use) {
            sm_hooks.sm_hook_member_removed(index, bits);
            depart(*party, lookup, at);
            continue;
        }
        if ((bits & kicked) && party->members[at].in_use) {
            sm_hooks.sm_hook_member_dropped(index, bits);
            depart(*party, lookup, at);
            continue;
        }
        bool data = (bits & data_changed) != 0;
        if ((bits & connected) && !party->members[at].in_use) {
            sm_party_member_t& record = party->members[at];
            record.in_use = 1;
            record.user_id = member.userId;
            lookup.free.erase(at);
            lookup.by_user.emplace(member.userId, at);
            // Kept in the form the client and its peers give their session ids (standard Base64),
            // so that a lobby game finds its peer by it.
            record.session_id = sm_base64_encode_buf(member.sessionId.data(), member.sessionId.size());
            record.is_leader = member.isLeader ? 1 : 0;
            if (has_local && member.userId == local_id) {
                record.is_local = 1;
                party->local_member = static_cast<int32_t>(at);
            }
            if (lookup.pending.insert(member.userId).second) party->pending_profile_ids.push_back(member.userId);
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
        const sm_party_member_index_t& index = member_index(*party);
        for (std::size_t p = 0; p < count; ++p) {
            const sm_profile_t& profile = request.entries[p];
            const auto found = index.by_user.find(profile.user_id);
            if (found == index.by_user.end()) continue;
            party->members[found->second].profile = profile;
            sm_hooks.sm_hook_member_changed(static_cast<uint32_t>(found->second));
        }
    }
    request.count = 0;
    return fetched;
}
