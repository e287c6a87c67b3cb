// The party scenes' matchmaking: members' statuses with the settings version they have seen, a
// party whose members are all ready entering its finder's queue as one entry, the game session it
// is placed in (its serverData and the members' reservation), and its withdrawal or failure.
#include <msgpack.hpp>

#include "EventLog.h"
#include "PartyScenes.h"

namespace testbackend {

// Works in two stages: under _mutex the status is checked, stored and pushed, and the calls that
// leave this class are gathered in `follow`; these run once the lock block has ended.
void PartyScenes::updateFinderStatus(const Call& call, Reply reply)
{
    int32_t status = 0;
    int32_t seenVersion = 0;
    try {
        std::vector<msgpack::object_handle> values = readArguments(call.arguments);
        if (values.size() != 1) {
            throw std::runtime_error("expected one argument");
        }
        const auto pair = values[0].get().as<std::vector<int32_t>>();
        if (pair.size() != 2) {
            throw std::runtime_error("the status is not an array of 2");
        }
        status = pair[0];
        seenVersion = pair[1];
    } catch (const std::exception& failure) {
        reply.error(std::string("Bad status: ") + failure.what());
        return;
    }
    std::function<void()> follow;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        PartyRecord* party = partyOfCall(call, reply);
        if (!party) {
            return;
        }
        const std::string user = userOf(call.client);
        PartyRecord::Member* member = nullptr;
        for (PartyRecord::Member& candidate : party->members) {
            // The scan has no break, so the last match would win, and the pointer stays null when
            // the caller is not in the list. It points into the member list, so it holds only
            // while the lock is held and the list is unchanged.
            member = candidate.userId == user ? &candidate : member;
        }
        if (!member) {
            reply.error("not a member");
            return;
        }
        // Any difference counts, a higher version as well as a lower one. A positive _outdatedLeft
        // forces the refusal even when the versions agree: with 2 left, two matching requests are
        // refused and the third is accepted.
        const bool outdated = _outdatedLeft > 0 || seenVersion != party->settings.settingsVersion;
        writeEvent("party-status-request", {{"party", party->id},
                                            {"client", call.client},
                                            {"status", status},
                                            {"settingsVersion", seenVersion},
                                            {"answer", outdated ? "outdated" : "ok"}});
        if (outdated) {
            // Each refusal uses up one forced one, including a refusal for a real version
            // difference; the maximum keeps the counter from going below 0.
            _outdatedLeft = std::max(0, _outdatedLeft - 1);
            reply.error("party.settingsOutdated");
            return;
        }
        // Compares with the stored status, so it has to come before the assignment below. Only a
        // change from non-zero to 0 while the party has a game session counts as a withdrawal; a
        // repeated 0 does not.
        if (status == 0 && member->status != 0 && !party->reservationScene.empty() && _withdrawn) {
            // Copied because the step runs after the lock is released, when the party may have
            // changed.
            const std::string scene = party->reservationScene;
            follow = [this, scene, user] { _withdrawn(scene, user); };
        }
        member->status = status;
        // Raised before the push, so that members receive the change under its new number.
        party->version += 1;
        reply.complete(false);
        push(*party, "party.memberStatusUpdated", party->version, packed([&](auto& packer) {
            packer.pack_array(1);
            packer.pack_array(2);
            packer.pack(user);
            packer.pack(status);
        }));
        // Has to follow the status assignment, since readiness is judged from the stored statuses
        // of all members.
        const std::function<void()> readiness = followReadiness(*party);
        if (!follow) {
            follow = readiness;
        } else if (readiness) {
            // Both steps are due: the withdrawal runs first, then the queue change. The
            // init-capture copies the old `follow` before the assignment replaces it.
            follow = [withdrawn = follow, readiness] {
                withdrawn();
                readiness();
            };
        }
    }
    if (follow) {
        follow();
    }
}

// Takes no lock itself, so the caller must hold _mutex. It updates `searching` at once and returns
// the matching finder call for the caller to run after unlocking, or an empty function when
// nothing changes.
std::function<void()> PartyScenes::followReadiness(PartyRecord& party)
{
    // A party without members starts as not ready; otherwise the loop below would leave it ready.
    bool ready = !party.members.empty();
    for (const PartyRecord::Member& member : party.members) {
        // Status 1 alone means ready: statuses 1 and 1 make a ready party, 1 and 0 or 1 and 2 do
        // not.
        ready = ready && member.status == 1;
    }
    // The copied shared pointer keeps the finders alive until the returned step has run.
    std::shared_ptr<GameFinderScenes> finders = _finders;
    const std::string id = party.id;
    const std::string finder = party.settings.gameFinderName;
    // The two emptiness tests keep a party to one entry: one that is already searching, or still
    // holds a reservation, is not queued again when a member repeats its ready status.
    if (finders && ready && !finder.empty() && party.searching.empty() && party.reservation.empty()) {
        // Marked under the lock, before the queue call runs, so that another status request
        // arriving in between does not queue the party twice.
        party.searching = finder;
        GameFinderScenes::PartySearch search;
        search.party = id;
        for (const PartyRecord::Member& member : party.members) {
            search.members.emplace_back(member.client, member.userId);
        }
        // The callbacks carry the party's id and not a reference, since the party may be gone when
        // the finder answers; both look it up again under the lock.
        search.found = [this, id](const std::string& scene, const std::string& token) { gameFound(id, scene, token); };
        search.failed = [this, id](const std::string& reason) { gameFinderFailed(id, reason); };
        return [finders, finder, search]() {
            const std::string error = finders->enqueueParty(finder, search);
            if (!error.empty()) {
                writeEvent("error", {{"command", "party.updategamefinderplayerstatus"}, {"message", error}});
            }
        };
    }
    if (finders && !ready && !party.searching.empty()) {
        party.searching.clear();
        return [finders, id]() { finders->withdrawParty(id); };
    }
    // Callers test for this empty function before calling it.
    return {};
}

void PartyScenes::gameFound(const std::string& partyId, const std::string& scene, const std::string& token)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(partyId);
    if (!party) {
        return;
    }
    party->searching.clear();
    // A held reservation blocks a new search in followReadiness until gameSessionEnded clears it,
    // although the members' statuses may still be 1.
    party->reservation = token;
    party->reservationScene = scene;
    party->settings.serverData["galewind.partyStatus"] = "gamesession";
    // serverData belongs to the settings, so their version rises too. If it goes from 3 to 4, a
    // member that still reports 3 in a status request is answered as outdated.
    party->settings.settingsVersion += 1;
    party->version += 1;
    pushSettings(*party, party->version);
}

void PartyScenes::gameSessionEnded(const std::string& scene)
{
    std::function<void()> follow;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        for (auto& [id, party] : _parties) {
            if (party.reservationScene != scene) {
                continue;
            }
            // Cleared before followReadiness is asked, which would otherwise see the reservation
            // and never queue the party again.
            party.reservation.clear();
            party.reservationScene.clear();
            party.settings.serverData.erase("galewind.partyStatus");
            party.settings.settingsVersion += 1;
            party.version += 1;
            pushSettings(party, party.version);
            writeEvent("party-session-ended", {{"party", id}, {"scene", scene}});
            // Statuses are left as they were, so a party whose members are all still at 1 goes
            // straight back into its finder's queue.
            follow = followReadiness(party);
            // One party is handled per call, the first whose reservation names the scene.
            break;
        }
    }
    if (follow) {
        follow();
    }
}

void PartyScenes::gameFinderFailed(const std::string& partyId, const std::string& reason)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = find(partyId);
    if (!party) {
        return;
    }
    // Lets a later status request queue the party again. The statuses and both versions stay as
    // they are.
    party->searching.clear();
    const Bytes failure = packed([&](auto& packer) {
        packer.pack_array(1);
        packer.pack(reason);
    });
    for (const PartyRecord::Member& member : party->members) {
        // A negative handle means there is no scene connection to push to. A failed push is logged
        // and the remaining members are still served.
        if (member.handle >= 0) {
            const std::string error = _scenes.push(member.client, member.handle, partyId, "party.gameFinderFailed", failure);
            if (!error.empty()) {
                writeEvent("error", {{"command", "party.gameFinderFailed"}, {"message", error}});
            }
        }
    }
}

void PartyScenes::reservation(const Call& call, Reply reply)
{
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    PartyRecord* party = partyOfCall(call, reply);
    if (!party) {
        return;
    }
    // The token is set by gameFound and cleared by gameSessionEnded, so the request is refused
    // before and after a game session.
    if (party->reservation.empty()) {
        reply.error("party.notInGameSession");
        return;
    }
    reply.result(packed([&](auto& packer) { packer.pack(party->reservation); }));
}

}  // namespace testbackend
