// The party-search singleton: the last filter, the found parties and the search offset.
#pragma once

#include <cstdint>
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
