// The party search: one search at a time into the party-list singleton, each found party's data
// document flattened into the texts the game copies out.
#include "online/party_list.h"

#include <chrono>

#include <cpprest/json.h>
#include <pplx/pplxtasks.h>

#include "online/app.h"
#include "online/json.h"
#include "online/online.h"
#include "plugins/party/PartyApi.h"
#include "runtime/TimerThread.h"

namespace {

// Upper limit of hits asked for in one search. The list's offset says where the page begins, so
// further hits need another search with a changed offset.
constexpr uint32_t page_size = 100;

// The search resumes behind the inserted text, so a replacement containing the searched text does
// not loop. The searched text must not be empty, or the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A missing member gives the text null, so the entry still holds valid JSON. The pointer leads
// into the document, which must outlive the conversion.
std::string member_text(sm_json_t& document, const char* name)
{
    web::json::value* member = sm_json_find(document, name, false);
    if (!member) return "null";
    return sm_json_to_text(sm_json_wrap(member));
}

}  // namespace

// Turns documents stored as strings into nested objects. {"indexedData":"{\"a\":1}"} first loses
// its backslashes, then the quotes around the inner braces, and ends as {"indexedData":{"a":1}}.
std::string sm_party_list_unescape(std::string data)
{
    replace_all(data, "\\\"", "\"");
    replace_all(data, "\"{", "{");
    replace_all(data, "}\"", "}");
    return data;
}

void sm_party_list_fill(sm_party_list_t& list, const Galewind::Party::SearchResult& result)
{
    const std::size_t n = result.hits.size();
    // Entries grow but do not shrink, so the count marks the valid ones. After 8 hits and then 5,
    // there are still 8 entries, of which the last 3 are old.
    list.request.count = n;
    if (list.request.entries.size() < n) list.request.entries.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        sm_party_list_entry_t& entry = list.request.entries[i];
        entry.id = result.hits[i].sceneId;
        entry.type = "galewind.sceneId";
        entry.platform = sm_setting(sm_setting_t::party_id_platform);
        sm_json_t document = sm_json_open(sm_party_list_unescape(result.hits[i].data));
        entry.indexed_data = member_text(document, "indexedData");
        entry.custom_data = member_text(document, "customData");
    }
}

pplx::task<void> sm_party_list_worker(const std::shared_ptr<sm_party_list_t>& list, const std::string& filter,
                                      const std::shared_ptr<sm_app_t>& app)
{
    const auto scheduler = sm_app_scheduler(app);
    const auto fail = [&scheduler](int code) {
        return pplx::task_from_exception<void>(sm_refusal(code), pplx::task_options(scheduler));
    };
    if (!list) return fail(57);
    if (list->request.active()) return fail(5);
    const auto party_api = app ? app->party_api.lock() : nullptr;
    if (!party_api) return fail(28);
    sm_log(53);
    list->request.begin();
    // The service gets an empty JSON object when no filter is given.
    list->filter = filter.empty() ? "{}" : filter;
    pplx::task<Galewind::Party::SearchResult> search;
    try {
        search = party_api->searchParties(list->filter, list->offset, page_size,
                                          Galewind::createTimeoutToken(std::chrono::seconds(10)));
    } catch (...) {
        search = pplx::task_from_exception<Galewind::Party::SearchResult>(std::current_exception(),
                                                                         pplx::task_options(scheduler));
    }
    std::weak_ptr<sm_party_list_t> weak = list;
    // This continuation returns void, so it reports failure by throwing where the party workers
    // return failed tasks.
    return search.then(
            [weak](pplx::task<Galewind::Party::SearchResult> finished) {
                const bool ok = sm_task_check_result(finished, 55);
                const auto held = weak.lock();
                if (!held) std::rethrow_exception(sm_refusal(57));
                // The request was ended during the search, so its result is dropped and the list
                // stays as it is.
                if (!held->request.active()) std::rethrow_exception(sm_refusal(4));
                if (!ok) {
                    // Frees the list after a failure, since an active request would refuse the
                    // next search with 5.
                    held->request.reset();
                    std::rethrow_exception(sm_code_failure(55));
                }
                sm_log(54);
                sm_party_list_fill(*held, finished.get());
                // Comes after the fill, so the request still counts as active while the entries
                // are being written.
                held->request.clear();
            },
            pplx::task_options(scheduler));
}
