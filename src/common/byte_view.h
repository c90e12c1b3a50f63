// A bounds-checked, read-only view of untrusted bytes.
//
// Every number in the archive is little-endian and assembled from single
// bytes, so nothing depends on alignment. Every read names its offset and
// fails cleanly (std::nullopt) when the bytes are not all inside the view;
// lengths are compared as `n > size - offset`, never by forming
// `offset + n` first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace grp {

class ByteView {
  public:
    constexpr ByteView() = default;
    constexpr explicit ByteView(std::span<const std::uint8_t> bytes) : range(bytes) {}

    [[nodiscard]] constexpr std::size_t size() const { return range.size(); }
    [[nodiscard]] constexpr bool empty() const { return range.empty(); }
    [[nodiscard]] constexpr const std::uint8_t* data() const { return range.data(); }
    [[nodiscard]] constexpr std::span<const std::uint8_t> bytes() const { return range; }

    // True when `count` bytes from `offset` on lie inside the view.
    [[nodiscard]] constexpr bool contains(std::uint64_t offset, std::uint64_t count) const {
        return offset <= range.size() && count <= range.size() - offset;
    }

    [[nodiscard]] constexpr std::optional<std::uint8_t> u8(std::uint64_t offset) const {
        if (!contains(offset, 1)) return std::nullopt;
        return range[static_cast<std::size_t>(offset)];
    }
    [[nodiscard]] constexpr std::optional<std::uint16_t> u16le(std::uint64_t offset) const {
        if (!contains(offset, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(le(offset, 2));
    }
    [[nodiscard]] constexpr std::optional<std::uint32_t> u24le(std::uint64_t offset) const {
        if (!contains(offset, 3)) return std::nullopt;
        return le(offset, 3);
    }
    [[nodiscard]] constexpr std::optional<std::uint32_t> u32le(std::uint64_t offset) const {
        if (!contains(offset, 4)) return std::nullopt;
        return le(offset, 4);
    }

    // The `count` bytes from `offset` on, or nothing when they run past the end.
    [[nodiscard]] constexpr std::optional<ByteView> subview(std::uint64_t offset,
                                                            std::uint64_t count) const {
        if (!contains(offset, count)) return std::nullopt;
        return ByteView(
            range.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(count)));
    }
    // Everything from `offset` to the end of the view.
    [[nodiscard]] constexpr std::optional<ByteView> from(std::uint64_t offset) const {
        if (offset > range.size()) return std::nullopt;
        return ByteView(range.subspan(static_cast<std::size_t>(offset)));
    }

  private:
    // Only called once the bytes are known to be inside the view.
    [[nodiscard]] constexpr std::uint32_t le(std::uint64_t offset, int count) const {
        std::uint32_t value = 0;
        for (int i = count - 1; i >= 0; --i) {
            value = (value << 8) |
                    range[static_cast<std::size_t>(offset) + static_cast<std::size_t>(i)];
        }
        return value;
    }

    std::span<const std::uint8_t> range;
};

}  // namespace grp
