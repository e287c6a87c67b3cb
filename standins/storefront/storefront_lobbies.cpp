// Lobbies of the storefront stand-in, kept as files of the shared folder: creation, joining and
// leaving with ownership passing on, metadata of the lobby and of each member, joinability and the
// lobby search.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "storefront/storefront.h"
#include "storefront/storefront_env.h"
#include "storefront/storefront_shared.h"

namespace {

using sf_shared::lobby_record;

struct string_filter {
    std::string key, value;
    int32_t comparison;
};
struct numeric_filter {
    std::string key;
    int32_t value, comparison;
};
struct search_filters {
    int32_t slots = 0;
    int32_t count = 0;
    std::vector<numeric_filter> near;
    std::vector<numeric_filter> numeric;
    std::vector<string_filter> strings;
};

struct cached_lobby {
    uint64_t version = 0;
    std::shared_ptr<const lobby_record> record;  // null when missing or damaged
};

struct lobbies_state {
    std::mutex lock;
    search_filters filters;
    std::vector<uint64_t> results;
    std::map<uint64_t, cached_lobby> cache;
};

lobbies_state& state() {
    static lobbies_state s;
    return s;
}

uint64_t lobby_id_of(uint64_t n) {
    // Universe 1, chat-room account (type 8) with the lobby instance flag.
    return (1ull << 56) | (8ull << 52) | (0x40000ull << 32) | (n & 0xffffffffull);
}

// The lobby as its file holds it now (null when missing or damaged); the file is read again only
// after it changed, and readers share the record instead of copying it.
std::shared_ptr<const lobby_record> load(uint64_t lobby) {
    auto f = sf_shared_folder();
    if (!f || !lobby) return nullptr;
    std::string name = sf_shared::lobby_file(lobby);
    uint64_t version = f->version(name);
    if (version == 0) return nullptr;
    {
        std::lock_guard<std::mutex> g(state().lock);
        auto it = state().cache.find(lobby);
        if (it != state().cache.end() && it->second.version == version) return it->second.record;
    }
    auto record = std::make_shared<lobby_record>();
    bool present = false;
    f->locked([&] { present = f->read_lobby(lobby, record.get()); });
    cached_lobby entry{version, present ? std::shared_ptr<const lobby_record>(record) : nullptr};
    std::lock_guard<std::mutex> g(state().lock);
    state().cache[lobby] = entry;
    return entry.record;
}

// Changes the lobby under the folder's lock; `change` answers whether to write. A lobby left
// without members is removed.
template <class F>
bool mutate(uint64_t lobby, F change) {
    auto f = sf_shared_folder();
    if (!f) return false;
    bool done = false;
    f->locked([&] {
        lobby_record record;
        if (!f->read_lobby(lobby, &record) || !change(record)) return;
        std::string name = sf_shared::lobby_file(lobby);
        if (record.members.empty()) {
            f->remove(name);
            done = true;
        } else {
            done = f->write(name, sf_shared::write_lobby(record));
        }
    });
    return done;
}

bool is_member(const lobby_record& l, uint64_t user) {
    for (const auto& m : l.members)
        if (m.id == user) return true;
    return false;
}

void set_pair(sf_shared::pairs_t& pairs, const std::string& key, const std::string& value) {
    for (auto& kv : pairs)
        if (kv.first == key) return void(kv.second = value);
    pairs.emplace_back(key, value);
}

bool pair_fits(const char* key, const char* value) {
    return key && value && *key && std::strlen(key) <= SF_LOBBY_KEY_MAX && std::strlen(value) <= SF_LOBBY_VALUE_MAX;
}

sf_call_t create_lobby(int32_t type, int32_t max_members) {
    if (sf_fault(SF_FAULT_CREATE_NO_CALL)) return 0;
    sf_call_t call = sf_new_call();
    sf_lobby_created_t created{SF_RESULT_FAIL, 0};
    bool io_failure = sf_fault(SF_FAULT_CREATE_IO_FAILURE) != 0;
    int32_t forced = sf_fault(SF_FAULT_CREATE_RESULT);
    auto f = sf_shared_folder();
    if (forced) {
        created.result = forced;
    } else if (!io_failure && f && max_members >= 1 && max_members <= SF_LOBBY_MAX_MEMBERS && type >= 0 && type <= 3) {
        uint64_t self = sf_self_id();
        f->locked([&] {
            // A counter file lost or damaged starts again at 1: ids in use are passed over.
            for (int tries = 0; tries < 1000; ++tries) {
                uint64_t n = f->next_id();
                if (n == 0) return;
                uint64_t id = lobby_id_of(n);
                std::string name = sf_shared::lobby_file(id);
                if (f->version(name) != 0) continue;
                lobby_record l;
                l.id = id;
                l.owner = self;
                l.type = type;
                l.limit = max_members;
                l.joinable = true;
                l.members.push_back({self, {}});
                if (f->write(name, sf_shared::write_lobby(l))) created = {SF_RESULT_OK, id};
                return;
            }
        });
        if (created.lobby) sf_presence_set_lobby(created.lobby);
    }
    sf_post_call_result(call, SF_CB_LOBBY_CREATED, &created, sizeof created, io_failure);
    return call;
}

sf_call_t join_lobby(uint64_t lobby) {
    sf_call_t call = sf_new_call();
    uint64_t self = sf_self_id();
    bool io_failure = sf_fault(SF_FAULT_ENTER_IO_FAILURE) != 0;
    uint32_t response = SF_ENTER_DOESNT_EXIST;
    if (!io_failure) {
        const sf_friends_t* friends = sf_friends();
        mutate(lobby, [&](lobby_record& l) {
            if (is_member(l, self)) return response = SF_ENTER_SUCCESS, false;
            // A friends-only lobby admits the owner's friends alone.
            bool stranger = l.type == SF_LOBBY_FRIENDS_ONLY &&
                            !(friends && friends->get_friend_relationship(l.owner) == SF_RELATIONSHIP_FRIEND);
            if (!l.joinable || stranger) return response = SF_ENTER_NOT_ALLOWED, false;
            if (static_cast<int32_t>(l.members.size()) >= l.limit) return response = SF_ENTER_FULL, false;
            l.members.push_back({self, {}});
            response = SF_ENTER_SUCCESS;
            return true;
        });
        if (response == SF_ENTER_SUCCESS) sf_presence_set_lobby(lobby);
    }
    sf_lobby_enter_t enter{lobby, 0, 0, io_failure ? 0u : response};
    sf_post_call_result(call, SF_CB_LOBBY_ENTER, &enter, sizeof enter, io_failure);
    sf_post_callback(SF_CB_LOBBY_ENTER, &enter, sizeof enter);
    return call;
}

void leave_lobby(uint64_t lobby) {
    uint64_t self = sf_self_id();
    mutate(lobby, [&](lobby_record& l) {
        auto it = std::find_if(l.members.begin(), l.members.end(), [&](const auto& m) { return m.id == self; });
        if (it == l.members.end()) return false;
        l.members.erase(it);
        if (l.owner == self) l.owner = l.members.empty() ? 0 : l.members.front().id;
        return true;
    });
    if (sf_presence_lobby() == lobby) sf_presence_set_lobby(0);
}

bool request_lobby_data(uint64_t lobby) {
    if (sf_fault(SF_FAULT_LOBBY_DATA_REFUSED) || !sf_id_is_valid(lobby)) return false;
    if (sf_fault(SF_FAULT_LOBBY_DATA_SILENT)) return true;
    bool present = load(lobby) != nullptr;
    sf_lobby_data_update_t update{lobby, lobby, static_cast<uint8_t>(present && !sf_fault(SF_FAULT_LOBBY_DATA_UNSUCCESSFUL))};
    sf_post_callback(SF_CB_LOBBY_DATA_UPDATE, &update, sizeof update);
    return true;
}

int32_t get_num_lobby_members(uint64_t lobby) {
    auto l = load(lobby);
    return l ? static_cast<int32_t>(l->members.size()) : 0;
}

uint64_t get_lobby_member_by_index(uint64_t lobby, int32_t index) {
    auto l = load(lobby);
    if (!l || index < 0 || static_cast<size_t>(index) >= l->members.size()) return 0;
    return l->members[static_cast<size_t>(index)].id;
}

int32_t get_lobby_member_limit(uint64_t lobby) {
    auto l = load(lobby);
    return l ? l->limit : 0;
}

uint64_t get_lobby_owner(uint64_t lobby) {
    auto l = load(lobby);
    return l ? l->owner : 0;
}

int32_t get_lobby_data_count(uint64_t lobby) {
    auto l = load(lobby);
    return l ? static_cast<int32_t>(l->data.size()) : 0;
}

bool get_lobby_data_by_index(uint64_t lobby, int32_t index, char* key, int32_t key_size, char* value,
                             int32_t value_size) {
    if (!key || !value || key_size <= 0 || value_size <= 0) return false;
    key[0] = value[0] = '\0';
    auto l = load(lobby);
    if (!l || index < 0 || static_cast<size_t>(index) >= l->data.size()) return false;
    const auto& kv = l->data[static_cast<size_t>(index)];
    if (kv.first.size() >= static_cast<size_t>(key_size) || kv.second.size() >= static_cast<size_t>(value_size))
        return false;
    std::memcpy(key, kv.first.c_str(), kv.first.size() + 1);
    std::memcpy(value, kv.second.c_str(), kv.second.size() + 1);
    return true;
}

bool set_lobby_data(uint64_t lobby, const char* key, const char* value) {
    if (sf_fault(SF_FAULT_SET_DATA_REFUSED) || !pair_fits(key, value)) return false;
    uint64_t self = sf_self_id();
    return mutate(lobby, [&](lobby_record& l) {
        if (l.owner != self) return false;
        set_pair(l.data, key, value);
        return true;
    });
}

const char* get_lobby_member_data(uint64_t lobby, uint64_t member, const char* key) {
    thread_local std::string text;
    text.clear();
    auto l = load(lobby);
    if (key && l)
        for (const auto& m : l->members)
            if (m.id == member)
                for (const auto& kv : m.data)
                    if (kv.first == key) text = kv.second;
    return text.c_str();
}

void set_lobby_member_data(uint64_t lobby, const char* key, const char* value) {
    if (!pair_fits(key, value)) return;
    uint64_t self = sf_self_id();
    mutate(lobby, [&](lobby_record& l) {
        for (auto& m : l.members)
            if (m.id == self) return set_pair(m.data, key, value), true;
        return false;
    });
}

bool set_lobby_joinable(uint64_t lobby, bool joinable) {
    if (sf_fault(SF_FAULT_SET_JOINABLE_REFUSED)) return false;
    uint64_t self = sf_self_id();
    return mutate(lobby, [&](lobby_record& l) {
        if (l.owner != self) return false;
        l.joinable = joinable;
        return true;
    });
}

void add_filter_distance(int32_t) {}  // one machine: every lobby is near

void add_filter_slots_available(int32_t slots) {
    std::lock_guard<std::mutex> g(state().lock);
    state().filters.slots = slots;
}

void add_filter_result_count(int32_t count) {
    std::lock_guard<std::mutex> g(state().lock);
    state().filters.count = count;
}

void add_filter_near_value(const char* key, int32_t value) {
    if (!key) return;
    std::lock_guard<std::mutex> g(state().lock);
    state().filters.near.push_back({key, value, 0});
}

void add_filter_numerical(const char* key, int32_t value, int32_t comparison) {
    if (!key) return;
    std::lock_guard<std::mutex> g(state().lock);
    state().filters.numeric.push_back({key, value, comparison});
}

void add_filter_string(const char* key, const char* value, int32_t comparison) {
    if (!key || !value) return;
    std::lock_guard<std::mutex> g(state().lock);
    state().filters.strings.push_back({key, value, comparison});
}

template <class T>
bool compares(const T& have, const T& want, int32_t comparison) {
    switch (comparison) {
    case SF_CMP_LE: return have <= want;
    case SF_CMP_LT: return have < want;
    case SF_CMP_EQ: return have == want;
    case SF_CMP_GT: return have > want;
    case SF_CMP_GE: return have >= want;
    case SF_CMP_NE: return have != want;
    default: return false;
    }
}

const std::string* data_of(const lobby_record& l, const std::string& key) {
    for (const auto& kv : l.data)
        if (kv.first == key) return &kv.second;
    return nullptr;
}

bool number_of(const lobby_record& l, const std::string& key, long long* n) {
    const std::string* v = data_of(l, key);
    if (!v || v->empty()) return false;
    char* end = nullptr;
    *n = std::strtoll(v->c_str(), &end, 10);
    return *end == '\0';
}

// A search sees the public, joinable lobbies with room that pass its filters.
bool passes(const lobby_record& l, const search_filters& f) {
    int32_t free_slots = l.limit - static_cast<int32_t>(l.members.size());
    if (l.type != SF_LOBBY_PUBLIC || !l.joinable || free_slots <= 0) return false;
    if (f.slots > 0 && free_slots < f.slots) return false;
    for (const auto& s : f.strings) {
        const std::string* v = data_of(l, s.key);
        if (!v || !compares(*v, s.value, s.comparison)) return false;
    }
    for (const auto& n : f.numeric) {
        long long v;
        if (!number_of(l, n.key, &v) || !compares(v, static_cast<long long>(n.value), n.comparison)) return false;
    }
    return true;
}

sf_call_t request_lobby_list() {
    search_filters filters;
    {
        std::lock_guard<std::mutex> g(state().lock);
        filters = std::move(state().filters);
        state().filters = {};
    }
    if (sf_fault(SF_FAULT_LIST_NO_CALL)) return 0;
    sf_call_t call = sf_new_call();
    bool io_failure = sf_fault(SF_FAULT_LIST_IO_FAILURE) != 0;
    std::vector<lobby_record> found;
    auto f = sf_shared_folder();
    if (f && !io_failure) {
        f->locked([&] {
            for (const auto& name : f->list("lobby.")) {
                char* end = nullptr;
                uint64_t id = std::strtoull(name.c_str() + 6, &end, 10);
                lobby_record l;
                if (*end == '\0' && sf_shared::lobby_file(id) == name && f->read_lobby(id, &l) && passes(l, filters))
                    found.push_back(std::move(l));
            }
        });
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    // Nearness: by the first key, then the next, with lobbies lacking the key last.
    for (auto it = filters.near.rbegin(); it != filters.near.rend(); ++it) {
        auto distance = [&](const lobby_record& l) {
            long long v;
            return number_of(l, it->key, &v) ? std::llabs(v - it->value) : (1ll << 62);
        };
        std::stable_sort(found.begin(), found.end(), [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
    }
    if (filters.count > 0 && found.size() > static_cast<size_t>(filters.count)) found.resize(static_cast<size_t>(filters.count));
    {
        std::lock_guard<std::mutex> g(state().lock);
        state().results.clear();
        for (const auto& l : found) state().results.push_back(l.id);
    }
    sf_lobby_match_list_t list{static_cast<uint32_t>(io_failure ? 0 : found.size())};
    sf_post_call_result(call, SF_CB_LOBBY_MATCH_LIST, &list, sizeof list, io_failure);
    return call;
}

uint64_t get_lobby_by_index(int32_t index) {
    std::lock_guard<std::mutex> g(state().lock);
    const auto& r = state().results;
    return index >= 0 && static_cast<size_t>(index) < r.size() ? r[static_cast<size_t>(index)] : 0;
}

const sf_matchmaking_t matchmaking_table = {
    create_lobby,           join_lobby,          leave_lobby,           request_lobby_data,
    get_num_lobby_members,  get_lobby_member_by_index, get_lobby_member_limit, get_lobby_owner,
    get_lobby_data_count,   get_lobby_data_by_index,   set_lobby_data,      get_lobby_member_data,
    set_lobby_member_data,  set_lobby_joinable,  add_filter_distance,   add_filter_slots_available,
    add_filter_result_count, add_filter_near_value, add_filter_numerical, add_filter_string,
    request_lobby_list,     get_lobby_by_index,
};

}  // namespace

const sf_matchmaking_t* sf_matchmaking() { return sf_is_running() && sf_shared_folder() ? &matchmaking_table : nullptr; }

void sf_lobbies_reset() {
    std::lock_guard<std::mutex> g(state().lock);
    state().filters = {};
    state().results.clear();
    state().cache.clear();
}
