#include "grptool/archive/memory_stream.h"

namespace grptool {

MemoryStream openMemoryStream(std::span<const std::uint8_t> bytes) {
    // fmemopen takes no null buffer: no bytes still point at one, of which
    // the stream shows none. It only reads what it is given.
    static const std::uint8_t none = 0;
    void* at = const_cast<std::uint8_t*>(bytes.empty() ? &none : bytes.data());
    return MemoryStream(fmemopen(at, bytes.size(), "rb"));
}

}  // namespace grptool
