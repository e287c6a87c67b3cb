// Packet encryption through the transform and the 135 processor against bare EVP calls with a
// reused context, and a system request with its reply over the in-memory pair against the same
// three messages handed straight to dispatchers.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>

#include "../../tests/backend/kit/connection_pair.h"
#include "transport/RequestContext.h"

namespace {

using namespace Galewind;

// Claims the given ids and adds up the unread bytes of each packet it gets, so that the dispatched
// work has a result to hand to DoNotOptimize. The handlers capture a bare this, so the sink must
// outlive any dispatching to them; the benchmarks hold it in a shared_ptr for that time.
struct Sink : IPacketProcessor {
    explicit Sink(std::vector<uint8_t> claimed) : ids(std::move(claimed)) {}
    void registerProcessor(PacketProcessorConfig& config) override
    {
        for (uint8_t id : ids) {
            config.addProcessor(id, [this](std::shared_ptr<Packet> packet) {
                seen += packet->stream.available();
                return true;
            });
        }
    }
    std::vector<uint8_t> ids;
    int64_t seen = 0;
};

// Measures the whole path per message: a new sealed buffer, a new packet around it, and the
// dispatcher that leads the opened message to the sink. BM_HeldTransformSealAndOpen leaves out
// those allocations and the dispatcher.
void BM_TransformSealAndOpen(benchmark::State& state)
{
    backendkit::Services services(true);
    services.addKey("k", std::vector<uint8_t>(32, 3));
    auto sink = std::make_shared<Sink>(std::vector<uint8_t>{0x42});
    services.dispatcher->addProcessor(sink);
    services.registerProcessors();
    auto connection = std::make_shared<backendkit::MemoryConnection>("k", services);
    // The fill value is also the id the sink claims: the first byte of the opened message, 0x42,
    // is what routes it there.
    std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x42);
    const StreamWriter writer = [&message](obytestream& stream) { stream << message; };
    for (auto _ : state) {
        auto sealed = writeOutgoingMessage(services.transform.get(), "k", writer, SendMetadata());
        services.dispatcher->dispatchPacket(std::make_shared<Packet>(connection, std::move(sealed)));
    }
    benchmark::DoNotOptimize(sink->seen);
    // Counts the plaintext only, as the other sealing benchmarks do, so their byte rates compare
    // directly even though more bytes are on the wire.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TransformSealAndOpen)->Arg(100)->Arg(1200);

// The transform as a connection holds it, made once: per message the seal that a connection's send
// runs, into a wire buffer (its stream kept, as the send path keeps its own), and one open of those
// bytes in a packet, without the dispatcher.
void BM_HeldTransformSealAndOpen(benchmark::State& state)
{
    backendkit::Services services(true);
    services.addKey("k", std::vector<uint8_t>(32, 3));
    AESPacketTransform& transform = *services.transform;
    std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x42);
    // One id byte, a 12-byte nonce, the ciphertext, which in GCM is as long as the message, and a
    // 12-byte tag: 125 bytes for a message of 100, 1225 for 1200.
    const std::size_t wireSize = 1 + 12 + message.size() + 12;
    std::vector<uint8_t> wire(wireSize);
    obytestream out(wire.data(), static_cast<std::streamsize>(wire.size()), false);
    Packet packet(nullptr, std::vector<uint8_t>(wireSize));
    const StreamWriter writer = [&message](obytestream& stream) { stream << message; };
    const std::string keyId = "k";
    for (auto _ : state) {
        // The stream stands at the end of the wire buffer after a message; without going back to 0
        // the next one would find no room.
        out.buffer()->pubseekpos(0, std::ios_base::out);
        transform.writeMessage(out, writer, keyId, SendMetadata());
        // Refills the one packet made before the loop, so every open gets freshly sealed bytes
        // without an allocation per message.
        std::memcpy(packet.data(), wire.data(), wireSize);
        // Starts the stream after the id byte, where the open begins; for a message of 100 that
        // leaves 124 of the 125 bytes.
        packet.resetStream(1, wireSize - 1);
        transform.onReceive(packet, keyId);
        benchmark::DoNotOptimize(packet.stream.available());
    }
    // Confirms the size worked out above. Had the writer put a length before the message, or the
    // seal used a longer tag, the position would not equal wireSize.
    if (!out.good() || out.currentPosition() != static_cast<std::streamsize>(wireSize)) {
        state.SkipWithError("the seal did not fill the wire buffer");
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HeldTransformSealAndOpen)->Arg(100)->Arg(1200);

// Bare EVP calls re-keying the context for every message.
void BM_BareEvpSealAndOpen(benchmark::State& state)
{
    const std::vector<uint8_t> key(32, 3);
    // The nonce stays the same for every round, so making nonces is no part of this baseline.
    std::vector<uint8_t> nonce(12, 1);
    std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x42);
    // The extra 12 bytes hold the tag right behind the ciphertext: for a message of 100 it takes
    // offsets 100 to 111.
    std::vector<uint8_t> sealed(message.size() + 12);
    std::vector<uint8_t> opened(message.size());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int length = 0;
    for (auto _ : state) {
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        // The nonce length belongs between choosing the cipher and passing the nonce, which is why
        // the initialisation is split into two calls.
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
        EVP_EncryptInit_ex(context, nullptr, nullptr, key.data(), nonce.data());
        EVP_EncryptUpdate(context, sealed.data(), &length, message.data(), static_cast<int>(message.size()));
        EVP_EncryptFinal_ex(context, sealed.data() + length, &length);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 12, sealed.data() + message.size());
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
        EVP_DecryptInit_ex(context, nullptr, nullptr, key.data(), nonce.data());
        EVP_DecryptUpdate(context, opened.data(), &length, sealed.data(), static_cast<int>(message.size()));
        // The expected tag has to be set before the final call, since that call does the
        // comparison.
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 12, sealed.data() + message.size());
        benchmark::DoNotOptimize(EVP_DecryptFinal_ex(context, opened.data() + length, &length));
    }
    EVP_CIPHER_CTX_free(context);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareEvpSealAndOpen)->Arg(100)->Arg(1200);

// The fair baseline: as the transform keeps its contexts, one sealing and one opening context
// keyed once; per message only the nonce is set.
void BM_KeptEvpSealAndOpen(benchmark::State& state)
{
    const std::vector<uint8_t> key(32, 3);
    std::vector<uint8_t> nonce(12, 1);
    std::vector<uint8_t> message(static_cast<std::size_t>(state.range(0)), 0x42);
    std::vector<uint8_t> sealed(message.size() + 12);
    std::vector<uint8_t> opened(message.size());
    EVP_CIPHER_CTX* sealing = EVP_CIPHER_CTX_new();
    EVP_CIPHER_CTX* opening = EVP_CIPHER_CTX_new();
    // Sets cipher and key but no nonce. Two contexts are needed because each is initialised for
    // one direction, and using one for both would mean setting it up again for every message. The
    // nonce length is not set, as 12 bytes is the default for GCM.
    EVP_EncryptInit_ex(sealing, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    EVP_DecryptInit_ex(opening, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
    int length = 0;
    int openedAll = 1;
    for (auto _ : state) {
        // Null for cipher and key keeps those already in the context, so only the nonce is
        // renewed.
        EVP_EncryptInit_ex(sealing, nullptr, nullptr, nullptr, nonce.data());
        EVP_EncryptUpdate(sealing, sealed.data(), &length, message.data(), static_cast<int>(message.size()));
        EVP_EncryptFinal_ex(sealing, sealed.data() + length, &length);
        EVP_CIPHER_CTX_ctrl(sealing, EVP_CTRL_GCM_GET_TAG, 12, sealed.data() + message.size());
        EVP_DecryptInit_ex(opening, nullptr, nullptr, nullptr, nonce.data());
        EVP_DecryptUpdate(opening, opened.data(), &length, sealed.data(), static_cast<int>(message.size()));
        EVP_CIPHER_CTX_ctrl(opening, EVP_CTRL_GCM_SET_TAG, 12, sealed.data() + message.size());
        // The final call returns 1 when the tag matches and 0 when it does not, so a single
        // failure leaves openedAll at 0 for the rest of the run.
        openedAll &= EVP_DecryptFinal_ex(opening, opened.data() + length, &length);
        benchmark::DoNotOptimize(opened.data());
    }
    // The tag results cover every round, while the comparison of the bytes sees only the last one.
    if (openedAll != 1 || opened != message) {
        state.SkipWithError("the baseline did not open what it sealed");
    }
    EVP_CIPHER_CTX_free(sealing);
    EVP_CIPHER_CTX_free(opening);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeptEvpSealAndOpen)->Arg(100)->Arg(1200);

// 134 out, 137 and 138 back, the answering handler sending one value.
void BM_RequestAndReplyOverPair(benchmark::State& state)
{
    backendkit::ConnectionPair pair(false);
    // The handler is added before the pair starts, so it is in place for the first request. It
    // sends its one value and returns a task that is already complete, so it adds no waiting of
    // its own.
    pair.b.services.requests->addSystemRequestHandler(7, [](std::shared_ptr<RequestContext> context) {
        context->send([](obytestream& stream) { stream << uint8_t(1); });
        return pplx::task_from_result();
    });
    pair.start();
    for (auto _ : state) {
        auto reply = pair.a.services.requests->sendSystemRequest(
            pair.a.connection, 7, [](obytestream& stream) { stream << uint8_t(9); }, 0,
            pplx::cancellation_token::none());
        benchmark::DoNotOptimize(reply.get());
        // The reply can be complete before the closing message has been handled; draining keeps
        // that work in the round that caused it instead of letting it run into the next.
        pair.drain();  // the 138 too
    }
}
BENCHMARK(BM_RequestAndReplyOverPair)->UseRealTime();

// The same three messages given to dispatchers on this thread, with processors that only read them.
void BM_ThreeMessagesStraightToDispatchers(benchmark::State& state)
{
    auto logger = NullLogger::instance();
    DefaultPacketDispatcher asker(logger);
    DefaultPacketDispatcher answerer(logger);
    auto replies = std::make_shared<Sink>(std::vector<uint8_t>{137, 138});
    auto requests = std::make_shared<Sink>(std::vector<uint8_t>{134});
    // Each dispatcher stands for one side of the pair: the asker takes the two kinds of reply, the
    // answerer the request.
    asker.addProcessor(replies);
    answerer.addProcessor(requests);
    for (auto _ : state) {
        // Mirrors the pair's traffic: operation 7 with the value 9 goes out, and both replies
        // carry the same 1, 0 as the request. The connection can be null because the sinks read
        // only the stream.
        answerer.dispatchPacket(std::make_shared<Packet>(nullptr, std::vector<uint8_t>{134, 7, 1, 0, 9}));
        asker.dispatchPacket(std::make_shared<Packet>(nullptr, std::vector<uint8_t>{137, 1, 0, 1}));
        asker.dispatchPacket(std::make_shared<Packet>(nullptr, std::vector<uint8_t>{138, 1, 0, 1}));
    }
    // Using both totals after the loop keeps the sinks' reads from being optimised away.
    benchmark::DoNotOptimize(replies->seen + requests->seen);
}
BENCHMARK(BM_ThreeMessagesStraightToDispatchers);

}  // namespace
