// One serial head behind the ONVIF service: ONVIF moves turned into the
// protocol's frames by action, and the head's position estimated by dead
// reckoning, since serial heads report none.
//
// Pure: the caller passes the time and sends the frames; deadline() says
// when tick() must run next (the end of a timed move or of a continuous
// move's timeout).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/action.hpp"
#include "core/types.hpp"
#include "tool/motion.hpp"

namespace kavrel::tool::onvif {

using Clock = std::chrono::steady_clock;

// The head moves as the simulated camera's motion model says, with a
// calibration measured on the real head (tool/motion.hpp); a calibration
// file is that model's JSON.
Calibration load_calibration(const std::string& path);

// ONVIF's generic spaces: pan and tilt -1..1 (pan -1 is -180 degrees, or the
// calibrated end stops; tilt spans the calibrated limits), zoom 0 (wide) ..
// 1 (tele).
struct Vector {
  double pan = 0;
  double tilt = 0;
  double zoom = 0;
};

struct Status {
  Vector position;
  bool pan_tilt_moving = false;
  bool zoom_moving = false;
};

// A request the protocol cannot carry out: the ONVIF fault subcode to answer
// ("ter:ActionNotSupported", "ter:NoSuchPreset", ...) and a reason.
struct Refusal {
  std::string subcode;
  std::string reason;
};

class Head {
 public:
  // Reserved preset number of the home position.
  static constexpr std::uint32_t kHomePreset = 60;
  // Preset numbers ONVIF clients may use: 1 .. kMaxPresets (the home preset
  // excluded).
  static constexpr std::uint32_t kMaxPresets = 50;

  Head(std::uint32_t protocol, std::uint32_t address, Calibration calibration);

  [[nodiscard]] std::uint32_t address() const noexcept { return address_; }
  [[nodiscard]] std::uint32_t protocol() const noexcept { return protocol_; }
  [[nodiscard]] bool can_pan_tilt() const noexcept;
  [[nodiscard]] bool can_zoom() const noexcept;
  [[nodiscard]] bool has_presets() const noexcept;
  [[nodiscard]] bool can_stop_zoom_alone() const noexcept;

  // Each returns the frames to send now, in order, or a refusal (then
  // nothing is to be sent and nothing changed).
  using Frames = std::vector<Frame>;
  std::optional<Refusal> continuous(Vector velocity, std::optional<Clock::duration> timeout,
                                    Clock::time_point now, Frames& out);
  std::optional<Refusal> stop(bool pan_tilt, bool zoom, Clock::time_point now, Frames& out);
  std::optional<Refusal> relative(Vector delta, std::optional<Vector> speed, Clock::time_point now,
                                  Frames& out);
  std::optional<Refusal> absolute(Vector target, std::optional<Vector> speed, Clock::time_point now,
                                  Frames& out);
  std::optional<Refusal> set_preset(std::uint32_t number, Clock::time_point now, Frames& out);
  std::optional<Refusal> goto_preset(std::uint32_t number, Clock::time_point now, Frames& out);
  std::optional<Refusal> remove_preset(std::uint32_t number, Frames& out);

  // When tick() must run next, if anything is timed.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const noexcept;
  // Sends what is due at `now`: the stop of a timed move or of a timeout.
  void tick(Clock::time_point now, Frames& out);
  // Whatever runs, stopped (the service ending, the link dropping).
  void stop_all(Clock::time_point now, Frames& out);

  [[nodiscard]] Status status(Clock::time_point now) const;
  // The estimated position in degrees (pan -180..180, tilt) and zoom 0..1.
  [[nodiscard]] Vector degrees(Clock::time_point now) const;
  [[nodiscard]] const Calibration& calibration() const noexcept { return cal_; }

  // Presets known to the service (set through it), with their positions.
  [[nodiscard]] const std::map<std::uint32_t, Position>& presets() const noexcept {
    return presets_;
  }

 private:
  struct Motion {
    Action action = Action::none;  // a pan/tilt action, or none
    double pan_dps = 0;            // rates, positive
    double tilt_dps = 0;
    Speeds speeds;
  };
  struct Segment {  // a step of a timed move: this motion until `until`
    Clock::time_point until;
    Motion motion;
  };

  [[nodiscard]] std::int64_t ms(Clock::time_point t) const noexcept;
  Motion plan(double pan_dir, double tilt_dir, double pan_speed, double tilt_speed) const;
  std::optional<Refusal> start_pan_tilt(const Motion& m, Clock::time_point now, Frames& out);
  void send_pan_tilt_stop(Clock::time_point now, Frames& out);
  void send_zoom(int direction, Clock::time_point now, Frames& out);  // -1 wide, +1 tele, 0 stop
  std::optional<Refusal> timed(Vector delta_degrees, std::optional<Vector> speed,
                               Clock::time_point now, Frames& out);
  bool emit(Action action, std::uint32_t param, Speeds speeds, Frames& out) const;
  [[nodiscard]] double pan_span() const noexcept;

  std::uint32_t protocol_;
  std::uint32_t address_;
  Calibration cal_;
  SpeedRange range_;

  // The estimate: the motion model driven by what was sent, on a clock that
  // starts at the first call.
  std::optional<Clock::time_point> epoch_;
  MotionModel model_;
  Motion motion_;  // what the last pan/tilt frame started
  int zoom_dir_ = 0;

  std::vector<Segment> plan_;  // pending steps of a timed pan/tilt move
  std::optional<Clock::time_point> pan_tilt_stop_at_;
  std::optional<Clock::time_point> zoom_stop_at_;
  std::map<std::uint32_t, Position> presets_;
};

}  // namespace kavrel::tool::onvif
