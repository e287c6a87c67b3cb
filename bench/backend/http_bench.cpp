// A scene-token fetch through the API client from the test backend program against a bare
// cpprestsdk POST of the same path, and the same fetch with a refused endpoint in front.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include <cpprest/http_client.h>

#include "../../tests/backend/kit/loopback_port.h"
#include "http/TokenHandler.h"
#include "foundation/Logger.h"
#include "http/ApiClient.h"
#include "support/build_paths.h"

namespace {

using namespace Galewind;

// The test backend program on free ports; its event lines are read and dropped.
class Backend {
public:
    Backend()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
        _pid = fork();
        if (_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl(mf2build::testbackend_binary, mf2build::testbackend_binary, "--raknet-port", "0", "--http-port", "0", nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        _input = in[1];
        _output = fdopen(out[0], "r");
        char line[512] = {};
        if (!_output || !std::fgets(line, sizeof line, _output)) throw std::runtime_error("no ready line");
        const std::string ready = line;
        const std::size_t at = ready.find("http=");
        if (at == std::string::npos) throw std::runtime_error("no HTTP endpoint in " + ready);
        url = ready.substr(at + 5, ready.find_first_of(" \n", at) - at - 5);
        _drain = std::thread([this] {
            char discard[4096];
            while (std::fgets(discard, sizeof discard, _output)) {
            }
        });
    }
    ~Backend()
    {
        close(_input);  // the backend ends on end of input
        _drain.join();
        std::fclose(_output);
        waitpid(_pid, nullptr, 0);
    }
    std::string url;

private:
    pid_t _pid = -1;
    int _input = -1;
    FILE* _output = nullptr;
    std::thread _drain;
};

Backend& backend()
{
    static Backend instance;
    return instance;
}


void BM_BarePost(benchmark::State& state)
{
    web::http::client::http_client client(backend().url);
    for (auto _ : state) {
        web::http::http_response response = client.request(web::http::methods::POST, "/acc/app/scenes/lobby/token").get();
        benchmark::DoNotOptimize(response.extract_string(true).get());
    }
}
BENCHMARK(BM_BarePost)->UseRealTime();

// Arg 0: the backend alone; 1: a refused endpoint first.
void BM_ApiClientToken(benchmark::State& state)
{
    HttpSettings settings;
    settings.serverEndpoints = {backend().url};
    auto logger = NullLogger::instance();
    auto api = std::make_shared<ApiClient>(logger, settings, std::make_shared<TokenHandler>(logger));
    std::vector<std::string> endpoints = {backend().url};
    if (state.range(0) == 1) endpoints.insert(endpoints.begin(), backendkit::refusedHttpEndpoint());
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            api->getSceneEndpoint(endpoints, "acc", "app", "lobby", {}, pplx::cancellation_token::none()).get());
    }
}
BENCHMARK(BM_ApiClientToken)->Arg(0)->Arg(1)->UseRealTime();

}  // namespace
