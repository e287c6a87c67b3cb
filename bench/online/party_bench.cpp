// The party's members-update handler applying eight members against one, through a stand-in party
// service: each iteration applies an update that brings the members in (ready, with data) and one
// that takes them out again, so every iteration starts from the same records. The party tick of a
// joined kind-4 lobby of two with nothing to do, as a share of one 60 Hz frame.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/party.h"
#include "online/session.h"
#include "online/party_standin.h"

namespace {

using namespace Galewind::Party;

void MembersUpdate_(benchmark::State& state)
{
    sm_hooks = sm_hooks_defaults();
    const auto api = std::make_shared<onlinekit::PartyStandIn>();
    api->local.userId = "member-0";
    const auto app = std::make_shared<sm_app_t>();
    app->party_api = api;
    const auto party = std::make_shared<sm_party_t>();
    const auto session = std::make_shared<sm_session_t>();
    sm_party_reset(*party, true);
    sm_party_join_worker(party, session, {"scene-1", "galewind.sceneId", "galewind"}, app).wait();
    api->joined();

    const auto count = static_cast<int>(state.range(0));
    MembersUpdate arrive, leave;
    for (int i = 0; i < count; ++i) {
        PartyMemberUpdate entry;
        entry.member.userId = "member-" + std::to_string(i);
        entry.member.userData = "AAEC";
        entry.member.status = 1;
        entry.flags = 1u | 8u;
        arrive.updatedMembers.push_back(entry);
        entry.flags = 2u;
        leave.updatedMembers.push_back(entry);
    }
    for (auto _ : state) {
        sm_party_member_update(party, api, arrive);
        sm_party_member_update(party, api, leave);
        party->pending_profile_ids.clear();
        party->departed_ids.clear();
    }
    party->party_req.reset();
}
BENCHMARK(MembersUpdate_)->Name("PartyMembersUpdate")->Arg(1)->Arg(8);

void PartyTickJoinedIdle(benchmark::State& state)
{
    sm_hooks = sm_hooks_defaults();
    const auto api = std::make_shared<onlinekit::PartyStandIn>();
    api->local.userId = "member-0";
    api->enters_party = true;
    const auto app = std::make_shared<sm_app_t>();
    app->party_api = api;
    const auto party = std::make_shared<sm_party_t>();
    const auto session = std::make_shared<sm_session_t>();
    sm_party_reset(*party, true);
    sm_party_create_worker(party, session, 4, 1, 2, 0, app).wait();
    api->joined();
    api->members_updated(onlinekit::members_update({{onlinekit::ARRIVE, "member-0"}, {onlinekit::ARRIVE, "member-1"}}));
    party->pending_profile_ids.clear();
    if (party->party_req.value.state != 4 || party->mode != 3) state.SkipWithError("the party is not joined");
    for (auto _ : state) sm_party_tick(party, 1.0f / 60.0f, app);
    // Seconds per tick over the seconds of one frame (a plain fraction, though printed with an "s").
    state.counters["frame_share"] = benchmark::Counter(
            1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    party->party_req.reset();
}
BENCHMARK(PartyTickJoinedIdle)->Name("PartyTickJoinedIdle");

}  // namespace
