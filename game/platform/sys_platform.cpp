// Entry point, platform start-up and shut-down, per-user folder, files, clocks and memory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>  // before the pool's header, whose network library uses std::exchange

#include <pplx/pplx.h>
#include <pplx/threadpool.h>

#include "audio/audio.h"
#include "engine/content_keys_base.h"
#include "engine/log.h"
#include "engine/mem.h"
#include "netplay/svc.h"
#include "platform/storefront.h"
#include "platform/sys.h"

sys_platform_t sys_platform;

// Ask laptop graphics drivers for the discrete GPU.
extern "C" {
__attribute__((visibility("default"))) uint32_t NvOptimusEnablement = 1;
__attribute__((visibility("default"))) int AmdPowerXpressRequestHighPerformance = 1;
}

namespace {

const char* const kInstanceLockName = "Marrowfield 2_RunningMutex.lock";
const char* const kUserFolderName = "Marrowfield 2";

void platform_reset() {
    sys_platform_t& p = sys_platform;
    p.argc = 0;
    for (char*& a : p.argv) a = nullptr;
    p.instance_lock_fd = -1;
    p.window = nullptr;
    p.saved_x = p.saved_y = p.saved_w = p.saved_h = 0;
    p.windowed = p.focused = p.iconified = p.cursor_hidden = p.started = 0;
    p.user_dir = nullptr;
    p.connect_lobby = nullptr;
    p.safe_area_scale = 0.0f;
    p.ticks_per_us = 0.0;
    p.idle_cursor_s = p.idle_cursor_last = 0.0;
    std::memset(p.device_guid, 0, sizeof p.device_guid);
    p.device_changed = 0;
    p.cap_online_match = 0;
    p.cap_pad_icons = 0;
    p.cap_keyboard_player = p.cap_swap_confirm = p.cap_options_screen = p.cap_version_text = p.cap_quit_item = 0;
}

// A lobby id from the command line is only ever a decimal 64-bit number.
bool is_decimal_u64(const char* text) {
    if (!text || !*text) return false;
    uint64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        uint64_t digit = static_cast<uint64_t>(*c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

// mkdir -p with private permissions for the folders we create.
bool make_folders(const std::string& path) {
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i != path.size() && path[i] != '/') continue;
        std::string part = path.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void sys_args_set(int argc, char** argv) {
    sys_platform.argc = 0;
    if (argc <= 0 || !argv) return;
    int keep = argc > SYS_MAX_ARGS ? SYS_MAX_ARGS : argc;
    for (int i = 0; i < keep; ++i)
        sys_platform.argv[i] = (argv[i] && *argv[i]) ? mem_strdup(argv[i]) : nullptr;
    sys_platform.argc = keep;
}

int sys_instance_lock() {
    const char* dir = sys_user_dir();
    if (!dir) return 1;  // nowhere to keep the lock: run unguarded
    std::string path = std::string(dir) + "/" + kInstanceLockName;
    // Never follow a link planted at the lock's place.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return 0;
    }
    sys_platform.instance_lock_fd = fd;
    return 1;
}

int sys_entry(int argc, char** argv) {
    platform_reset();
    std::setlocale(LC_ALL, "");
    sys_args_set(argc, argv);
    if (!sys_instance_lock()) sys_exit();
    if (sys_storefront_init() != 0) return 1;
    sys_main_loop_run();
}

int sys_kernel_version_ok(const char* release) {
    if (!release) return 0;
    char* end = nullptr;
    long major = std::strtol(release, &end, 10);
    if (end == release) return 0;
    long minor = 0;
    if (*end == '.') minor = std::strtol(end + 1, nullptr, 10);
    return major > 3 || (major == 3 && minor >= 10);
}

void sys_message_box(const char* caption, const char* text) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
    LOG("%s: %s", caption, text);
}

int sys_content_check() {
    // The folder the loaders read, without its closing slash.
    char folder[sizeof CONTENT_DIR];
    std::memcpy(folder, CONTENT_DIR, sizeof folder);
    folder[sizeof folder - 2] = '\0';
    DIR* d = opendir(folder);
    bool empty = true;
    for (dirent* e = d ? readdir(d) : nullptr; e && empty; e = readdir(d))
        empty = std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0;
    if (d) closedir(d);
    if (!empty) return 1;
    char cwd[2048];
    char line[2400];
    std::snprintf(line, sizeof line,
                  "No game content: the folder %s/%s is %s; the game runs without its pictures, texts and sounds "
                  "(scripts/run builds the content)",
                  getcwd(cwd, sizeof cwd) ? cwd : ".", folder + 2, d ? "empty" : "missing");
    std::fprintf(stderr, "%s\n", line);
    LOG("%s", line);
    return 0;
}

// The online client's task pool, sized before anything starts it (its default is 40 threads, for a
// server). The game's pool work is the client's request continuations, timer callbacks, the
// transport's poll and the HTTP client's socket I/O: short tasks, a few at a time, of one signed-in
// user. Four threads leave room for the waits that block a pool thread (a scene's state changes
// awaited while it disconnects) without starving the rest.
constexpr size_t kTaskPoolThreads = 4;

// Names the pool's threads "mf2-pool", so that a thread list tells them from the libraries'. Each
// thread takes one naming task and holds it until all have theirs, so every thread gets one; a pool
// that is smaller or busy lets the wait end after a second.
namespace {
struct sys_pool_latch_t {
    std::mutex mutex;
    std::condition_variable all_in;
    size_t in = 0;
};
}  // namespace

static void sys_task_pool_name_thread(void* param) {
    std::unique_ptr<std::shared_ptr<sys_pool_latch_t>> held(static_cast<std::shared_ptr<sys_pool_latch_t>*>(param));
    sys_pool_latch_t& latch = **held;
    prctl(PR_SET_NAME, "mf2-pool", 0UL, 0UL, 0UL);
    std::unique_lock<std::mutex> lock(latch.mutex);
    ++latch.in;
    latch.all_in.notify_all();
    latch.all_in.wait_for(lock, std::chrono::seconds(1), [&] { return latch.in >= kTaskPoolThreads; });
}

// The tasks go through the task library's scheduler (which posts them to this pool inside the
// library) rather than through the pool's inline network-library post, whose memory fences
// ThreadSanitizer cannot instrument.
static void sys_task_pool_name_threads() {
    auto latch = std::make_shared<sys_pool_latch_t>();
    const std::shared_ptr<pplx::scheduler_interface> scheduler = pplx::get_ambient_scheduler();
    for (size_t i = 0; i < kTaskPoolThreads; ++i)
        scheduler->schedule(sys_task_pool_name_thread, new std::shared_ptr<sys_pool_latch_t>(latch));
    std::unique_lock<std::mutex> lock(latch->mutex);
    latch->all_in.wait_for(lock, std::chrono::seconds(1), [&] { return latch->in >= kTaskPoolThreads; });
}

static void sys_task_pool_init() {
    try {
        crossplat::threadpool::initialize_with_threads(kTaskPoolThreads);
    } catch (const std::exception& e) {
        LOG("task pool already started, its size stays: %s", e.what());
        return;
    }
    sys_task_pool_name_threads();
}

void sys_platform_init() {
    sys_platform_t& p = sys_platform;
    struct utsname u;
    if (uname(&u) != 0 || !sys_kernel_version_ok(u.release)) {
        sys_message_box("Version Not Supported", "Marrowfield 2 requires at least Linux 3.10");
        sys_fatal_exit("Version Not Supported");
    }

    p.cap_online_match = 1;
    p.cap_pad_icons = 0;
    p.cap_keyboard_player = 1;
    p.cap_swap_confirm = 0;
    p.cap_options_screen = 1;
    p.cap_version_text = 1;
    p.cap_quit_item = 1;

    // "+connect_lobby <id>": the last valid pair wins; a value that is not a lobby id is ignored.
    p.connect_lobby = nullptr;
    for (int i = 0; i < p.argc; ++i) {
        if (!p.argv[i] || std::strcmp(p.argv[i], "+connect_lobby") != 0) continue;
        if (i + 1 >= p.argc) break;
        ++i;
        if (is_decimal_u64(p.argv[i])) p.connect_lobby = p.argv[i];
    }

    sys_close_signals_install();
    sys_user_dir();
    p.safe_area_scale = 1.0f;
    p.ticks_per_us = 1.0;  // the monotonic clock is read in microseconds directly

    log_init();
    sys_content_check();

    sys_task_pool_init();
    svc_install();
    svc_start_t start = {p.connect_lobby};
    svc_table.start(&start);

    // The device record's lock is a std::mutex; the audio stand-in reports device changes
    // through sys_default_device_changed.
    au_device_listener_register(sys_default_device_changed);
    p.started = 1;
}

void sys_platform_shutdown() {
    sys_storefront_shutdown();
    sys_window_destroy();
    svc_table.stop();
    for (int i = 0; i < SYS_MAX_ARGS; ++i) {
        mem_free(sys_platform.argv[i]);
        sys_platform.argv[i] = nullptr;
    }
    sys_platform.argc = 0;
    sys_platform.connect_lobby = nullptr;
    log_shutdown();
}

void sys_exit() {
    if (sys_platform.instance_lock_fd >= 0) {
        close(sys_platform.instance_lock_fd);
        sys_platform.instance_lock_fd = -1;
    }
    std::fflush(nullptr);
    std::exit(0);
}

void sys_fatal_exit(const char* message) {
    if (message) LOG("fatal: %s", message);
    std::fflush(nullptr);
    std::exit(1);
}

void sys_default_device_changed(const uint8_t guid[16]) {
    std::lock_guard<std::mutex> g(sys_platform.device_lock);
    std::memcpy(sys_platform.device_guid, guid, sizeof sys_platform.device_guid);
    sys_platform.device_changed = 1;
}

const char* sys_user_dir() {
    if (sys_platform.user_dir) return sys_platform.user_dir;
    std::string base;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        base = xdg;  // relative values are invalid and ignored
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') {
            struct passwd* pw = getpwuid(getuid());
            home = pw ? pw->pw_dir : nullptr;
        }
        if (!home || home[0] != '/') return nullptr;
        base = std::string(home) + "/.local/share";
    }
    std::string dir = base + "/" + kUserFolderName;
    if (dir.size() >= 4096 || !make_folders(dir)) return nullptr;
    sys_platform.user_dir = mem_strdup(dir.c_str());
    return sys_platform.user_dir;
}

const char* sys_log_dir() { return sys_user_dir(); }

sys_file_t* sys_file_open(const char* path, uint32_t flags) {
    if (!path) return nullptr;
    int oflags = O_CLOEXEC;
    bool write = (flags & SYS_FILE_WRITE) != 0;
    if (write) {
        oflags |= (flags & SYS_FILE_READ) ? O_RDWR : O_WRONLY;
        if (flags & SYS_FILE_APPEND)
            oflags |= O_CREAT | O_APPEND;  // append keeps what the file holds
        else if (flags & SYS_FILE_CREATE_NEW)
            oflags |= O_CREAT | O_EXCL;
        else
            oflags |= O_CREAT | O_TRUNC;
    } else {
        oflags |= O_RDONLY;
    }
    int fd = open(path, oflags, 0644);
    if (fd < 0) return nullptr;
    if (flags & SYS_FILE_APPEND) lseek(fd, 0, SEEK_END);
    auto* f = static_cast<sys_file_t*>(mem_alloc(sizeof(sys_file_t)));
    if (!f) {
        close(fd);
        return nullptr;
    }
    f->fd = fd;
    f->mapping = -1;
    f->view = nullptr;
    f->view_size = 0;
    return f;
}

uint64_t sys_file_size(sys_file_t* file) {
    if (!file) return 0;
    struct stat st;
    if (fstat(file->fd, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

int32_t sys_file_read(sys_file_t* file, void* buffer, int32_t count) {
    if (!file || !buffer || count <= 0) return 0;
    ssize_t n = read(file->fd, buffer, static_cast<size_t>(count));
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

int32_t sys_file_write(sys_file_t* file, const void* bytes, int32_t count) {
    if (!file || !bytes || count <= 0) return 0;
    ssize_t n = write(file->fd, bytes, static_cast<size_t>(count));
    return n < 0 ? 0 : static_cast<int32_t>(n);
}

void sys_file_close(sys_file_t* file) {
    if (!file) return;
    if (file->view) munmap(file->view, file->view_size);
    close(file->fd);
    mem_free(file);
}

uint64_t sys_time_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint32_t sys_time_ms() { return static_cast<uint32_t>(sys_time_us() / 1000u); }

void* sys_mem_reserve(uint64_t size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
#ifdef __SANITIZE_ADDRESS__
    // The block holds the game record, whose pointers (the running screen's instance) keep heap
    // blocks alive: the leak checker must look into it as it does into globals.
    __lsan_register_root_region(p, size);
#endif
    return p;
}

void sys_yield() { sched_yield(); }

float sys_safe_area_scale() { return 1.0f; }
