// storefrontctl: shows and edits what the storefront stand-ins of this machine share (lobbies,
// users, tickets, invitation dialogs) and writes friendships and join requests.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "storefront/storefront.h"
#include "storefront/storefront_shared.h"

namespace {

int usage() {
    std::fputs(
        "usage: storefrontctl [--dir DIR] COMMAND\n"
        "  lobbies                          the lobbies: owner, type, limit, joinability, members, data keys\n"
        "  users                            the users: name, presence, friends\n"
        "  tickets                          the recorded sign-in tickets' users and applications\n"
        "  dialogs                          the invitation dialogs opened, with their lobbies\n"
        "  friend ACCOUNT ACCOUNT           makes the two users friends\n"
        "  unfriend ACCOUNT ACCOUNT         ends their friendship\n"
        "  join-request ACCOUNT LOBBY [FRIEND]  asks the user to join the lobby (an accepted invitation)\n"
        "  join-friend ACCOUNT FRIEND       asks the user to join the friend's lobby (joining a friend's game)\n"
        "DIR defaults to MF2_STOREFRONT_SHARED, else $XDG_RUNTIME_DIR/mf2-storefront.\n",
        stderr);
    return 2;
}

bool number(const char* text, uint64_t max, uint64_t* out) {
    if (!text || !*text || *text == '-' || *text == '+') return false;
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

bool account(const char* text, uint32_t* out) {
    uint64_t v;
    if (!number(text, 0xffffffffull, &v) || v == 0) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

void show_lobbies(sf_shared::folder& f) {
    for (const auto& name : f.list("lobby.")) {
        uint64_t id;
        sf_shared::lobby_record l;
        if (!number(name.c_str() + 6, UINT64_MAX, &id) || !f.read_lobby(id, &l)) continue;
        std::printf("lobby %llu owner %llu type %d limit %d joinable %d members %zu\n", (unsigned long long)id,
                    (unsigned long long)l.owner, l.type, l.limit, l.joinable ? 1 : 0, l.members.size());
        for (const auto& m : l.members) {
            std::printf("  member %llu", (unsigned long long)m.id);
            for (const auto& kv : m.data) std::printf(" %s=%s", kv.first.c_str(), kv.second.c_str());
            std::printf("\n");
        }
        // Lobby values may be secrets (bearer tokens): only their sizes are shown.
        for (const auto& kv : l.data) std::printf("  data %s (%zu bytes)\n", kv.first.c_str(), kv.second.size());
    }
}

void show_users(sf_shared::folder& f) {
    std::set<uint32_t> accounts;
    auto pairs = f.read_friends();
    for (const auto& p : pairs) accounts.insert({p.first, p.second});
    for (const auto& name : f.list("presence.")) {
        uint64_t a;
        if (number(name.c_str() + 9, 0xffffffffull, &a)) accounts.insert(static_cast<uint32_t>(a));
    }
    for (uint32_t a : accounts) {
        sf_shared::presence_record p;
        bool present = f.read_presence(a, &p);
        bool online = present && sf_shared::process_alive(p.pid);
        std::printf("user %u id %llu", a, (unsigned long long)sf_user_id_of(a));
        if (present) std::printf(" name \"%s\"", p.name.c_str());
        if (online) std::printf(" online pid %lld app %u lobby %llu", (long long)p.pid, p.app, (unsigned long long)p.lobby);
        else std::printf(" offline");
        std::printf(" friends");
        const char* sep = " ";
        for (const auto& q : pairs) {
            uint32_t other = q.first == a ? q.second : q.second == a ? q.first : 0;
            if (other) std::printf("%s%u", sep, other), sep = ",";
        }
        if (*sep == ' ') std::printf(" -");
        std::printf("\n");
    }
}

void add_request(sf_shared::folder& f, uint32_t to, uint64_t lobby, uint64_t friend_id) {
    auto inbox = f.read_inbox(to);
    inbox.push_back({lobby, friend_id});
    if (inbox.size() > sf_shared::INBOX_KEPT) inbox.erase(inbox.begin());
    f.write(sf_shared::inbox_file(to), sf_shared::write_inbox(inbox));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    std::string dir;
    if (args.size() >= 2 && std::strcmp(args[0], "--dir") == 0) {
        dir = args[1];
        args.erase(args.begin(), args.begin() + 2);
    } else if (const char* shared = std::getenv("MF2_STOREFRONT_SHARED"); shared && *shared) {
        dir = shared;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        dir = std::string(runtime) + "/mf2-storefront";
    }
    if (args.empty()) return usage();
    const std::string command = args[0];
    const size_t n = args.size() - 1;
    uint32_t a = 0, b = 0;
    uint64_t lobby = 0;
    bool valid = ((command == "lobbies" || command == "users" || command == "tickets" || command == "dialogs") && n == 0) ||
                 ((command == "friend" || command == "unfriend" || command == "join-friend") && n == 2 &&
                  account(args[1], &a) && account(args[2], &b)) ||
                 (command == "join-request" && (n == 2 || n == 3) && account(args[1], &a) &&
                  number(args[2], UINT64_MAX, &lobby) && (n == 2 || account(args[3], &b)));
    if (!valid) return usage();
    if (dir.empty()) {
        std::fputs("storefrontctl: no shared folder (set MF2_STOREFRONT_SHARED or give --dir)\n", stderr);
        return 1;
    }
    std::string error;
    auto f = sf_shared::folder::open(dir, &error);
    if (!f) {
        std::fprintf(stderr, "storefrontctl: the shared folder %s is refused (%s)\n", dir.c_str(), error.c_str());
        return 1;
    }
    int code = 0;
    bool locked = f->locked([&] {
        if (command == "lobbies") show_lobbies(*f);
        else if (command == "users") show_users(*f);
        else if (command == "tickets") {
            for (const auto& t : f->read_tickets())
                std::printf("ticket %u user %llu app %u\n", t.handle, (unsigned long long)t.user, t.app);
        } else if (command == "dialogs") {
            for (const auto& d : f->read_dialogs())
                std::printf("dialog user %llu lobby %llu\n", (unsigned long long)d.user, (unsigned long long)d.lobby);
        } else if (command == "friend" || command == "unfriend") {
            auto pairs = f->read_friends();
            auto pair = std::make_pair(std::min(a, b), std::max(a, b));
            std::vector<std::pair<uint32_t, uint32_t>> kept;
            for (const auto& p : pairs)
                if (p != pair) kept.push_back(p);
            if (command == "friend" && a != b) kept.push_back(pair);
            if (!f->write(sf_shared::FRIENDS_FILE, sf_shared::write_friends(kept))) code = 1;
        } else if (command == "join-request") {
            add_request(*f, a, lobby, b ? sf_user_id_of(b) : 0);
        } else {  // join-friend
            sf_shared::presence_record p;
            if (!f->read_presence(b, &p) || !sf_shared::process_alive(p.pid) || p.lobby == 0) {
                std::fprintf(stderr, "storefrontctl: user %u is in no lobby\n", b);
                code = 1;
                return;
            }
            add_request(*f, a, p.lobby, sf_user_id_of(b));
        }
    });
    if (!locked) return 1;
    return code;
}
