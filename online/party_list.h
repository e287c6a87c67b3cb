// The party-search singleton: the last filter, the found parties and the search offset.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "online/requests.h"

struct sm_party_list_entry_t {
    std::string id;
    std::string type;
    std::string platform;
    std::string custom_data;
    std::string indexed_data;
};

struct sm_party_list_t {
    std::string filter;
    sm_async_req_entries_t<sm_party_list_entry_t> request;
    uint32_t offset = 0;
};

struct sm_app_t;

// Searches the parties matching the filter text into the list's entries.
pplx::task<void> sm_party_list_worker(const std::shared_ptr<sm_party_list_t>& list, const std::string& filter,
                                      const std::shared_ptr<sm_app_t>& app);

namespace Galewind::Party {
struct SearchResult;
}
// The data text's escaped document made a nested one: \" to ", "{ to {, }" to }, in that order.
std::string sm_party_list_unescape(std::string data);
// Entries 0..n-1 from the found parties; the vector keeps any longer tail, the count is n.
void sm_party_list_fill(sm_party_list_t& list, const Galewind::Party::SearchResult& result);
