// Foundations: container resolution, byte streams against memcpy, event firing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <unordered_map>

#include "foundation/ByteStream.h"
#include "foundation/DependencyScope.h"
#include "foundation/Event.h"
#include "foundation/Logger.h"

namespace {

using namespace Galewind;

// A singleton of the root scope resolved from a scene-level scope two levels down.
void BM_ResolveFromTwoLevelScope(benchmark::State& state)
{
    ContainerBuilder builder;
    builder.registerInstance<ILogger>(std::make_shared<NullLogger>());
    auto root = builder.build();
    auto middle = root.beginLifetimeScope();
    auto leaf = middle.beginLifetimeScope();
    for (auto _ : state) {
        auto logger = leaf.resolve<ILogger>();
        benchmark::DoNotOptimize(logger);
    }
}
BENCHMARK(BM_ResolveFromTwoLevelScope);

// Baseline: the same probes (type id, then name, three levels) in plain maps and a shared copy.
void BM_ResolveBaselineMaps(benchmark::State& state)
{
    using Level = std::unordered_map<uint64_t, std::unordered_map<std::string, std::shared_ptr<void>>>;
    Level levels[3];
    levels[0][typeId<ILogger>()][""] = std::make_shared<NullLogger>();
    const std::string name;
    for (auto _ : state) {
        std::shared_ptr<void> found;
        for (int i = 2; i >= 0 && !found; --i) {
            auto byType = levels[i].find(typeId<ILogger>());
            if (byType != levels[i].end()) {
                auto byName = byType->second.find(name);
                if (byName != byType->second.end()) {
                    found = byName->second;
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ResolveBaselineMaps);

constexpr std::size_t MiB = 1 << 20;
// One record of mixed fields: 1 + 2 + 4 + 8 + 8 = 23 bytes.
constexpr std::size_t RecordBytes = 23;
constexpr std::size_t Records = MiB / RecordBytes;

// A record's fields go together (its size is known), or one by one.
enum class Fields { Together, OneByOne };

template <Fields fields>
void writeRecords(obytestream& out, std::size_t records)
{
    for (std::size_t i = 0; i < records; ++i) {
        if constexpr (fields == Fields::Together) {
            out.writeValues(uint8_t(i), uint16_t(i), uint32_t(i), uint64_t(i), double(i));
        } else {
            out << uint8_t(i) << uint16_t(i) << uint32_t(i) << uint64_t(i) << double(i);
        }
    }
}

template <Fields fields>
uint64_t readRecords(ibytestream& in, std::size_t records)
{
    uint64_t sum = 0;
    for (std::size_t i = 0; i < records; ++i) {
        // A stream that is not good leaves its destinations untouched.
        uint8_t a = 0;
        uint16_t b = 0;
        uint32_t c = 0;
        uint64_t d = 0;
        double e = 0;
        if constexpr (fields == Fields::Together) {
            in.readValues(a, b, c, d, e);
        } else {
            in >> a >> b >> c >> d >> e;
        }
        sum += a + b + c + d + static_cast<uint64_t>(e);
    }
    return sum;
}

// The fields copied with memcpy into `buffer` and back.
uint64_t memcpyRecords(uint8_t* buffer, std::size_t records)
{
    uint8_t* p = buffer;
    for (std::size_t i = 0; i < records; ++i) {
        const uint8_t a = uint8_t(i);
        const uint16_t b = uint16_t(i);
        const uint32_t c = uint32_t(i);
        const uint64_t d = uint64_t(i);
        const double e = double(i);
        std::memcpy(p, &a, 1);
        std::memcpy(p + 1, &b, 2);
        std::memcpy(p + 3, &c, 4);
        std::memcpy(p + 7, &d, 8);
        std::memcpy(p + 15, &e, 8);
        p += RecordBytes;
    }
    benchmark::ClobberMemory();
    const uint8_t* q = buffer;
    uint64_t sum = 0;
    for (std::size_t i = 0; i < records; ++i) {
        uint8_t a;
        uint16_t b;
        uint32_t c;
        uint64_t d;
        double e;
        std::memcpy(&a, q, 1);
        std::memcpy(&b, q + 1, 2);
        std::memcpy(&c, q + 3, 4);
        std::memcpy(&d, q + 7, 8);
        std::memcpy(&e, q + 15, 8);
        q += RecordBytes;
        sum += a + b + c + d + static_cast<uint64_t>(e);
    }
    return sum;
}

// Writes and reads the fields through the streams over a preallocated buffer, as the baseline
// does: each record's fields together, or value by value.
template <Fields fields>
void streamsWriteRead1MiBMixed(benchmark::State& state)
{
    std::vector<uint8_t> buffer(Records * RecordBytes);
    for (auto _ : state) {
        obytestream out(buffer.data(), static_cast<std::streamsize>(buffer.size()), false);
        writeRecords<fields>(out, Records);
        benchmark::ClobberMemory();
        ibytestream in(buffer.data(), out.currentPosition());
        benchmark::DoNotOptimize(readRecords<fields>(in, Records));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Records * RecordBytes) * 2);
}
void BM_StreamsWriteRead1MiBMixed(benchmark::State& state) { streamsWriteRead1MiBMixed<Fields::Together>(state); }
void BM_StreamsWriteRead1MiBMixedOneByOne(benchmark::State& state)
{
    streamsWriteRead1MiBMixed<Fields::OneByOne>(state);
}
BENCHMARK(BM_StreamsWriteRead1MiBMixed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamsWriteRead1MiBMixedOneByOne)->Unit(benchmark::kMicrosecond);

// The same writes into a default stream that grows from nothing (allocation and page faults
// included), read back once.
void BM_StreamsGrowingWriteRead1MiBMixed(benchmark::State& state)
{
    for (auto _ : state) {
        obytestream out;
        writeRecords<Fields::Together>(out, Records);
        ibytestream in(out.startPtr(), out.currentPosition());
        benchmark::DoNotOptimize(readRecords<Fields::Together>(in, Records));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Records * RecordBytes) * 2);
}
BENCHMARK(BM_StreamsGrowingWriteRead1MiBMixed)->Unit(benchmark::kMicrosecond);

// Baseline: the same fields copied with memcpy into a preallocated buffer and back.
void BM_MemcpyWriteRead1MiBMixed(benchmark::State& state)
{
    std::vector<uint8_t> buffer(Records * RecordBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcpyRecords(buffer.data(), Records));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Records * RecordBytes) * 2);
}
BENCHMARK(BM_MemcpyWriteRead1MiBMixed)->Unit(benchmark::kMicrosecond);

// A message of five records (115 bytes) written and read back through streams kept from message
// to message (as the send path keeps its stream), each pointed at the message's room on the stack;
// and the same with both streams built for the message, whose standard stream bases (their locale
// and its facets) cost more than the message's bytes.
constexpr std::size_t MessageRecords = 5;
constexpr std::size_t MessageBytes = MessageRecords * RecordBytes;

void BM_StreamsWriteRead115BMessage(benchmark::State& state)
{
    obytestream out;
    ibytestream in;
    for (auto _ : state) {
        uint8_t buffer[MessageBytes];
        out.buffer()->pubsetbuf(buffer, MessageBytes);
        out.clear();
        writeRecords<Fields::Together>(out, MessageRecords);
        benchmark::ClobberMemory();
        in.reset(buffer, out.currentPosition());
        benchmark::DoNotOptimize(readRecords<Fields::Together>(in, MessageRecords));
    }
}
BENCHMARK(BM_StreamsWriteRead115BMessage);

void BM_StreamsBuiltWriteRead115BMessage(benchmark::State& state)
{
    for (auto _ : state) {
        uint8_t buffer[MessageBytes];
        obytestream out(buffer, MessageBytes, false);
        writeRecords<Fields::Together>(out, MessageRecords);
        benchmark::ClobberMemory();
        ibytestream in(buffer, out.currentPosition());
        benchmark::DoNotOptimize(readRecords<Fields::Together>(in, MessageRecords));
    }
}
BENCHMARK(BM_StreamsBuiltWriteRead115BMessage);

void BM_MemcpyWriteRead115BMessage(benchmark::State& state)
{
    for (auto _ : state) {
        uint8_t buffer[MessageBytes];
        benchmark::DoNotOptimize(memcpyRecords(buffer, MessageRecords));
    }
}
BENCHMARK(BM_MemcpyWriteRead115BMessage);

void BM_EventFire8Handlers(benchmark::State& state)
{
    Event<int> event;
    long total = 0;
    std::vector<Subscription> subscriptions;
    for (int i = 0; i < 8; ++i) {
        subscriptions.push_back(event.subscribe([&total](int v) { total += v; }));
    }
    for (auto _ : state) {
        event(1);
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_EventFire8Handlers);

// Baseline: calling the same 8 handlers from a vector, without lock or copy.
void BM_Direct8HandlerCalls(benchmark::State& state)
{
    long total = 0;
    std::vector<std::function<void(int)>> handlers;
    for (int i = 0; i < 8; ++i) {
        handlers.push_back([&total](int v) { total += v; });
    }
    for (auto _ : state) {
        for (auto& handler : handlers) {
            handler(1);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(total);
}
BENCHMARK(BM_Direct8HandlerCalls);

}  // namespace
