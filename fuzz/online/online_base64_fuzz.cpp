// The online layer's Base64 texts where they come in and go out: another member's data in a
// members update, the party settings' blob as the server reports it, the local member's data and
// the settings blob the layer sends (each reported back as sent, then heard again from the
// server), and the peer session id a lobby game connects to, from the party record of a member.
// The input is the raw bytes sent and the texts received: its parts up to zero bytes are the
// member's data text, the settings document and the peer's session id text, and its first 16
// bytes the member's session id. Texts that are not Base64 count as absent; what the layer sends
// comes back byte for byte.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "online/app.h"
#include "online/json.h"
#include "online/online.h"
#include "online/party.h"
#include "online/session.h"
#include "tests/online/party_standin.h"

namespace {

std::string heard_sent, heard_changed;
bool member_data_heard = false;

void hooks()
{
    sm_hooks = sm_hooks_defaults();
    sm_hooks.sm_hook_member_data = [](uint32_t, const uint8_t*, uint32_t) { member_data_heard = true; };
    sm_hooks.sm_hook_member_data_sent = [](uint32_t, const uint8_t* data, uint32_t length) {
        heard_sent.assign(reinterpret_cast<const char*>(data), length);
        return true;
    };
    sm_hooks.sm_hook_settings_sent = [](const uint8_t* data, uint32_t length, const char*, uint32_t) {
        heard_sent.assign(reinterpret_cast<const char*>(data), length);
        return true;
    };
    sm_hooks.sm_hook_settings_changed = [](const uint8_t* data, uint32_t length, const char*, uint32_t) {
        heard_changed.assign(reinterpret_cast<const char*>(data), length);
    };
}

std::vector<std::string> parts(const std::string& input)
{
    std::vector<std::string> found;
    std::size_t at = 0;
    while (found.size() < 3) {
        const std::size_t end = input.find('\0', at);
        found.push_back(input.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    found.resize(3);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    using namespace onlinekit;
    hooks();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> texts = parts(input);
    {
        auto api = std::make_shared<PartyStandIn>();
        auto app = std::make_shared<sm_app_t>();
        auto party = std::make_shared<sm_party_t>();
        auto session = std::make_shared<sm_session_t>();
        app->party_api = api;
        api->local.userId = "me";
        sm_party_reset(*party, true);
        sm_party_join_worker(party, session, {"scene-1", "galewind.sceneId", "galewind"}, app).wait();
        api->joined();

        // Another member arrives with data, then changes it; its session id is kept as text.
        MembersUpdate update = members_update({{ARRIVE | DATA, "other", 0, texts[0]}, {DATA, "other", 0, texts[0]}});
        std::array<uint8_t, 16> session_id{};
        std::copy_n(input.begin(), std::min<std::size_t>(input.size(), session_id.size()), session_id.begin());
        for (PartyMemberUpdate& entry : update.updatedMembers)
            std::copy(session_id.begin(), session_id.end(), entry.member.sessionId.begin());
        member_data_heard = false;
        api->members_updated(update);
        bool decodes = true;
        try {
            sm_base64_decode(texts[0]);
        } catch (const std::exception&) {
            decodes = false;
        }
        if (!texts[0].empty() && member_data_heard != decodes) __builtin_trap();
        for (const sm_party_member_t& record : party->members) {
            if (!record.in_use || record.user_id != "other") continue;
            std::array<uint8_t, 16> read{};
            if (!sm_peer_session_id(record.session_id, read) || read != session_id) __builtin_trap();
        }

        // The settings as the server reports them.
        PartySettings settings;
        settings.customData = texts[1];
        api->settings_updated(settings);

        // What the layer sends comes back as it was.
        heard_sent.clear();
        try {
            sm_party_member_data_worker(party, data, static_cast<uint32_t>(size), app).get();
        } catch (const std::exception&) {
            __builtin_trap();
        }
        if (heard_sent != input) __builtin_trap();
        if (size > 0) {
            heard_sent.clear();
            heard_changed.clear();
            try {
                sm_party_settings_worker(party, data, static_cast<uint32_t>(size), nullptr, 0, app).get();
            } catch (const std::exception&) {
                __builtin_trap();
            }
            if (heard_sent != input || api->settings_updates.empty()) __builtin_trap();
            api->settings_updated(api->settings_updates.back());
            if (heard_changed != input) __builtin_trap();
        }

        std::array<uint8_t, 16> peer{};
        sm_peer_session_id(texts[2], peer);
    }
    sm_app_destroy();
    sm_hooks = sm_hooks_defaults();
    return 0;
}
