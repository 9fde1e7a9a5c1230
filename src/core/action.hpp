// What a frame does to the camera, named by its effect rather than by the
// export that writes it. Two protocols' exports of the same name may send
// different actions (one protocol's RoomWide is another's zoom in); the
// decoder reports actions, and the tool converts and drives by them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/operations.hpp"

// X(enumerator, name as printed and in JSON)
#define KAVREL_ACTIONS(X)           \
  X(none, "none")                   \
  X(stop, "stop")                   \
  X(pan_left, "pan-left")           \
  X(pan_right, "pan-right")         \
  X(tilt_up, "tilt-up")             \
  X(tilt_down, "tilt-down")         \
  X(up_left, "up-left")             \
  X(up_right, "up-right")           \
  X(down_left, "down-left")         \
  X(down_right, "down-right")       \
  X(pan_tilt_stop, "pan-tilt-stop") \
  X(zoom_in, "zoom-in")             \
  X(zoom_out, "zoom-out")           \
  X(zoom_stop, "zoom-stop")         \
  X(focus_near, "focus-near")       \
  X(focus_far, "focus-far")         \
  X(focus_stop, "focus-stop")       \
  X(iris_open, "iris-open")         \
  X(iris_close, "iris-close")       \
  X(iris_stop, "iris-stop")         \
  X(lens_stop, "lens-stop")         \
  X(scan_start, "scan-start")       \
  X(scan_stop, "scan-stop")         \
  X(preset_set, "preset-set")       \
  X(preset_clear, "preset-clear")   \
  X(preset_go, "preset-go")         \
  X(aux_on, "aux-on")               \
  X(aux_off, "aux-off")             \
  X(light_on, "light-on")           \
  X(light_off, "light-off")         \
  X(wiper_on, "wiper-on")           \
  X(wiper_off, "wiper-off")         \
  X(turn_over, "turn-over")         \
  X(camera_on, "camera-on")         \
  X(camera_off, "camera-off")       \
  X(other, "other")

namespace kavrel {

// none: nothing known (a frame whose command is not known); other: a known
// command of the protocol with no action of this list (an extended or
// vendor command).
enum class Action : std::uint8_t {
#define KAVREL_ACTION_ENUM(a, text) a,
  KAVREL_ACTIONS(KAVREL_ACTION_ENUM)
#undef KAVREL_ACTION_ENUM
};

inline constexpr std::array<std::string_view, 36> kActionNames = {
#define KAVREL_ACTION_NAME(a, text) text,
    KAVREL_ACTIONS(KAVREL_ACTION_NAME)
#undef KAVREL_ACTION_NAME
};
inline constexpr std::size_t kActionCount = kActionNames.size();
static_assert(kActionNames.back() == "other");

constexpr std::size_t index_of(Action a) noexcept { return static_cast<std::size_t>(a); }
constexpr std::string_view action_name(Action a) noexcept { return kActionNames[index_of(a)]; }

constexpr std::optional<Action> find_action(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kActionCount; ++i) {
    if (kActionNames[i] == name) {
      return static_cast<Action>(i);
    }
  }
  return std::nullopt;
}

// What each export's name says it does (StartTurnBig opens the iris,
// RoomWide zooms out); the tables start from this and record where a
// protocol's bytes do something else.
inline constexpr std::array<Action, kOpCount> kNominalActions = {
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

constexpr Action nominal_action(Op op) noexcept { return kNominalActions[index_of(op)]; }

// Whether the action starts a motion that runs until a stop.
constexpr bool is_motion(Action a) noexcept {
  switch (a) {
    case Action::pan_left:
    case Action::pan_right:
    case Action::tilt_up:
    case Action::tilt_down:
    case Action::up_left:
    case Action::up_right:
    case Action::down_left:
    case Action::down_right:
    case Action::zoom_in:
    case Action::zoom_out:
    case Action::focus_near:
    case Action::focus_far:
    case Action::iris_open:
    case Action::iris_close:
    case Action::scan_start:
      return true;
    default:
      return false;
  }
}

constexpr bool is_stop(Action a) noexcept {
  return a == Action::stop || a == Action::pan_tilt_stop || a == Action::zoom_stop ||
         a == Action::focus_stop || a == Action::iris_stop || a == Action::lens_stop ||
         a == Action::scan_stop;
}

// Whether a stop action ends a running motion.
constexpr bool stop_ends(Action stop, Action motion) noexcept {
  switch (stop) {
    case Action::stop:
      return is_motion(motion);
    case Action::pan_tilt_stop:
      return motion >= Action::pan_left && motion <= Action::down_right;
    case Action::zoom_stop:
      return motion == Action::zoom_in || motion == Action::zoom_out;
    case Action::focus_stop:
      return motion == Action::focus_near || motion == Action::focus_far;
    case Action::iris_stop:
      return motion == Action::iris_open || motion == Action::iris_close;
    case Action::lens_stop:
      return motion >= Action::zoom_in && motion <= Action::iris_close && !is_stop(motion);
    case Action::scan_stop:
      return motion == Action::scan_start;
    default:
      return false;
  }
}

}  // namespace kavrel
