#include "transport/SendPath.h"

#include <memory>
#include <stdexcept>

#include "foundation/ThreadKept.h"

namespace Galewind {

namespace {
// A kept stream whose buffer grew past this is let go after its message.
constexpr std::streamsize keptBytes = 64 * 1024;

// The wire bytes of a send in a stream kept per thread and used again: building a standard stream
// (its locale and facets) and its buffer costs more than sealing a short message. A use nested in
// another (a writer that sends a message of its own) gets a fresh stream.
class WireStream {
public:
    WireStream()
    {
        Kept* kept = ThreadKept<Kept>::get();
        if (kept == nullptr || kept->busy) {
            _own = std::make_unique<obytestream>();
            _stream = _own.get();
            return;
        }
        kept->busy = true;
        _kept = kept;
        if (!kept->stream) {
            kept->stream = std::make_unique<obytestream>();
        } else {
            kept->stream->clear();
            kept->stream->buffer()->pubseekpos(0, std::ios_base::out);
        }
        _stream = kept->stream.get();
    }
    ~WireStream()
    {
        if (_kept) {
            if (_kept->stream->capacity() > keptBytes) {
                _kept->stream.reset();
            }
            _kept->busy = false;
        }
    }
    WireStream(const WireStream&) = delete;
    WireStream& operator=(const WireStream&) = delete;
    obytestream& stream() { return *_stream; }

private:
    struct Kept {
        std::unique_ptr<obytestream> stream;
        bool busy = false;
    };
    Kept* _kept = nullptr;
    std::unique_ptr<obytestream> _own;
    obytestream* _stream = nullptr;
};
}  // namespace

void IPacketTransform::writeMessage(obytestream& output, const StreamWriter& writer, const std::string& keyId,
                                    const SendMetadata& metadata)
{
    StreamWriter final = writer;
    onSend(final, keyId, metadata);
    if (final) {
        final(output);
    }
}

std::vector<uint8_t> writeOutgoingMessage(IPacketTransform* transform, const std::string& keyId,
                                          const StreamWriter& writer, const SendMetadata& metadata)
{
    WireStream kept;
    obytestream& output = kept.stream();
    if (transform) {
        transform->writeMessage(output, writer, keyId, metadata);
    } else if (writer) {
        writer(output);
    }
    if (!output.good()) {
        throw std::runtime_error("The message could not be written.");
    }
    return output.bytes();
}

}  // namespace Galewind

