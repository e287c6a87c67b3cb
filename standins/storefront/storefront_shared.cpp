#include "storefront/storefront_shared.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include <openssl/evp.h>

#include "storefront/storefront_env.h"

namespace sf_shared {
namespace {

// Texts travel as hexadecimal so that any byte survives a line-based file; "-" is the empty text.
std::string to_hex(const std::string& s) {
    if (s.empty()) return "-";
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool from_hex(const std::string& s, std::string* out) {
    out->clear();
    if (s == "-") return true;
    if (s.empty() || s.size() % 2) return false;
    out->reserve(s.size() / 2);
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = hex_digit(s[i]), lo = hex_digit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi << 4 | lo));
    }
    return true;
}

bool to_u64(const std::string& s, uint64_t* v) {
    if (s.empty() || s.size() > 20) return false;
    uint64_t r = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t d = static_cast<uint64_t>(c - '0');
        if (r > (UINT64_MAX - d) / 10) return false;
        r = r * 10 + d;
    }
    *v = r;
    return true;
}

bool to_u32(const std::string& s, uint32_t* v) {
    uint64_t r;
    if (!to_u64(s, &r) || r > UINT32_MAX) return false;
    *v = static_cast<uint32_t>(r);
    return true;
}

bool to_i32(const std::string& s, int32_t* v) {
    bool negative = !s.empty() && s[0] == '-';
    uint64_t r;
    if (!to_u64(negative ? s.substr(1) : s, &r) || r > (negative ? 2147483648ull : 2147483647ull)) return false;
    *v = static_cast<int32_t>(negative ? -static_cast<int64_t>(r) : static_cast<int64_t>(r));
    return true;
}

using tokens_t = std::vector<std::string>;

// Splits a file into lines of space-separated tokens after its header line. False when the header
// differs or the last line is cut (no final newline), or when a line handler refuses its line.
bool parse_lines(const std::string& bytes, const char* header, const std::function<bool(const tokens_t&)>& line) {
    if (bytes.empty() || bytes.back() != '\n') return false;
    size_t pos = 0;
    bool first = true;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        std::string text = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (first) {
            if (text != header) return false;
            first = false;
            continue;
        }
        tokens_t tokens;
        size_t start = 0;
        while (true) {
            size_t space = text.find(' ', start);
            tokens.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
            if (space == std::string::npos) break;
            start = space + 1;
        }
        if (!line(tokens)) return false;
    }
    return !first;
}

}  // namespace

std::string lobby_file(uint64_t lobby) { return "lobby." + std::to_string(lobby); }
std::string presence_file(uint32_t account) { return "presence." + std::to_string(account); }
std::string inbox_file(uint32_t account) { return "inbox." + std::to_string(account); }

std::string write_lobby(const lobby_record& l) {
    std::ostringstream o;
    o << "mf2-lobby 1\nowner " << l.owner << "\ntype " << l.type << "\nlimit " << l.limit << "\njoinable "
      << (l.joinable ? 1 : 0) << "\n";
    for (const auto& m : l.members) o << "member " << m.id << "\n";
    for (const auto& m : l.members)
        for (const auto& kv : m.data) o << "mdata " << m.id << " " << to_hex(kv.first) << " " << to_hex(kv.second) << "\n";
    for (const auto& kv : l.data) o << "data " << to_hex(kv.first) << " " << to_hex(kv.second) << "\n";
    return o.str();
}

bool parse_lobby(const std::string& bytes, lobby_record* out) {
    lobby_record l;
    l.id = out->id;
    bool have_owner = false, have_type = false, have_limit = false, have_joinable = false;
    bool ok = parse_lines(bytes, "mf2-lobby 1", [&](const tokens_t& t) {
        if (t.size() == 2 && t[0] == "owner") return have_owner = to_u64(t[1], &l.owner);
        if (t.size() == 2 && t[0] == "type") return have_type = to_i32(t[1], &l.type);
        if (t.size() == 2 && t[0] == "limit") return have_limit = to_i32(t[1], &l.limit);
        if (t.size() == 2 && t[0] == "joinable" && (t[1] == "0" || t[1] == "1"))
            return have_joinable = true, l.joinable = t[1] == "1", true;
        if (t.size() == 2 && t[0] == "member") {
            lobby_member m;
            if (!to_u64(t[1], &m.id)) return false;
            l.members.push_back(std::move(m));
            return true;
        }
        std::string k, v;
        if (t.size() == 4 && t[0] == "mdata") {
            uint64_t id;
            if (!to_u64(t[1], &id) || !from_hex(t[2], &k) || !from_hex(t[3], &v)) return false;
            for (auto& m : l.members)
                if (m.id == id) return m.data.emplace_back(std::move(k), std::move(v)), true;
            return false;
        }
        if (t.size() == 3 && t[0] == "data") {
            if (!from_hex(t[1], &k) || !from_hex(t[2], &v)) return false;
            l.data.emplace_back(std::move(k), std::move(v));
            return true;
        }
        return false;
    });
    if (!ok || !have_owner || !have_type || !have_limit || !have_joinable || l.members.empty()) return false;
    *out = std::move(l);
    return true;
}

std::string write_presence(const presence_record& p) {
    std::ostringstream o;
    o << "mf2-presence 1\npid " << p.pid << "\napp " << p.app << "\nlobby " << p.lobby << "\nname " << to_hex(p.name)
      << "\n";
    return o.str();
}

bool parse_presence(const std::string& bytes, presence_record* out) {
    presence_record p;
    int seen = 0;
    bool ok = parse_lines(bytes, "mf2-presence 1", [&](const tokens_t& t) {
        if (t.size() != 2) return false;
        uint64_t pid;
        if (t[0] == "pid" && to_u64(t[1], &pid) && pid > 0 && pid < (1ull << 31)) return p.pid = int64_t(pid), ++seen, true;
        if (t[0] == "app") return ++seen, to_u32(t[1], &p.app);
        if (t[0] == "lobby") return ++seen, to_u64(t[1], &p.lobby);
        if (t[0] == "name") return ++seen, from_hex(t[1], &p.name);
        return false;
    });
    if (!ok || seen != 4) return false;
    *out = std::move(p);
    return true;
}

std::string write_inbox(const std::vector<join_request>& requests) {
    std::ostringstream o;
    o << "mf2-inbox 1\n";
    for (const auto& r : requests) o << "join " << r.lobby << " " << r.friend_id << "\n";
    return o.str();
}

bool parse_inbox(const std::string& bytes, std::vector<join_request>* out) {
    std::vector<join_request> r;
    bool ok = parse_lines(bytes, "mf2-inbox 1", [&](const tokens_t& t) {
        join_request j;
        if (t.size() != 3 || t[0] != "join" || !to_u64(t[1], &j.lobby) || !to_u64(t[2], &j.friend_id)) return false;
        r.push_back(j);
        return true;
    });
    out->clear();
    if (ok) *out = std::move(r);
    return ok;
}

std::string write_friends(const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    std::ostringstream o;
    o << "mf2-friends 1\n";
    for (const auto& p : pairs) o << "pair " << p.first << " " << p.second << "\n";
    return o.str();
}

bool parse_friends(const std::string& bytes, std::vector<std::pair<uint32_t, uint32_t>>* out) {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    bool ok = parse_lines(bytes, "mf2-friends 1", [&](const tokens_t& t) {
        uint32_t a, b;
        if (t.size() != 3 || t[0] != "pair" || !to_u32(t[1], &a) || !to_u32(t[2], &b)) return false;
        r.emplace_back(a, b);
        return true;
    });
    out->clear();
    if (ok) *out = std::move(r);
    return ok;
}

std::string write_tickets(const std::vector<ticket_record>& tickets) {
    std::ostringstream o;
    o << "mf2-tickets 1\n";
    for (const auto& k : tickets) o << "ticket " << k.handle << " " << k.user << " " << k.app << " " << k.digest << "\n";
    return o.str();
}

bool parse_tickets(const std::string& bytes, std::vector<ticket_record>* out) {
    std::vector<ticket_record> r;
    bool ok = parse_lines(bytes, "mf2-tickets 1", [&](const tokens_t& t) {
        ticket_record k;
        std::string raw;
        if (t.size() != 5 || t[0] != "ticket" || !to_u32(t[1], &k.handle) || !to_u64(t[2], &k.user) ||
            !to_u32(t[3], &k.app) || t[4].size() != 64 || !from_hex(t[4], &raw))
            return false;
        k.digest = t[4];
        r.push_back(std::move(k));
        return true;
    });
    out->clear();
    if (ok) *out = std::move(r);
    return ok;
}

std::string write_dialogs(const std::vector<dialog_record>& dialogs) {
    std::ostringstream o;
    o << "mf2-dialogs 1\n";
    for (const auto& d : dialogs) o << "dialog " << d.user << " " << d.lobby << "\n";
    return o.str();
}

bool parse_dialogs(const std::string& bytes, std::vector<dialog_record>* out) {
    std::vector<dialog_record> r;
    bool ok = parse_lines(bytes, "mf2-dialogs 1", [&](const tokens_t& t) {
        dialog_record d;
        if (t.size() != 3 || t[0] != "dialog" || !to_u64(t[1], &d.user) || !to_u64(t[2], &d.lobby)) return false;
        r.push_back(d);
        return true;
    });
    out->clear();
    if (ok) *out = std::move(r);
    return ok;
}

std::string write_counter(uint64_t next) { return "mf2-counter 1\nnext " + std::to_string(next) + "\n"; }

bool parse_counter(const std::string& bytes, uint64_t* out) {
    uint64_t next = 0;
    bool seen = false;
    bool ok = parse_lines(bytes, "mf2-counter 1", [&](const tokens_t& t) {
        return t.size() == 2 && t[0] == "next" && !seen && (seen = to_u64(t[1], &next));
    });
    if (!ok || !seen || next == 0) return false;
    *out = next;
    return true;
}

std::unique_ptr<folder> folder::open(const std::string& path, std::string* error) {
    if (path.empty()) return *error = "no folder", nullptr;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return *error = std::strerror(errno), nullptr;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return *error = errno == ELOOP || errno == ENOTDIR ? "a link or not a folder" : std::strerror(errno), nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        ::close(fd);
        return *error = "not a folder", nullptr;
    }
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        return *error = "another user's folder", nullptr;
    }
    if ((st.st_mode & 0777) != 0700 && ::fchmod(fd, 0700) != 0) {
        ::close(fd);
        return *error = "cannot make it private", nullptr;
    }
    return std::unique_ptr<folder>(new folder(path, fd));
}

folder::~folder() { ::close(_fd); }

bool folder::locked(const std::function<void()>& fn) {
    // One mutex for the process's threads (an flock is shared by every thread of an open file); the
    // lock file is opened per access, so a forked child never shares its parent's lock.
    // A nested access of the same thread already holds both.
    static std::recursive_mutex process_lock;
    thread_local int depth = 0;
    std::lock_guard<std::recursive_mutex> g(process_lock);
    if (depth > 0) {
        ++depth;
        fn();
        --depth;
        return true;
    }
    int lock = ::openat(_fd, "lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) return sf_log("storefront: the shared folder's lock cannot be opened"), false;
    int r;
    do r = ::flock(lock, LOCK_EX);
    while (r != 0 && errno == EINTR);
    if (r != 0) {
        ::close(lock);
        return sf_log("storefront: the shared folder's lock cannot be taken"), false;
    }
    ++depth;
    fn();
    --depth;
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return true;
}

bool folder::read(const std::string& name, uint64_t max, std::string* bytes) {
    bytes->clear();
    int fd = ::openat(_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max) {
        ::close(fd);
        return false;
    }
    char buffer[8192];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        if (n == 0) {
            ::close(fd);
            return true;
        }
        if (bytes->size() + static_cast<uint64_t>(n) > max) break;  // grew while read
        bytes->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    bytes->clear();
    return false;
}

bool folder::write(const std::string& name, const std::string& bytes) {
    std::string temp = "tmp." + std::to_string(::getpid()) + "." + std::to_string(++_temp_counter);
    int fd = ::openat(_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = done == bytes.size() && ::close(fd) == 0;
    if (!ok || ::renameat(_fd, temp.c_str(), _fd, name.c_str()) != 0) {
        if (done != bytes.size()) ::close(fd);
        ::unlinkat(_fd, temp.c_str(), 0);
        sf_log("storefront: a shared file could not be written");
        return false;
    }
    return true;
}

void folder::remove(const std::string& name) { ::unlinkat(_fd, name.c_str(), 0); }

std::vector<std::string> folder::list(const std::string& prefix) {
    std::vector<std::string> names;
    int fd = ::openat(_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (dirent* e = ::readdir(dir))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(e->d_name);
    ::closedir(dir);
    return names;
}

uint64_t folder::version(const std::string& name) {
    struct stat st;
    if (::fstatat(_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    // A renamed-in write always brings a new inode; the time tells apart a reused one.
    return (static_cast<uint64_t>(st.st_ino) * 1000003u) ^ static_cast<uint64_t>(st.st_mtim.tv_nsec) ^
           (static_cast<uint64_t>(st.st_mtim.tv_sec) << 30) ^ static_cast<uint64_t>(st.st_size) << 1 ^ 1u;
}

template <class R>
bool folder::read_record(const std::string& name, uint64_t max, bool (*parse)(const std::string&, R*), R* out) {
    std::string bytes;
    int fd = ::openat(_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;  // simply missing
    ::close(fd);
    if (!read(name, max, &bytes) || !parse(bytes, out)) {
        std::string line = "storefront: damaged shared file " + name + " ignored";
        sf_log(line.c_str());
        return false;
    }
    return true;
}

bool folder::read_lobby(uint64_t lobby, lobby_record* record) {
    record->id = lobby;
    return read_record(lobby_file(lobby), LOBBY_FILE_MAX, parse_lobby, record);
}

bool folder::read_presence(uint32_t account, presence_record* record) {
    return read_record(presence_file(account), SMALL_FILE_MAX, parse_presence, record);
}

std::vector<join_request> folder::read_inbox(uint32_t account) {
    std::vector<join_request> r;
    read_record(inbox_file(account), SMALL_FILE_MAX, parse_inbox, &r);
    return r;
}

std::vector<std::pair<uint32_t, uint32_t>> folder::read_friends() {
    std::vector<std::pair<uint32_t, uint32_t>> r;
    read_record(std::string(FRIENDS_FILE), SMALL_FILE_MAX, parse_friends, &r);
    return r;
}

std::vector<ticket_record> folder::read_tickets() {
    std::vector<ticket_record> r;
    read_record(std::string(TICKETS_FILE), SMALL_FILE_MAX, parse_tickets, &r);
    return r;
}

std::vector<dialog_record> folder::read_dialogs() {
    std::vector<dialog_record> r;
    read_record(std::string(DIALOGS_FILE), SMALL_FILE_MAX, parse_dialogs, &r);
    return r;
}

uint64_t folder::next_id() {
    uint64_t next = 1;
    read_record(std::string(COUNTER_FILE), SMALL_FILE_MAX, parse_counter, &next);
    if (!write(COUNTER_FILE, write_counter(next + 1))) return 0;
    return next;
}

bool process_alive(int64_t pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

std::string digest_hex(const void* bytes, uint64_t length) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes, length, md, &size, EVP_sha256(), nullptr);
    std::string raw(reinterpret_cast<const char*>(md), size);
    return to_hex(raw);
}

}  // namespace sf_shared
