/*
 * Starts a program with pipes on its input, output and error, and talks to it in lines. A reader
 * thread splits the output into a queue under _mutex and signals _changed; the waiting calls take
 * lines from that queue and parse them as flat JSON events. Commands go straight to the input pipe
 * from the caller's thread, and commandInForce matches them to their results with numbered marks.
 * The first line is taken as the ready line during construction. The destructor kills the process
 * group before it joins the reader, which runs until both output pipes close.
 */
#include "test_backend.h"
#include "support/build_paths.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace mf2test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads a JSON string starting after its opening quote; false on a malformed one.
bool readJsonString(const std::string& text, std::size_t& at, std::string& out)
{
    // Leaves the position just after the closing quote, where the caller goes on. Text that ends
    // before that quote is malformed.
    while (at < text.size()) {
        const char c = text[at++];
        if (c == '"') {
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (at >= text.size()) {
            return false;
        }
        const char escaped = text[at++];
        switch (escaped) {
        case '"': case '\\': case '/': out += escaped; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': {
            if (at + 4 > text.size()) {
                return false;
            }
            const unsigned long code = std::strtoul(text.substr(at, 4).c_str(), nullptr, 16);
            if (code > 0xff) {
                return false;  // the backend escapes single bytes only
            }
            out += static_cast<char>(code);
            at += 4;
            break;
        }
        default: return false;
        }
    }
    return false;
}

}  // namespace

std::string testBackendBinary()
{
    return mf2build::testbackend_binary;
}

std::string BackendEvent::operator[](const std::string& name) const
{
    const auto found = fields.find(name);
    return found == fields.end() ? std::string() : found->second;
}

int64_t BackendEvent::number(const std::string& name) const
{
    const std::string text = (*this)[name];
    // Texts such as "true" or "12.5" give -1 too, so a field that really holds -1 looks the same
    // as an absent one.
    if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) {
        return -1;
    }
    return std::stoll(text);
}

std::optional<BackendEvent> parseBackendEvent(const std::string& line)
{
    BackendEvent event{line, {}};
    std::size_t at = 0;
    auto skipBlanks = [&] {
        while (at < line.size() && line[at] == ' ') ++at;
    };
    skipBlanks();
    if (at >= line.size() || line[at++] != '{') return std::nullopt;
    skipBlanks();
    if (at < line.size() && line[at] == '}') return event;
    for (;;) {
        skipBlanks();
        std::string name, value;
        if (at >= line.size() || line[at++] != '"' || !readJsonString(line, at, name)) return std::nullopt;
        skipBlanks();
        if (at >= line.size() || line[at++] != ':') return std::nullopt;
        skipBlanks();
        if (at < line.size() && line[at] == '"') {
            ++at;
            if (!readJsonString(line, at, value)) return std::nullopt;
        } else {
            // A bare value runs to the next comma, brace or blank and is kept as text without a
            // check of its kind. A nested object fails later: in {"a":{"b":1}} the value ends at
            // the first closing brace, and the second one is then left over.
            const std::size_t end = line.find_first_of(",} ", at);
            if (end == std::string::npos || end == at) return std::nullopt;
            value = line.substr(at, end - at);
            at = end;
        }
        // A name that comes twice keeps its last value.
        event.fields[name] = value;
        skipBlanks();
        if (at >= line.size()) return std::nullopt;
        const char next = line[at++];
        if (next == '}') {
            skipBlanks();
            return at == line.size() ? std::optional<BackendEvent>(event) : std::nullopt;
        }
        if (next != ',') return std::nullopt;
    }
}

TestBackend::TestBackend(std::vector<std::string> args, int readyTimeoutMs)
{
    std::vector<std::string> words = {testBackendBinary()};
    words.insert(words.end(), args.begin(), args.end());
    // Tests never take the players' HTTP port unless they name one.
    if (std::find(args.begin(), args.end(), "--http-port") == args.end()) {
        words.insert(words.end(), {"--http-port", "0"});
    }
    launch(std::move(words), "testbackend ready ", "", readyTimeoutMs);
}

TestBackend::TestBackend(const std::string& binary, std::vector<std::string> args, const std::string& readyPrefix,
                         const std::string& workDir, int readyTimeoutMs)
{
    args.insert(args.begin(), binary);
    launch(std::move(args), readyPrefix, workDir, readyTimeoutMs);
}

void TestBackend::launch(std::vector<std::string> words, const std::string& readyPrefix, const std::string& workDir,
                         int readyTimeoutMs)
{
    signal(SIGPIPE, SIG_IGN);  // a command to a backend that died must fail, not end the test
    int in[2], out[2], err[2];
    // The close-on-exec flag keeps the parent's pipe ends out of the started program, while the
    // dup2 copies below do not carry it. If the program inherited the write end of its own input,
    // it would never see that input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of words, which must stay unchanged until execv. The
    // array is built before the fork, so the child has nothing to allocate.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    _pid = fork();
    if (_pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (_pid == 0) {
        setpgid(0, 0);
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Done before execv, so a relative program path is looked up from workDir.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            _exit(126);
        }
        execv(argv[0], argv.data());
        // _exit skips the exit handlers and buffered output that the child copied from the test
        // program.
        _exit(127);
    }
    setpgid(_pid, _pid);  // also here, so that the group exists before any signal is sent to it
    // The parent drops the child's ends: with its own copy of a write end still open, the reader
    // would never see the end of the output.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    _input = in[1];
    // The reader takes over both descriptors and closes them itself. It has to run before the wait
    // below, which gets its line from the queue.
    _reader = std::thread([this, outFd = out[0], errFd = err[0]] { readOutput(outFd, errFd); });

    std::string first;
    // Only the first line counts. If it starts otherwise, or does not come in time, the ready line
    // stays empty and ready() is false; nothing is thrown.
    if (waitLine(first, readyTimeoutMs) && first.rfind(readyPrefix, 0) == 0) {
        _readyLine = first;
    }
}

TestBackend::~TestBackend()
{
    if (_input >= 0) close(_input);
    if (!_reaped) {
        // The negative number addresses the whole group, so children of the program that still
        // hold the output pipes end too. Joining the reader before this could wait for as long as
        // the program runs.
        kill(-_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
    }
    _reader.join();
}

void TestBackend::readOutput(int outFd, int errFd)
{
    std::string partial;
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so the other pipe can still be waited for
                // alone.
                fds[i].fd = -1;
                --open;
                continue;
            }
            // Taken only after the read, so that tests can take lines while the reader waits for
            // output.
            std::lock_guard<std::mutex> lock(_mutex);
            if (i == 1) {
                // The size is checked before the append, so the text can pass the limit by up to
                // one buffer. Later output is still read and dropped, which keeps the program from
                // blocking on a full pipe.
                if (_errors.size() < maxLineBytes) _errors.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            partial.append(buffer, static_cast<std::size_t>(got));
            // One read may hold several lines or part of one: "ab\ncd" queues "ab" and keeps "cd"
            // for the next read.
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                if (_lines.size() < maxQueuedLines) {
                    _lines.push_back(partial.substr(0, end));
                } else {
                    _overflow = true;
                }
                partial.erase(0, end + 1);
            }
            // Only the unfinished part is measured. After the clear, the rest of that long line is
            // queued as if it were a line of its own, so overflowed() tells that the events are
            // not whole.
            if (partial.size() > maxLineBytes) {
                _overflow = true;
                partial.clear();
            }
            _changed.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // Wakes the waiters, which would otherwise sit out their full time after the program has
    // ended.
    _outputClosed = true;
    _changed.notify_all();
}

bool TestBackend::waitLine(std::string& line, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !_lines.empty() || _outputClosed; });
    // Tests the queue and not _outputClosed, so lines that came before the end can still be taken
    // after it.
    if (_lines.empty()) {
        return false;
    }
    line = std::move(_lines.front());
    _lines.pop_front();
    return true;
}

std::string TestBackend::readyValue(const std::string& key) const
{
    // The blank in front keeps a key from matching the end of a longer one.
    const std::string prefix = " " + key + "=";
    const std::size_t at = _readyLine.find(prefix);
    if (at == std::string::npos) {
        return "";
    }
    const std::size_t start = at + prefix.size();
    // For the last value no blank follows; the length is then larger than what remains, and substr
    // stops at the end.
    return _readyLine.substr(start, _readyLine.find(' ', start) - start);
}

namespace {
uint16_t portAfter(const std::string& endpoint, char separator)
{
    // Searches from the end, as an IPv6 address has colons of its own: "::1|4000" with '|' gives
    // 4000.
    const std::size_t at = endpoint.rfind(separator);
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::atoi(endpoint.c_str() + at + 1));
}
}  // namespace

uint16_t TestBackend::raknetPort() const
{
    return portAfter(raknetEndpoint(), ':');
}

uint16_t TestBackend::raknet6Port() const
{
    return portAfter(raknet6Endpoint(), '|');
}

void TestBackend::command(const std::string& line)
{
    const std::string text = line + "\n";
    std::size_t written = 0;
    // One write may take only part of the text, so the rest is sent in further rounds. With a
    // closed input or a dead program the command is dropped without a report, and the caller
    // notices by the event that does not come.
    while (_input >= 0 && written < text.size()) {
        const ssize_t n = write(_input, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
}

std::optional<BackendEvent> TestBackend::nextEvent(int timeoutMs)
{
    std::string line;
    if (!waitLine(line, timeoutMs)) {
        return std::nullopt;
    }
    auto event = parseBackendEvent(line);
    if (!event) {
        event = BackendEvent{line, {}};  // shown as it came; matches no name
    }
    return event;
}

std::optional<BackendEvent> TestBackend::waitForEvent(const std::string& name,
                                                      const std::map<std::string, std::string>& match, int timeoutMs)
{
    // The deadline is set once, so skipped events do not lengthen the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return std::nullopt;
        // Events that do not match are taken from the queue for good, so wait for events in the
        // order they come.
        auto event = nextEvent(static_cast<int>(left));
        if (!event) return std::nullopt;
        bool matches = (*event)["event"] == name;
        for (const auto& [key, value] : match) matches = matches && (*event)[key] == value;
        if (matches) return event;
    }
}

bool TestBackend::commandInForce(const std::string& line, int timeoutMs)
{
    // The command goes between two marks: commands are taken in order, so a refusal between them
    // is this command's, not an unread one of an earlier command written alike.
    const std::string before = std::to_string(++_syncMarks);
    // Marks are never used twice, so the late answer to a call that timed out cannot pass for this
    // one's.
    const std::string after = std::to_string(++_syncMarks);
    command("sync " + before);
    command(line);
    command("sync " + after);
    std::unique_lock<std::mutex> lock(_mutex);
    const auto isMark = [](const std::string& mark) {
        return [mark](const std::string& text) {
            const auto event = parseBackendEvent(text);
            return event && (*event)["event"] == "sync" && (*event)["mark"] == mark;
        };
    };
    std::deque<std::string>::iterator found;
    // The lock is held from the last run of this search until the function returns, so the reader
    // cannot add a line and make the found place invalid.
    const bool came = _changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        found = std::find_if(_lines.begin(), _lines.end(), isMark(after));
        return found != _lines.end() || _outputClosed;
    });
    // On this path nothing is removed: marks that did come stay queued and can be read as events.
    if (!came || found == _lines.end()) return false;
    // Without the first mark (read by another wait) the refusal is looked for from the oldest line,
    // so that a refused command is never taken for accepted.
    const auto first = std::find_if(_lines.begin(), found, isMark(before));
    const bool marked = first != found;
    const auto start = marked ? first : _lines.begin();
    const bool refused = std::any_of(start, found, [&line](const std::string& text) {
        const auto event = parseBackendEvent(text);
        return event && (*event)["event"] == "error" && (*event)["command"] == line;
    });
    // With the lines event, mark 1, error, mark 2, the first mark's place is 1. Place 3 is erased
    // first, which leaves place 1 right, and the event and the error stay to be read.
    const auto at = first - _lines.begin();
    _lines.erase(found);  // an erase inside a deque moves the others: the first mark by its place
    if (marked) _lines.erase(_lines.begin() + at);
    return !refused;
}

std::vector<std::string> TestBackend::takeLines()
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> lines(_lines.begin(), _lines.end());
    _lines.clear();
    return lines;
}

void TestBackend::closeInput()
{
    if (_input >= 0) {
        close(_input);
        // Makes later commands do nothing and keeps the destructor from closing the descriptor
        // again.
        _input = -1;
    }
}

void TestBackend::signalGroup(int signal)
{
    // Once the program has been waited for, its number may belong to another process, so no signal
    // is sent.
    if (!_reaped) kill(-_pid, signal);
}

int TestBackend::waitExit(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!_reaped) {
        int status = 0;
        // Looks without blocking and before the deadline is checked, so even a time of 0 finds a
        // program that has already ended. The result is kept, and a later call returns it again.
        const pid_t done = waitpid(_pid, &status, WNOHANG);
        if (done == _pid) {
            _reaped = true;
            _exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return _exitStatus;
}

std::string TestBackend::errorOutput() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _errors;
}

bool TestBackend::overflowed() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _overflow;
}

}  // namespace mf2test
