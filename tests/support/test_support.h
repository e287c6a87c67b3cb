// Helpers shared by the tests: temporary folders, files, child processes.
#pragma once

#include <string>
#include <vector>

namespace mf2test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// How many lines of `err` (a capture of standard error) say that the content file `path` was
// refused, each with a reason ("<path> refused: <why>").
inline int refused_lines(const std::string& err, const std::string& path) {
    int n = 0;
    const std::string head = path + " refused: ";
    for (size_t at = err.find(head); at != std::string::npos; at = err.find(head, at + 1))
        n += (at == 0 || err[at - 1] == '\n') && err.size() > at + head.size() && err[at + head.size()] != '\n';
    return n;
}

// Result of a child process.
struct ChildResult {
    int exit_code = -1;   // -1 when it did not exit normally
    int signal = 0;
    std::string out;      // standard output
    std::string err;      // standard error
    bool timed_out = false;
};

// Runs a program with arguments and extra environment entries ("NAME=value"), in a working folder.
ChildResult run_program(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>& env, const std::string& cwd,
                        int timeout_ms = 20000);

// Runs fn in a forked child and reports how it ended (fn's return value is the exit code).
ChildResult run_forked(int (*fn)(void*), void* arg, int timeout_ms = 20000);
// The same in two halves, so that several children run side by side: the fork, then the wait
// (which reads the child's output while it runs).
struct ForkedChild {
    int pid;
    int out_fd, err_fd;
};
ForkedChild start_forked(int (*fn)(void*), void* arg);
ChildResult wait_forked(const ForkedChild& child, int timeout_ms = 20000);

// The times this process's threads went to sleep and were woken again (their voluntary context
// switches), summed over its threads; -1 when /proc cannot be read.
long process_sleeps();

// Path of the source tree and of the build tree (from the test environment).
std::string source_dir();
std::string binary_dir();

}  // namespace mf2test
