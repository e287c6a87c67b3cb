// A layer driver program (tests/online/driver) run beside the test backend: its command lines in,
// its JSON lines out, every line read kept with the time it came.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/test_backend.h"
#include "support/build_paths.h"

namespace onlinekit {

using mf2test::BackendEvent;
using mf2test::TestBackend;

// One layer driver program and what it wrote.
class Driver {
public:
    explicit Driver(const std::string& name)
        : _name(name), _program(mf2build::layer_driver_binary, {}, "{\"event\":\"ready\"", "")
    {
    }
    bool ready() const { return _program.ready(); }
    void command(const std::string& line) { _program.command(line); }
    // The exit code once the program ended within the time; -1 when it did not or a signal ended it.
    int wait_exit(int timeout_ms) { return _program.waitExit(timeout_ms); }
    std::string error_output() const { return _program.errorOutput(); }

    // Reads lines until one satisfies `done`; every line read is kept in `seen`.
    std::optional<BackendEvent> until(const std::function<bool(const BackendEvent&)>& done, int timeout_ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            auto line = _program.nextEvent(static_cast<int>(left));
            if (!line) return std::nullopt;
            seen.push_back({*line, std::chrono::steady_clock::now()});
            if (done(*line)) return line;
        }
    }
    // The same, but a line already read counts too.
    std::optional<BackendEvent> seen_or_until(const std::function<bool(const BackendEvent&)>& done,
                                              int timeout_ms = 10000)
    {
        for (const auto& line : seen)
            if (done(line.event)) return line.event;
        return until(done, timeout_ms);
    }
    std::optional<BackendEvent> event(const std::string& name, int timeout_ms = 10000)
    {
        return until([&name](const BackendEvent& e) { return e["event"] == name; }, timeout_ms);
    }
    // The first of several answers.
    std::optional<BackendEvent> event_of(const std::vector<std::string>& names, int timeout_ms = 10000)
    {
        return until(
                [&names](const BackendEvent& e) {
                    for (const std::string& name : names)
                        if (e["event"] == name) return true;
                    return false;
                },
                timeout_ms);
    }
    std::optional<BackendEvent> log(const std::string& text, int timeout_ms = 10000)
    {
        return until([&text](const BackendEvent& e) { return e["log"] == text; }, timeout_ms);
    }
    BackendEvent state()
    {
        command("state");
        auto found = event("state");
        return found ? *found : BackendEvent{};
    }
    void sign_in(const std::string& http, const std::string& user)
    {
        command("signin " + http + " " + user);
        ASSERT_TRUE(event("signed-in", 20000)) << _name << " did not sign in";
        command("ids");
        const auto ids = event("ids");
        ASSERT_TRUE(ids);
        user_id = (*ids)["user"];
        session_id = (*ids)["session"];
    }
    // The hook numbers in the order they were seen.
    std::vector<int64_t> hooks() const
    {
        std::vector<int64_t> numbers;
        for (const auto& line : seen)
            if (line.event.number("hook") >= 0) numbers.push_back(line.event.number("hook"));
        return numbers;
    }
    int count_log(const std::string& text) const
    {
        int n = 0;
        for (const auto& line : seen) n += line.event["log"] == text;
        return n;
    }
    int count_hook(int64_t number) const
    {
        int n = 0;
        for (const auto& line : seen) n += line.event.number("hook") == number;
        return n;
    }
    const BackendEvent* first_hook(int64_t number, std::chrono::steady_clock::time_point* at = nullptr) const
    {
        for (const auto& line : seen) {
            if (line.event.number("hook") != number) continue;
            if (at) *at = line.at;
            return &line.event;
        }
        return nullptr;
    }

    // Every line read so far, one a line (for a failure's message).
    std::string transcript() const
    {
        std::string out;
        for (const auto& line : seen) out += _name + ": " + line.event.line + "\n";
        return out;
    }

    struct Seen {
        BackendEvent event;
        std::chrono::steady_clock::time_point at;
    };
    std::vector<Seen> seen;
    std::string user_id;
    std::string session_id;

private:
    std::string _name;
    TestBackend _program;
};

}  // namespace onlinekit
