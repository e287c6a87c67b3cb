// The signed-in user, the utilities, friends, presence, join requests, invitation dialogs and
// sign-in tickets of the storefront stand-in.
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "storefront/storefront.h"
#include "storefront/storefront_env.h"
#include "storefront/storefront_shared.h"

namespace {

struct social_state {
    std::mutex lock;
    bool started = false;
    uint32_t account = 0;
    std::string name;
    std::shared_ptr<sf_shared::folder> folder;
    uint64_t lobby = 0;  // what the presence shows
    uint32_t next_ticket = 1;
};

social_state& state() {
    static social_state s;
    return s;
}

uint32_t account_setting() {
    const char* v = std::getenv("MF2_STOREFRONT_USER");
    if (v && *v) {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(v, &end, 10);
        if (errno == 0 && end && *end == '\0' && n >= 1 && n <= 0xffffffffull && v[0] != '-')
            return static_cast<uint32_t>(n);
        sf_log("storefront: MF2_STOREFRONT_USER is not an account number; the default is used");
    }
    return static_cast<uint32_t>(::getuid()) + 1;
}

std::string shared_setting() {
    const char* v = std::getenv("MF2_STOREFRONT_SHARED");
    if (v && *v) return v;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime) return std::string(runtime) + "/mf2-storefront";
    return "";
}

std::vector<uint32_t> friends_setting() {
    std::vector<uint32_t> accounts;
    const char* v = std::getenv("MF2_STOREFRONT_FRIENDS");
    if (!v) return accounts;
    std::string text(v);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t comma = text.find(',', pos);
        std::string item = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        pos = comma == std::string::npos ? text.size() : comma + 1;
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(item.c_str(), &end, 10);
        if (!item.empty() && item[0] != '-' && errno == 0 && *end == '\0' && n >= 1 && n <= 0xffffffffull)
            accounts.push_back(static_cast<uint32_t>(n));
        else if (!item.empty())
            sf_log("storefront: an entry of MF2_STOREFRONT_FRIENDS is not an account number; skipped");
    }
    return accounts;
}

void write_presence_locked(sf_shared::folder& f, uint32_t account, const std::string& name, uint64_t lobby) {
    sf_shared::presence_record p;
    p.pid = ::getpid();
    p.app = sf_app_id();
    p.lobby = lobby;
    p.name = name;
    f.write(sf_shared::presence_file(account), sf_shared::write_presence(p));
}

// The user's friends, as accounts, in ascending order.
std::vector<uint32_t> friends_of(sf_shared::folder& f, uint32_t account) {
    std::vector<uint32_t> out;
    for (const auto& p : f.read_friends()) {
        if (p.first == account && p.second != account) out.push_back(p.second);
        if (p.second == account && p.first != account) out.push_back(p.first);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<uint32_t> my_friends() {
    auto f = sf_shared_folder();
    std::vector<uint32_t> out;
    if (f) f->locked([&] { out = friends_of(*f, sf_account()); });
    return out;
}

int32_t get_friend_count(int32_t flags) {
    if (!(flags & SF_FRIEND_FLAG_IMMEDIATE)) return 0;
    return static_cast<int32_t>(my_friends().size());
}

uint64_t get_friend_by_index(int32_t index, int32_t flags) {
    if (!(flags & SF_FRIEND_FLAG_IMMEDIATE) || index < 0) return 0;
    auto list = my_friends();
    return static_cast<size_t>(index) < list.size() ? sf_user_id_of(list[static_cast<size_t>(index)]) : 0;
}

int32_t get_friend_relationship(uint64_t user) {
    uint32_t account = sf_account_of(user);
    auto list = my_friends();
    return account && std::binary_search(list.begin(), list.end(), account) ? SF_RELATIONSHIP_FRIEND : 0;
}

bool get_friend_game_played(uint64_t user, sf_friend_game_t* game) {
    uint32_t account = sf_account_of(user);
    auto f = sf_shared_folder();
    if (!account || !f) return false;
    sf_shared::presence_record p;
    bool found = false;
    f->locked([&] { found = f->read_presence(account, &p); });
    if (!found || !sf_shared::process_alive(p.pid)) return false;
    if (game) {
        game->game_id = p.app;
        game->lobby = p.lobby;
    }
    return true;
}

void activate_invite_dialog(uint64_t lobby) {
    auto f = sf_shared_folder();
    if (!f) return;
    f->locked([&] {
        auto dialogs = f->read_dialogs();
        dialogs.push_back({sf_self_id(), lobby});
        if (dialogs.size() > sf_shared::DIALOGS_KEPT) dialogs.erase(dialogs.begin());
        f->write(sf_shared::DIALOGS_FILE, sf_shared::write_dialogs(dialogs));
    });
}

const char* get_persona_name() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().name.c_str();
}

uint64_t get_user_id() { return sf_self_id(); }

uint32_t get_auth_ticket(void* ticket, int32_t size, uint32_t* length) {
    if (length) *length = 0;
    if (!ticket || size < SF_TICKET_BYTES || sf_fault(SF_FAULT_TICKET_NO_HANDLE)) return 0;
    uint8_t bytes[SF_TICKET_BYTES];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        got += static_cast<size_t>(n);
    }
    uint32_t handle;
    {
        std::lock_guard<std::mutex> g(state().lock);
        handle = state().next_ticket++;
        if (state().next_ticket == 0) state().next_ticket = 1;
    }
    auto f = sf_shared_folder();
    if (f && !sf_fault(SF_FAULT_TICKET_UNRECORDED)) {
        sf_shared::ticket_record record{handle, sf_self_id(), sf_app_id(), sf_shared::digest_hex(bytes, sizeof bytes)};
        f->locked([&] {
            auto tickets = f->read_tickets();
            tickets.push_back(record);
            if (tickets.size() > sf_shared::TICKETS_KEPT) tickets.erase(tickets.begin());
            f->write(sf_shared::TICKETS_FILE, sf_shared::write_tickets(tickets));
        });
    }
    std::memcpy(ticket, bytes, sizeof bytes);
    if (length) *length = sizeof bytes;
    if (!sf_fault(SF_FAULT_TICKET_SILENT)) {
        int32_t result = sf_fault(SF_FAULT_TICKET_RESULT);
        sf_auth_ticket_response_t response{sf_fault(SF_FAULT_TICKET_ZERO_RESPONSE) ? 0u : handle,
                                           result ? result : SF_RESULT_OK};
        sf_post_callback(SF_CB_AUTH_TICKET_RESPONSE, &response, sizeof response);
    }
    return handle;
}

uint32_t get_app_id() { return sf_app_id(); }

const sf_friends_t friends_table = {get_friend_count,       get_friend_by_index,    get_friend_relationship,
                                    get_friend_game_played, activate_invite_dialog, get_persona_name};
const sf_user_t user_table = {get_user_id, get_auth_ticket};
const sf_utils_t utils_table = {get_app_id};

}  // namespace

uint64_t sf_user_id_of(uint32_t account) {
    // Universe 1, individual account (type 1), desktop instance 1.
    return (1ull << 56) | (1ull << 52) | (1ull << 32) | account;
}

uint32_t sf_account_of(uint64_t user_id) {
    return (user_id >> 32) == ((1ull << 24) | (1ull << 20) | 1ull) ? static_cast<uint32_t>(user_id) : 0;
}

bool sf_id_is_valid(uint64_t id) {
    uint32_t account = static_cast<uint32_t>(id);
    uint32_t instance = static_cast<uint32_t>(id >> 32) & 0xfffff;
    uint32_t type = static_cast<uint32_t>(id >> 52) & 0xf;
    uint32_t universe = static_cast<uint32_t>(id >> 56);
    if (type < 1 || type > 10 || universe < 1 || universe > 4) return false;
    if (type == 1 && (account == 0 || instance != 1)) return false;
    if (type == 7 && (account == 0 || instance != 0)) return false;
    if (type == 3 && account == 0) return false;
    return true;
}

uint32_t sf_account() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().account;
}

uint64_t sf_self_id() { return sf_user_id_of(sf_account()); }

std::shared_ptr<sf_shared::folder> sf_shared_folder() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().folder;
}

void sf_social_start() {
    uint32_t account = account_setting();
    std::string name;
    const char* v = std::getenv("MF2_STOREFRONT_NAME");
    name = v && *v ? v : "Player " + std::to_string(account);
    std::shared_ptr<sf_shared::folder> folder;
    std::string path = shared_setting();
    if (!path.empty()) {
        std::string error;
        folder = sf_shared::folder::open(path, &error);
        if (!folder) {
            std::string line = "storefront: the shared folder " + path + " is refused (" + error +
                               "); no lobbies or friends";
            sf_log(line.c_str());
        }
    }
    {
        std::lock_guard<std::mutex> g(state().lock);
        auto& s = state();
        s.started = true;
        s.account = account;
        s.name = name;
        s.folder = folder;
        s.lobby = 0;
    }
    if (!folder) return;
    auto friends = friends_setting();
    folder->locked([&] {
        if (!friends.empty()) {
            auto pairs = folder->read_friends();
            for (uint32_t other : friends) {
                auto pair = std::make_pair(std::min(account, other), std::max(account, other));
                if (other != account && std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
            }
            folder->write(sf_shared::FRIENDS_FILE, sf_shared::write_friends(pairs));
        }
        write_presence_locked(*folder, account, name, 0);
    });
}

void sf_social_stop() {
    std::shared_ptr<sf_shared::folder> folder;
    uint32_t account;
    {
        std::lock_guard<std::mutex> g(state().lock);
        auto& s = state();
        folder.swap(s.folder);
        account = s.account;
        s.started = false;
        s.lobby = 0;
    }
    if (!folder) return;
    folder->locked([&] {
        sf_shared::presence_record p;
        if (folder->read_presence(account, &p) && p.pid == ::getpid()) folder->remove(sf_shared::presence_file(account));
    });
}

void sf_social_poll() {
    auto f = sf_shared_folder();
    if (!f) return;
    uint32_t account = sf_account();
    std::string name = sf_shared::inbox_file(account);
    // A cheap look first: the lock is taken only when something arrived (the inbox is removed once read).
    if (f->version(name) == 0) return;
    std::vector<sf_shared::join_request> requests;
    f->locked([&] {
        requests = f->read_inbox(account);
        f->remove(name);
    });
    for (const auto& r : requests) {
        sf_game_lobby_join_requested_t payload{r.lobby, r.friend_id};
        sf_post_callback(SF_CB_GAME_LOBBY_JOIN_REQUESTED, &payload, sizeof payload);
    }
}

void sf_presence_set_lobby(uint64_t lobby) {
    std::shared_ptr<sf_shared::folder> folder;
    uint32_t account;
    std::string name;
    {
        std::lock_guard<std::mutex> g(state().lock);
        state().lobby = lobby;
        folder = state().folder;
        account = state().account;
        name = state().name;
    }
    if (folder) folder->locked([&] { write_presence_locked(*folder, account, name, lobby); });
}

uint64_t sf_presence_lobby() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().lobby;
}

const sf_friends_t* sf_friends() { return sf_is_running() && sf_shared_folder() ? &friends_table : nullptr; }
const sf_user_t* sf_user() { return sf_is_running() ? &user_table : nullptr; }
const sf_utils_t* sf_utils() { return sf_is_running() ? &utils_table : nullptr; }

bool sf_ticket_verify(const char* dir, const void* ticket, uint32_t length, uint64_t* user, uint32_t* app) {
    if (!dir || !ticket || length == 0) return false;
    std::string error;
    auto f = sf_shared::folder::open(dir, &error);
    if (!f) {
        std::string line = std::string("storefront: the shared folder ") + dir + " is refused (" + error + ")";
        sf_log(line.c_str());
        return false;
    }
    std::string digest = sf_shared::digest_hex(ticket, length);
    bool found = false;
    f->locked([&] {
        for (const auto& t : f->read_tickets())
            if (t.digest == digest) {
                found = true;
                if (user) *user = t.user;
                if (app) *app = t.app;
            }
    });
    return found;
}
