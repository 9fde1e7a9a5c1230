// Speeds and actions of the protocols' frames, read from the family tables.
#include <algorithm>
#include <array>

#include "frame/table.hpp"
#include "protocols/protocols.hpp"

namespace kavrel {
namespace {

std::uint8_t clamp_speed(std::int16_t wanted, std::uint8_t low, std::uint8_t high) noexcept {
  return static_cast<std::uint8_t>(std::clamp<int>(wanted, low, high));
}

}  // namespace

Frame encode(std::int32_t protocol, Op op, std::int32_t address, std::int32_t param,
             Speeds speeds) noexcept {
  Frame f = encode(protocol, op, address, param);
  // Without a frame, or with both speeds negative, the three-argument result goes back untouched.
  if (!produced(f.result) || (speeds.pan < 0 && speeds.tilt < 0)) {
    return f;
  }
  const frame::Protocol& table = *kTables[static_cast<std::uint32_t>(protocol)];
  const frame::PatternView& pattern = table.ops[index_of(op)];
  const SpeedRange& range = table.speeds;
  bool changed = false;
  // Cell k describes byte k across the whole output, so a two-frame diagonal has the speeds of
  // both frames replaced.
  for (std::size_t k = 0; k < pattern.size; ++k) {
    const frame::Speed speed = pattern.cells[k].speed;
    if (speed == frame::Speed::pan && speeds.pan >= 0) {
      f.bytes[k] = clamp_speed(speeds.pan, range.pan_min, range.pan_max);
      changed = true;
    } else if (speed == frame::Speed::tilt && speeds.tilt >= 0) {
      f.bytes[k] = clamp_speed(speeds.tilt, range.tilt_min, range.tilt_max);
      changed = true;
    }
  }
  // Check bytes cover the speed bytes, so they are recomputed only after every cell is written.
  // Positions count from the start of the output: the second frame of a 4116 diagonal starts at 7
  // with its check at 13, so 6 bytes are passed.
  if (changed) {
    for (std::size_t i = 0; i < pattern.frames; ++i) {
      const std::uint8_t at = pattern.check_at[i];
      if (at != frame::kNoCheck) {
        const std::size_t first = pattern.start[i];
        f.bytes[at] = frame::check_byte(table.check, f.bytes.data() + first, at - first);
      }
    }
  }
  return f;
}

SpeedRange speed_range(std::uint32_t protocol) noexcept {
  return protocol < kProtocolCount ? kTables[protocol]->speeds : SpeedRange{};
}

Action action_of(std::uint32_t protocol, Op op) noexcept {
  if (protocol >= kProtocolCount || index_of(op) >= kOpCount) {
    return Action::none;
  }
  return kTables[protocol]->actions[index_of(op)];
}

// The export named for the action comes first (GoToPreset for preset-go,
// although a scan start may send a go to preset too), then the canonical
// order.
std::optional<Op> op_for(std::uint32_t protocol, Action action) noexcept {
  // Action::none is refused because it would match any operation the protocol has no frame for.
  if (protocol >= kProtocolCount || action == Action::none) {
    return std::nullopt;
  }
  for (const Op op : kAllOps) {
    if (nominal_action(op) == action && action_of(protocol, op) == action) {
      return op;
    }
  }
  // Reached when the namesake does something else: for focus_near in PELCO-D, this pass finds
  // StartTurnFoucsFar.
  for (const Op op : kAllOps) {
    if (action_of(protocol, op) == action) {
      return op;
    }
  }
  return std::nullopt;
}

}  // namespace kavrel
