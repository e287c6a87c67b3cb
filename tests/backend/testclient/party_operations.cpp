// The party interface's operations (with --party-user): party-new [CUSTOM-DATA] | party-join-code
// CODE | party-join-scene ID | party-join-token TOKEN | party-leave | party-set-settings FINDER
// CUSTOM [INDEXED] | party-user-data TEXT | party-promote USER | party-kick USER | party-ready S |
// party-reservation. `--test-platform` adds the "testplatform" provider (`--throw-subscribe-once`:
// its first join-request subscription throws) with platform-request TYPE ID [ERROR] |
// fail-join-hook SCENE [TEXT] | platform-calls; party-join-handler yes|no|off sets the game's handler of
// every provider's join requests (yes joins, no declines, off clears it). Events: `<verb>-done` (outcome "ok",
// "cancelled" or the failure's text; a reservation adds its token), party-joined, party-error
// (message), party-finder-status (status), party-game-found (token), party-finder-failure (reason),
// party-join-request (type, id), platform-calls (calls ";"-separated).
#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "../kit/party_test_platform.h"
#include "plugins/party/PartyApi.h"
#include "testclient.h"

namespace {

using namespace Galewind;
using namespace testclient;
using backendkit::TestPlatformPlugin;
using backendkit::TestPlatformProvider;

// Runs the party interface's operations from console verbs and prints how each one ends, with an
// optional test provider that the verbs can steer and inspect. option creates the provider and
// configure hands it to a plugin, while this area keeps a pointer to the same object. started
// resolves the party interface if there is one and subscribes to its events. run takes only the
// verbs in its list, needs the interface for each of them, and passes most tasks to settle
// together with the name of the `<verb>-done` event.
class PartyOperationsArea : public CommandArea {
public:
    std::string usage() const override
    {
        return "  --test-platform [--throw-subscribe-once]   the \"testplatform\" party provider\n"
               "  party-new [CUSTOM] | party-join-code CODE | party-join-scene ID | party-join-token TOKEN |\n"
               "  party-leave | party-set-settings FINDER CUSTOM [INDEXED] | party-user-data TEXT |\n"
               "  party-promote USER | party-kick USER | party-ready S | party-reservation |\n"
               "  platform-request TYPE ID [ERROR] | fail-join-hook SCENE [TEXT] | platform-calls |\n"
               "  party-join-handler yes|no|off\n";
    }
    int option(int, char** argv, int i) override
    {
        const std::string name = argv[i];
        if (name == "--test-platform") {
            _provider = std::make_shared<TestPlatformProvider>();
            return 1;
        }
        if (name == "--throw-subscribe-once") {
            // The flag is only remembered here and applied in configure, so the two options may
            // come in either order. Without --test-platform it has no effect.
            _throwOnce = true;
            return 1;
        }
        return 0;
    }
    void configure(Configuration& configuration) override
    {
        if (_provider) {
            if (_throwOnce) {
                // The provider is armed before its plugin is added, so that the first subscription
                // already meets the failure.
                _provider->throwSubscribeOnce();
            }
            // The plugin and this area share one provider, which is how platform() can send
            // requests through it and read its calls after the client has started.
            configuration.addPlugin(new TestPlatformPlugin(_provider));
        }
    }
    void started(ProgramContext& program) override
    {
        // This area is present whether or not a sign-in option was given, so a failing resolve
        // must not stop the program. _party then stays empty, and the error appears only when one
        // of these verbs is used.
        try {
            _party = program.client->dependencyResolver().resolve<Party::PartyApi>();
        } catch (const std::exception&) {
            return;  // no Party plugin
        }
        _subscriptions.push_back(_party->subscribeOnJoinedParty([] { emit("party-joined", {}); }));
        _subscriptions.push_back(
            _party->subscribeOnPartyError([](Party::PartyError error) { emit("party-error", {{"message", error.message}}); }));
        _subscriptions.push_back(_party->subscribeOnGameFinderStatusUpdated([](Party::PartyGameFinderStatus status) {
            // The status is printed as its underlying number, so readers of the output depend on
            // the enum's values rather than its names.
            emit("party-finder-status", {{"status", std::to_string(static_cast<int32_t>(status))}});
        }));
        _subscriptions.push_back(_party->subscribeOnGameFound(
            [](GameFinder::GameFoundEvent found) { emit("party-game-found", {{"finder", found.gameFinder}, {"token", found.connectionToken}}); }));
        _subscriptions.push_back(_party->subscribeOnGameFinderFailure(
            [](Party::PartyGameFinderFailure failure) { emit("party-finder-failure", {{"reason", failure.reason}}); }));
    }
    bool run(ProgramContext&, const std::string& verb, std::istringstream& args) override
    {
        // A new verb needs an entry here as well as a branch below. One that is listed without a
        // branch falls through to platform(), whose last case prints the provider's calls.
        static const char* verbs[] = {"party-new",       "party-join-code", "party-join-scene",   "party-join-token",
                                      "party-leave",     "party-set-settings", "party-user-data", "party-promote",
                                      "party-kick",      "party-ready",     "party-reservation",  "platform-request",
                                      "fail-join-hook",  "platform-calls",   "party-join-handler"};
        // Unlike in PartyArea, this comes before the check for the plugin, so verbs of other areas
        // get false even when there is no party interface.
        if (std::find(std::begin(verbs), std::end(verbs), verb) == std::end(verbs)) {
            return false;
        }
        // The platform verbs need the party interface too, although they then work only on the
        // provider.
        if (!_party) {
            throw std::runtime_error("no party plugin (--party-user NAME)");
        }
        const auto none = pplx::cancellation_token::none();
        std::string first, second, third;
        args >> first >> second >> third;
        // These operations have no fields of their own to add to the outcome, so they all share
        // this empty set.
        const Fields done;
        if (verb == "party-new") {
            Party::PartyCreationRequest request;
            request.customData = first;
            settle(_party->createParty(request, {}, none), verb + "-done", done);
        } else if (verb == "party-join-code") {
            settle(_party->joinPartyByInvitationCode(first, {}, none), verb + "-done", done);
        } else if (verb == "party-join-scene") {
            settle(_party->joinPartyBySceneId(first, {}, none), verb + "-done", done);
        } else if (verb == "party-join-token") {
            settle(_party->joinPartyByConnectionToken(first, {}, none), verb + "-done", done);
        } else if (verb == "party-leave") {
            settle(_party->leaveParty(none), verb + "-done", done);
        } else if (verb == "party-set-settings") {
            // The update starts from the current settings, so fields that the verb doesn't name
            // keep their values.
            Party::PartySettings settings = _party->getPartySettings();
            // Reading by words can't produce an empty one in the middle, so "-" stands for it: "-
            // map ranked" gives no finder, custom data "map" and indexed data "ranked". INDEXED
            // comes last and needs no such mark; leaving it out clears the indexed data.
            settings.gameFinderName = first == "-" ? "" : first;
            settings.customData = second == "-" ? "" : second;
            settings.indexedData = third;
            settle(_party->updatePartySettings(settings), verb + "-done", done);
        } else if (verb == "party-user-data") {
            settle(_party->updatePlayerData(first), verb + "-done", done);
        } else if (verb == "party-promote") {
            settle(_party->promoteLeader(first), verb + "-done", done);
        } else if (verb == "party-kick") {
            settle(_party->kickPlayer(first), verb + "-done", done);
        } else if (verb == "party-ready") {
            // stol throws when the argument is missing or isn't a number, so the error then leaves
            // run directly and no party-ready-done event is printed.
            settle(_party->updatePlayerStatus(static_cast<int32_t>(std::stol(first))), verb + "-done", done);
        } else if (verb == "party-reservation") {
            // This doesn't go through settle because a successful outcome must also carry the
            // token. The continuation takes the task instead of the string, so it runs after a
            // failure or a cancellation as well.
            _party->requestGameSessionReservation(none).then([verb](pplx::task<std::string> reserved) {
                try {
                    // get() rethrows the task's failure while the arguments are still being built,
                    // before emit is called, so a failed reservation prints only the event in the
                    // catch block.
                    emit(verb + "-done", {{"outcome", "ok"}, {"token", reserved.get()}});
                } catch (...) {
                    emit(verb + "-done", {{"outcome", outcomeText(std::current_exception())}});
                }
            });
        } else if (verb == "party-join-handler") {
            joinHandler(first);
        } else {
            platform(verb, first, second, third);
        }
        return true;
    }

private:
    // The handler serves every provider's requests, the storefront's as well as the test platform's.
    void joinHandler(const std::string& answer)
    {
        if (answer == "off") {
            _party->setJoinPartyFromSystemHandler({});
        } else if (answer == "yes" || answer == "no") {
            // The answer is reduced to a bool and captured by value, because the handler is called
            // long after the answer string is gone.
            const bool join = answer == "yes";
            _party->setJoinPartyFromSystemHandler([join](const Party::JoinPartyFromSystemArgs& request) {
                // The request is printed before the answer is given, so a declined one shows up as
                // well.
                emit("party-join-request", {{"type", request.partyId.type}, {"id", request.partyId.id}});
                return pplx::task_from_result(join);
            });
        } else {
            // An unknown answer throws before anything is set, so the handler chosen earlier stays
            // in place.
            throw std::runtime_error("party-join-handler yes|no|off");
        }
        // This confirms only that the handler was set or cleared; requests it answers later print
        // party-join-request.
        emit("party-join-handler-done", {{"outcome", "ok"}});
    }
    void platform(const std::string& verb, const std::string& first, const std::string& second,
                  const std::string& third)
    {
        // The Party plugin alone isn't enough for these verbs: the provider exists only with
        // --test-platform.
        if (!_provider) {
            throw std::runtime_error("no test platform (--test-platform)");
        }
        if (verb == "platform-request") {
            // ERROR is optional and arrives as an empty string when it is left out.
            _provider->request(first, second, third);
        } else if (verb == "fail-join-hook") {
            // Without TEXT the shorter call is used, so the provider settles the text itself
            // instead of being given an empty one.
            if (second.empty()) {
                _provider->failJoinFor(first);
            } else {
                _provider->failJoinFor(first, second);
            }
        } else {
            // The last case is platform-calls: the calls are joined with a ";" after each, so no
            // calls at all give an empty field.
            std::string calls;
            for (const std::string& call : _provider->calls()) {
                calls += call + ";";
            }
            emit("platform-calls", {{"calls", calls}});
            // The calls event is already the answer, so this returns before the "-done" event that
            // the other two verbs share.
            return;
        }
        emit(verb + "-done", {{"outcome", "ok"}});
    }

    std::shared_ptr<TestPlatformProvider> _provider;
    bool _throwOnce = false;
    std::shared_ptr<Party::PartyApi> _party;
    std::vector<Subscription> _subscriptions;
};

RegisterArea<PartyOperationsArea> partyOperationsAreaRegistration;

}  // namespace
