// ZeroedBytes: a buffer of zero bytes that costs nothing until it is used.
// A large block from calloc comes as the system's zero pages, which take
// memory only when first written, where filling a std::vector writes every
// page at once; a run that touches a little of its canvas then pays for a
// little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <span>

#include "common/memory_failure.h"

namespace grp {

class ZeroedBytes {
  public:
    // As operator new does, a failed calloc asks the new-handler for memory
    // (which ends the run in the programs, common/memory_failure.h) before
    // it gives up.
    explicit ZeroedBytes(std::size_t size)
        : bytes(static_cast<std::uint8_t*>(std::calloc(size, 1))), size(size) {
        while (!bytes && size != 0) {
            if (!retryAfterFailedAllocation()) throw std::bad_alloc();
            bytes.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
        }
    }

    [[nodiscard]] std::span<std::uint8_t> span() const { return {bytes.get(), size}; }

  private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> bytes;
    std::size_t size;
};

}  // namespace grp
