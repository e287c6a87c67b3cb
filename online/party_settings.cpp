// The party's settings: the creation request of a new party, the settings update (a blob under the
// blob key of the custom-data document, a text as the indexed data) and the settings the server
// reports. Blobs travel as Base64 text; one that is not Base64 counts as absent.
#include <exception>

#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/json.h"
#include "online/online.h"
#include "online/party.h"
#include "plugins/party/PartyApi.h"

namespace {

using Galewind::Party::PartySettings;

// Kind 3 gives mode 2, kind 4 gives mode 3 and any other kind mode 1. The result is never 0, which
// sm_party_on_settings relies on to mean that the mode has yet to be found.
int32_t mode_of(int32_t kind) { return kind == 3 ? 2 : kind == 4 ? 3 : 1; }

// The bytes of a Base64 text from the server or another member; false (logged) when it is not one.
bool decoded(const std::string& text, std::string& bytes)
{
    try {
        // Assigned only once decoding has succeeded, so a text that throws leaves the bytes as
        // they were.
        bytes = sm_base64_decode(text);
        return true;
    } catch (const std::exception& failure) {
        sm_log_text(failure.what());
        return false;
    }
}

const uint8_t* bytes_of(const std::string& bytes) { return reinterpret_cast<const uint8_t*>(bytes.data()); }

}  // namespace

// Returns a reference, so the unknown kinds need a static string to refer to; a local one would be
// gone on return.
const std::string& sm_party_kind_name(int32_t kind)
{
    static const std::string none;
    switch (kind) {
    case 1: return sm_setting(sm_setting_t::finder_name_1);
    case 2: return sm_setting(sm_setting_t::finder_name_2);
    case 3: return sm_setting(sm_setting_t::finder_name_3);
    case 4: return sm_setting(sm_setting_t::finder_name_4);
    default: return none;
    }
}

// Reads only the kind, create flag, option and capacity, so these must be set in the record before
// the request is built.
Galewind::Party::PartyCreationRequest sm_party_creation_request(const sm_party_t& party)
{
    Galewind::Party::PartyCreationRequest request;
    request.firstText = "";
    request.gameFinderName = sm_party_kind_name(party.kind);
    sm_json_t document = sm_json_open("");
    // Flags 1 and 2 share one text, and any other value writes an empty one under the same key.
    // The const reference keeps the temporary string of the conditional alive to the end of the
    // function.
    const std::string& flag_text =
            party.create_flag == 1 || party.create_flag == 2 ? sm_setting(sm_setting_t::party_create_flag_text) : "";
    sm_json_set_string(document, sm_setting(sm_setting_t::party_create_flag_key), flag_text, false);
    sm_json_set_bool(document, sm_setting(sm_setting_t::party_create_option_key), party.option != 0);
    sm_json_set_int(document, sm_setting(sm_setting_t::party_create_capacity_key), party.capacity);
    request.customData = sm_json_to_text(document);
    request.firstFlag = true;
    request.isJoinable = true;
    // True for the same kinds that mode_of maps to modes 2 and 3.
    request.thirdFlag = party.kind == 3 || party.kind == 4;
    return request;
}

// Sends a blob, a text or both, and refuses with 126 when neither is present. A part counts as
// present only with a non-null pointer and a length above zero, so an empty part cannot be used to
// erase a stored one.
pplx::task<void> sm_party_settings_worker(const std::shared_ptr<sm_party_t>& party, const uint8_t* blob,
                                          uint32_t blob_length, const char* text, uint32_t text_length,
                                          const std::shared_ptr<sm_app_t>& app)
{
    const bool has_blob = blob && blob_length > 0;
    const bool has_text = text && text_length > 0;
    if (!party) return sm_refused(56, app);
    if (!has_blob && !has_text) return sm_refused(126, app);
    if (!party->party_req.active()) return sm_refused(4, app);
    if (party->party_req.value.state != 4) return sm_refused(13, app);
    const auto api = app ? app->party_api.lock() : nullptr;
    if (!api) return sm_refused(28, app);

    // Copied by length, so the text needs no terminating zero, and the copy lasts until the
    // continuation runs.
    const std::string new_text = has_text ? std::string(text, text_length) : std::string();
    const std::string blob_text = has_blob ? sm_base64_encode_buf(blob, blob_length) : std::string();
    pplx::task<void> update;
    try {
        // Starts from the current settings, so that what this call does not change goes back as it
        // was. With a blob alone, for example, only one key of the custom data is set and the
        // indexed data stays the same. A throw in any of these steps becomes a failed task.
        PartySettings settings = api->getPartySettings();
        if (!blob_text.empty()) {
            sm_json_t document = sm_json_open(settings.customData);
            sm_json_set_string(document, sm_setting(sm_setting_t::party_blob_key), blob_text, false);
            settings.customData = sm_json_to_text(document);
        }
        if (!new_text.empty()) settings.indexedData = new_text;
        update = api->updatePartySettings(settings);
    } catch (...) {
        update = pplx::task_from_exception<void>(std::current_exception());
    }
    return update.then(
            [blob_text, new_text](pplx::task<void> finished) {
                sm_task_check(finished, 114);
                std::string bytes;
                // The blob is the program's own Base64.
                decoded(blob_text, bytes);
                sm_hooks.sm_hook_settings_sent(bytes_of(bytes), static_cast<uint32_t>(bytes.size()), new_text.c_str(),
                                               static_cast<uint32_t>(new_text.size()));
                // Rethrows a failed update, so the returned task fails too. It comes last because
                // the hook is to run in both cases.
                finished.get();
            },
            pplx::task_options(sm_app_scheduler(app)));
}

// The null blob of length 0 counts as absent, so an empty text here is refused with 126.
pplx::task<void> sm_party_settings_text_worker(const std::shared_ptr<sm_party_t>& party, const char* text,
                                               uint32_t length, const std::shared_ptr<sm_app_t>& app)
{
    return sm_party_settings_worker(party, nullptr, 0, text, length, app);
}

// The kind and mode are looked up only while the mode is 0; later updates do not change them. A
// finder name equal to that of kind 3 sets kind 3 and mode 2. A name that matches none leaves the
// mode at 0, and the party tick does nothing until it is set.
void sm_party_on_settings(const std::weak_ptr<sm_party_t>& weak_party, const PartySettings& settings)
{
    const auto party = weak_party.lock();
    if (!party) return sm_log(56);
    if (!party->party_req.active()) return sm_log(4);
    if (party->mode == 0) {
        for (int32_t kind = 1; kind <= 4; ++kind) {
            if (settings.gameFinderName != sm_party_kind_name(kind)) continue;
            party->kind = kind;
            party->mode = mode_of(kind);
            break;
        }
    }
    sm_json_t document = sm_json_open(settings.customData);
    std::string blob_text;
    // An update without a blob ends here, so the hook does not hear of a change to the indexed
    // data alone.
    if (!sm_json_get_string(document, sm_setting(sm_setting_t::party_blob_key), blob_text) || blob_text.empty()) return;
    std::string bytes;
    if (!decoded(blob_text, bytes)) return;
    // Both pointers are good only during the call; a hook that needs the data later must copy it.
    sm_hooks.sm_hook_settings_changed(bytes_of(bytes), static_cast<uint32_t>(bytes.size()), settings.indexedData.c_str(),
                                      static_cast<uint32_t>(settings.indexedData.size()));
}
