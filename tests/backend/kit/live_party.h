// Party members against the local test backend: a live client with the Party plugin that creates a
// party through the management scene, turns codes into tokens, connects a party scene by token and
// installs it as its party, recording every party event; and a log of the backend's events that
// keeps what waiting for one event skips.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../core/runtime_test_helpers.h"
#include "hex_text.h"
#include "live_signin.h"
#include "plugins/gamefinder/GameFinderPlugin.h"
#include "plugins/party/PartyPlugin.h"
#include "plugins/party/Party_Impl.h"
#include "support/test_backend.h"

namespace backendkit {

// Every event of the backend, in order; nothing is lost by waiting for one of them.
class BackendLog {
public:
    // Only a reference is kept, so the backend must outlive the log.
    explicit BackendLog(mf2test::TestBackend& backend) : _backend(backend) {}

    // Reads what came; then the first event named `name` after `from` with the members, waiting
    // until `timeoutMs` for it.
    std::optional<mf2test::BackendEvent> find(const std::string& name, const std::map<std::string, std::string>& match = {},
                                              int timeoutMs = 5000, std::size_t from = 0)
    {
        // One deadline covers the whole search, so a stream of events that don't match cannot
        // stretch the wait beyond `timeoutMs`.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (std::size_t i = from; i < _events.size(); ++i) {
                if (matches(_events[i], name, match)) {
                    return _events[i];
                }
            }
            // Everything held so far has been checked, so the next pass starts at the event about
            // to be appended. With 3 events held and `from` 0, the first pass checks indexes 0 to
            // 2, and the next begins at 3.
            from = _events.size();
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // The time left is cut to whole milliseconds, so less than 1 ms counts as none. With a
            // `timeoutMs` of 0 the search covers only events already in the log and does not ask
            // the backend for more.
            if (left.count() <= 0) {
                return std::nullopt;
            }
            // A new event is stored before it is compared, which keeps it for later calls of
            // `find` and `count` even when this search skips it. If none came, the loop goes round
            // again and the deadline check ends it.
            if (auto event = _backend.nextEvent(static_cast<int>(left.count()))) {
                _events.push_back(*event);
            }
        }
    }
    // Takes what came within `ms`, then counts the events named `name` with the members.
    int count(const std::string& name, const std::map<std::string, std::string>& match = {}, int ms = 0)
    {
        drain(ms);
        int n = 0;
        for (const mf2test::BackendEvent& event : _events) {
            n += matches(event, name, match) ? 1 : 0;
        }
        return n;
    }
    void drain(int ms)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The body runs before the clock is looked at, so an `ms` of 0 still takes all that is
        // waiting. The comma expression sleeps 5 ms between polls and yields true, so each sleep
        // is followed by another poll, even if the deadline passed meanwhile.
        do {
            while (auto event = _backend.nextEvent(0)) {
                _events.push_back(*event);
            }
        } while (std::chrono::steady_clock::now() < end && (std::this_thread::sleep_for(std::chrono::milliseconds(5)), true));
    }
    // Taken before an action and passed to `find` as `from`, this limits the search to events
    // logged after that point.
    std::size_t size() const { return _events.size(); }

    // The party's state as `party-state` writes it: one text of the fields the mirror holds.
    std::string partyState(const std::string& party)
    {
        // The position is noted before the command goes out, so a `party-state` answer already in
        // the log for the same party is not mistaken for the new one.
        const std::size_t from = _events.size();
        _backend.command("party-state " + party);
        const auto state = find("party-state", {{"party", party}}, 5000, from);
        return state ? stateText(*state) : "no state";
    }
    static std::string stateText(const mf2test::BackendEvent& e)
    {
        // `PartyPeer::mirror` builds the same text from the client's side. Labels, order and
        // separators must change in both places together, or equal states would compare as
        // different.
        return "v" + e["version"] + " leader=" + e["leader"] + " finder=" + e["gameFinderName"] + " custom=" +
               e["customData"] + " sv=" + e["settingsVersion"] + " invite=" + e["onlyLeaderCanInvite"] + " joinable=" +
               e["isJoinable"] + " server=" + e["serverData"] + " indexed=" + e["indexedData"] + " members=" + e["members"];
    }

private:
    // Members of the event that `match` does not mention are ignored, and an empty `match` accepts
    // any event with the right name.
    static bool matches(const mf2test::BackendEvent& event, const std::string& name,
                        const std::map<std::string, std::string>& match)
    {
        if (event["event"] != name) {
            return false;
        }
        for (const auto& [key, value] : match) {
            if (event[key] != value) {
                return false;
            }
        }
        return true;
    }

    mf2test::TestBackend& _backend;
    // Entries are only ever appended, which keeps positions handed out by `size` valid.
    std::vector<mf2test::BackendEvent> _events;
};

// Bit 0 is the first name and bit 6 the last, joined by "+" in bit order. For example, 9 (bits 0
// and 3) gives "Joined+StatusChanged". Zero gives an empty text, and bits above 6 are left out.
inline std::string flagsText(uint32_t flags)
{
    static const char* names[] = {"Joined", "Left", "Kicked", "StatusChanged", "UserDataChanged", "BecameLeader",
                                  "LostLeadership"};
    std::string text;
    for (int bit = 0; bit < 7; ++bit) {
        if (flags & (1u << bit)) {
            text += (text.empty() ? "" : "+") + std::string(names[bit]);
        }
    }
    return text;
}

// The usual order is `login`, then `create` or `tokenOfCode` for a token, then `install` with that
// token. After that `mirror` and `version` read the client's copy of the party state, while the
// subscriptions made in the constructor turn party events into lines of text.
class PartyPeer {
public:
    // `extra` adds to the configuration (further plugins) before the client is made.
    explicit PartyPeer(const std::string& httpEndpoint, std::function<void(Galewind::Configuration&)> extra = {})
        : live(httpEndpoint, options(std::move(extra)))
    {
        party = live.client->dependencyResolver().resolve<Galewind::Party::PartyApi>();
        // The concrete class is needed beside the public interface because creating, installing
        // and inspecting a party below go through its internal methods.
        impl = std::dynamic_pointer_cast<Galewind::Party::details::Party_Impl>(party);
        subscriptions.push_back(party->subscribeOnPartySettingsUpdated([this](Galewind::Party::PartySettings settings) {
            record("settings:" + settings.customData);
        }));
        subscriptions.push_back(party->subscribeOnPartyMemberListUpdated([this](std::vector<Galewind::Party::PartyUserDto> list) {
            std::string text = "list:";
            for (const auto& member : list) {
                text += member.userId + ",";
            }
            record(text);
        }));
        subscriptions.push_back(party->subscribeOnPartyMembersUpdated([this](Galewind::Party::MembersUpdate update) {
            std::string text = update.party ? "members:" : "members(no party):";
            for (const auto& entry : update.updatedMembers) {
                text += entry.member.userId + "=" + flagsText(entry.flags) + " ";
            }
            record(text);
        }));
        subscriptions.push_back(party->subscribeOnJoinedParty([this]() { record("joined"); }));
        subscriptions.push_back(party->subscribeOnPartyError(
            [this](Galewind::Party::PartyError error) { record("error:" + error.message); }));
        // Any reason other than `Kicked` is written as "left:Left".
        subscriptions.push_back(party->subscribeOnLeftParty([this](Galewind::Party::MemberDisconnectionReason reason) {
            record(reason == Galewind::Party::MemberDisconnectionReason::Kicked ? "left:Kicked" : "left:Left");
        }));
    }
    // The callbacks hold a bare `this` and write to `events` under `mutex`. Both are destroyed
    // before `live`, whose pump thread is still running then, so the subscriptions have to go
    // first.
    ~PartyPeer() { subscriptions.clear(); }

    // Static because it runs while `live` is being initialised, before the other members exist.
    static LiveClientOptions options(std::function<void(Galewind::Configuration&)> extra)
    {
        LiveClientOptions options;
        options.configure = [extra](Galewind::Configuration& configuration) {
            configuration.addPlugin(new Galewind::GameFinder::GameFinderPlugin());
            configuration.addPlugin(new Galewind::Party::PartyPlugin());
            if (extra) {
                extra(configuration);
            }
        };
        return options;
    }

    // "" when the task ended well within the time, else its failure.
    template <class T>
    static std::string failureOf(pplx::task<T> task, int ms = 15000)
    {
        // The qualified name picks the free function. Unqualified, the call would find this member
        // again and recurse.
        return backendkit::failureOf(std::move(task), ms);
    }

    bool login() { return failureOf(live.users->login()).empty(); }

    // A new party's connection token through the management scene.
    std::string create(Galewind::Party::PartyCreationRequest request = {})
    {
        // The request is captured by value, since the continuation may still run after `create`
        // has given up waiting and returned.
        auto token = impl->getPartyManagementService(pplx::cancellation_token::none())
                         .then([request](std::shared_ptr<Galewind::Party::details::PartyManagementService> service) {
                             return service->createParty(request, pplx::cancellation_token::none());
                         });
        // Waiting on a copy of the task leaves the result readable here, as copies share one
        // outcome. A failure or timeout becomes an empty token, and its text is dropped.
        return failureOf(token).empty() ? token.get() : "";
    }
    std::string tokenOfCode(const std::string& code)
    {
        auto token = impl->getConnectionTokenFromInvitationCode(code, pplx::cancellation_token::none());
        return failureOf(token).empty() ? token.get() : "";
    }
    // Connects the party scene of the token and installs it: "" once the first state made it the party.
    std::string install(const std::string& token)
    {
        // The callback holds the party object weakly, so a pending connection does not keep it
        // alive. If it is already gone, the scene is left uninitialised.
        std::weak_ptr<Galewind::Party::details::Party_Impl> weak = impl;
        auto scene = live.users->connectToPrivateSceneByToken(
            token,
            [weak](std::shared_ptr<Galewind::Scene> created) {
                if (auto held = weak.lock()) {
                    held->initializePartyScene(created);
                }
            },
            pplx::cancellation_token::none());
        const std::string connected = failureOf(scene);
        // Returning here also protects `scene.get()` below, which would rethrow the failure or
        // block on a task still running.
        if (!connected.empty()) {
            return connected;
        }
        auto container = impl->createPartyContainer(scene.get(), pplx::cancellation_token::none());
        // The task is installed before its outcome is known, and the wait for it comes afterwards.
        impl->setPartyTask(std::make_shared<Galewind::Party::details::PartyTask>(container));
        const std::string installed = failureOf(container);
        // A finished container is not enough: the result is empty only once `isInParty` holds as
        // well. Otherwise it is the container's failure text, or "not in party" when that wait
        // runs out.
        return installed.empty() && !runtimetest::waitUntil([&] { return party->isInParty(); }) ? "not in party" : installed;
    }
    std::string partyId() { return impl->getPartyScene() ? sceneName(impl->getPartyScene()->id()) : ""; }
    static std::string sceneName(const std::string& id)
    {
        // Keeps what follows the last colon, so "a:b:c" gives "c". An id without a colon is
        // returned whole.
        const auto colon = id.rfind(':');
        return colon == std::string::npos ? id : id.substr(colon + 1);
    }

    // The mirror as BackendLog::stateText writes the backend's state.
    std::string mirror()
    {
        auto container = impl->getParty();
        if (!container) {
            return "no party";
        }
        // All fields are read from one copy, so the text describes a single version even if an
        // update arrives while it is being built.
        const Galewind::Party::details::PartyState state = container->partyService()->stateCopy();
        std::string members;
        for (const auto& member : state.members) {
            // Each member is written as user id, status number, user data in hex and session id in
            // hex, closed by a semicolon. User "u1" with status 0, data bytes 01 ab and session
            // byte 0f gives "u1,0,01ab,0f;".
            members += member.userId + "," + std::to_string(member.status) + "," + hexOf(member.userData) + "," +
                       hexOf(member.sessionId.data(), member.sessionId.size()) + ";";
        }
        std::string server;
        for (const auto& [key, value] : state.settings.serverData) {
            server += key + "=" + value + ";";
        }
        const auto& s = state.settings;
        return "v" + std::to_string(state.version) + " leader=" + state.leaderId + " finder=" + s.gameFinderName +
               " custom=" + s.customData + " sv=" + std::to_string(s.settingsVersion) + " invite=" +
               (s.onlyLeaderCanInvite ? "1" : "0") + " joinable=" + (s.isJoinable ? "1" : "0") + " server=" + server +
               " indexed=" + s.indexedData + " members=" + members;
    }
    // The version of the client's copy, or -1 while there is no party.
    int version()
    {
        auto container = impl->getParty();
        return container ? container->partyService()->stateCopy().version : -1;
    }

    // The lock is needed because callbacks can run on another thread than the test that reads the
    // list.
    void record(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(line);
    }
    std::vector<std::string> takeEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Reading and emptying happen under one lock, so a line recorded meanwhile lands in the
        // next batch instead of being lost.
        return std::exchange(events, {});
    }
    // Unlike `takeEvents`, this leaves the list as it is, so the same lines can be read again.
    std::vector<std::string> seenEvents()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    // Declared first so that it is built before the constructor body uses its client, and
    // destroyed after the party pointers and subscriptions obtained from it.
    LiveClient live;
    std::shared_ptr<Galewind::Party::PartyApi> party;
    std::shared_ptr<Galewind::Party::details::Party_Impl> impl;
    std::vector<Galewind::Subscription> subscriptions;
    std::mutex mutex;
    std::vector<std::string> events;
};

}  // namespace backendkit
