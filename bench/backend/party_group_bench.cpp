// A party of two matchmaking as one entry (from the last member's ready status until both saw the
// found game) against two single searches on the same finder, and a leader's settings change until
// the other member's mirror raised it against a change the backend made; medians, in one run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/kit/cancellation.h"
#include "backend/kit/live_party.h"

namespace {

using namespace Galewind;
using backendkit::PartyPeer;
using Clock = std::chrono::steady_clock;

using backendkit::none;

// Sorts its own copy and takes the upper middle value of an even count: index 10 for the 20
// matches, index 50 for the 100 settings changes. No samples give 0.
double groupMedianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2];
}

double sinceMs(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// Polls `done` until it holds or the limit has passed. The condition is tested before the clock,
// so one that already holds succeeds whatever the limit. It yields between tests, so no sleep
// interval is added to the times measured around it.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10))
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// A peer counting its found games (through the party, or its own searches) and settings events.
struct Member {
    explicit Member(const std::string& http) : peer(std::make_unique<PartyPeer>(http))
    {
        // Resolved from the same client as the party, so one Member can take part in a group match
        // or search by itself; the separate counters keep the two kinds of result apart.
        finder = peer->live.client->dependencyResolver().resolve<GameFinder::GameFinderApi>();
        subscriptions.push_back(peer->party->subscribeOnGameFound([this](GameFinder::GameFoundEvent) { ++partyFound; }));
        subscriptions.push_back(finder->onGameFound([this](GameFinder::GameFoundEvent) { ++soloFound; }));
        subscriptions.push_back(peer->party->subscribeOnPartySettingsUpdated([this](Party::PartySettings) { ++settings; }));
    }
    // Counts the finder connections this client has logged so far. The total does not fall back
    // when a connection ends, so callers compare it with an earlier reading. It depends on the
    // exact text of the log message.
    int connections()
    {
        const auto lines = peer->live.logger->lines();
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [](const runtimetest::LogLine& line) {
            return line.message == "Connected to the GameFinder";
        }));
    }
    std::unique_ptr<PartyPeer> peer;
    std::shared_ptr<GameFinder::GameFinderApi> finder;
    std::atomic<int> partyFound{0};
    std::atomic<int> soloFound{0};
    std::atomic<int> settings{0};
    std::vector<Subscription> subscriptions;
};

// One group match: a new party of a and b follows "duo", a is ready, then b; the time from b's
// ready status until both saw the game.
double groupMatch(Member& a, Member& b)
{
    // The join runs only if the party was created, since it needs the scene id of a's party.
    // Failure at any step gives -1, which a measured time cannot be.
    if (!PartyPeer::failureOf(a.peer->party->createParty({}, {}, none)).empty() ||
        !PartyPeer::failureOf(b.peer->party->joinPartyBySceneId(a.peer->partyId(), {}, none)).empty()) {
        return -1;
    }
    // Read before the settings change, because that change is what makes both members connect to
    // the finder.
    const int aConnected = a.connections();
    const int bConnected = b.connections();
    // Starts from the current settings so that the update changes the finder name and leaves the
    // rest as it was.
    Party::PartySettings settings = a.peer->party->getPartySettings();
    settings.gameFinderName = "duo";
    // The steps run in this order and stop at the first failure: the finder is set, both members
    // connect to it, then a becomes ready. All of it is untimed, so the measurement begins with
    // b's status alone.
    if (!PartyPeer::failureOf(a.peer->party->updatePartySettings(settings)).empty() ||
        !waitFor([&] { return a.connections() > aConnected && b.connections() > bConnected; }) ||
        !PartyPeer::failureOf(a.peer->party->updatePlayerStatus(1)).empty()) {
        return -1;
    }
    // Read while b is not yet ready, so a found game counted after this point belongs to this
    // match.
    const int aFound = a.partyFound.load();
    const int bFound = b.partyFound.load();
    const auto start = Clock::now();
    // The task is kept and awaited after the clock has been read; the time ends when both members
    // see the game, not when this call completes.
    auto ready = b.peer->party->updatePlayerStatus(1);
    if (!waitFor([&] { return a.partyFound.load() > aFound && b.partyFound.load() > bFound; })) {
        return -1;
    }
    const double ms = sinceMs(start);
    ready.wait();
    // Both leave, b before the leader a, and both are awaited, so the next round can create a new
    // party.
    b.peer->party->leaveParty(none).wait();
    a.peer->party->leaveParty(none).wait();
    return ms;
}

// The same finder without a party: two independent searches, timed from the first call until both
// have their game. The caller has connected c and d beforehand, so connecting is left out here as
// it is in groupMatch.
double soloMatch(Member& c, Member& d)
{
    const int cFound = c.soloFound.load();
    const int dFound = d.soloFound.load();
    const auto start = Clock::now();
    auto first = c.finder->findGame("duo", "", [](obytestream&) {}, none);
    auto second = d.finder->findGame("duo", "", [](obytestream&) {}, none);
    if (!waitFor([&] { return c.soloFound.load() > cFound && d.soloFound.load() > dFound; })) {
        return -1;
    }
    const double ms = sinceMs(start);
    first.wait();
    second.wait();
    return ms;
}

void BM_PartyGroupMatchAndSettingsChange(benchmark::State& state)
{
    // Group and single searches share this one finder, which makes a game of two players: either a
    // and b as one party, or c and d.
    mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--finder", "duo=2"});
    std::vector<std::unique_ptr<Member>> members;
    for (int i = 0; i < 4; ++i) {
        members.push_back(std::make_unique<Member>(backend.httpEndpoint()));
        if (!members.back()->peer->login()) {
            state.SkipWithError("sign-in failed");
            return;
        }
    }
    Member& a = *members[0];
    Member& b = *members[1];
    Member& c = *members[2];
    Member& d = *members[3];
    // Connected once for the whole run, whereas a and b connect through the settings of each new
    // party.
    c.finder->connectFinder("duo", none).wait();
    d.finder->connectFinder("duo", none).wait();
    for (auto _ : state) {
        std::vector<double> group, solo, leaderChange, backendChange;
        // Group and solo matches alternate, so a change in machine load during the run falls on
        // both series.
        for (int i = 0; i < 20; ++i) {
            const double ms = groupMatch(a, b);
            if (ms < 0) {
                state.SkipWithError("the party found no game");
                return;
            }
            group.push_back(ms);
            solo.push_back(soloMatch(c, d));
        }
        // Settings: a leads a party that b joined.
        if (!PartyPeer::failureOf(a.peer->party->createParty({}, {}, none)).empty() ||
            !PartyPeer::failureOf(b.peer->party->joinPartyBySceneId(a.peer->partyId(), {}, none)).empty()) {
            state.SkipWithError("no party for the settings");
            return;
        }
        const std::string party = a.peer->partyId();
        for (int i = 0; i < 100; ++i) {
            // Read again each round because the backend's change has replaced the custom data
            // since the leader's last update.
            Party::PartySettings settings = a.peer->party->getPartySettings();
            settings.customData = "leader-" + std::to_string(i);
            int before = b.settings.load();
            auto start = Clock::now();
            auto update = a.peer->party->updatePartySettings(settings);
            // The leader's change is timed until b raises it, not until a's own call completes.
            if (!waitFor([&] { return b.settings.load() > before; })) {
                state.SkipWithError("a leader's change did not reach the other mirror");
                return;
            }
            leaderChange.push_back(sinceMs(start));
            // The leader's call is finished before the backend makes its change, so the two do not
            // overlap.
            update.wait();
            // The count must be read again: if the leader's change took it from 5 to 6, the old
            // value 5 would end the next wait at once, before the backend's change arrived.
            before = b.settings.load();
            start = Clock::now();
            // In round 3 the backend receives {"customData":"backend-3"} after the party id; the
            // leader's text that round was leader-3.
            backend.command("party-settings " + party + " {\"customData\":\"backend-" + std::to_string(i) + "\"}");
            if (!waitFor([&] { return b.settings.load() > before; })) {
                state.SkipWithError("a backend change did not reach the mirror");
                return;
            }
            backendChange.push_back(sinceMs(start));
        }
        state.counters["group_match_ms"] = groupMedianMs(group);
        state.counters["solo_match_ms"] = groupMedianMs(solo);
        // Above 1 means that matching as a party took longer than two single searches: 3 ms
        // against 2 ms gives 1.5.
        state.counters["group_per_solo"] = groupMedianMs(group) / groupMedianMs(solo);
        state.counters["leader_change_ms"] = groupMedianMs(leaderChange);
        state.counters["backend_change_ms"] = groupMedianMs(backendChange);
        state.counters["leader_per_backend"] = groupMedianMs(leaderChange) / groupMedianMs(backendChange);
    }
}
// A single iteration already holds both series of matches and both of settings changes; the
// counters carry the result, while the reported time also includes the untimed steps between
// samples.
BENCHMARK(BM_PartyGroupMatchAndSettingsChange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
