// A typed call of the test backend's `echo` procedure through the whole client (scene message,
// the backend's answer, the reply routes and the task on the dispatcher), with arguments of 64
// and 1,000 bytes; BM_ClientRequest in the same run is the bare request on the same kind of link.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/Client.h"
#include "client/Configuration.h"
#include "scenes/RpcService.h"
#include "scenes/Scene.h"
#include "support/test_backend.h"

namespace {

using namespace Galewind;

void echoRoundTrips(benchmark::State& state)
{
    char pattern[] = "/tmp/mf2rpcbenchXXXXXX";
    const std::string dir = mkdtemp(pattern) ? pattern : "";
    const std::string path = dir + "/scenes.json";
    std::ofstream(path) << R"({"game":{"metadata":{"galewind.plugins.rpc":"1.1.0"},"procedures":{"echo":"echo"}}})";
    {
        mf2test::TestBackend backend({"--raknet-port", "0", "--http-port", "0", "--scenes", path});
        auto configuration = Configuration::create(backend.httpEndpoint(), "acc", "app", "5.0.2");
        configuration->encryptionEnabled = true;
        auto client = IClient::create(configuration);
        auto scene = client->connectToPublicScene("game", nullptr, pplx::cancellation_token::none()).get();
        auto rpc = scene->dependencyResolver().resolve<RpcService>();
        // A msgpack binary value: its header and the bytes make the call's argument size.
        const std::vector<char> bytes(static_cast<std::size_t>(state.range(0)), 'x');
        const msgpack::type::raw_ref argument(bytes.data(), static_cast<uint32_t>(bytes.size()));
        for (auto _ : state) {
            benchmark::DoNotOptimize(rpc->rpc<std::vector<char>>("echo", pplx::cancellation_token::none(), argument).get());
        }
        state.SetItemsProcessed(state.iterations());
        scene->disconnect().get();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(echoRoundTrips)->Name("BM_RpcEchoRoundTrip")->Arg(64)->Arg(1000)->UseRealTime();

}  // namespace
