// The test backend's peer-to-peer side: what two clients send it and how they answer the requests
// of a pairing. The backend of testbackend_world.h gets its P2P side; client 1 is issued a token
// naming it as host; the input then gives steps and the clients' answers:
//   byte 0: bit 0 relay mode, bit 1 direct then relay
//   step byte: bits 0-1 the step, bit 2 the client (1 or 2)
//     0: request 3 (a pairing) with the host's token; 1: request 3 with a length byte and bytes;
//     2: request 4 (a close) with a length byte and bytes; 3: any message, a length byte and bytes
//   an answer: the step byte 0xff, then a kind byte (0 value, 1 completion, 2 error) and a length
//     byte and bytes; the answers are given in turn to the requests the backend sends, the rest
//     answered with an error.
// A fault, a hang or a pairing that never ends ends the run.
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testbackend_world.h"

using namespace testbackend;
using namespace testbackend::fuzz;

namespace {

constexpr uint8_t replyNext = 137, replyComplete = 138, replyError = 139;

// Reads the backend's event lines from a pipe in place of the standard output, and answers each
// request the backend sends a client ("requested") with the next of the input's answers. The
// reading and the answering are threads of their own, so that an answer's events never wait for
// the reader. Made once, never destroyed.
class Responder {
public:
    Responder()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) __builtin_trap();
        ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        std::fflush(stdout);
        ::dup2(ends[1], STDOUT_FILENO);
        std::thread([this, in = ends[0]] { read(in); }).detach();
        std::thread([this] { answer(); }).detach();
    }
    void begin(ServerSession& session, std::deque<Bytes> answers)
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _session = &session;
        _answers = std::move(answers);
    }
    void end()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _session = nullptr;
        _requests.clear();
    }

private:
    static int number(const std::string& line, const std::string& name)
    {
        const std::size_t at = line.find("\"" + name + "\":");
        return at == std::string::npos ? -1 : std::atoi(line.c_str() + at + name.size() + 3);
    }
    void read(int in)
    {
        FILE* events = ::fdopen(in, "r");
        char* line = nullptr;
        std::size_t capacity = 0;
        while (::getline(&line, &capacity, events) > 0) {
            const std::string text = line;
            if (text.find("{\"event\":\"requested\"") != 0) continue;
            std::lock_guard<std::mutex> lock(_mutex);
            _requests.emplace_back(number(text, "client"), number(text, "request"));
            _arrived.notify_all();
        }
    }
    void answer()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _arrived.wait(lock, [this] { return !_requests.empty(); });
            const auto [client, id] = _requests.front();
            _requests.pop_front();
            if (!_session) continue;
            Bytes reply = {replyError, 0, 0, 0xa1, 'x'};
            if (!_answers.empty()) {
                reply = std::move(_answers.front());
                _answers.pop_front();
            }
            reply[1] = static_cast<uint8_t>(id & 0xff);
            reply[2] = static_cast<uint8_t>(id >> 8);
            // The session is not destroyed before end(), which waits for this lock.
            _session->received(client, reply);
        }
    }

    std::mutex _mutex;
    std::condition_variable _arrived;
    ServerSession* _session = nullptr;
    std::deque<Bytes> _answers;
    std::deque<std::pair<int, int>> _requests;
};

struct Step {
    int client;
    int kind;
    Bytes bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    static Responder& responder = *new Responder;
    if (size == 0) {
        return 0;
    }
    P2PSettings settings;
    settings.relay = data[0] & 1;
    settings.directThenRelay = data[0] & 2;
    std::vector<Step> steps;
    std::deque<Bytes> answers;
    std::size_t at = 1;
    auto bytes = [&](std::size_t count) {
        const std::size_t taken = std::min(count, size - at);
        Bytes out(data + at, data + at + taken);
        at += taken;
        return out;
    };
    while (at < size) {
        const uint8_t step = data[at++];
        if (step == 0xff) {
            if (at + 2 > size) break;
            const uint8_t kind = data[at] % 3, length = data[at + 1];
            at += 2;
            Bytes reply = {static_cast<uint8_t>(kind == 0 ? replyNext : kind == 1 ? replyComplete : replyError), 0, 0};
            const Bytes body = bytes(length);
            reply.insert(reply.end(), body.begin(), body.end());
            answers.push_back(std::move(reply));
            continue;
        }
        const int kind = step & 3;
        Step s{(step & 4) ? 2 : 1, kind, {}};
        if (kind != 0 && at < size) s.bytes = bytes(data[at++]);
        steps.push_back(std::move(s));
    }
    {
        Backend backend;
        backend.addPeers(settings);
        backend.signIn(1);
        backend.signIn(2);
        responder.begin(backend.session, std::move(answers));
        const std::string token = backend.p2p->issueToken(1);
        const Bytes packedToken = packed([&](auto& packer) { packer.pack(token); });
        for (const Step& s : steps) {
            switch (s.kind) {
            case 0: backend.request(s.client, 3, packedToken); break;
            case 1: backend.request(s.client, 3, s.bytes); break;
            case 2: backend.request(s.client, 4, s.bytes); break;
            default: backend.session.received(s.client, s.bytes); break;
            }
        }
        // The pairings under way end as their requests are answered.
        backend.p2p.reset();
        responder.end();
    }
    return 0;
}
