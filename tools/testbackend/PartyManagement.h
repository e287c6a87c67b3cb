// The built-in party-management scene ("partymanagement", service type
// "galewind.plugins.partyManagement"): creates parties (event `party-create`, a party scene led by
// the caller, its connection token as the answer), turns an invitation code into a token of its
// party, and searches the joinable parties (event `party-search`).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "BuiltInScenes.h"
#include "PartyScenes.h"

namespace testbackend {

class PartyManagement : public SceneKind {
public:
    static constexpr const char* sceneId = "partymanagement";
    static constexpr const char* serviceType = "galewind.plugins.partyManagement";
    // Makes the bare connection token of a scene.
    using TokenMaker = std::function<std::string(const std::string& sceneId)>;

    PartyManagement(PartyScenes& parties, BuiltInScenes& scenes, TokenMaker tokens);

    bool plays(const std::string& id) const override { return id == sceneId; }
    std::map<std::string, std::string> metadata(const std::string& id) const override;
    std::map<std::string, Procedure> procedures(const std::string& id) override;

private:
    void createSession(const Call& call, Reply reply);
    void tokenFromCode(const Call& call, Reply reply);
    void searchParties(const Call& call, Reply reply);

    PartyScenes& _parties;
    TokenMaker _tokens;
};

}  // namespace testbackend
