// The protocol tables' C++ interface: the commands of every catalogue index
// and encode(), used by the exports, the decoder, the tool and the tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/action.hpp"
#include "core/operations.hpp"
#include "core/types.hpp"
#include "frame/table.hpp"

namespace kavrel {

// The commands of each protocol index of the catalogue.
extern const std::array<const Commands*, kProtocolCount> kCommands;

// The frame table of each protocol index: patterns with their speed cells,
// check rule, actions and speed ranges.
extern const std::array<const frame::Protocol*, kProtocolCount> kTables;

// The frame of `op` for protocol index `protocol`. An index outside 0..29
// gives bad_protocol, an operation the protocol lacks unsupported; both with
// size 0.
[[nodiscard]] Frame encode(std::int32_t protocol, Op op, std::int32_t address,
                           std::int32_t param) noexcept;

// The same with the pan and tilt speed cells of the frame set to `speeds`
// (each -1 keeps the exports' constant). encode(p, op, a, s, {}) is always
// encode(p, op, a, s) byte for byte; speed values outside the protocol's
// range are clamped into it.
[[nodiscard]] Frame encode(std::int32_t protocol, Op op, std::int32_t address, std::int32_t param,
                           Speeds speeds) noexcept;

// The range of the speed cells protocol `protocol` writes (all zero when its
// frames carry no speed), for scaling a speed between two protocols.
[[nodiscard]] SpeedRange speed_range(std::uint32_t protocol) noexcept;

// What the frame of `op` does in protocol `protocol`, read by the public
// convention of the protocol's bytes where there is one (so PELCO-D's
// StartTurnFoucsFar is focus_near); Action::none when the protocol has no
// frame for `op`.
[[nodiscard]] Action action_of(std::uint32_t protocol, Op op) noexcept;

// The first operation, in canonical order, whose frame performs `action` in
// `protocol`; none when the protocol lacks it.
[[nodiscard]] std::optional<Op> op_for(std::uint32_t protocol, Action action) noexcept;

}  // namespace kavrel
