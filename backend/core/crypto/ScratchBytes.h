// Room for one message's bytes while they are sealed or opened: on the stack up to the usual
// packet sizes, on the heap beyond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Galewind {

class ScratchBytes {
public:
    explicit ScratchBytes(std::size_t count)
    {
        if (count > sizeof _local) {
            _heap.resize(count);
        }
    }
    ScratchBytes(const ScratchBytes&) = delete;
    ScratchBytes& operator=(const ScratchBytes&) = delete;
    uint8_t* data() { return _heap.empty() ? _local : _heap.data(); }

private:
    uint8_t _local[2048];
    std::vector<uint8_t> _heap;
};

}  // namespace Galewind
