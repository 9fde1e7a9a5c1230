// Actions and speeds of the protocols' frames.
//
// Provisional: actions follow the export names and speeds are the exports'
// constants, until the family tables carry their speed fields and actions.
#include <array>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"

namespace kavrel {
namespace {

constexpr std::array<Action, kOpCount> kNominal = {
    Action::pan_left,     Action::pan_tilt_stop, Action::pan_right,  Action::pan_tilt_stop,
    Action::tilt_up,      Action::pan_tilt_stop, Action::tilt_down,  Action::pan_tilt_stop,
    Action::up_left,      Action::pan_tilt_stop, Action::up_right,   Action::pan_tilt_stop,
    Action::down_left,    Action::pan_tilt_stop, Action::down_right, Action::pan_tilt_stop,
    Action::scan_start,   Action::scan_stop,     Action::iris_open,  Action::iris_stop,
    Action::iris_close,   Action::iris_stop,     Action::focus_far,  Action::focus_stop,
    Action::focus_near,   Action::focus_stop,    Action::zoom_out,   Action::zoom_stop,
    Action::zoom_in,      Action::zoom_stop,     Action::turn_over,  Action::preset_set,
    Action::preset_clear, Action::preset_go,     Action::aux_on,     Action::aux_off,
    Action::light_on,     Action::light_off,     Action::wiper_on,   Action::wiper_off,
};

}  // namespace

Frame encode(std::int32_t protocol, Op op, std::int32_t address, std::int32_t param,
             Speeds /*speeds*/) noexcept {
  return encode(protocol, op, address, param);
}

SpeedRange speed_range(std::uint32_t /*protocol*/) noexcept { return {}; }

Action action_of(std::uint32_t protocol, Op op) noexcept {
  if (protocol >= kProtocolCount || index_of(op) >= kOpCount) {
    return Action::none;
  }
  std::uint8_t frame[kMaxFrame];
  std::int32_t length = 0;
  if (!produced((*kCommands[protocol])[index_of(op)](0, 0, frame, &length))) {
    return Action::none;
  }
  return kNominal[index_of(op)];
}

std::optional<Op> op_for(std::uint32_t protocol, Action action) noexcept {
  for (const Op op : kAllOps) {
    if (action != Action::none && action_of(protocol, op) == action) {
      return op;
    }
  }
  return std::nullopt;
}

}  // namespace kavrel
