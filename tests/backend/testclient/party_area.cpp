// The party commands: with --party-user NAME the client signs in as NAME (type "test") and carries
// the Party plugin; with --party-storefront it signs in with the storefront stand-in's ticket and
// carries the Steam plugin as well. party-login | party-create [CUSTOM-DATA] | party-code-token CODE |
// party-search QUERY SKIP SIZE | party-install TOKEN | party-code | party-mirror.
// Events: party-token (token), party-search (count, hits: "scene id|data;" each), party-installed
// and party-mirror (version, leader, members "user,status;" each, server "key=value;" each, joinable), party-code (code), and every
// event of the party interface: party-settings (customData), party-member-list (members),
// party-members (updates "user=flags;" each), party-left (reason).
#include <memory>
#include <sstream>
#include <string>

#include "../kit/live_signin.h"
#include "plugins/gamefinder/GameFinderPlugin.h"
#include "plugins/party/PartyPlugin.h"
#include "plugins/party/Party_Impl.h"
#include "plugins/steam/SteamPlugin.h"
#include "plugins/users/UsersApi.h"
#include "testclient.h"

namespace {

using namespace Galewind;
using namespace testclient;
using Galewind::Party::details::Party_Impl;

// Signs the client in under a name or as a storefront user, then turns console verbs into calls on
// the party implementation and prints results and party events with emit. option records the user,
// configure adds plugins only once a user is set, and started resolves the interfaces and
// subscribes; run refuses party- verbs until _party is set. Most results arrive later, in the
// continuations given to report. install connects to a party scene by token and stores its
// container task in the party, and emitMirror then reads the state back from there.
class PartyArea : public CommandArea {
public:
    std::string usage() const override
    {
        return "  --party-user NAME   sign in as NAME with the Party plugin\n"
               "  party-login | party-create [CUSTOM-DATA] | party-code-token CODE | party-search QUERY SKIP SIZE |\n"
               "  party-install TOKEN | party-code | party-mirror\n"
               "  --party-storefront  sign in with a storefront ticket, with the Party and Steam plugins\n";
    }
    // The result is the number of arguments used: 1 for the bare flag, 2 for a flag with its
    // value, 0 for an argument that isn't this area's, and -1 when --party-user has no name after
    // it.
    int option(int argc, char** argv, int i) override
    {
        if (std::string(argv[i]) == "--party-storefront") {
            // This name only makes _user non-empty, because configure and started do nothing while
            // it is empty. It never reaches LiveAuthPlugin, which configure leaves out when
            // _storefront is set.
            _user = "storefront";
            _storefront = true;
            return 1;
        }
        if (std::string(argv[i]) != "--party-user") {
            return 0;
        }
        // With argc 3 and the flag at i = 2, argv[3] is the null pointer that ends argv, and a
        // string can't be assigned from it.
        if (i + 1 >= argc) {
            return -1;
        }
        _user = argv[i + 1];
        return 2;
    }
    void configure(Configuration& configuration) override
    {
        if (_user.empty()) {
            return;
        }
        configuration.addPlugin(new Users::UsersPlugin());
        if (!_storefront) {
            configuration.addPlugin(new backendkit::LiveAuthPlugin(_user));
        }
        configuration.addPlugin(new GameFinder::GameFinderPlugin());
        configuration.addPlugin(new Party::PartyPlugin());
        if (_storefront) {
            configuration.addPlugin(new Steam::SteamPlugin());
        }
    }
    void started(ProgramContext& program) override
    {
        // This repeats the test in configure, since the interfaces resolved below come from
        // plugins that are added only when a user is set.
        if (_user.empty()) {
            return;
        }
        _users = program.client->dependencyResolver().resolve<Users::UsersApi>();
        // The verbs work on the implementation class, so the resolved interface is cast; the
        // result shares ownership with it. A non-null _party is also what run takes as proof that
        // the plugin is present.
        _party = std::dynamic_pointer_cast<Party_Impl>(program.client->dependencyResolver().resolve<Party::PartyApi>());
        _subscriptions.push_back(_party->subscribeOnPartySettingsUpdated(
            [](Party::PartySettings settings) { emit("party-settings", {{"customData", settings.customData}}); }));
        // The list becomes one field with a ";" after each id: users a and b give "a;b;", and an
        // empty list gives an empty string.
        _subscriptions.push_back(_party->subscribeOnPartyMemberListUpdated([](std::vector<Party::PartyUserDto> list) {
            std::string members;
            for (const auto& member : list) {
                members += member.userId + ";";
            }
            emit("party-member-list", {{"members", members}});
        }));
        _subscriptions.push_back(_party->subscribeOnPartyMembersUpdated([](Party::MembersUpdate update) {
            std::string updates;
            for (const auto& entry : update.updatedMembers) {
                updates += entry.member.userId + "=" + std::to_string(entry.flags) + ";";
            }
            emit("party-members", {{"updates", updates}});
        }));
        _subscriptions.push_back(_party->subscribeOnLeftParty([](Party::MemberDisconnectionReason reason) {
            // Any reason other than Kicked is printed as "Left", so the event can't tell further
            // reasons apart.
            emit("party-left", {{"reason", reason == Party::MemberDisconnectionReason::Kicked ? "Kicked" : "Left"}});
        }));
    }
    // True means that the verb was taken, not that it succeeded: the task may still be running and
    // reports its outcome later.
    bool run(ProgramContext&, const std::string& verb, std::istringstream& args) override
    {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "party-code" gives 0, while "my-party-code" gives npos.
        if (verb.rfind("party-", 0) != 0) {
            return false;
        }
        // This comes before the verb is known to be one of this area's. Without the plugin, even
        // party-leave, which has no branch here, throws instead of returning false.
        if (!_party) {
            throw std::runtime_error("no party plugin (--party-user NAME)");
        }
        const auto none = pplx::cancellation_token::none();
        std::string first, second, third;
        // Words that are missing leave their strings empty, so party-create without an argument
        // sends empty custom data.
        args >> first >> second >> third;
        if (verb == "party-login") {
            // login yields no value, so the continuation supplies true for report<bool>. If login
            // fails, pplx skips the continuation and carries the failure to the task that report
            // receives.
            report<bool>(_users->login().then([] { return true; }), verb, [](bool) { emit("party-login", {}); });
        } else if (verb == "party-create") {
            Party::PartyCreationRequest request;
            request.customData = first;
            // The service itself arrives through a task. Returning createParty's task from the
            // continuation lets pplx unwrap it, so token completes only when the creation does.
            // This branch installs nothing: the printed token can be given to party-install.
            auto token = _party->getPartyManagementService(none).then(
                [request, none](std::shared_ptr<Party::details::PartyManagementService> service) {
                    return service->createParty(request, none);
                });
            report<std::string>(token, verb, [](std::string text) { emit("party-token", {{"token", text}}); });
        } else if (verb == "party-code-token") {
            report<std::string>(_party->getConnectionTokenFromInvitationCode(first, none), verb,
                                [](std::string text) { emit("party-token", {{"token", text}}); });
        } else if (verb == "party-search") {
            // stoul throws when SKIP or SIZE is missing or isn't a number, so the search is then
            // never started.
            report<Party::SearchResult>(
                _party->searchParties(first, static_cast<uint32_t>(std::stoul(second)),
                                      static_cast<uint32_t>(std::stoul(third)), none),
                verb, [](Party::SearchResult result) {
                    std::string hits;
                    for (const auto& hit : result.hits) {
                        hits += hit.sceneId + "|" + hit.data + ";";
                    }
                    // count is the result's own field and isn't computed from the hits listed
                    // beside it.
                    emit("party-search", {{"count", std::to_string(result.count)}, {"hits", hits}});
                });
        } else if (verb == "party-install") {
            install(first);
        } else if (verb == "party-code") {
            report<std::string>(_party->createInvitationCode(none), verb,
                                [](std::string code) { emit("party-code", {{"code", code}}); });
        } else if (verb == "party-mirror") {
            emitMirror("party-mirror");
        } else {
            // The prefix matched but the verb has no branch here; false leaves verbs such as
            // party-leave to PartyOperationsArea.
            return false;
        }
        return true;
    }

private:
    void install(const std::string& token)
    {
        // The callbacks hold the party weakly, so a connection still in progress doesn't keep it
        // alive.
        std::weak_ptr<Party_Impl> weak = _party;
        auto container = _users
                             ->connectToPrivateSceneByToken(
                                 token,
                                 [weak](std::shared_ptr<Scene> scene) {
                                     // If the party is gone, the scene is left uninitialized
                                     // without an error here; the continuation below then fails
                                     // the whole task with ObjectDeletedException.
                                     if (auto party = weak.lock()) {
                                         party->initializePartyScene(scene);
                                     }
                                 },
                                 pplx::cancellation_token::none())
                             .then([weak](std::shared_ptr<Scene> scene) {
                                 auto party = weak.lock();
                                 if (!party) {
                                     throw ObjectDeletedException("PartyApi");
                                 }
                                 auto task = party->createPartyContainer(scene, pplx::cancellation_token::none());
                                 // The party gets the container's task while it may still be
                                 // pending, and the same task is returned for report to wait on.
                                 // Copies of a pplx task share one result, so the container is
                                 // created once.
                                 party->setPartyTask(std::make_shared<Party::details::PartyTask>(task));
                                 return task;
                             });
        // The container passed to the callback is ignored: emitMirror fetches it again with
        // getParty, so the event shows what the party itself now holds. The callback uses this
        // area, which must outlive the task.
        report<std::shared_ptr<Party::details::PartyContainer>>(
            container, "party-install",
            [this](std::shared_ptr<Party::details::PartyContainer>) { emitMirror("party-installed"); });
    }
    void emitMirror(const std::string& event)
    {
        auto container = _party->getParty();
        // Without a party the event carries version -1 and no other field, so a reader must check
        // the version before looking for members or a leader.
        if (!container) {
            emit(event, {{"version", "-1"}});
            return;
        }
        // All fields are printed from this one copy, so the version belongs to the same state as
        // the members and settings beside it.
        const auto state = container->partyService()->stateCopy();
        std::string members;
        for (const auto& member : state.members) {
            members += member.userId + "," + std::to_string(member.status) + ";";
        }
        std::string server;
        // Each pair is followed by ";", so the entries a=1 and b=2 print as "a=1;b=2;". Keys and
        // values aren't escaped.
        for (const auto& [key, value] : state.settings.serverData) {
            server += key + "=" + value + ";";
        }
        emit(event, {{"version", std::to_string(state.version)}, {"leader", state.leaderId}, {"members", members},
                     {"server", server}, {"joinable", state.settings.isJoinable ? "1" : "0"}});
    }

    std::string _user;
    bool _storefront = false;
    std::shared_ptr<Users::UsersApi> _users;
    std::shared_ptr<Party_Impl> _party;
    std::vector<Subscription> _subscriptions;
};

RegisterArea<PartyArea> partyAreaRegistration;

}  // namespace
