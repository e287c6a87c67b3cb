// What the client program's command areas share: the JSON-line output, hex texts, task reports, and
// the interface through which each area adds its options, plugins and commands.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "client/Client.h"
#include "client/Configuration.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TaskFailureReport.h"
#include "scenes/Scene.h"
#include "transport/ConnectionsRepository.h"

namespace testclient {

using Fields = std::vector<std::pair<std::string, std::string>>;

inline std::mutex outputMutex;

inline std::string escape(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x80) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Lines emitted before the ready line (a plugin's log while the client is made) wait for it, so
// that the ready line is always the program's first. Both guarded by outputMutex.
inline bool outputReady = false;
inline std::vector<std::string> heldLines;

inline void emit(const std::string& event, const Fields& fields)
{
    std::string line = "{\"event\":\"" + escape(event) + "\"";
    for (const auto& [name, value] : fields) {
        line += ",\"" + escape(name) + "\":\"" + escape(value) + "\"";
    }
    line += "}\n";
    std::lock_guard<std::mutex> lock(outputMutex);
    if (!outputReady) {
        heldLines.push_back(std::move(line));
        return;
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// The ready line, then the lines held until it.
inline void emitReady()
{
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fputs("testclient ready\n", stdout);
    outputReady = true;
    for (const std::string& line : heldLines) {
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    heldLines.clear();
    std::fflush(stdout);
}

inline std::string hex(const uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

inline bool unhex(const std::string& text, std::vector<uint8_t>& bytes)
{
    if (text.size() % 2 != 0 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Emits `done`'s events when the task succeeds, a "failed" event naming the command otherwise
// (a cancelled task's has "cancelled" 1, since its message is empty).
template <class T>
void report(pplx::task<T> task, const std::string& command, std::function<void(T)> done)
{
    task.then([command, done](pplx::task<T> finished) {
        try {
            done(finished.get());
        } catch (const pplx::task_canceled&) {
            emit("failed", {{"command", command}, {"message", ""}, {"cancelled", "1"}});
        } catch (...) {
            emit("failed", {{"command", command}, {"message", Galewind::failureText(std::current_exception())}});
        }
    });
}

// The same for a task without a result.
inline void report(pplx::task<void> task, const std::string& command, std::function<void()> done)
{
    task.then([command, done](pplx::task<void> finished) {
        try {
            finished.get();
            done();
        } catch (...) {
            emit("failed", {{"command", command}, {"message", Galewind::failureText(std::current_exception())}});
        }
    });
}

// "cancelled" for a cancellation, else the failure's text.
inline std::string outcomeText(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const pplx::task_canceled&) {
        return "cancelled";
    } catch (...) {
        return Galewind::failureText(std::current_exception());
    }
}

// Emits `event` with `fields` and "outcome": "ok", "cancelled" or the failure's text.
inline void settle(pplx::task<void> task, const std::string& event, Fields fields)
{
    task.then([event, fields](pplx::task<void> done) {
        std::string outcome = "ok";
        try {
            done.get();
        } catch (...) {
            outcome = outcomeText(std::current_exception());
        }
        Fields all = fields;
        all.emplace_back("outcome", outcome);
        emit(event, all);
    });
}

// What an area reaches of the program.
struct ProgramContext {
    std::shared_ptr<Galewind::Client> client;
    std::shared_ptr<Galewind::MainThreadActionDispatcher> dispatcher;
    // A connection by id ("server" names the server connection); throws when there is none.
    std::function<std::shared_ptr<Galewind::IConnection>(const std::string&)> connection;
    // A scene the program holds (connected by `public` or `private`) by URI; throws when there is none.
    std::function<std::shared_ptr<Galewind::Scene>(const std::string&)> heldScene;
};

// One group of commands. Areas are made once, before the client; the program asks each in turn.
class CommandArea {
public:
    virtual ~CommandArea() = default;
    // The area's usage lines for the program's usage text.
    virtual std::string usage() const { return {}; }
    // An option at argv[i]: how many arguments it took (0: not this area's, -1: a bad value).
    virtual int option(int /*argc*/, char** /*argv*/, int /*i*/) { return 0; }
    // Before the client is made: plugins and settings.
    virtual void configure(Galewind::Configuration& /*configuration*/) {}
    // Once the client exists.
    virtual void started(ProgramContext& /*program*/) {}
    // True when `verb` is this area's; `args` holds the rest of the line. A throw is reported as "failed".
    virtual bool run(ProgramContext& program, const std::string& verb, std::istringstream& args) = 0;
};

inline std::vector<std::function<std::unique_ptr<CommandArea>()>>& commandAreas()
{
    static std::vector<std::function<std::unique_ptr<CommandArea>()>> areas;
    return areas;
}

// A file-scope `RegisterArea<MyArea> myAreaRegistration;` adds an area to the program (a name of
// its own file: the program's files are compiled in batches).
template <class T>
struct RegisterArea {
    RegisterArea() { commandAreas().push_back([] { return std::make_unique<T>(); }); }
};

}  // namespace testclient
