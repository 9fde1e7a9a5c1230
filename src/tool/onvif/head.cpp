/*
 * Turns pan, tilt and zoom requests into protocol frames and keeps a dead-reckoned estimate beside
 * them. Requests go from normalised values, through degrees for position moves, to a plan of
 * action, wire speed and rate; emit() encodes the frame, and the motion model is told of it once
 * the frame exists. Position moves become timed segments in plan_, started one after another by
 * tick(), while continuous moves and zooms end at deadlines of their own. The caller passes the
 * time, sends the frames in order and calls tick() when deadline() is reached.
 */
#include "tool/onvif/head.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "protocols/protocols.hpp"
#include "tool/errors.hpp"

namespace kavrel::tool::onvif {
namespace {

// Pan as ONVIF's generic space has it: -180..180.
double signed_pan(double degrees) {
  const double p = wrap_degrees(degrees);
  // Exactly 180 becomes -180, so a half turn has one spelling and counts as a move to the left.
  return p >= 180.0 ? p - 360.0 : p;
}

// The cast drops fractions of a clock tick, so a duration is never rounded up.
Clock::duration after(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

Refusal unsupported(const std::string& what) { return {"ter:ActionNotSupported", what}; }

}  // namespace

Calibration load_calibration(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw io_error("--calibration: cannot read " + path);
  }
  Calibration c;
  try {
    c = calibration_from_json(nlohmann::json::parse(in));
  } catch (const nlohmann::json::exception&) {
    // A library exception from the parse or from reading the fields ends here; a value refused
    // with invalid_argument keeps its own message below.
    throw usage_error("--calibration: " + path + " is not JSON");
  } catch (const std::invalid_argument& e) {
    throw usage_error("--calibration: " + path + ": " + e.what());
  }
  // A file can parse and still describe an impossible head, so the values are checked before a
  // Head is built on them.
  if (const std::string problem = c.problem(); !problem.empty()) {
    throw usage_error("--calibration: " + path + ": " + problem);
  }
  return c;
}

// model_ is built from cal_, not from the parameter, which has been moved from by then. This works
// because cal_ is declared before model_ in the class.
Head::Head(std::uint32_t protocol, std::uint32_t address, Calibration calibration)
    : protocol_(protocol),
      address_(address),
      cal_(std::move(calibration)),
      range_(speed_range(protocol)),
      model_(cal_) {}

// Milliseconds since the first command. Until a command sets epoch_ the result is 0, so a status
// query on a fresh head reads the model at its start.
std::int64_t Head::ms(Clock::time_point t) const noexcept {
  if (!epoch_) {
    return 0;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(t - *epoch_).count();
}

// Degrees covered by the whole -1..1 pan range; relative() takes half of it as one unit.
double Head::pan_span() const noexcept {
  return cal_.pan_wraps ? 360.0 : cal_.pan_max - cal_.pan_min;
}

// Looks at the two pan actions only. A missing diagonal is handled later, by a refusal in
// continuous() and by separate segments in timed().
bool Head::can_pan_tilt() const noexcept {
  return op_for(protocol_, Action::pan_left).has_value() &&
         op_for(protocol_, Action::pan_right).has_value();
}

bool Head::can_zoom() const noexcept {
  return op_for(protocol_, Action::zoom_in).has_value() &&
         op_for(protocol_, Action::zoom_out).has_value();
}

bool Head::has_presets() const noexcept {
  return op_for(protocol_, Action::preset_set).has_value() &&
         op_for(protocol_, Action::preset_go).has_value();
}

bool Head::can_stop_zoom_alone() const noexcept {
  return op_for(protocol_, Action::zoom_stop).has_value() ||
         op_for(protocol_, Action::lens_stop).has_value();
}

// Appends one frame, or returns false with `out` untouched when the protocol lacks the action or
// the encoder yields nothing. Callers use the result to try another action and to keep the
// estimate in step with what is sent.
bool Head::emit(Action action, std::uint32_t param, Speeds speeds, Frames& out) const {
  const std::optional<Op> op = op_for(protocol_, action);
  if (!op) {
    return false;
  }
  const Frame f =
      encode(static_cast<std::int32_t>(protocol_), *op, static_cast<std::int32_t>(address_),
             static_cast<std::int32_t>(param), speeds);
  if (!produced(f.result)) {
    return false;
  }
  out.push_back(f);
  return true;
}

// Picks the action from the signs of the directions and the wire speeds from the magnitudes, then
// asks the calibration for the rates those speeds give. For example, pan -0.5 and tilt 0.2 have
// signs -1 and 1, so row 0, column 2 gives up_left.
Head::Motion Head::plan(double pan_dir, double tilt_dir, double pan_speed,
                        double tilt_speed) const {
  static constexpr std::array<std::array<Action, 3>, 3> kActions = {{
      // tilt down, none, up
      {Action::down_left, Action::pan_left, Action::up_left},     // pan left
      {Action::tilt_down, Action::none, Action::tilt_up},         // no pan
      {Action::down_right, Action::pan_right, Action::up_right},  // pan right
  }};
  Motion m;
  const int p = sign(pan_dir);
  const int t = sign(tilt_dir);
  m.action = kActions[static_cast<std::size_t>(p + 1)][static_cast<std::size_t>(t + 1)];
  // Wire speeds from magnitudes 0..1; a protocol without speed cells moves
  // at its one speed (the calibration's fixed rate).
  const auto step = [](double magnitude, std::uint8_t lo, std::uint8_t hi) {
    // A lower bound of 0 is raised to 1 so that a moving axis does not get speed 0. With bounds 0
    // and 63, magnitude 0.5 gives 1 + 0.5 * 62 = 32, and magnitude 0 gives 1.
    const double low = std::max<double>(lo, 1);
    return static_cast<std::int16_t>(
        std::lround(low + std::clamp(magnitude, 0.0, 1.0) * (hi - low)));
  };
  if (range_.pan_max > 0 && p != 0) {
    m.speeds.pan = step(pan_speed, range_.pan_min, range_.pan_max);
  }
  if (range_.tilt_max > 0 && t != 0) {
    m.speeds.tilt = step(tilt_speed, range_.tilt_min, range_.tilt_max);
  }
  // The rates come from the rounded wire speeds, not from the requested magnitudes, so the
  // estimate follows what the head is told.
  m.pan_dps = cal_.pan_rate(m.speeds.pan, range_.pan_min, range_.pan_max);
  m.tilt_dps = cal_.tilt_rate(m.speeds.tilt, range_.tilt_min, range_.tilt_max);
  return m;
}

std::optional<Refusal> Head::start_pan_tilt(const Motion& m, Clock::time_point now, Frames& out) {
  if (m.action == Action::none) {
    send_pan_tilt_stop(now, out);
    return std::nullopt;
  }
  if (!emit(m.action, 0, m.speeds, out)) {
    return unsupported(std::string(action_name(m.action)));
  }
  // Recorded after the frame was produced; on a refusal the last motion and the model stay as they
  // were.
  motion_ = m;
  model_.start(m.action, m.pan_dps, m.tilt_dps, ms(now));
  return std::nullopt;
}

// Prefers a stop for pan and tilt alone and falls back to the general stop. The model is told
// which of the two was sent, since the general one also ends a zoom.
void Head::send_pan_tilt_stop(Clock::time_point now, Frames& out) {
  if (emit(Action::pan_tilt_stop, 0, {}, out)) {
    model_.stop(Action::pan_tilt_stop, ms(now));
  } else if (emit(Action::stop, 0, {}, out)) {
    model_.stop(Action::stop, ms(now));
    if (zoom_dir_ != 0) {
      // The protocol's one stop ended the zoom too: start it again.
      const int dir = zoom_dir_;
      // Cleared before the restart, so that if no zoom frame can be made the field still says the
      // zoom has stopped.
      zoom_dir_ = 0;
      send_zoom(dir, now, out);
    }
  }
  motion_ = {};
}

// Starting a zoom needs one frame; stopping tries the zoom stop, then the lens stop, then the
// general stop. The last case mirrors send_pan_tilt_stop(), and the two cannot call each other
// endlessly because a restart passes a nonzero direction or a real action.
void Head::send_zoom(int direction, Clock::time_point now, Frames& out) {
  if (direction == 0) {
    if (emit(Action::zoom_stop, 0, {}, out)) {
      model_.stop(Action::zoom_stop, ms(now));
    } else if (emit(Action::lens_stop, 0, {}, out)) {
      model_.stop(Action::lens_stop, ms(now));
    } else if (emit(Action::stop, 0, {}, out)) {
      model_.stop(Action::stop, ms(now));
      if (motion_.action != Action::none) {
        // The one stop ended the pan/tilt motion too: start it again.
        const Motion m = motion_;
        // The restart leaves plan_ and pan_tilt_stop_at_ alone, so the motion still ends when it
        // was due to. The copy is needed because start_pan_tilt() assigns motion_.
        start_pan_tilt(m, now, out);
      }
    }
    zoom_dir_ = 0;
    return;
  }
  const Action a = direction > 0 ? Action::zoom_in : Action::zoom_out;
  if (emit(a, 0, {}, out)) {
    zoom_dir_ = direction;
    model_.start(a, 0, 0, ms(now));
  }
}

std::optional<Refusal> Head::continuous(Vector v, std::optional<Clock::duration> timeout,
                                        Clock::time_point now, Frames& out) {
  if (!epoch_) {
    epoch_ = now;
  }
  const bool pan_tilt = v.pan != 0 || v.tilt != 0;
  if (pan_tilt && !can_pan_tilt()) {
    return unsupported("the protocol has no pan and tilt frames");
  }
  if (v.zoom != 0 && !can_zoom()) {
    return unsupported("the protocol has no zoom frames");
  }
  const Motion m = plan(v.pan, v.tilt, std::abs(v.pan), std::abs(v.tilt));
  // Checked before the timers are cleared, so a refused diagonal leaves a running move and its
  // deadline intact.
  if (pan_tilt && !op_for(protocol_, m.action)) {
    return unsupported("the protocol has no frame for " + std::string(action_name(m.action)));
  }
  // A new velocity replaces the earlier move; old deadlines would otherwise cut it short.
  plan_.clear();
  pan_tilt_stop_at_.reset();
  zoom_stop_at_.reset();
  if (pan_tilt) {
    start_pan_tilt(m, now, out);
  } else if (motion_.action != Action::none) {
    send_pan_tilt_stop(now, out);
  }
  if (v.zoom != 0) {
    send_zoom(sign(v.zoom), now, out);
  } else if (zoom_dir_ != 0) {
    // With a single general stop this also ends a pan just started above, and send_zoom() sends
    // that pan again: the frames are pan, stop, pan.
    send_zoom(0, now, out);
  }
  if (timeout) {
    // Tests what is running rather than what was asked, so an axis that is at rest gets no
    // deadline.
    if (motion_.action != Action::none) {
      pan_tilt_stop_at_ = now + *timeout;
    }
    if (zoom_dir_ != 0) {
      zoom_stop_at_ = now + *timeout;
    }
  }
  return std::nullopt;
}

std::optional<Refusal> Head::stop(bool pan_tilt, bool zoom, Clock::time_point now, Frames& out) {
  if (!epoch_) {
    epoch_ = now;
  }
  if (pan_tilt) {
    plan_.clear();
    pan_tilt_stop_at_.reset();
    // An axis the protocol lacks is skipped without a refusal. A supported one gets its stop frame
    // even when the estimate says it is at rest.
    if (can_pan_tilt()) {
      send_pan_tilt_stop(now, out);
    }
  }
  if (zoom) {
    zoom_stop_at_.reset();
    if (can_zoom()) {
      send_zoom(0, now, out);
    }
  }
  return std::nullopt;
}

// Turns a change in degrees into running times at the calibrated rates. Pan 90 at 30 degrees a
// second takes 3 s and tilt 20 at 10 takes 2 s, so a diagonal runs for 2 s and pan alone for 1 s
// more. Without a diagonal frame, pan runs its 3 s first and tilt its 2 s after.
std::optional<Refusal> Head::timed(Vector d, std::optional<Vector> speed, Clock::time_point now,
                                   Frames& out) {
  // The threshold swallows rounding residue from subtracting positions, which would otherwise
  // start a needless move.
  const bool pan_tilt = std::abs(d.pan) > 1e-9 || std::abs(d.tilt) > 1e-9;
  if (pan_tilt && !can_pan_tilt()) {
    return unsupported("the protocol has no pan and tilt frames");
  }
  if (std::abs(d.zoom) > 1e-9 && !can_zoom()) {
    return unsupported("the protocol has no zoom frames");
  }
  const double pan_speed = speed ? std::abs(speed->pan) : 1.0;
  const double tilt_speed = speed ? std::abs(speed->tilt) : 1.0;
  plan_.clear();
  pan_tilt_stop_at_.reset();
  zoom_stop_at_.reset();
  if (pan_tilt) {
    const Motion both = plan(d.pan, d.tilt, pan_speed, tilt_speed);
    const Motion pan_only = plan(d.pan, 0, pan_speed, tilt_speed);
    const Motion tilt_only = plan(0, d.tilt, pan_speed, tilt_speed);
    const double pan_s = pan_only.pan_dps > 0 ? std::abs(d.pan) / pan_only.pan_dps : 0;
    const double tilt_s = tilt_only.tilt_dps > 0 ? std::abs(d.tilt) / tilt_only.tilt_dps : 0;
    const bool diagonal = pan_s > 0 && tilt_s > 0 && op_for(protocol_, both.action).has_value() &&
                          both.pan_dps == pan_only.pan_dps && both.tilt_dps == tilt_only.tilt_dps;
    // Each segment holds its duration until it starts.
    const auto segment = [&](double s, const Motion& m) {
      plan_.push_back({Clock::time_point{} + after(s), m});
    };
    if (diagonal) {
      const double common = std::min(pan_s, tilt_s);
      segment(common, both);
      if (pan_s > tilt_s) {
        segment(pan_s - common, pan_only);
      } else if (tilt_s > pan_s) {
        segment(tilt_s - common, tilt_only);
      }
    } else {
      if (pan_s > 0) {
        segment(pan_s, pan_only);
      }
      if (tilt_s > 0) {
        segment(tilt_s, tilt_only);
      }
    }
    if (!plan_.empty()) {
      // The first segment's duration becomes a real end time here; tick() does the same for the
      // next one when its turn comes.
      plan_.front().until = now + (plan_.front().until - Clock::time_point{});
      start_pan_tilt(plan_.front().motion, now, out);
    }
  }
  if (std::abs(d.zoom) > 1e-9) {
    send_zoom(sign(d.zoom), now, out);
    // The change is a fraction of the full lens travel: 0.25 with a travel time of 8 s zooms for 2
    // s, alongside the pan/tilt plan.
    zoom_stop_at_ = now + after(std::abs(d.zoom) * cal_.zoom_travel_s);
  }
  return std::nullopt;
}

std::optional<Refusal> Head::relative(Vector delta, std::optional<Vector> speed,
                                      Clock::time_point now, Frames& out) {
  if (!epoch_) {
    epoch_ = now;
  }
  const Vector at = degrees(now);
  Vector d;
  d.pan = std::clamp(delta.pan, -1.0, 1.0) * pan_span() / 2;
  if (!cal_.pan_wraps) {
    // Clamps the destination, not the step: at 80 degrees with stops at -90 and 90, a step of 45
    // is cut to 10.
    d.pan = std::clamp(at.pan + d.pan, cal_.pan_min, cal_.pan_max) - at.pan;
  }
  d.tilt =
      std::clamp(at.tilt + std::clamp(delta.tilt, -1.0, 1.0) * (cal_.tilt_max - cal_.tilt_min) / 2,
                 cal_.tilt_min, cal_.tilt_max) -
      at.tilt;
  // Zoom is a whole unit from wide to tele, so there is no halving as for pan and tilt.
  d.zoom = std::clamp(at.zoom + std::clamp(delta.zoom, -1.0, 1.0), 0.0, 1.0) - at.zoom;
  return timed(d, speed, now, out);
}

std::optional<Refusal> Head::absolute(Vector target, std::optional<Vector> speed,
                                      Clock::time_point now, Frames& out) {
  if (!epoch_) {
    epoch_ = now;
  }
  const Vector at = degrees(now);
  Vector d;
  const double x = std::clamp(target.pan, -1.0, 1.0);
  if (cal_.pan_wraps) {
    // Takes the shorter way round. Target 0.9 is 162 degrees; from -170 the difference is 332,
    // which becomes -28.
    d.pan = signed_pan(x * 180.0 - at.pan);
  } else {
    // Maps -1..1 onto the end stops: with -90 and 90, x = 0.5 is -90 + 0.75 * 180 = 45 degrees.
    d.pan = cal_.pan_min + (x + 1) / 2 * (cal_.pan_max - cal_.pan_min) - at.pan;
  }
  d.tilt = cal_.tilt_min +
           (std::clamp(target.tilt, -1.0, 1.0) + 1) / 2 * (cal_.tilt_max - cal_.tilt_min) - at.tilt;
  d.zoom = std::clamp(target.zoom, 0.0, 1.0) - at.zoom;
  return timed(d, speed, now, out);
}

std::optional<Refusal> Head::set_preset(std::uint32_t number, Clock::time_point now, Frames& out) {
  if (!epoch_) {
    epoch_ = now;
  }
  if (!has_presets()) {
    return unsupported("the protocol has no presets");
  }
  if (!emit(Action::preset_set, number, {}, out)) {
    return unsupported("the protocol cannot set presets");
  }
  // Advancing a copy reads the position at `now`, also in mid-move, without touching the running
  // estimate. Setting a number again replaces its position.
  MotionModel copy = model_;
  copy.advance(ms(now));
  presets_[number] = copy.position();
  return std::nullopt;
}

std::optional<Refusal> Head::goto_preset(std::uint32_t number, Clock::time_point now, Frames& out) {
  if (!epoch_) {
    epoch_ = now;
  }
  if (!has_presets()) {
    return unsupported("the protocol has no presets");
  }
  plan_.clear();
  pan_tilt_stop_at_.reset();
  zoom_stop_at_.reset();
  if (!emit(Action::preset_go, number, {}, out)) {
    return unsupported("the protocol cannot go to presets");
  }
  // The preset move replaces the earlier motion; leaving these set would let a later general stop
  // restart it.
  motion_ = {};
  zoom_dir_ = 0;
  // The head goes there as the model's preset moves do; a preset this
  // service did not set leaves the estimate where it is, stopped.
  if (const auto it = presets_.find(number); it != presets_.end()) {
    model_.go_to(it->second, Action::preset_go, ms(now));
  } else {
    model_.stop(Action::stop, ms(now));
  }
  return std::nullopt;
}

std::optional<Refusal> Head::remove_preset(std::uint32_t number, Frames& out) {
  if (!has_presets()) {
    return unsupported("the protocol has no presets");
  }
  // The result is ignored on purpose of the flow: without a clear frame the preset still leaves
  // the service's list.
  emit(Action::preset_clear, number, {}, out);
  presets_.erase(number);
  return std::nullopt;
}

std::optional<Clock::time_point> Head::deadline() const noexcept {
  std::optional<Clock::time_point> d;
  const auto take = [&](std::optional<Clock::time_point> t) {
    if (t && (!d || *t < *d)) {
      d = t;
    }
  };
  // Only the first segment counts, since the later ones still hold durations.
  if (!plan_.empty()) {
    take(plan_.front().until);
  }
  take(pan_tilt_stop_at_);
  take(zoom_stop_at_);
  return d;
}

// Does nothing when called early. A segment starts from the actual `now`, so a late tick lengthens
// the one before it but does not shorten the next.
void Head::tick(Clock::time_point now, Frames& out) {
  if (!plan_.empty() && plan_.front().until <= now) {
    plan_.erase(plan_.begin());
    if (plan_.empty()) {
      send_pan_tilt_stop(now, out);
    } else {
      plan_.front().until = now + (plan_.front().until - Clock::time_point{});
      start_pan_tilt(plan_.front().motion, now, out);
    }
  }
  if (pan_tilt_stop_at_ && *pan_tilt_stop_at_ <= now) {
    pan_tilt_stop_at_.reset();
    send_pan_tilt_stop(now, out);
  }
  if (zoom_stop_at_ && *zoom_stop_at_ <= now) {
    zoom_stop_at_.reset();
    send_zoom(0, now, out);
  }
}

void Head::stop_all(Clock::time_point now, Frames& out) {
  if (!epoch_) {
    epoch_ = now;
  }
  plan_.clear();
  pan_tilt_stop_at_.reset();
  zoom_stop_at_.reset();
  // Whatever the estimate says: the stop costs nothing and the estimate may
  // be wrong.
  const bool zooming = zoom_dir_ != 0;
  // Cleared first, or the general stop in send_pan_tilt_stop() would start the zoom again.
  zoom_dir_ = 0;
  if (can_pan_tilt()) {
    send_pan_tilt_stop(now, out);
  }
  if (zooming && (can_stop_zoom_alone() || !can_pan_tilt())) {
    send_zoom(0, now, out);
  }
}

// Works on a copy, so a query at one moment does not alter the estimate for the next.
Vector Head::degrees(Clock::time_point now) const {
  MotionModel copy = model_;
  copy.advance(ms(now));
  const Position& p = copy.position();
  return {cal_.pan_wraps ? signed_pan(p.pan) : p.pan, p.tilt, p.zoom / kLensTravel};
}

// Inverse of the mapping in absolute(): 45 degrees between stops at -90 and 90 gives 135 / 180 * 2
// - 1 = 0.5. The calibrated limits must differ, as their span is the divisor.
Status Head::status(Clock::time_point now) const {
  const Vector d = degrees(now);
  Status s;
  s.position.pan = cal_.pan_wraps ? d.pan / 180.0
                                  : (d.pan - cal_.pan_min) / (cal_.pan_max - cal_.pan_min) * 2 - 1;
  s.position.tilt = (d.tilt - cal_.tilt_min) / (cal_.tilt_max - cal_.tilt_min) * 2 - 1;
  s.position.zoom = d.zoom;
  MotionModel copy = model_;
  copy.advance(ms(now));
  // A diagonal counts as one pan/tilt motion; a zoom running beside it sets its own flag.
  for (const Action a : copy.moving()) {
    const Direction dir = direction_of(a);
    s.pan_tilt_moving = s.pan_tilt_moving || dir.pan != 0 || dir.tilt != 0;
    s.zoom_moving = s.zoom_moving || dir.zoom != 0;
  }
  return s;
}

}  // namespace kavrel::tool::onvif
