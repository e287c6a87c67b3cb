// Remote procedure calls through the whole client against the local test backend: typed calls of
// the backend's procedures over its answer behaviours, a call ended by its token, a call failed by
// the scene's end, and the client's own procedures called by the backend.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <msgpack.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../kit/cancellation.h"
#include "../core/runtime_test_helpers.h"
#include "../kit/capturing_logger.h"
#include "client/Client.h"
#include "client/Configuration.h"
#include "requests/RequestProcessor.h"
#include "runtime/ActionDispatcher.h"
#include "runtime/TimerThread.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;
using mf2test::BackendEvent;
using mf2test::TestBackend;
using runtimetest::waitUntil;

using backendkit::none;

// The backend with the RPC scene "game" and its procedures, one per behaviour.
struct RpcServer {
    explicit RpcServer(std::vector<std::string> extra = {})
    {
        char pattern[] = "/tmp/mf2rpcXXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
        const std::string path = dir + "/scenes.json";
        std::ofstream(path) << R"({"game":{"metadata":{"galewind.plugins.rpc":"1.1.0"},"routes":[],)"
                            << R"("procedures":{"text":"value:a3616263","first":"complete-first:2a",)"
                            << R"("boom":"error:boom","void":"void","unknown":"unknown-id","never":"never",)"
                            << R"("shortNext":"short-next","badError":"bad-error","shortComplete":"short-complete"}}})";
        std::vector<std::string> arguments{"--raknet-port", "0", "--http-port", "0", "--scenes", path};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        backend = std::make_unique<TestBackend>(std::move(arguments));
    }
    ~RpcServer()
    {
        backend.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // The next event named `name` whose members include `match`; an empty event when none comes.
    BackendEvent next(const std::string& name, const std::map<std::string, std::string>& match = {}, int ms = 10000)
    {
        auto event = backend->waitForEvent(name, match, ms);
        if (!event) {
            ADD_FAILURE() << "no " << name << " event";
            return {};
        }
        return *event;
    }

    std::string dir;
    std::unique_ptr<TestBackend> backend;
};

// A client whose dispatcher is pumped on a thread of its own, as the game's main thread pumps it.
struct RpcClient {
    explicit RpcClient(RpcServer& server)
    {
        auto configuration = Configuration::create(server.backend->httpEndpoint(), "acc", "app", "5.0.2");
        configuration->logger = logger;
        configuration->actionDispatcher = dispatcher;
        client = std::dynamic_pointer_cast<Client>(IClient::create(configuration));
        pump = std::thread([this] {
            while (!stopping) {
                dispatcher->update(std::chrono::milliseconds(5));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~RpcClient()
    {
        client.reset();
        stopping = true;
        pump.join();
    }
    // Connects "game", declaring the procedures `declare` adds; its RPC service.
    std::shared_ptr<RpcService> connect(std::function<void(RpcService&)> declare = {})
    {
        auto task = client->connectToPublicScene(
            "game",
            [declare](std::shared_ptr<Scene> scene) {
                if (declare) {
                    declare(*scene->dependencyResolver().resolve<RpcService>());
                }
            },
            none);
        if (!waitUntil([&] { return task.is_done(); }, std::chrono::milliseconds(15000))) {
            throw std::runtime_error("the scene did not connect in time");
        }
        scene = task.get();
        return scene->dependencyResolver().resolve<RpcService>();
    }
    int warnings(const std::string& message)
    {
        int n = 0;
        for (const auto& line : logger->lines()) {
            n += line.level == LogLevel::Warn && line.message == message ? 1 : 0;
        }
        return n;
    }

    std::shared_ptr<runtimetest::CapturingLogger> logger = std::make_shared<runtimetest::CapturingLogger>();
    std::shared_ptr<MainThreadActionDispatcher> dispatcher = std::make_shared<MainThreadActionDispatcher>();
    std::shared_ptr<Client> client;
    std::shared_ptr<Scene> scene;
    std::atomic<bool> stopping{false};
    std::thread pump;
};

// How a typed call ended: "value:V", "done", "cancelled", "type error" or "error:TEXT".
template <class T>
std::string outcome(pplx::task<T> task)
{
    if (!waitUntil([&] { return task.is_done(); }, std::chrono::milliseconds(15000))) {
        return "still running";
    }
    try {
        if constexpr (std::is_void_v<T>) {
            task.get();
            return "done";
        } else if constexpr (std::is_same_v<T, std::string>) {
            return "value:" + task.get();
        } else {
            return "value:" + std::to_string(task.get());
        }
    } catch (const msgpack::type_error&) {
        return "type error";
    } catch (const pplx::task_canceled&) {
        return "cancelled";
    } catch (const std::exception& failure) {
        return std::string("error:") + failure.what();
    }
}

TEST(RpcThroughTheClient, TypedCallsEndAsTheBackendsAnswersSay)
{
    RpcServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient c(server);
    auto rpc = c.connect();

    struct Case {
        const char* name;
        const char* route;
        std::function<std::string(RpcService&)> call;
        std::string outcome;
        int unknownWarnings;
    };
    // A call read as a text; with a time-out (counted from the call) when `ms` is set.
    auto text = [](const char* route, int ms = 0) {
        return [route, ms](RpcService& s) {
            return outcome(s.rpc<std::string>(route, ms ? timeoutToken(std::chrono::milliseconds(ms)) : none));
        };
    };
    const std::vector<Case> cases = {
        {"a value then the completion", "text", text("text"), "value:abc", 0},
        {"the completion first, in one message batch", "first",
         [](RpcService& s) { return outcome(s.rpc<int>("first", none)); }, "value:42", 0},
        {"an error", "boom", text("boom"), "error:boom", 0},
        {"a void call", "void", [](RpcService& s) { return outcome(s.rpc<void>("void", none)); }, "done", 0},
        {"a text read as a number", "text", [](RpcService& s) { return outcome(s.rpc<int>("text", none)); },
         "type error", 0},
        // The answer names another id: it is logged once and the call waits until its token ends it.
        {"an answer for an unknown id", "unknown", text("unknown", 300), "cancelled", 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int warningsBefore = c.warnings("Pending RPC request not found");
        EXPECT_EQ(k.call(*rpc), k.outcome);
        EXPECT_EQ(server.next("rpc-called", {{"route", k.route}})["route"], k.route);
        if (k.unknownWarnings > 0) {
            waitUntil([&] { return c.warnings("Pending RPC request not found") > warningsBefore; });
        }
        EXPECT_EQ(c.warnings("Pending RPC request not found") - warningsBefore, k.unknownWarnings);
    }
    // Each call reached the backend once: no second call of any route is left.
    EXPECT_FALSE(server.backend->waitForEvent("rpc-called", {}, 300));
}

// Calls in a row on an idle link against system requests on the same link: a call leaves at once
// as a system request does (RakNet otherwise holds a call of medium priority for its next send
// cycle, up to 10 ms), so the medians differ by the dispatcher's pump (1 ms sleeps here). The
// backend answers request type 1 with an empty reply.
TEST(RpcThroughTheClient, MeasureCallsInARowAgainstASystemRequestsRoundTrip)
{
    RpcServer server({"--reply", "1=ack"});
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient c(server);
    auto rpc = c.connect();
    auto requests = c.client->dependencyResolver().resolve<RequestProcessor>();
    const auto link = c.scene->hostConnection().lock();
    ASSERT_TRUE(link);

    using Ms = std::chrono::duration<double, std::milli>;
    auto timed = [](auto&& run) {
        const auto start = std::chrono::steady_clock::now();
        run();
        return Ms(std::chrono::steady_clock::now() - start).count();
    };
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::vector<double> requestMs;
    std::vector<double> callMs;
    for (int i = 0; i < 20; ++i) {
        requestMs.push_back(timed([&] { requests->sendSystemRequest(link, 1, StreamWriter(), 0, none).get(); }));
    }
    for (int i = 0; i < 50; ++i) {
        std::string answer;
        callMs.push_back(timed([&] { answer = outcome(rpc->rpc<std::string>("text", none)); }));
        ASSERT_EQ(answer, "value:abc") << "call " << i;
    }
    std::printf("median of 50 calls %.2f ms, of 20 system requests %.2f ms (%.2f times)\n", median(callMs),
                median(requestMs), median(callMs) / median(requestMs));
}

// Every thread of this process, and what it starts later, on the first `cores` processors it may
// use; the old set is given back when this goes.
class PinnedProcess {
public:
    explicit PinnedProcess(int cores)
    {
        sched_getaffinity(0, sizeof(_old), &_old);
        CPU_ZERO(&_pinned);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &_old)) {
                CPU_SET(cpu, &_pinned);
                ++taken;
            }
        }
        setAll(_pinned);
    }
    ~PinnedProcess() { setAll(_old); }
    PinnedProcess(const PinnedProcess&) = delete;
    PinnedProcess& operator=(const PinnedProcess&) = delete;

private:
    static void setAll(const cpu_set_t& set)
    {
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            sched_setaffinity(std::stoi(task.path().filename().string()), sizeof(set), &set);
        }
    }
    cpu_set_t _old{};
    cpu_set_t _pinned{};
};

// Threads that spin until the end, as other work on a loaded machine does.
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            _threads.emplace_back([this] {
                volatile uint64_t spins = 0;
                while (!_stopping.load(std::memory_order_relaxed)) {
                    spins = spins + 1;
                }
            });
        }
    }
    ~BusyLoops()
    {
        _stopping = true;
        for (auto& thread : _threads) thread.join();
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> _stopping{false};
    std::vector<std::thread> _threads;
};

// Calls in a row on two cores shared with eight busy loops (the backend, started on them too, and
// the client each get a share of them): what a call's wait for a thread to be woken and scheduled
// adds. Every call ends with its answer.
TEST(RpcThroughTheClient, MeasureCallsBesideBusyLoopsOnTwoCores)
{
    PinnedProcess pinned(2);
    RpcServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient c(server);
    auto rpc = c.connect();
    ASSERT_EQ(outcome(rpc->rpc<std::string>("text", none)), "value:abc");

    BusyLoops busy(8);
    std::vector<double> callMs;
    for (int i = 0; i < 100; ++i) {
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(outcome(rpc->rpc<std::string>("text", none)), "value:abc") << "call " << i;
        callMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(callMs.begin(), callMs.end());
    std::printf("100 calls beside 8 busy loops on 2 cores: median %.1f ms, 90th %.1f ms, slowest %.1f ms\n",
                callMs[50], callMs[90], callMs.back());
}

TEST(RpcThroughTheClient, AProcedureSetLiveAnswersTheNextCallAndANewOneIsDeclaredToLaterScenes)
{
    RpcServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient first(server);
    auto rpc = first.connect();

    server.backend->command("procedure game text error:late");
    server.backend->command("procedure game text shout");
    EXPECT_EQ(server.next("error", {{"command", "procedure game text shout"}})["message"], "unknown behaviour 'shout'");
    EXPECT_EQ(outcome(rpc->rpc<std::string>("text", none)), "error:late");

    ASSERT_TRUE(server.backend->commandInForce("procedure game extra value:c3"));
    RpcClient later(server);
    auto laterRpc = later.connect();
    EXPECT_EQ(outcome(laterRpc->rpc<bool>("extra", none)), "value:1");
    EXPECT_EQ(outcome(laterRpc->rpc<std::string>("text", none)), "error:late");
}

TEST(RpcThroughTheClient, ATimedOutCallEndsCancelledAndTheBackendSeesOneCancellation)
{
    RpcServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient c(server);
    auto rpc = c.connect();

    const auto start = std::chrono::steady_clock::now();
    auto task = rpc->rpc<std::string>("never", timeoutToken(std::chrono::milliseconds(300)));
    EXPECT_EQ(outcome(task), "cancelled");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LE(took, std::chrono::seconds(5));

    const BackendEvent called = server.next("rpc-called", {{"route", "never"}});
    const BackendEvent cancelled = server.next("rpc-cancelled", {{"scene", "game"}});
    EXPECT_EQ(cancelled.number("id"), called.number("id"));
    EXPECT_EQ(cancelled.number("running"), 1);
    EXPECT_FALSE(server.backend->waitForEvent("rpc-cancelled", {}, 500));
}

TEST(RpcThroughTheClient, TheServersLeaveFailsAPendingCallWithItsReason)
{
    RpcServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient c(server);
    auto rpc = c.connect();
    const BackendEvent joined = server.next("scene-connect", {{"sceneId", "game"}});

    auto task = rpc->rpc<std::string>("never", none);
    server.next("rpc-called", {{"route", "never"}});
    server.backend->command("leave " + joined["client"] + " " + joined["handle"] + " timeout");
    EXPECT_EQ(outcome(task), "error:Scene disconnected: timeout");
}

TEST(RpcThroughTheClient, TheBackendCallsTheClientsProcedures)
{
    RpcServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient c(server);
    std::atomic<int> throwsCalls{0};
    c.connect([&throwsCalls](RpcService& rpc) {
        rpc.addProcedure("greet", [](std::shared_ptr<RpcRequestContext> context) {
            std::string name;
            Serializer::deserialize(context->inputStream(), name);
            context->sendValue([name](obytestream& stream) { Serializer::serialize(stream, "hi " + name); });
            return pplx::task_from_result();
        });
        // Throws instead of returning a task on its first call only.
        rpc.addProcedure("throws", [&throwsCalls](std::shared_ptr<RpcRequestContext>) -> pplx::task<void> {
            if (++throwsCalls == 1) {
                throw std::runtime_error("thrown");
            }
            return pplx::task_from_result();
        });
    });
    const BackendEvent joined = server.next("scene-connect", {{"sceneId", "game"}});
    const std::string at = joined["client"] + " " + joined["handle"];

    struct Answer {
        const char* kind;
        std::string bytes;
    };
    auto expectAnswers = [&](const std::string& id, const std::vector<Answer>& answers) {
        for (const Answer& answer : answers) {
            const BackendEvent seen = server.next("rpc-answer", {{"id", id}});
            EXPECT_EQ(seen["kind"], answer.kind);
            EXPECT_EQ(seen["bytes"], answer.bytes);
        }
    };

    // Call 1: a value (the text "hi bo"), then the completion saying a value went.
    server.backend->command("rpc-call " + at + " greet a2626f");
    expectAnswers("1", {{"next", "a5686920626f"}, {"completed", "01"}});

    // Call 2 throws: an error with its text; the same id called again runs and completes.
    server.backend->command("rpc-call " + at + " throws c3");
    expectAnswers("2", {{"error", "a67468726f776e"}});
    server.backend->command("scene-send " + at + " throws 0200c3");
    expectAnswers("2", {{"completed", "00"}});
    EXPECT_EQ(throwsCalls.load(), 2);
}

// Malformed answers to the client's calls and a call of a client procedure too short for its id:
// each message is dropped with one warning, and the scene's next call completes.
TEST(RpcThroughTheClient, AMalformedMessageIsDroppedWithOneWarningAndTheNextCallCompletes)
{
    RpcServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient c(server);
    auto rpc = c.connect([](RpcService& service) {
        service.addProcedure("greet", [](std::shared_ptr<RpcRequestContext> context) {
            context->sendValue([](obytestream& stream) { Serializer::serialize(stream, "hi"); });
            return pplx::task_from_result();
        });
    });
    const BackendEvent joined = server.next("scene-connect", {{"sceneId", "game"}});
    const std::string at = joined["client"] + " " + joined["handle"];
    const char* const dropped = "Dropped a malformed RPC message";

    // A malformed answer names no call it can end: the call waits until its token ends it.
    for (const char* route : {"shortNext", "badError", "shortComplete"}) {
        SCOPED_TRACE(route);
        const int before = c.warnings(dropped);
        EXPECT_EQ(outcome(rpc->rpc<std::string>(route, timeoutToken(std::chrono::milliseconds(300)))), "cancelled");
        EXPECT_EQ(c.warnings(dropped) - before, 1);
        EXPECT_EQ(outcome(rpc->rpc<std::string>("text", none)), "value:abc");
    }

    // A call of the client's procedure of one byte only: dropped, and the next call is answered.
    const int before = c.warnings(dropped);
    server.backend->command("scene-send " + at + " greet 01");
    EXPECT_TRUE(waitUntil([&] { return c.warnings(dropped) > before; }));
    server.backend->command("rpc-call " + at + " greet c0");
    EXPECT_EQ(server.next("rpc-answer", {{"id", "1"}})["kind"], "next");
    EXPECT_EQ(server.next("rpc-answer", {{"id", "1"}})["kind"], "completed");
    EXPECT_EQ(c.warnings(dropped) - before, 1);
}

// The backend closes the client's link: a pending call ends with the link's reason, and a running
// procedure sees its token cancelled.
TEST(RpcThroughTheClient, TheLinksCloseEndsPendingCallsAndRunningProcedures)
{
    RpcServer server;
    ASSERT_TRUE(server.backend->ready()) << server.backend->errorOutput();
    RpcClient c(server);
    std::atomic<bool> started{false};
    pplx::task_completion_event<void> cancelled;
    auto rpc = c.connect([&started, cancelled](RpcService& service) {
        // Runs until its token is cancelled.
        service.addProcedure("wait", [&started, cancelled](std::shared_ptr<RpcRequestContext> context) {
            context->cancellationToken().register_callback([cancelled] { cancelled.set(); });
            started = true;
            return pplx::create_task(cancelled);
        });
    });
    const BackendEvent joined = server.next("scene-connect", {{"sceneId", "game"}});
    server.backend->command("rpc-call " + joined["client"] + " " + joined["handle"] + " wait c0");
    ASSERT_TRUE(waitUntil([&] { return started.load(); }));

    auto task = rpc->rpc<std::string>("never", none);
    server.next("rpc-called", {{"route", "never"}});
    server.backend->command("close " + joined["client"] + " maintenance");
    // The link's reason: the server's close with its details.
    EXPECT_EQ(outcome(task), "error:Scene disconnected: disconnected?requestedBy=remotePeer&details=maintenance");
    auto procedureCancelled = pplx::create_task(cancelled);
    EXPECT_TRUE(waitUntil([&] { return procedureCancelled.is_done(); }));
}

}  // namespace
