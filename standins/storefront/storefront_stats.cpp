// The stand-in's user statistics and achievements: a small text file, "MF2STATS 1" then one
// line per value: "stat KEY VALUE" or "ach KEY 0|1".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "storefront/storefront.h"
#include "storefront/storefront_env.h"

namespace {

struct stats_store_t {
    std::mutex lock;
    bool loaded = false;     // the file was read (at the first request)
    bool answered = false;   // callback 1101 was delivered
    std::map<std::string, int32_t> stats, stored_stats;
    std::map<std::string, bool> achievements, stored_achievements;
    std::vector<std::string> newly_set;
    std::vector<std::string> progress;
    sf_store_fault_t fault = SF_STORE_OK;
    int32_t fault_count = 0;
    std::string user_folder;  // the game's per-user folder, empty when it has none
};

stats_store_t& store() {
    static stats_store_t s;
    return s;
}

// MF2_STOREFRONT_DIR, else the folder the game gave (its per-user folder); with neither the
// values are kept in memory only. The caller holds the lock.
std::string stats_path(const stats_store_t& s) {
    const char* dir = std::getenv("MF2_STOREFRONT_DIR");
    std::string base = dir && *dir ? std::string(dir) : s.user_folder;
    return base.empty() ? std::string() : base + "/Storefront.stats";
}

bool valid_key(const std::string& key) {
    if (key.empty() || key.size() >= 128) return false;
    for (char c : key)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

void post_result(int32_t id, int32_t result) {
    sf_user_stats_result_t r{sf_app_id(), result};
    sf_post_callback(id, &r, sizeof r);
}

// Loads the file into the store; the caller holds the lock.
void load_locked(stats_store_t& s) {
    s.stats.clear();
    s.achievements.clear();
    std::string path = stats_path(s);
    FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) return;
    std::string bytes;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0 && bytes.size() <= SF_STATS_FILE_MAX) bytes.append(chunk, n);
    std::fclose(f);
    // Parsing takes the lock itself.
    s.lock.unlock();
    sf_stats_parse(bytes.data(), bytes.size());
    s.lock.lock();
}

bool write_locked(stats_store_t& s) {
    std::string path = stats_path(s);
    if (path.empty()) return false;
    std::string text = "MF2STATS 1\n";
    for (auto& [k, v] : s.stats) text += "stat " + k + " " + std::to_string(v) + "\n";
    for (auto& [k, v] : s.achievements) text += "ach " + k + " " + (v ? "1" : "0") + "\n";
    std::string tmp = path + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

void sf_set_user_folder(const char* folder) {
    stats_store_t& s = store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.user_folder = folder ? folder : "";
}

bool sf_stats_parse(const char* bytes, uint64_t length) {
    if (!bytes || length > SF_STATS_FILE_MAX) return false;
    std::string text(bytes, length);
    if (text.compare(0, 11, "MF2STATS 1\n") != 0) return false;
    std::map<std::string, int32_t> stats;
    std::map<std::string, bool> achievements;
    size_t pos = 11;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) break;  // a cut-off last line is dropped
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        char kind[8], key[128];
        long long value;
        char extra;
        if (line.size() > 200 || std::sscanf(line.c_str(), "%7s %127s %lld %c", kind, key, &value, &extra) != 3) continue;
        if (!valid_key(key)) continue;
        if (std::strcmp(kind, "stat") == 0 && value >= INT32_MIN && value <= INT32_MAX) stats[key] = static_cast<int32_t>(value);
        else if (std::strcmp(kind, "ach") == 0 && (value == 0 || value == 1)) achievements[key] = value == 1;
    }
    std::lock_guard<std::mutex> g(store().lock);
    store().stats = std::move(stats);
    store().achievements = std::move(achievements);
    store().stored_stats = store().stats;
    store().stored_achievements = store().achievements;
    return true;
}

bool sf_user_logged_on() { return sf_is_running() && !sf_env_flag("MF2_STOREFRONT_OFFLINE"); }

bool sf_stats_request_current() {
    if (!sf_user_logged_on()) return false;
    {
        stats_store_t& s = store();
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.loaded) load_locked(s);
        s.loaded = true;
        s.answered = true;
    }
    post_result(SF_CB_USER_STATS_RECEIVED, SF_RESULT_OK);
    return true;
}

bool sf_stats_get_int(const char* key, int32_t* value) {
    stats_store_t& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.answered || !key || !value) return false;
    auto it = s.stats.find(key);
    if (it == s.stats.end()) {
        if (!valid_key(key)) return false;
        *value = 0;  // a defined statistic that was never set reads 0
        return true;
    }
    *value = it->second;
    return true;
}

bool sf_stats_set_int(const char* key, int32_t value) {
    stats_store_t& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.answered || !key || !valid_key(key)) return false;
    s.stats[key] = value;
    return true;
}

bool sf_achievement_get(const char* key, bool* achieved) {
    stats_store_t& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.answered || !key || !achieved || !valid_key(key)) return false;
    auto it = s.achievements.find(key);
    *achieved = it != s.achievements.end() && it->second;
    return true;
}

bool sf_achievement_set(const char* key) {
    stats_store_t& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.answered || !key || !valid_key(key)) return false;
    if (!s.achievements[key]) s.newly_set.push_back(key);
    s.achievements[key] = true;
    return true;
}

bool sf_achievement_indicate_progress(const char* key, uint32_t current, uint32_t max) {
    stats_store_t& s = store();
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.answered || !key || !valid_key(key)) return false;
    s.progress.push_back(std::string(key) + " " + std::to_string(current) + "/" + std::to_string(max));
    return true;
}

bool sf_stats_store() {
    stats_store_t& s = store();
    std::vector<std::string> achieved;
    int32_t result = SF_RESULT_OK;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (!s.answered) return false;
        sf_store_fault_t fault = s.fault_count > 0 ? s.fault : SF_STORE_OK;
        if (s.fault_count > 0 && --s.fault_count == 0) s.fault = SF_STORE_OK;
        if (fault == SF_STORE_CALL_FAILS) return false;
        if (fault == SF_STORE_INVALID_PARAM) {
            s.stats = s.stored_stats;
            s.achievements = s.stored_achievements;
            s.newly_set.clear();
            result = SF_RESULT_INVALID_PARAM;
        } else {
            if (!write_locked(s)) return false;
            s.stored_stats = s.stats;
            s.stored_achievements = s.achievements;
            achieved.swap(s.newly_set);
        }
    }
    post_result(SF_CB_USER_STATS_STORED, result);
    for (const std::string& key : achieved) {
        sf_achievement_stored_t a{sf_app_id(), {}};
        std::snprintf(a.key, sizeof a.key, "%s", key.c_str());
        sf_post_callback(SF_CB_ACHIEVEMENT_STORED, &a, sizeof a);
    }
    return true;
}

void sf_test_store_fault(sf_store_fault_t fault, int32_t count) {
    std::lock_guard<std::mutex> g(store().lock);
    store().fault = fault;
    store().fault_count = count;
}

int32_t sf_test_progress_count() {
    std::lock_guard<std::mutex> g(store().lock);
    return static_cast<int32_t>(store().progress.size());
}

const char* sf_test_progress(int32_t index) {
    std::lock_guard<std::mutex> g(store().lock);
    auto& p = store().progress;
    return index >= 0 && index < static_cast<int32_t>(p.size()) ? p[index].c_str() : nullptr;
}

void sf_test_reset_stats() {
    std::lock_guard<std::mutex> g(store().lock);
    stats_store_t& s = store();
    s.loaded = s.answered = false;
    s.stats.clear();
    s.stored_stats.clear();
    s.achievements.clear();
    s.stored_achievements.clear();
    s.newly_set.clear();
    s.progress.clear();
    s.fault = SF_STORE_OK;
    s.fault_count = 0;
}
