// The folder that the storefront stand-ins of one machine share: its opening and refusals, the
// lock held by every access, bounded reads and renamed-in writes, and the text forms of its files.
// Every file is named by numeric ids only; a damaged file counts as missing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sf_shared {

using pairs_t = std::vector<std::pair<std::string, std::string>>;

struct lobby_member {
    uint64_t id = 0;
    pairs_t data;
};
struct lobby_record {
    uint64_t id = 0;
    uint64_t owner = 0;
    int32_t type = 0;
    int32_t limit = 0;
    bool joinable = true;
    std::vector<lobby_member> members;  // in joining order
    pairs_t data;                       // in the order first set
};
struct presence_record {
    int64_t pid = 0;
    uint32_t app = 0;
    uint64_t lobby = 0;
    std::string name;
};
struct join_request {
    uint64_t lobby = 0;
    uint64_t friend_id = 0;
};
struct ticket_record {
    uint32_t handle = 0;
    uint64_t user = 0;
    uint32_t app = 0;
    std::string digest;  // SHA-256 of the ticket bytes, hexadecimal: the ticket itself is never stored
};
struct dialog_record {
    uint64_t user = 0;
    uint64_t lobby = 0;
};

// At most this many tickets and dialogs are kept (the oldest go first), and join requests per inbox.
enum { TICKETS_KEPT = 256, DIALOGS_KEPT = 256, INBOX_KEPT = 64 };
enum : uint64_t { LOBBY_FILE_MAX = 1u << 20, SMALL_FILE_MAX = 1u << 16 };

std::string lobby_file(uint64_t lobby);
std::string presence_file(uint32_t account);
std::string inbox_file(uint32_t account);
inline const char* const FRIENDS_FILE = "friends";
inline const char* const TICKETS_FILE = "tickets";
inline const char* const DIALOGS_FILE = "dialogs";
inline const char* const COUNTER_FILE = "counter";

// Text forms. Each parser gives false for a damaged file (wrong header, a bad or unknown line,
// a cut last line) and then leaves its output empty.
std::string write_lobby(const lobby_record& lobby);
bool parse_lobby(const std::string& bytes, lobby_record* lobby);
std::string write_presence(const presence_record& presence);
bool parse_presence(const std::string& bytes, presence_record* presence);
std::string write_inbox(const std::vector<join_request>& requests);
bool parse_inbox(const std::string& bytes, std::vector<join_request>* requests);
std::string write_friends(const std::vector<std::pair<uint32_t, uint32_t>>& pairs);
bool parse_friends(const std::string& bytes, std::vector<std::pair<uint32_t, uint32_t>>* pairs);
std::string write_tickets(const std::vector<ticket_record>& tickets);
bool parse_tickets(const std::string& bytes, std::vector<ticket_record>* tickets);
std::string write_dialogs(const std::vector<dialog_record>& dialogs);
bool parse_dialogs(const std::string& bytes, std::vector<dialog_record>* dialogs);
std::string write_counter(uint64_t next);
bool parse_counter(const std::string& bytes, uint64_t* next);

// One opened shared folder. Its methods other than `locked` must run inside `locked`.
class folder {
public:
    // Creates the folder (0700) when missing; refuses a link, a non-folder and another user's
    // folder (the reason in `error`); a folder open to others is made 0700.
    static std::unique_ptr<folder> open(const std::string& path, std::string* error);
    ~folder();
    folder(const folder&) = delete;
    folder& operator=(const folder&) = delete;

    // Runs fn holding the exclusive lock of the folder (the lock file's flock, and a mutex for this
    // process's threads). False when the lock could not be taken; fn then does not run.
    bool locked(const std::function<void()>& fn);

    // The file's bytes; false when missing, a link, unreadable or larger than `max`.
    bool read(const std::string& name, uint64_t max, std::string* bytes);
    // Writes a temporary file and renames it over the name.
    bool write(const std::string& name, const std::string& bytes);
    void remove(const std::string& name);
    // Names in the folder starting with the prefix.
    std::vector<std::string> list(const std::string& prefix);
    // An identity of the file's current content (changes with every renamed-in write); 0 when missing.
    uint64_t version(const std::string& name);

    // Readers of whole records: a damaged file is logged and counts as missing.
    bool read_lobby(uint64_t lobby, lobby_record* record);
    bool read_presence(uint32_t account, presence_record* record);
    std::vector<join_request> read_inbox(uint32_t account);
    std::vector<std::pair<uint32_t, uint32_t>> read_friends();
    std::vector<ticket_record> read_tickets();
    std::vector<dialog_record> read_dialogs();
    // Takes the next number of the id counter (1 first).
    uint64_t next_id();

    const std::string& path() const { return _path; }

private:
    folder(std::string path, int fd) : _path(std::move(path)), _fd(fd) {}
    template <class R>
    bool read_record(const std::string& name, uint64_t max, bool (*parse)(const std::string&, R*), R* out);

    std::string _path;
    int _fd;
    uint64_t _temp_counter = 0;
};

// A process that still runs (presence of a dead process counts as offline).
bool process_alive(int64_t pid);
// SHA-256 of the bytes, lower-case hexadecimal.
std::string digest_hex(const void* bytes, uint64_t length);

}  // namespace sf_shared
