// The storefront commands of a client with the Steam plugin (--party-storefront): the backing
// lobby, advertised parties, join requests, a lobby's party scene, the invitation dialog, leaving
// the lobby with the party. Values of the lobby data and tokens are never printed.
// steam-lobby [ID] | steam-advertised | steam-join-requests | steam-scene-id LOBBY | steam-invite-ui |
// steam-leave. Events: steam-lobby (lobby, owner, members "id=userId;" each, keys "key;" each),
// steam-advertised (parties "partyId|friendId|steamIDFriend|steamIDLobby|owner|limit|count|keys;"
// each), steam-join-request (type, id, platform, error, user), steam-scene-id (id), steam-invite-ui
// (shown), steam-left.
#include <memory>
#include <sstream>
#include <string>

#include "plugins/party/PartyApi.h"
#include "plugins/steam/SteamImpl.h"
#include "plugins/steam/SteamPartyProvider.h"
#include "testclient.h"

namespace {

using namespace Galewind;
using namespace testclient;

// Each command resolves what it needs afresh from the client's resolver and, for most verbs,
// starts a task and hands it to report, which turns the outcome into one JSON line. run doesn't
// wait for that task, so an event can come after later commands have been read. The subscription
// to join requests is the only state kept from one command to the next.
class StorefrontArea : public CommandArea {
public:
    std::string usage() const override
    {
        return "  steam-lobby [ID] | steam-advertised | steam-join-requests | steam-scene-id LOBBY |\n"
               "  steam-invite-ui | steam-leave   (with --party-storefront)\n";
    }
    bool run(ProgramContext& program, const std::string& verb, std::istringstream& args) override
    {
        // Searching back from position 0 can only match at the start, so this is a prefix test. It
        // comes before any resolve, so other areas' verbs pass through without needing the Steam
        // services.
        if (verb.rfind("steam-", 0) != 0) {
            return false;
        }
        auto& scope = program.client->dependencyResolver();
        auto steam = scope.resolve<Steam::SteamImpl>();
        const auto none = pplx::cancellation_token::none();
        std::string first;
        args >> first;
        if (verb == "steam-lobby") {
            // Text that doesn't start with a number makes stoull throw, which leaves run and is
            // reported as a failed command; "12abc" is read as 12. An explicit 0 is answered like
            // having no current lobby.
            const uint64_t lobby = first.empty() ? steam->currentLobbyId() : std::stoull(first);
            if (lobby == 0) {
                emit("steam-lobby", {{"lobby", "0"}});
                return true;
            }
            // The result type is spelled out because it can't be deduced from a lambda passed as a
            // std::function.
            report<Steam::Lobby>(steam->requestLobbyData(lobby, none), verb, [](Steam::Lobby found) {
                std::map<uint64_t, std::string> members;
                for (const auto& [id, member] : found.members) {
                    // A member without this key is still listed, with an empty user: member 7 with
                    // user "a" and member 5 without one give "5=;7=a;". The map sorts by id, so
                    // the text doesn't depend on the order of found.members.
                    const auto user = member.data.find("galewind.userId");
                    members[id] = user == member.data.end() ? "" : user->second;
                }
                std::string memberText, keys;
                for (const auto& [id, user] : members) {
                    memberText += std::to_string(id) + "=" + user + ";";
                }
                for (const auto& key : std::map<std::string, std::string>(found.data.begin(), found.data.end())) {
                    keys += key.first + ";";
                }
                emit("steam-lobby", {{"lobby", std::to_string(found.id)},
                                     {"owner", std::to_string(found.owner)},
                                     {"members", memberText},
                                     {"keys", keys}});
            });
        } else if (verb == "steam-advertised") {
            report<std::vector<Party::AdvertisedParty>>(
                provider(scope)->getAdvertisedParties(none), verb, [](std::vector<Party::AdvertisedParty> parties) {
                    std::string text;
                    for (auto& party : parties) {
                        std::string keys;
                        // The keys must be collected before the lookups below: operator[] on a map
                        // adds an absent key with an empty value, and those would then be listed
                        // as if advertised. The empty values also keep the number of fields the
                        // same for each party.
                        for (const auto& [key, value] : party.data) {
                            keys += key + ",";
                        }
                        text += party.partyId.id + "|" + party.data["galewind.friendId"] + "|" +
                                party.data["steam.steamIDFriend"] + "|" + party.data["steam.steamIDLobby"] + "|" +
                                party.data["steam.lobbyOwner"] + "|" + party.data["steam.lobbyMemberLimit"] + "|" +
                                party.data["steam.numLobbyMembers"] + "|" + keys + ";";
                    }
                    emit("steam-advertised", {{"parties", text}});
                });
        } else if (verb == "steam-join-requests") {
            _joinRequests = provider(scope)->subscribeOnJoinPartyRequestedByPlatform(
                [](const Party::Platform::PlatformInvitationRequestContext& request) {
                    // The cast gives null for another kind of user id, and the event then has an
                    // empty user.
                    auto user = std::dynamic_pointer_cast<Steam::SteamPlatformUserId>(request.platformUserId);
                    emit("steam-join-request", {{"type", request.partyId.type},
                                                {"id", request.partyId.id},
                                                {"platform", request.partyId.platform},
                                                {"error", request.error},
                                                {"user", user ? user->id : ""}});
                });
            emit("steam-join-requests", {});
        } else if (verb == "steam-scene-id") {
            // The lobby goes on as text here, so unlike steam-lobby this verb doesn't check that
            // it is a number.
            report<std::string>(provider(scope)->getPartySceneId({"steamIDLobby", first, "steam"}, none), verb,
                                [](std::string id) { emit("steam-scene-id", {{"id", id}}); });
        } else if (verb == "steam-invite-ui") {
            const bool shown = provider(scope)->showPlatformInvitationUI(scope.resolve<Party::PartyApi>());
            emit("steam-invite-ui", {{"shown", shown ? "1" : "0"}});
        } else if (verb == "steam-leave") {
            // This takes report's overload for tasks without a result, where a cancelled task
            // gives a plain "failed" event without the "cancelled" field.
            report(provider(scope)->leaveSessionForParty(""), verb, [] { emit("steam-left", {}); });
        } else {
            return false;
        }
        return true;
    }

private:
    // The storefront's provider among the party's providers (a new one at each resolve).
    static std::shared_ptr<Party::Platform::IPlatformSupportProvider> provider(const DependencyScope& scope)
    {
        // The first match is returned as its own shared_ptr, so it outlives the temporary list.
        // Callers use the result without a null check, which is why a missing provider throws.
        for (auto& candidate : scope.resolveAll<Party::Platform::IPlatformSupportProvider>()) {
            if (candidate->getPlatformName() == "steam") {
                return candidate;
            }
        }
        throw std::runtime_error("no storefront provider");
    }

    // Held by the area because requests arrive after the command has returned; repeating the
    // command replaces it.
    Subscription _joinRequests;
};

// Its constructor adds the area's factory during static initialisation; nothing else here refers
// to the class.
RegisterArea<StorefrontArea> storefrontAreaRegistration;

}  // namespace
