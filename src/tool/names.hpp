// Protocols and operations as a person types them: catalogue names, indices,
// export names and short aliases, with suggestions for near misses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/operations.hpp"

namespace kavrel::tool {

// The short alias of each operation, such as "left" or "preset-set".
std::string_view alias_of(Op op) noexcept;

struct ProtocolChoice {
  std::uint32_t index;
  // Set when the name was taken by the case-insensitive fallback: which
  // catalogue name was used for what the user typed.
  std::optional<std::string> note;
};

// A catalogue name (exact), a protocol index 0..29, or a name that equals a
// catalogue name ignoring case. Anything else is a usage error that suggests
// the closest names.
ProtocolChoice resolve_protocol(std::string_view text);

// An export name (YT_StartTurnLeft, also without the YT_ prefix) or an alias
// (left), in any case.
Op resolve_operation(std::string_view text);

// The start operation's matching stop, if `op` starts a movement.
std::optional<Op> stop_of(Op op) noexcept;

// A 32-bit integer in decimal or 0x hex, signed or unsigned (-2147483648 ..
// 4294967295), returned as its 32-bit pattern. `what` names the value in the
// error message.
std::uint32_t parse_u32(std::string_view text, std::string_view what);

// Up to three of `candidates` closest to `text`, for "did you mean" messages.
std::string suggestions(std::string_view text, std::span<const std::string_view> candidates);

}  // namespace kavrel::tool
