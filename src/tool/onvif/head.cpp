#include "tool/onvif/head.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "protocols/protocols.hpp"
#include "tool/errors.hpp"

namespace kavrel::tool::onvif {
namespace {

double rate_at(const std::vector<std::pair<double, double>>& points, double step) {
  if (points.empty()) {
    return 0;
  }
  if (step <= points.front().first) {
    return points.front().second;
  }
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (step <= points[i].first) {
      const auto [s0, r0] = points[i - 1];
      const auto [s1, r1] = points[i];
      return s1 == s0 ? r1 : r0 + (r1 - r0) * (step - s0) / (s1 - s0);
    }
  }
  return points.back().second;
}

double wrap(double degrees) {
  double d = std::fmod(degrees + 180.0, 360.0);
  if (d < 0) {
    d += 360.0;
  }
  return d - 180.0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

Clock::duration after(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

int sign(double v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

Refusal unsupported(const std::string& what) { return {"ter:ActionNotSupported", what}; }

}  // namespace

double Calibration::pan_rate(double step) const { return rate_at(pan_dps, step); }
double Calibration::tilt_rate(double step) const { return rate_at(tilt_dps, step); }

Calibration load_calibration(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw io_error("cannot read calibration file " + path);
  }
  Calibration c;
  try {
    const nlohmann::json j = nlohmann::json::parse(in);
    const auto points = [&](const char* key, std::vector<std::pair<double, double>>& out) {
      if (!j.contains(key)) {
        return;
      }
      out.clear();
      for (const auto& p : j.at(key)) {
        out.emplace_back(p.at(0).get<double>(), p.at(1).get<double>());
      }
      std::sort(out.begin(), out.end());
      if (out.empty()) {
        throw usage_error("calibration file " + path + ": " + key + " is empty");
      }
    };
    points("pan_dps", c.pan_dps);
    points("tilt_dps", c.tilt_dps);
    c.tilt_min = j.value("tilt_min", c.tilt_min);
    c.tilt_max = j.value("tilt_max", c.tilt_max);
    c.zoom_travel_s = j.value("zoom_travel_s", c.zoom_travel_s);
  } catch (const nlohmann::json::exception&) {
    throw usage_error("calibration file " + path +
                      " is not JSON of the form {\"pan_dps\": [[step, deg/s], ...], ...}");
  }
  if (!(c.tilt_min < c.tilt_max) || !(c.zoom_travel_s > 0)) {
    throw usage_error("calibration file " + path +
                      ": tilt_min must be below tilt_max and zoom_travel_s above 0");
  }
  return c;
}

std::string calibration_json(const Calibration& c) {
  nlohmann::json j;
  j["pan_dps"] = c.pan_dps;
  j["tilt_dps"] = c.tilt_dps;
  j["tilt_min"] = c.tilt_min;
  j["tilt_max"] = c.tilt_max;
  j["zoom_travel_s"] = c.zoom_travel_s;
  return j.dump(2) + "\n";
}

Head::Head(std::uint32_t protocol, std::uint32_t address, Calibration calibration)
    : protocol_(protocol),
      address_(address),
      cal_(std::move(calibration)),
      range_(speed_range(protocol)) {}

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

void Head::advance(Clock::time_point now) {
  if (at_ == Clock::time_point{}) {
    at_ = now;
    return;
  }
  if (now <= at_) {
    return;
  }
  const double dt = seconds(now - at_);
  pan_ = wrap(pan_ + motion_.pan_dps * dt);
  tilt_ = std::clamp(tilt_ + motion_.tilt_dps * dt, cal_.tilt_min, cal_.tilt_max);
  zoom_ = std::clamp(zoom_ + zoom_dir_ * dt / cal_.zoom_travel_s, 0.0, 1.0);
  at_ = now;
}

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
  // Wire speed steps from magnitudes 0..1; protocols without speed cells
  // move at their one speed, the calibration's fastest.
  const auto step = [](double magnitude, std::uint8_t lo, std::uint8_t hi) {
    return static_cast<double>(lo) + std::clamp(magnitude, 0.0, 1.0) * (hi - lo);
  };
  double pan_step = cal_.pan_dps.empty() ? 0 : cal_.pan_dps.back().first;
  double tilt_step = cal_.tilt_dps.empty() ? 0 : cal_.tilt_dps.back().first;
  if (range_.pan_max > 0 && p != 0) {
    pan_step =
        std::round(step(pan_speed, std::max<std::uint8_t>(range_.pan_min, 1), range_.pan_max));
    m.speeds.pan = static_cast<std::int16_t>(pan_step);
  }
  if (range_.tilt_max > 0 && t != 0) {
    tilt_step =
        std::round(step(tilt_speed, std::max<std::uint8_t>(range_.tilt_min, 1), range_.tilt_max));
    m.speeds.tilt = static_cast<std::int16_t>(tilt_step);
  }
  m.pan_dps = p * cal_.pan_rate(pan_step);
  m.tilt_dps = t * cal_.tilt_rate(tilt_step);
  return m;
}

std::optional<Refusal> Head::start_pan_tilt(const Motion& m, Frames& out) {
  if (m.action == Action::none) {
    send_pan_tilt_stop(out);
    return std::nullopt;
  }
  if (!emit(m.action, 0, m.speeds, out)) {
    return unsupported(std::string(action_name(m.action)));
  }
  motion_ = m;
  return std::nullopt;
}

void Head::send_pan_tilt_stop(Frames& out) {
  if (!emit(Action::pan_tilt_stop, 0, {}, out) && emit(Action::stop, 0, {}, out) &&
      zoom_dir_ != 0) {
    // The protocol's one stop ended the zoom too: start it again.
    const int dir = zoom_dir_;
    zoom_dir_ = 0;
    send_zoom(dir, out);
  }
  motion_ = {};
}

void Head::send_zoom(int direction, Frames& out) {
  if (direction == 0) {
    if (!emit(Action::zoom_stop, 0, {}, out) && !emit(Action::lens_stop, 0, {}, out) &&
        emit(Action::stop, 0, {}, out) && motion_.action != Action::none) {
      // The one stop ended the pan/tilt motion too: start it again.
      emit(motion_.action, 0, motion_.speeds, out);
    }
    zoom_dir_ = 0;
    return;
  }
  if (emit(direction > 0 ? Action::zoom_in : Action::zoom_out, 0, {}, out)) {
    zoom_dir_ = direction;
  }
}

std::optional<Refusal> Head::continuous(Vector v, std::optional<Clock::duration> timeout,
                                        Clock::time_point now, Frames& out) {
  const bool pan_tilt = v.pan != 0 || v.tilt != 0;
  if (pan_tilt && !can_pan_tilt()) {
    return unsupported("the protocol has no pan and tilt frames");
  }
  if (v.zoom != 0 && !can_zoom()) {
    return unsupported("the protocol has no zoom frames");
  }
  Motion m = plan(v.pan, v.tilt, std::abs(v.pan), std::abs(v.tilt));
  if (pan_tilt && !op_for(protocol_, m.action)) {
    return unsupported("the protocol has no frame for " + std::string(action_name(m.action)));
  }
  advance(now);
  plan_.clear();
  pan_tilt_stop_at_.reset();
  zoom_stop_at_.reset();
  if (pan_tilt) {
    start_pan_tilt(m, out);
  } else if (motion_.action != Action::none) {
    send_pan_tilt_stop(out);
  }
  if (v.zoom != 0) {
    send_zoom(sign(v.zoom), out);
  } else if (zoom_dir_ != 0) {
    send_zoom(0, out);
  }
  if (timeout) {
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
  advance(now);
  if (pan_tilt) {
    plan_.clear();
    pan_tilt_stop_at_.reset();
    if (can_pan_tilt()) {
      send_pan_tilt_stop(out);
    }
  }
  if (zoom) {
    zoom_stop_at_.reset();
    if (can_zoom()) {
      send_zoom(0, out);
    }
  }
  return std::nullopt;
}

std::optional<Refusal> Head::timed(Vector d, std::optional<Vector> speed, Clock::time_point now,
                                   Frames& out) {
  const bool pan_tilt = std::abs(d.pan) > 1e-9 || std::abs(d.tilt) > 1e-9;
  if (pan_tilt && !can_pan_tilt()) {
    return unsupported("the protocol has no pan and tilt frames");
  }
  if (std::abs(d.zoom) > 1e-9 && !can_zoom()) {
    return unsupported("the protocol has no zoom frames");
  }
  advance(now);
  const double pan_speed = speed ? std::abs(speed->pan) : 1.0;
  const double tilt_speed = speed ? std::abs(speed->tilt) : 1.0;
  plan_.clear();
  pan_tilt_stop_at_.reset();
  zoom_stop_at_.reset();
  if (pan_tilt) {
    const Motion both = plan(d.pan, d.tilt, pan_speed, tilt_speed);
    const Motion pan_only = plan(d.pan, 0, pan_speed, tilt_speed);
    const Motion tilt_only = plan(0, d.tilt, pan_speed, tilt_speed);
    const double pan_s = pan_only.pan_dps != 0 ? std::abs(d.pan / pan_only.pan_dps) : 0;
    const double tilt_s = tilt_only.tilt_dps != 0 ? std::abs(d.tilt / tilt_only.tilt_dps) : 0;
    const bool diagonal = pan_s > 0 && tilt_s > 0 && op_for(protocol_, both.action).has_value();
    if (diagonal) {
      const double common = std::min(pan_s, tilt_s);
      plan_.push_back({now + after(common), both});
      if (pan_s > tilt_s) {
        plan_.push_back({now + after(pan_s - common), pan_only});
      } else if (tilt_s > pan_s) {
        plan_.push_back({now + after(tilt_s - common), tilt_only});
      }
    } else {
      if (pan_s > 0) {
        plan_.push_back({now + after(pan_s), pan_only});
      }
      if (tilt_s > 0) {
        plan_.push_back({now + after(tilt_s), tilt_only});
      }
    }
    // Segments after the first hold their durations until they start.
    for (std::size_t i = plan_.size(); i-- > 1;) {
      plan_[i].until = Clock::time_point{} + (plan_[i].until - now);
    }
    if (!plan_.empty()) {
      start_pan_tilt(plan_.front().motion, out);
    }
  }
  if (std::abs(d.zoom) > 1e-9) {
    send_zoom(sign(d.zoom), out);
    zoom_stop_at_ = now + after(std::abs(d.zoom) * cal_.zoom_travel_s);
  }
  return std::nullopt;
}

std::optional<Refusal> Head::relative(Vector delta, std::optional<Vector> speed,
                                      Clock::time_point now, Frames& out) {
  advance(now);
  Vector d;
  d.pan = std::clamp(delta.pan, -1.0, 1.0) * 180.0;
  const double tilt_target =
      std::clamp(tilt_ + std::clamp(delta.tilt, -1.0, 1.0) * (cal_.tilt_max - cal_.tilt_min) / 2,
                 cal_.tilt_min, cal_.tilt_max);
  d.tilt = tilt_target - tilt_;
  d.zoom = std::clamp(zoom_ + std::clamp(delta.zoom, -1.0, 1.0), 0.0, 1.0) - zoom_;
  return timed(d, speed, now, out);
}

std::optional<Refusal> Head::absolute(Vector target, std::optional<Vector> speed,
                                      Clock::time_point now, Frames& out) {
  advance(now);
  Vector d;
  d.pan = wrap(std::clamp(target.pan, -1.0, 1.0) * 180.0 - pan_);
  d.tilt = cal_.tilt_min +
           (std::clamp(target.tilt, -1.0, 1.0) + 1) / 2 * (cal_.tilt_max - cal_.tilt_min) - tilt_;
  d.zoom = std::clamp(target.zoom, 0.0, 1.0) - zoom_;
  return timed(d, speed, now, out);
}

std::optional<Refusal> Head::set_preset(std::uint32_t number, Clock::time_point now, Frames& out) {
  if (!has_presets()) {
    return unsupported("the protocol has no presets");
  }
  if (!emit(Action::preset_set, number, {}, out)) {
    return unsupported("the protocol cannot set presets");
  }
  presets_[number] = degrees(now);
  return std::nullopt;
}

std::optional<Refusal> Head::goto_preset(std::uint32_t number, Clock::time_point now, Frames& out) {
  if (!has_presets()) {
    return unsupported("the protocol has no presets");
  }
  advance(now);
  plan_.clear();
  pan_tilt_stop_at_.reset();
  zoom_stop_at_.reset();
  if (!emit(Action::preset_go, number, {}, out)) {
    return unsupported("the protocol cannot go to presets");
  }
  motion_ = {};
  zoom_dir_ = 0;
  // The head goes there at its own preset speed; the estimate jumps.
  if (const auto it = presets_.find(number); it != presets_.end()) {
    pan_ = it->second.pan;
    tilt_ = it->second.tilt;
    zoom_ = it->second.zoom;
  }
  return std::nullopt;
}

std::optional<Refusal> Head::remove_preset(std::uint32_t number, Frames& out) {
  if (!has_presets()) {
    return unsupported("the protocol has no presets");
  }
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
  if (!plan_.empty()) {
    take(plan_.front().until);
  }
  take(pan_tilt_stop_at_);
  take(zoom_stop_at_);
  return d;
}

void Head::tick(Clock::time_point now, Frames& out) {
  advance(now);
  if (!plan_.empty() && plan_.front().until <= now) {
    plan_.erase(plan_.begin());
    if (plan_.empty()) {
      send_pan_tilt_stop(out);
    } else {
      plan_.front().until = now + (plan_.front().until - Clock::time_point{});
      start_pan_tilt(plan_.front().motion, out);
    }
  }
  if (pan_tilt_stop_at_ && *pan_tilt_stop_at_ <= now) {
    pan_tilt_stop_at_.reset();
    send_pan_tilt_stop(out);
  }
  if (zoom_stop_at_ && *zoom_stop_at_ <= now) {
    zoom_stop_at_.reset();
    send_zoom(0, out);
  }
}

void Head::stop_all(Clock::time_point now, Frames& out) {
  advance(now);
  plan_.clear();
  pan_tilt_stop_at_.reset();
  zoom_stop_at_.reset();
  // Whatever the estimate says: the stop costs nothing and the estimate may
  // be wrong.
  const bool zooming = zoom_dir_ != 0;
  zoom_dir_ = 0;
  if (can_pan_tilt()) {
    send_pan_tilt_stop(out);
  }
  if (zooming && can_stop_zoom_alone()) {
    send_zoom(0, out);
  } else if (zooming && !can_pan_tilt()) {
    send_zoom(0, out);
  }
}

Vector Head::degrees(Clock::time_point now) const {
  Head copy = *this;
  copy.advance(now);
  return {copy.pan_, copy.tilt_, copy.zoom_};
}

Status Head::status(Clock::time_point now) const {
  const Vector d = degrees(now);
  Status s;
  s.position.pan = d.pan / 180.0;
  s.position.tilt = (d.tilt - cal_.tilt_min) / (cal_.tilt_max - cal_.tilt_min) * 2 - 1;
  s.position.zoom = d.zoom;
  s.pan_tilt_moving = motion_.action != Action::none;
  s.zoom_moving = zoom_dir_ != 0;
  return s;
}

}  // namespace kavrel::tool::onvif
