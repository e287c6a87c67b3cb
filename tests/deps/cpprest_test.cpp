// cpprestsdk: JSON, base64, task continuations, and an HTTP round trip between an in-process
// listener and a client on 127.0.0.1. (The only file here that includes the HTTP headers.)
#include <gtest/gtest.h>
#include <cpprest/asyncrt_utils.h>
#include <cpprest/http_client.h>
#include <cpprest/http_listener.h>
#include <cpprest/json.h>
#include <pplx/pplxtasks.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace json = web::json;
namespace http = web::http;

// --- JSON ---

TEST(CppRestJson, ParseAndSerialise) {
    const json::value v = json::value::parse(
        R"({"name":"Ren\u00e9","scores":[1,2.5,-3],"nested":{"ok":true,"none":null},"big":9007199254740993})");
    EXPECT_EQ(v.at("name").as_string(), "Ren\xC3\xA9");
    const json::array& scores = v.at("scores").as_array();
    ASSERT_EQ(scores.size(), 3u);
    EXPECT_EQ(scores.at(0).as_integer(), 1);
    EXPECT_DOUBLE_EQ(scores.at(1).as_double(), 2.5);
    EXPECT_EQ(scores.at(2).as_integer(), -3);
    EXPECT_TRUE(v.at("nested").at("ok").as_bool());
    EXPECT_TRUE(v.at("nested").at("none").is_null());
    EXPECT_EQ(v.at("big").as_number().to_int64(), 9007199254740993LL);  // kept exact, not through a double
    EXPECT_FALSE(v.has_field("missing"));
    // On a const value, at throws for a missing field instead of adding it; reading a string as an
    // integer throws the same exception type.
    EXPECT_THROW(v.at("missing"), json::json_exception);
    EXPECT_THROW(v.at("name").as_integer(), json::json_exception);

    json::value built = json::value::object();
    built["quote"] = json::value::string("say \"hi\"\n");
    built["list"] = json::value::array({json::value::number(1), json::value::boolean(false)});
    const std::string text = built.serialize();
    EXPECT_EQ(json::value::parse(text), built);
    // The round trip compares values, so it can't show how they were written; this looks for the
    // escapes in the text itself.
    EXPECT_NE(text.find(R"(say \"hi\"\n)"), std::string::npos);
}

TEST(CppRestJson, MalformedTextRefused) {
    // The last entry is a complete value with more text after it, so the parser has to check up to
    // the end of the input.
    const char* const bad[] = {
        "", "{", R"({"a":1)", R"({"a":1,})", R"({"a" 1})", "[1,2", R"("open string)", "tru", "01x",
        R"({"a":"\u12"})", "{} trailing",
    };
    for (const char* text : bad) {
        EXPECT_THROW(json::value::parse(text), json::json_exception) << text;
        // A new error code for each text, so an error left by the one before can't satisfy the
        // check.
        std::error_code ec;
        json::value::parse(text, ec);  // the non-throwing form reports the same
        EXPECT_TRUE(ec) << text;
    }
}

TEST(CppRestJson, DeepNestingRefusedNotOverflowed) {
    // The unclosed brackets are malformed at any depth. The depth matters because a parser that
    // recursed without a limit would exhaust the stack and end the whole test program.
    const std::string deep(100000, '[');
    EXPECT_THROW(json::value::parse(deep), json::json_exception);
}

// --- base64 ---

TEST(CppRestBase64, Rfc4648Vectors) {
    // Lengths 0 to 6 meet each padding case twice or more: one byte over a multiple of three ends
    // in "==", two bytes over in "=", none over without padding. "foob" is three bytes plus one,
    // hence "Zm9vYg==".
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        const std::string p = plain;
        EXPECT_EQ(utility::conversions::to_base64(std::vector<unsigned char>(p.begin(), p.end())), encoded);
        const std::vector<unsigned char> decoded = utility::conversions::from_base64(encoded);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), p);
    }
    const std::vector<unsigned char> all = [] {
        std::vector<unsigned char> b;
        // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop
        // would not end.
        for (int i = 0; i < 256; ++i) b.push_back(static_cast<unsigned char>(i));
        return b;
    }();
    EXPECT_EQ(utility::conversions::from_base64(utility::conversions::to_base64(all)), all);
}

TEST(CppRestBase64, InvalidTextRefused) {
    // "Zm9v====" has a length divisible by four, so a length check alone would let it through.
    for (const char* bad : {"Zm9v!", "Zg=", "Z", "Zm9v====", "Zm 9v"}) {
        EXPECT_THROW(utility::conversions::from_base64(bad), std::runtime_error) << bad;
    }
}

// --- tasks ---

TEST(CppRestTasks, ContinuationChain) {
    // The value goes 20, 21, 42; get also waits for the inner task that the last step returns.
    const int result = pplx::create_task([] { return 20; })
                           .then([](int x) { return x + 1; })
                           .then([](int x) { return pplx::create_task([x] { return x * 2; }); })  // unwrapped
                           .get();
    EXPECT_EQ(result, 42);
}

TEST(CppRestTasks, FailureSkipsValueContinuationsAndReachesTheObserver) {
    std::atomic<bool> value_step_ran{false};
    // The return type is needed: a body that only throws would be deduced as void, and the next
    // step takes an int.
    const std::string seen = pplx::create_task([]() -> int { throw std::runtime_error("step one failed"); })
                                 .then([&](int x) {
                                     value_step_ran = true;
                                     return x;
                                 })
                                 .then([](pplx::task<int> t) -> std::string {  // observes the failure
                                     try {
                                         // A continuation that takes the task itself runs after a
                                         // failure too, and get rethrows the stored exception
                                         // here. The step before takes a plain int, so it is
                                         // skipped.
                                         t.get();
                                         return "no error";
                                     } catch (const std::exception& e) {
                                         return e.what();
                                     }
                                 })
                                 .get();
    EXPECT_EQ(seen, "step one failed");
    EXPECT_FALSE(value_step_ran);
}

TEST(CppRestTasks, CancelledTokenCancelsContinuation) {
    pplx::cancellation_token_source cts;
    pplx::task_completion_event<int> start;
    std::atomic<bool> ran{false};
    // The event holds the first task open, so the continuation can't start before the token is
    // cancelled.
    auto chain = pplx::create_task(start).then([&](int) { ran = true; }, cts.get_token());
    cts.cancel();
    // Set only after the cancel: the first task then succeeds, and the token alone can have
    // stopped the continuation. In the other order it might already have run.
    start.set(1);
    EXPECT_THROW(chain.get(), pplx::task_canceled);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(cts.get_token().is_canceled());  // the captured token is what reports it on Linux
}

// --- HTTP on loopback ---

// A port the kernel just had free on 127.0.0.1 (the listener cannot bind port 0 and tell us).
std::optional<unsigned short> free_loopback_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::nullopt;
    // Zeroing leaves the port at 0, which asks the kernel to choose one; getsockname then reads
    // the choice back. If either call fails, the result stays empty.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    std::optional<unsigned short> port;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    // Closing frees the port for the caller, but another process can take it before it is used, so
    // SetUp makes several attempts.
    close(fd);
    return port;
}

// Takes up the failure of a reply nobody waits for; pplx ends the process when a failed task is
// released with its exception unobserved.
void observe(pplx::task<void> t) {
    t.then([](pplx::task<void> done) {
        try {
            done.get();
        } catch (...) {  // the peer went away: nothing to do for a test server
        }
    });
}

// POST /sum with {"a":x,"b":y} answers {"sum":x+y}; a body that is not such JSON gets 400; other paths 404.
void handle_post(http::http_request req) {
    // The path is relative to the listener's address, so "/api/sum" arrives as "/sum".
    if (req.relative_uri().path() != "/sum") {
        observe(req.reply(http::status_codes::NotFound));
        return;
    }
    // The request is captured by copy, a handle to the same request, because the body may arrive
    // after this function has returned. Taking the task rather than the value brings a parse
    // failure into the try block.
    req.extract_json().then([req](pplx::task<json::value> body) {
        try {
            const json::value v = body.get();
            json::value answer;
            // A missing or non-integer field throws before any reply is made, so {"a":1} fails at
            // "b" and gets just the 400.
            answer["sum"] = json::value::number(v.at("a").as_integer() + v.at("b").as_integer());
            observe(req.reply(http::status_codes::OK, answer));
        } catch (const std::exception&) {
            observe(req.reply(http::status_codes::BadRequest, "bad body"));
        }
    });
}

class CppRestHttp : public ::testing::Test {
protected:
    void SetUp() override {
        // The listener is stored only once it has opened, so a failed attempt leaves it null and
        // the loop goes on. base is set anew each time and ends up naming the port that worked.
        for (int attempt = 0; attempt < 5 && !listener; ++attempt) {
            const auto port = free_loopback_port();
            if (!port) continue;
            base = "http://127.0.0.1:" + std::to_string(*port) + "/api";
            auto l = std::make_unique<http::experimental::listener::http_listener>(base);
            l->support(http::methods::POST, handle_post);
            try {
                l->open().wait();
                listener = std::move(l);
            } catch (const std::exception&) {  // taken meanwhile: try another
            }
        }
        ASSERT_TRUE(listener) << "no loopback port for the listener";
    }
    void TearDown() override {
        // TearDown runs even when SetUp failed its assertion, and the listener is null then.
        if (listener) listener->close().wait();
    }
    http::client::http_client client() {
        http::client::http_client_config config;
        // The timeout makes a listener that doesn't answer fail the test instead of hanging it.
        config.set_timeout(std::chrono::seconds(5));
        return http::client::http_client(base, config);
    }
    std::string base;
    std::unique_ptr<http::experimental::listener::http_listener> listener;
};

TEST_F(CppRestHttp, ListenerAnswersClient) {
    json::value body;
    body["a"] = 40;
    body["b"] = 2;
    const http::http_response resp = client().request(http::methods::POST, "/sum", body).get();
    ASSERT_EQ(resp.status_code(), http::status_codes::OK);
    EXPECT_EQ(resp.extract_json().get().at("sum").as_integer(), 42);
}

TEST_F(CppRestHttp, BadRequestsGetErrorStatus) {
    auto c = client();
    // This body is cut off and fails to parse; the next one parses but lacks "b". The content type
    // is given because extract_json refuses other types, which would give a 400 for a different
    // reason.
    EXPECT_EQ(c.request(http::methods::POST, "/sum", "{\"a\":1,", "application/json").get().status_code(),
              http::status_codes::BadRequest);
    EXPECT_EQ(c.request(http::methods::POST, "/sum", "{\"a\":1}", "application/json").get().status_code(),
              http::status_codes::BadRequest);
    EXPECT_EQ(c.request(http::methods::POST, "/other", "{}", "application/json").get().status_code(),
              http::status_codes::NotFound);
    // Only POST has a handler, so the listener itself answers this one.
    EXPECT_EQ(c.request(http::methods::GET, "/sum").get().status_code(), http::status_codes::MethodNotAllowed);
}

TEST(CppRestHttpClient, ClosedPortFailsAsException) {
    const auto port = free_loopback_port();
    ASSERT_TRUE(port.has_value());
    http::client::http_client_config config;
    config.set_timeout(std::chrono::seconds(5));
    http::client::http_client c("http://127.0.0.1:" + std::to_string(*port), config);
    // Nothing listens on the port just released, so the connection is refused, and the failure
    // surfaces at get.
    EXPECT_THROW(c.request(http::methods::GET, "/").get(), http::http_exception);
}

}  // namespace
