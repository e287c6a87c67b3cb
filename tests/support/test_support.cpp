/*
 * Runs child processes for tests and collects their output, with small helpers for files and
 * folders. run_program and start_forked connect a child's standard output and error to two pipes;
 * wait_child then drains the pipes and reaps the child under one shared deadline. Every started
 * child must be waited for once, since that is also what closes the pipes.
 */
#include "support/test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace mf2test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mf2test.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in a null.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error code keeps remove_all from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened gives "", the same as an empty one.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

namespace {

// Reads both pipes until the child closes them or the deadline passes.
void drain(int out_fd, int err_fd, ChildResult& r, std::chrono::steady_clock::time_point deadline) {
    // Both pipes are watched together, because a child blocks once a pipe it writes to is full.
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    int open_count = 2;
    char buf[4096];
    while (open_count > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) { r.timed_out = true; return; }
        // A timeout or an interrupting signal goes back to the deadline check.
        if (poll(fds, 2, static_cast<int>(left)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A pipe closed with nothing left in it may report POLLHUP alone; the read then
            // returns 0 and ends it.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
            if (n <= 0) { fds[i].fd = -1; --open_count; continue; }
            (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
        }
    }
}

ChildResult wait_child(pid_t pid, int out_fd, int err_fd, int timeout_ms) {
    ChildResult r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    drain(out_fd, err_fd, r, deadline);
    close(out_fd);
    close(err_fd);
    int status = 0;
    for (;;) {
        // A child can close its outputs and run on, so its end is polled for every 2 ms rather
        // than waited for without limit.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            r.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(2000);
    }
    // A child killed at the deadline keeps exit_code -1 and has signal 9.
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

}  // namespace

// Exit code 127 also stands for a working folder that cannot be entered or a program that cannot
// be started.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& cwd, int timeout_ms) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]); close(err_pipe[0]); close(out_pipe[1]); close(err_pipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        for (const auto& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent must drop its write ends, or the pipes would never report their end and drain
    // would run to the deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    return wait_child(pid, out_pipe[0], err_pipe[0], timeout_ms);
}

ForkedChild start_forked(int (*fn)(void*), void* arg) {
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    // Text still buffered here would be copied into the child and printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]); close(err_pipe[0]); close(out_pipe[1]); close(err_pipe[1]);
        int code = fn(arg);
        // _exit does not flush the stdio buffers, so fn's output would be lost without this.
        fflush(nullptr);
        _exit(code);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    return {pid, out_pipe[0], err_pipe[0]};
}

ChildResult wait_forked(const ForkedChild& child, int timeout_ms) {
    return wait_child(child.pid, child.out_fd, child.err_fd, timeout_ms);
}

ChildResult run_forked(int (*fn)(void*), void* arg, int timeout_ms) {
    return wait_forked(start_forked(fn, arg), timeout_ms);
}

std::string source_dir() {
    const char* s = std::getenv("MF2_SOURCE_DIR");
    return s ? s : ".";
}

std::string binary_dir() {
    const char* s = std::getenv("MF2_BINARY_DIR");
    return s ? s : ".";
}

long process_sleeps() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    long total = 0;
    while (const dirent* entry = readdir(tasks)) {
        // Skips "." and ".."; the other entries are thread ids.
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        std::string line;
        // Matching at the line's start leaves out "nonvoluntary_ctxt_switches:"; 24 is the length
        // of the name with its colon. A thread that has ended since the listing adds nothing.
        while (std::getline(status, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
    }
    closedir(tasks);
    return total;
}

}  // namespace mf2test
