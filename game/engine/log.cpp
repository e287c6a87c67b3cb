#include "engine/log.h"

#include <cinttypes>
#include <cstdio>
#include <atomic>
#include <cstring>
#include <mutex>

#include "engine/mem.h"
#include "platform/sys.h"

namespace {

// Open log files: a circular doubly linked list (the game keeps exactly one file in it).
struct log_node_t {
    log_node_t* next;
    log_node_t* prev;
    sys_file_t* file;
};

// The online half logs from pool threads too: composing a line in the shared buffers and writing
// it is one critical section, and so are opening and closing the file. The lock is taken once per
// line (uncontended on the game thread) and nothing is allocated.
struct log_state_t {
    std::mutex lock;
    uint64_t start_us;
    bool started;
    log_node_t* files;
    std::atomic<sys_file_t*> current;  // read without the lock by every LOG
    char prefix[LOG_PREFIX_MAX + 1];
    char message[LOG_MESSAGE_MAX];
};

log_state_t state;

// True when the logger holds the file open (a file closed by log_shutdown is never written).
bool listed(const sys_file_t* file) {
    if (!file || !state.files) return false;
    const log_node_t* node = state.files;
    do {
        if (node->file == file) return true;
        node = node->next;
    } while (node != state.files);
    return false;
}

void take_start_time() {
    if (state.started) return;
    state.start_us = sys_time_us();
    state.started = true;
}

void list_add(sys_file_t* file) {
    auto* node = static_cast<log_node_t*>(mem_alloc(sizeof(log_node_t)));
    if (!node) return;
    node->file = file;
    if (!state.files) {
        node->next = node->prev = node;
        state.files = node;
    } else {
        node->next = state.files;
        node->prev = state.files->prev;
        state.files->prev->next = node;
        state.files->prev = node;
    }
}

}  // namespace

int32_t log_time_prefix(uint64_t elapsed_us, char* out) {
    const uint64_t day_us = 86400000000ull;
    uint64_t days = elapsed_us / day_us;
    uint64_t rest_ms = (elapsed_us % day_us) / 1000;
    int n = std::snprintf(out, LOG_PREFIX_MAX + 1, "[%" PRIu64 "d(s), %02d:%02d:%02d:%03d]> ", days,
                          static_cast<int>(rest_ms / 3600000), static_cast<int>(rest_ms / 60000 % 60),
                          static_cast<int>(rest_ms / 1000 % 60), static_cast<int>(rest_ms % 1000));
    if (n < 0) n = 0;
    return n > LOG_PREFIX_MAX ? LOG_PREFIX_MAX : n;
}

void log_init() {
    std::lock_guard<std::mutex> hold(state.lock);
    take_start_time();
    const char* dir = sys_log_dir();
    if (!dir) return;
    char path[LOG_PATH_MAX];
    int n = std::snprintf(path, sizeof path, "%s/%s", dir, LOG_FILE_NAME);
    if (n < 0 || n >= LOG_PATH_MAX) return;
    sys_file_t* f = sys_file_open(path, SYS_FILE_WRITE);
    if (!f) return;
    list_add(f);
    state.current = f;
}

void log_shutdown() {
    std::lock_guard<std::mutex> hold(state.lock);
    if (state.files) {
        // Close each listed file once, even if it were listed twice.
        log_node_t* node = state.files;
        state.files->prev->next = nullptr;
        while (node) {
            log_node_t* next = node->next;
            if (node->file) {
                for (log_node_t* later = next; later; later = later->next)
                    if (later->file == node->file) later->file = nullptr;
                sys_file_close(node->file);
            }
            mem_free(node);
            node = next;
        }
    }
    state.files = nullptr;
    state.current = nullptr;
}

sys_file_t* log_file() { return state.current.load(std::memory_order_acquire); }

int32_t log_vprintf(uint32_t targets, uint32_t line_flags, sys_file_t* file, const char* tag,
                    const char* format, va_list args) {
    std::lock_guard<std::mutex> hold(state.lock);
    int32_t prefix_len = 0;
    if (line_flags & LOG_LINE_TIME) {
        take_start_time();
        prefix_len = log_time_prefix(sys_time_us() - state.start_us, state.prefix);
    }
    int composed = std::vsnprintf(state.message, sizeof state.message, format ? format : "", args);
    if (composed < 0) composed = 0;
    int32_t length = composed >= LOG_MESSAGE_MAX ? LOG_MESSAGE_MAX - 1 : composed;
    // The caller read the file before taking the lock: it may have been closed since.
    if (!(targets & LOG_TARGET_FILE) || !listed(file)) return length;

    int32_t last = 0;
    if (line_flags & LOG_LINE_TIME) last = sys_file_write(file, state.prefix, prefix_len);
    if (tag) last = sys_file_write(file, tag, static_cast<int32_t>(std::strlen(tag)));
    last = sys_file_write(file, state.message, length);
    if (line_flags & LOG_LINE_NEWLINE) last = sys_file_write(file, "\n", 1);
    return last;
}

int32_t log_printf(uint32_t targets, uint32_t line_flags, sys_file_t* file, const char* tag,
                   const char* format, ...) {
    va_list args;
    va_start(args, format);
    int32_t r = log_vprintf(targets, line_flags, file, tag, format, args);
    va_end(args);
    return r;
}

void log_content_refused(const char* path, const char* why) {
    std::fprintf(stderr, "%s refused: %s\n", path ? path : "(no path)", why);
    LOG("%s refused: %s", path ? path : "(no path)", why);
}
