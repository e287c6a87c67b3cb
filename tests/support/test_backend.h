// Runs the local test backend for a test: in its own process group, the ready line awaited under a
// time limit, commands written to its input, its event lines read with limits, the whole group
// killed when the fixture goes.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mf2test {

// Path of the test backend program of this build.
std::string testBackendBinary();

// One event line: its members as texts (numbers as their digits, strings unescaped).
struct BackendEvent {
    std::string line;
    std::map<std::string, std::string> fields;

    // "" when absent.
    std::string operator[](const std::string& name) const;
    // -1 when absent or not a number.
    int64_t number(const std::string& name) const;
};

// A flat JSON object of strings, numbers and booleans; nothing when the line is not one.
std::optional<BackendEvent> parseBackendEvent(const std::string& line);

class TestBackend {
public:
    static constexpr std::size_t maxLineBytes = 1 << 20;
    static constexpr std::size_t maxQueuedLines = 100000;

    // Starts build/.../tools/testbackend/testbackend with the arguments and waits for its ready line.
    explicit TestBackend(std::vector<std::string> args = {"--raknet-port", "0"}, int readyTimeoutMs = 15000);
    // Any program of the tests that speaks the same way: its ready line starts with `readyPrefix`;
    // it runs in `workDir` unless that is empty.
    TestBackend(const std::string& binary, std::vector<std::string> args, const std::string& readyPrefix,
                const std::string& workDir, int readyTimeoutMs = 15000);
    ~TestBackend();
    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;

    bool ready() const { return !_readyLine.empty(); }
    const std::string& readyLine() const { return _readyLine; }
    // The value of "key=value" in the ready line ("" when absent).
    std::string readyValue(const std::string& key) const;
    std::string raknetEndpoint() const { return readyValue("raknet"); }   // 127.0.0.1:P
    std::string raknet6Endpoint() const { return readyValue("raknet6"); } // ::1|Q
    std::string httpEndpoint() const { return readyValue("http"); }     // http://127.0.0.1:H
    uint16_t raknetPort() const;
    uint16_t raknet6Port() const;

    // Writes one command line.
    void command(const std::string& line);
    // Writes one command line and waits until the backend has run it (a `sync` mark after it);
    // the events that came meanwhile stay to be read. False when the mark did not come in time or
    // the backend refused the command (its "error" event naming it).
    bool commandInForce(const std::string& line, int timeoutMs = 5000);
    // The next event line, or nothing when none came within the time.
    std::optional<BackendEvent> nextEvent(int timeoutMs = 5000);
    // Skips events until one named `name` whose members include every pair of `match`.
    std::optional<BackendEvent> waitForEvent(const std::string& name,
                                             const std::map<std::string, std::string>& match = {},
                                             int timeoutMs = 5000);
    // Every event line that came so far and was not taken yet.
    std::vector<std::string> takeLines();

    void closeInput();
    // Sends the signal to the whole group.
    void signalGroup(int signal);
    // The exit code once the program ended within the time; -1 when it did not or a signal ended it.
    int waitExit(int timeoutMs = 5000);
    std::string errorOutput() const;
    // True when a line was longer than maxLineBytes or more than maxQueuedLines waited.
    bool overflowed() const;

private:
    void launch(std::vector<std::string> words, const std::string& readyPrefix, const std::string& workDir,
                int readyTimeoutMs);
    void readOutput(int outFd, int errFd);
    bool waitLine(std::string& line, int timeoutMs);

    pid_t _pid = -1;
    int _input = -1;
    int _exitStatus = -1;
    bool _reaped = false;
    std::string _readyLine;
    std::thread _reader;

    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<std::string> _lines;
    std::string _errors;
    bool _outputClosed = false;
    bool _overflow = false;
    int _syncMarks = 0;
};

}  // namespace mf2test
