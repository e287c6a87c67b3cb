// A member's data change pushed by the test backend until every member's mirror raised it: eight
// clients in one party against one client alone, and a procedure round trip on the party scene
// ("Party.CreateInvitationCode"), each the median of 100 in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/kit/live_party.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"

namespace {

using namespace Galewind;
using backendkit::PartyPeer;
using Clock = std::chrono::steady_clock;

// A peer that counts the data changes its party interface raised.
struct CountingPeer {
    // The handler captures `this`, so the object must stay where it is; callers hold it by
    // unique_ptr, which lets their vector grow without moving it.
    explicit CountingPeer(const std::string& http) : peer(std::make_unique<PartyPeer>(http))
    {
        subscription = peer->party->subscribeOnPartyMembersUpdated([this](Party::MembersUpdate update) {
            for (const auto& entry : update.updatedMembers) {
                // Other member updates, such as those without a data change, are ignored, so a
                // count that moved means that a data change was raised here.
                if (entry.has(Party::PartyMemberUpdateFlags::UserDataChanged)) {
                    // Pairs with the acquire loads in timeChanges, which read the count on the
                    // benchmark thread.
                    changes.fetch_add(1, std::memory_order_release);
                }
            }
        });
    }
    std::unique_ptr<PartyPeer> peer;
    Subscription subscription;
    std::atomic<int> changes{0};
};

// Takes a copy to sort. With an even count it gives the upper of the two middle values, not their
// mean: {4, 1, 3, 2} gives 3, and 100 samples give the 51st smallest. No samples give 0.
double medianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

// Pushes 100 data changes of `user` in `party` and times each until every peer counted it.
std::vector<double> timeChanges(mf2test::TestBackend& backend, const std::string& party, const std::string& user,
                                std::vector<std::unique_ptr<CountingPeer>>& peers, std::size_t first, std::size_t count)
{
    std::vector<double> samples;
    for (int i = 0; i < 100; ++i) {
        std::vector<int> before;
        // The counts are taken before the command goes out, since a push may arrive at once. They
        // are stored from index 0, so with first = 8 the count of peers[8] is before[0].
        for (std::size_t p = first; p < first + count; ++p) {
            before.push_back(peers[p]->changes.load(std::memory_order_acquire));
        }
        const auto start = Clock::now();
        backend.command("party-data " + party + " " + user + " change-" + std::to_string(i));
        // Waiting for the peers in turn still times the slowest one: a peer whose count has
        // already moved is passed without delay.
        for (std::size_t p = first; p < first + count; ++p) {
            while (peers[p]->changes.load(std::memory_order_acquire) == before[p - first]) {
                if (Clock::now() - start > std::chrono::seconds(10)) {
                    // Ten seconds after the command the whole series is given up. The empty result
                    // discards earlier samples too, and the caller takes it as failure.
                    return {};
                }
                std::this_thread::yield();
            }
        }
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return samples;
}

void BM_PartyDataChangeToEveryMirror(benchmark::State& state)
{
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0"});
    std::vector<std::unique_ptr<CountingPeer>> peers;
    // Nine clients sign in one after another, before the timed loop.
    for (int i = 0; i < 9; ++i) {
        peers.push_back(std::make_unique<CountingPeer>(backend.httpEndpoint()));
        if (!peers.back()->peer->login()) {
            state.SkipWithError("sign-in failed");
            return;
        }
    }
    // Party 1: the first eight clients; party 2: the ninth alone.
    const std::string token = peers[0]->peer->create();
    // install() gives a text that is empty on success, so a non-empty one ends the benchmark.
    if (token.empty() || !peers[0]->peer->install(token).empty()) {
        state.SkipWithError("party not installed");
        return;
    }
    auto code = peers[0]->peer->party->createInvitationCode();
    // The failure is checked before code.get() is used below, where the one code admits all seven
    // other members.
    if (!PartyPeer::failureOf(code).empty()) {
        state.SkipWithError("no invitation code");
        return;
    }
    for (int i = 1; i < 8; ++i) {
        if (!peers[i]->peer->install(peers[i]->peer->tokenOfCode(code.get())).empty()) {
            state.SkipWithError("member not installed");
            return;
        }
    }
    const std::string soloToken = peers[8]->peer->create();
    if (soloToken.empty() || !peers[8]->peer->install(soloToken).empty()) {
        state.SkipWithError("solo party not installed");
        return;
    }
    const std::string party = peers[0]->peer->partyId();
    const std::string solo = peers[8]->peer->partyId();
    // The round trips run on the first client's connection to the party scene, the same scene the
    // eight-member changes are pushed through.
    std::shared_ptr<Scene> scene = peers[0]->peer->party->getPartyScene();
    auto rpc = scene->dependencyResolver().resolve<RpcService>();
    for (auto _ : state) {
        // The user ids are fixed text: u1 has to be a member of the first party and u9 of the solo
        // one, or no mirror would count the change.
        const std::vector<double> eight = timeChanges(backend, party, "u1", peers, 0, 8);
        const std::vector<double> one = timeChanges(backend, solo, "u9", peers, 8, 1);
        std::vector<double> roundTrips;
        for (int i = 0; i < 100; ++i) {
            const auto start = Clock::now();
            rpc->rpc<std::string>("Party.CreateInvitationCode", pplx::cancellation_token::none()).get();
            roundTrips.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        // Checked before the medians, as an empty series would give a median of 0 and a
        // meaningless ratio.
        if (eight.empty() || one.empty()) {
            state.SkipWithError("a change did not reach every mirror");
            return;
        }
        state.counters["eight_members_ms"] = medianMs(eight);
        state.counters["one_member_ms"] = medianMs(one);
        state.counters["round_trip_ms"] = medianMs(roundTrips);
        // The cost of reaching eight members relative to one: medians of 0.6 ms and 0.4 ms give
        // 1.5.
        state.counters["eight_per_one"] = medianMs(eight) / medianMs(one);
        state.counters["eight_per_round_trip"] = medianMs(eight) / medianMs(roundTrips);
    }
}
// One iteration holds all 300 measurements, so the results to read are the counters; the
// benchmark's own time is the sum of the whole series.
BENCHMARK(BM_PartyDataChangeToEveryMirror)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
