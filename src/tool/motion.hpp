// The motion of a pan-tilt head with a zoom lens, integrated over time.
//
// Pure: the caller passes the time (milliseconds on any monotonic clock) to
// every call, so a test drives it with made-up times and a live tool with a
// steady clock. The simulated camera drives it from decoded frames; a service
// that estimates where a real head points (dead reckoning) drives the same
// model from the commands it sends, with a Calibration measured on that head.
//
// Units: pan and tilt in degrees (pan grows to the right, tilt upwards; pan
// wraps at 360 unless the calibration gives it end stops); zoom, focus and
// iris from 0 to kLensTravel (1000), growing towards tele, far and open.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/action.hpp"
#include "core/types.hpp"

namespace kavrel::tool {

inline constexpr double kLensTravel = 1000.0;

// How fast a head moves and how far it can go.
//
// Pan and tilt rates follow the frame's speed cell: a wire speed s of a
// protocol whose cells run from min to max moves (s - min + 1) steps, each
// step *_deg_s_per_step degrees per second. A per-step rate of 0 derives it
// from the rate at the top of the range: *_full_deg_s / (max - min + 1), so
// every protocol's fastest frame turns at the same rate. Frames without a
// speed cell move at the fixed rates.
struct Calibration {
  double pan_deg_s_per_step = 0;
  double tilt_deg_s_per_step = 0;
  double pan_full_deg_s = 90;
  double tilt_full_deg_s = 45;
  double pan_fixed_deg_s = 30;
  double tilt_fixed_deg_s = 20;
  // Pan wraps at 360 (an endless head) unless pan_wraps is false; then it
  // stops at pan_min and pan_max.
  bool pan_wraps = true;
  double pan_min = 0;
  double pan_max = 360;
  double tilt_min = -90;
  double tilt_max = 30;
  // Seconds from one end of the travel to the other.
  double zoom_travel_s = 4;
  double focus_travel_s = 4;
  double iris_travel_s = 2;
  // A lens motion the protocol has no stop for moves one step this far.
  double lens_step = 50;
  double scan_deg_s = 20;
  // Moves to a preset or a turn over run at this pan and tilt rate; the lens
  // gets there at the same moment. 0: at once.
  double goto_deg_s = 120;

  // Degrees per second of a pan or tilt frame with wire speed `speed` (-1
  // none) in the protocol range [min, max] (max 0: the protocol has none).
  [[nodiscard]] double pan_rate(int speed, int min, int max) const noexcept;
  [[nodiscard]] double tilt_rate(int speed, int min, int max) const noexcept;

  // Empty when the values make sense, else what is wrong.
  [[nodiscard]] std::string problem() const;
};

// Reads the keys present in `j` (those of Calibration, by name) over the
// defaults; unknown keys and wrong types throw std::invalid_argument.
Calibration calibration_from_json(const nlohmann::json& j);
nlohmann::json to_json(const Calibration& c);

enum class Axis : std::uint8_t { pan, tilt, zoom, focus, iris };
inline constexpr std::size_t kAxisCount = 5;
inline constexpr std::array<const char*, kAxisCount> kAxisNames = {"pan", "tilt", "zoom", "focus",
                                                                   "iris"};

struct Position {
  double pan = 0;
  double tilt = 0;
  double zoom = 0;
  double focus = kLensTravel / 2;
  double iris = kLensTravel / 2;

  [[nodiscard]] double& operator[](Axis a) noexcept;
  [[nodiscard]] double operator[](Axis a) const noexcept;
};

// What happened to an axis on its own while time passed.
struct AxisEvent {
  enum class Kind : std::uint8_t { arrived, limit } kind;
  Axis axis;
  Action motion;  // the motion that was running on it
};

class MotionModel {
 public:
  explicit MotionModel(const Calibration& c = {}, std::int64_t now_ms = 0, Position start = {});

  // Integrates up to `now_ms` (an earlier time changes nothing) and appends
  // arrivals and end stops reached on the way.
  void advance(std::int64_t now_ms, std::vector<AxisEvent>* events = nullptr);

  // Starts a pan, tilt, diagonal or scan motion (rates in degrees per second,
  // positive; scan runs at the calibration's rate and takes none). It ends
  // whatever ran on pan and tilt: a head runs one direction at a time. Lens
  // motions (zoom, focus, iris) run at their travel rate and end only what
  // ran on their own axis. Other actions are ignored.
  void start(Action motion, double pan_deg_s, double tilt_deg_s, std::int64_t now_ms);

  // Moves a lens axis by one step (a protocol's iris step).
  void step(Action motion, std::int64_t now_ms);

  // Heads every axis for `target` (a preset; the turn over's half turn),
  // reported as motion `why`. Pan takes the shorter way round.
  void go_to(const Position& target, Action why, std::int64_t now_ms);

  // Ends the motions `stop` ends (stop_ends of core/action.hpp); a go_to's
  // axis ends where the stop ends a motion of that axis. True if any ended.
  bool stop(Action stop, std::int64_t now_ms);

  [[nodiscard]] const Position& position() const noexcept { return position_; }
  // The running motions, each once, in axis order; empty when still.
  [[nodiscard]] std::vector<Action> moving() const;
  // The signed rate of an axis (degrees or lens units per second).
  [[nodiscard]] double rate(Axis a) const noexcept;
  // When the next arrival or end stop happens if nothing else changes.
  [[nodiscard]] std::optional<std::int64_t> next_event_ms() const;
  [[nodiscard]] std::int64_t time_ms() const noexcept { return now_ms_; }
  [[nodiscard]] const Calibration& calibration() const noexcept { return calibration_; }

 private:
  struct Run {
    Action owner = Action::none;
    double rate = 0;  // signed; for a go_to its speed
    bool heading = false;
    double target = 0;
    bool at_limit = false;
  };

  [[nodiscard]] double low(Axis a) const noexcept;
  [[nodiscard]] double high(Axis a) const noexcept;
  [[nodiscard]] double lens_rate(Axis a) const noexcept;
  [[nodiscard]] double remaining(Axis a) const noexcept;  // signed, to a go_to's target
  void set(Axis a, Action owner, double rate);

  Calibration calibration_;
  std::int64_t now_ms_;
  Position position_;
  std::array<Run, kAxisCount> runs_{};
};

// Which axes an action moves, and the sign of each.
struct Direction {
  int pan = 0;
  int tilt = 0;
  int zoom = 0;
  int focus = 0;
  int iris = 0;
};
[[nodiscard]] Direction direction_of(Action motion) noexcept;

// Pan normalised into [0, 360).
[[nodiscard]] double wrap_degrees(double pan) noexcept;

}  // namespace kavrel::tool
