// The plain types every layer shares: results, the frame a C++ caller gets,
// and the shape of a generated command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/operations.hpp"

namespace kavrel {

inline constexpr std::size_t kMaxFrame = 42;
inline constexpr std::size_t kProtocolCount = 30;

enum class Result : std::int32_t {
  ok = 0,            // frame produced
  null_pointer = 1,  // null output buffer or length pointer (exports only)
  bad_protocol = 2,  // protocol index outside 0..29
  unsupported = 3,   // the protocol has no frame for this operation
  ok_note = 4,       // frame produced; YAAN Demo pan/tilt and V1200 report this
};

constexpr bool produced(Result r) noexcept { return r == Result::ok || r == Result::ok_note; }

// A frame as encode() returns it: the bytes to send, possibly several
// protocol frames back to back, and how many of them there are.
struct Frame {
  std::array<std::uint8_t, kMaxFrame> bytes{};
  std::uint8_t size = 0;
  Result result = Result::unsupported;

  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept { return {bytes.data(), size}; }
};

// The frame of one operation for one protocol, its arguments already checked:
// writes exactly *length bytes to `frame` (1 to 42) and sets *length, then
// returns ok or ok_note; or returns unsupported and writes nothing at all.
// Addresses and parameters arrive as whole 32-bit values; each protocol
// reduces them its own way.
using Command = Result (*)(std::uint32_t address, std::uint32_t param, std::uint8_t* frame,
                           std::int32_t* length) noexcept;

// Pan and tilt speeds of a frame as the protocol writes them on the wire; -1
// where a frame carries none, or (asked of encode) where the exports' own
// constant is wanted.
struct Speeds {
  std::int16_t pan = -1;
  std::int16_t tilt = -1;

  friend constexpr bool operator==(const Speeds&, const Speeds&) = default;
};

// The wire values a protocol's speed cells take, lowest and highest; a
// protocol without a speed cell of that axis has max 0.
struct SpeedRange {
  std::uint8_t pan_min = 0;
  std::uint8_t pan_max = 0;
  std::uint8_t tilt_min = 0;
  std::uint8_t tilt_max = 0;
};

// One protocol's commands, by operation.
using Commands = std::array<Command, kOpCount>;

}  // namespace kavrel
