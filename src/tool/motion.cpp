/*
 * Integrates the pan, tilt and lens position of a camera head over time from a calibration and the
 * motions started on it. Each axis has one run: with owner Action::none it is still, with heading
 * set it seeks a target, otherwise it keeps a signed rate until stopped or replaced. start(),
 * step(), go_to() and stop() first call advance(), so time already passed is travelled at the old
 * rates before the runs change. moving(), rate() and next_event_ms() only read the state left by
 * the last change. The model's divisions and clamps rely on the rules that Calibration::problem()
 * checks.
 */
#include "tool/motion.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace kavrel::tool {
namespace {

// Shared by pan and tilt. A missing speed or an unusable range falls back to the fixed rate, which
// also keeps the division by steps away from 0.
double per_step_rate(int speed, int min, int max, double per_step, double full, double fixed) {
  if (speed < 0 || max <= 0 || max < min) {
    return fixed;
  }
  // Both ends count, so the lowest speed still moves by one step. With a range of 0 to 63 and a
  // full rate of 90, a step is 90 / 64 = 1.40625: speed 0 gives 1.40625 and speed 63 gives 90.
  // Speeds outside the range are clamped to it.
  const int steps = max - min + 1;
  const double step = per_step > 0 ? per_step : full / steps;
  return step * (std::clamp(speed, min, max) - min + 1);
}

// The representative motion of an axis, for asking stop_ends whether a stop
// ends a go_to's run on it.
constexpr std::array<Action, kAxisCount> kAxisMotion = {
    Action::pan_left, Action::tilt_up, Action::zoom_in, Action::focus_near, Action::iris_open};

// Calibration fields by name, for reading and writing JSON.
struct Field {
  const char* name;
  double Calibration::*value;
};
// The names are the JSON keys, and problem() also reads meaning from them: a name ending in _min
// or _max may be negative. pan_wraps is a bool, so it can't be listed here and is handled by hand
// in both JSON functions.
constexpr std::array<Field, 16> kFields = {{
    {"pan_deg_s_per_step", &Calibration::pan_deg_s_per_step},
    {"tilt_deg_s_per_step", &Calibration::tilt_deg_s_per_step},
    {"pan_full_deg_s", &Calibration::pan_full_deg_s},
    {"tilt_full_deg_s", &Calibration::tilt_full_deg_s},
    {"pan_fixed_deg_s", &Calibration::pan_fixed_deg_s},
    {"tilt_fixed_deg_s", &Calibration::tilt_fixed_deg_s},
    {"pan_min", &Calibration::pan_min},
    {"pan_max", &Calibration::pan_max},
    {"tilt_min", &Calibration::tilt_min},
    {"tilt_max", &Calibration::tilt_max},
    {"zoom_travel_s", &Calibration::zoom_travel_s},
    {"focus_travel_s", &Calibration::focus_travel_s},
    {"iris_travel_s", &Calibration::iris_travel_s},
    {"lens_step", &Calibration::lens_step},
    {"scan_deg_s", &Calibration::scan_deg_s},
    {"goto_deg_s", &Calibration::goto_deg_s},
}};

}  // namespace

// fmod keeps the sign of its input, so -90 stays -90 and becomes 270 after the addition. A tiny
// negative such as -1e-20 rounds to exactly 360 when 360 is added, and the last line turns that
// into 0 to keep the range half open.
double wrap_degrees(double pan) noexcept {
  double p = std::fmod(pan, 360.0);
  if (p < 0) {
    p += 360.0;
  }
  return p >= 360.0 ? 0.0 : p;
}

double Calibration::pan_rate(int speed, int min, int max) const noexcept {
  return per_step_rate(speed, min, max, pan_deg_s_per_step, pan_full_deg_s, pan_fixed_deg_s);
}

double Calibration::tilt_rate(int speed, int min, int max) const noexcept {
  return per_step_rate(speed, min, max, tilt_deg_s_per_step, tilt_full_deg_s, tilt_fixed_deg_s);
}

// Returns the first problem found. Finiteness is tested first for all the numbers, the pan limits
// included even when pan wraps, so the comparisons further down never meet a NaN.
std::string Calibration::problem() const {
  for (const Field& f : kFields) {
    if (!std::isfinite(this->*f.value)) {
      return std::string(f.name) + " is not a finite number";
    }
    const std::string_view name = f.name;
    const bool limit = name.ends_with("_min") || name.ends_with("_max");
    if (!limit && this->*f.value < 0) {
      return std::string(f.name) + " must not be negative";
    }
  }
  // Those that divide or set a rate that must not be 0.
  const std::array<std::pair<const char*, double>, 9> positive = {{
      {"pan_full_deg_s", pan_full_deg_s},
      {"tilt_full_deg_s", tilt_full_deg_s},
      {"pan_fixed_deg_s", pan_fixed_deg_s},
      {"tilt_fixed_deg_s", tilt_fixed_deg_s},
      {"zoom_travel_s", zoom_travel_s},
      {"focus_travel_s", focus_travel_s},
      {"iris_travel_s", iris_travel_s},
      {"lens_step", lens_step},
      {"scan_deg_s", scan_deg_s},
  }};
  for (const auto& [name, value] : positive) {
    if (!(value > 0)) {
      return std::string(name) + " must be greater than 0";
    }
  }
  if (!(tilt_min < tilt_max)) {
    return "tilt_min must be below tilt_max";
  }
  if (!pan_wraps && !(pan_min < pan_max)) {
    return "pan_min must be below pan_max";
  }
  return {};
}

Calibration calibration_from_json(const nlohmann::json& j) {
  if (!j.is_object()) {
    throw std::invalid_argument("a calibration is a JSON object");
  }
  Calibration c;
  for (const auto& [key, value] : j.items()) {
    if (key == "pan_wraps") {
      if (!value.is_boolean()) {
        throw std::invalid_argument("pan_wraps must be true or false");
      }
      c.pan_wraps = value.get<bool>();
      continue;
    }
    const auto* f =
        std::find_if(kFields.begin(), kFields.end(), [&](const Field& x) { return key == x.name; });
    if (f == kFields.end()) {
      throw std::invalid_argument("unknown calibration key \"" + key + "\"");
    }
    if (!value.is_number()) {
      throw std::invalid_argument(key + " must be a number");
    }
    c.*(f->value) = value.get<double>();
  }
  // Checked only after all keys are read, so limits that depend on each other may come in any
  // order: tilt_min 40 with tilt_max 60 passes, although 40 alone would clash with the default
  // maximum of 30.
  if (const std::string why = c.problem(); !why.empty()) {
    throw std::invalid_argument(why);
  }
  return c;
}

nlohmann::json to_json(const Calibration& c) {
  nlohmann::json j = nlohmann::json::object();
  for (const Field& f : kFields) {
    j[f.name] = c.*(f.value);
  }
  j["pan_wraps"] = c.pan_wraps;
  return j;
}

// Iris leaves the switch by break so that the function ends in a return on every path. The
// reference lets callers change an axis in place.
double& Position::operator[](Axis a) noexcept {
  switch (a) {
    case Axis::pan:
      return pan;
    case Axis::tilt:
      return tilt;
    case Axis::zoom:
      return zoom;
    case Axis::focus:
      return focus;
    case Axis::iris:
      break;
  }
  return iris;
}

// Reuses the switch above; the cast is sound because the element is only read and goes out as a
// copy.
double Position::operator[](Axis a) const noexcept { return (*const_cast<Position*>(this))[a]; }

// A scan counts as a pan to the right. Actions that move no axis give all zeros, which start() and
// step() then ignore.
Direction direction_of(Action motion) noexcept {
  switch (motion) {
    case Action::pan_left:
      return {.pan = -1};
    case Action::pan_right:
    case Action::scan_start:
      return {.pan = 1};
    case Action::tilt_up:
      return {.tilt = 1};
    case Action::tilt_down:
      return {.tilt = -1};
    case Action::up_left:
      return {.pan = -1, .tilt = 1};
    case Action::up_right:
      return {.pan = 1, .tilt = 1};
    case Action::down_left:
      return {.pan = -1, .tilt = -1};
    case Action::down_right:
      return {.pan = 1, .tilt = -1};
    case Action::zoom_in:
      return {.zoom = 1};
    case Action::zoom_out:
      return {.zoom = -1};
    case Action::focus_far:
      return {.focus = 1};
    case Action::focus_near:
      return {.focus = -1};
    case Action::iris_open:
      return {.iris = 1};
    case Action::iris_close:
      return {.iris = -1};
    default:
      return {};
  }
}

MotionModel::MotionModel(const Calibration& c, std::int64_t now_ms, Position start)
    : calibration_(c), now_ms_(now_ms), position_(start) {
  // Pan is done apart from the loop, which begins at tilt, because a wrapping pan is folded round
  // and not clamped: a start of 370 becomes 10, not 360.
  position_.pan =
      c.pan_wraps ? wrap_degrees(start.pan) : std::clamp(start.pan, c.pan_min, c.pan_max);
  for (std::size_t i = 1; i < kAxisCount; ++i) {
    const auto a = static_cast<Axis>(i);
    position_[a] = std::clamp(position_[a], low(a), high(a));
  }
}

// With a wrapping pan, 0 and 360 are not end stops; advance() and next_event_ms() deal with that
// case before they ask for limits.
double MotionModel::low(Axis a) const noexcept {
  switch (a) {
    case Axis::pan:
      return calibration_.pan_wraps ? 0.0 : calibration_.pan_min;
    case Axis::tilt:
      return calibration_.tilt_min;
    default:
      return 0.0;
  }
}

double MotionModel::high(Axis a) const noexcept {
  switch (a) {
    case Axis::pan:
      return calibration_.pan_wraps ? 360.0 : calibration_.pan_max;
    case Axis::tilt:
      return calibration_.tilt_max;
    default:
      return kLensTravel;
  }
}

// Units per second: 1000 over a travel time of 4 s is 250. Meant for the lens axes only, since
// anything but zoom and focus gets the iris rate.
double MotionModel::lens_rate(Axis a) const noexcept {
  switch (a) {
    case Axis::zoom:
      return kLensTravel / calibration_.zoom_travel_s;
    case Axis::focus:
      return kLensTravel / calibration_.focus_travel_s;
    default:
      return kLensTravel / calibration_.iris_travel_s;
  }
}

// Reads the target stored in the run, so it has meaning only once go_to() has filled that in. From
// 10 to 350 the plain difference is 340, and the remainder makes it -20, a turn to the left.
double MotionModel::remaining(Axis a) const noexcept {
  const Run& r = runs_[static_cast<std::size_t>(a)];
  double d = r.target - position_[a];
  if (a == Axis::pan && calibration_.pan_wraps) {
    d = std::remainder(d, 360.0);  // the shorter way, in [-180, 180]
  }
  return d;
}

void MotionModel::set(Axis a, Action owner, double rate) {
  Run& r = runs_[static_cast<std::size_t>(a)];
  // The reset also clears heading and at_limit, so a new motion drops an old go_to target and can
  // report its end stop afresh.
  r = {};
  r.owner = owner;
  r.rate = rate;
}

void MotionModel::advance(std::int64_t now_ms, std::vector<AxisEvent>* events) {
  if (now_ms <= now_ms_) {
    return;
  }
  const double dt = static_cast<double>(now_ms - now_ms_) / 1000.0;
  now_ms_ = now_ms;
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    const auto a = static_cast<Axis>(i);
    Run& r = runs_[i];
    if (r.owner == Action::none) {
      continue;
    }
    double& p = position_[a];
    if (r.heading) {
      const double d = remaining(a);
      const double travel = std::abs(r.rate) * dt;
      // Landing exactly on the target avoids overshooting on a long time step. Clearing the run
      // after the event means an arrival is reported once.
      if (travel >= std::abs(d)) {
        p = r.target;
        if (events != nullptr) {
          events->push_back({AxisEvent::Kind::arrived, a, r.owner});
        }
        r = {};
      } else {
        // The rate of a go_to has no direction of its own; the sign comes from the distance left,
        // worked out anew on each call.
        p += std::copysign(travel, d);
        if (a == Axis::pan && calibration_.pan_wraps) {
          p = wrap_degrees(p);
        }
      }
      continue;
    }
    p += r.rate * dt;
    if (a == Axis::pan && calibration_.pan_wraps) {
      p = wrap_degrees(p);
      continue;
    }
    if (p < low(a) || p > high(a)) {
      p = std::clamp(p, low(a), high(a));
      if (!r.at_limit && events != nullptr) {
        events->push_back({AxisEvent::Kind::limit, a, r.owner});
      }
      // The run keeps its owner at the end stop, so moving() still lists it until a stop or a new
      // motion, while the flag keeps the event from repeating.
      r.at_limit = true;
    }
  }
}

void MotionModel::start(Action motion, double pan_deg_s, double tilt_deg_s, std::int64_t now_ms) {
  // No list is passed, so arrivals and end stops reached in this catch-up are not reported. A
  // caller that wants them calls advance() with a list first; the same holds for step(), go_to()
  // and stop().
  advance(now_ms);
  const Direction d = direction_of(motion);
  // Both axes are set even for a one-axis motion: the one with sign 0 gets Action::none, which
  // ends what ran on it.
  if (d.pan != 0 || d.tilt != 0) {
    if (motion == Action::scan_start) {
      pan_deg_s = calibration_.scan_deg_s;
    }
    set(Axis::pan, d.pan != 0 ? motion : Action::none, d.pan * std::abs(pan_deg_s));
    set(Axis::tilt, d.tilt != 0 ? motion : Action::none, d.tilt * std::abs(tilt_deg_s));
    return;
  }
  const std::array<std::pair<int, Axis>, 3> lens = {
      {{d.zoom, Axis::zoom}, {d.focus, Axis::focus}, {d.iris, Axis::iris}}};
  for (const auto& [sign, axis] : lens) {
    if (sign != 0) {
      set(axis, motion, sign * lens_rate(axis));
    }
  }
}

void MotionModel::step(Action motion, std::int64_t now_ms) {
  advance(now_ms);
  const Direction d = direction_of(motion);
  const std::array<std::pair<int, Axis>, 3> lens = {
      {{d.zoom, Axis::zoom}, {d.focus, Axis::focus}, {d.iris, Axis::iris}}};
  for (const auto& [sign, axis] : lens) {
    if (sign != 0) {
      double& p = position_[axis];
      // The jump takes no time and stops at the end of the travel: zoom at 980 with a step of 50
      // ends at 1000. Any run on the axis is dropped, so it doesn't carry on from the new place.
      p = std::clamp(p + sign * calibration_.lens_step, low(axis), high(axis));
      runs_[static_cast<std::size_t>(axis)] = {};
    }
  }
}

void MotionModel::go_to(const Position& target, Action why, std::int64_t now_ms) {
  advance(now_ms);
  Position t = target;
  t.pan = calibration_.pan_wraps ? wrap_degrees(t.pan)
                                 : std::clamp(t.pan, calibration_.pan_min, calibration_.pan_max);
  for (std::size_t i = 1; i < kAxisCount; ++i) {
    const auto a = static_cast<Axis>(i);
    t[a] = std::clamp(t[a], low(a), high(a));
  }
  // Targets go in first because remaining() reads them from the runs. The owners stay none until a
  // distance is found, so an axis already in place neither moves nor reports an arrival.
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    runs_[i] = {};
    runs_[i].target = t[static_cast<Axis>(i)];
  }
  // Pan and tilt at the go_to rate; the slower of them sets the time, and
  // the lens axes arrive with it.
  const double angle = std::max(std::abs(remaining(Axis::pan)), std::abs(remaining(Axis::tilt)));
  const double rate = calibration_.goto_deg_s;
  if (rate <= 0 || angle <= 0) {
    // At once (or only the lens moves: at its own travel rate).
    for (std::size_t i = 0; i < kAxisCount; ++i) {
      const auto a = static_cast<Axis>(i);
      const double d = remaining(a);
      if (d == 0) {
        continue;
      }
      // With a rate of 0 the axes jump and no run is left, so no arrival event follows. Otherwise
      // pan and tilt are already in place, and each lens axis runs at its own rate and may arrive
      // at a different time.
      if (rate <= 0 || i < 2) {
        position_[a] = t[a];
      } else {
        runs_[i].owner = why;
        runs_[i].heading = true;
        runs_[i].rate = lens_rate(a);
      }
    }
    return;
  }
  // With a rate of 120, a pan of 60, a tilt of 30 and a zoom of 500 units take 60 / 120 = 0.5 s,
  // giving rates of 120, 60 and 1000 per second.
  const double seconds = angle / rate;
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    const double d = remaining(static_cast<Axis>(i));
    if (d != 0) {
      runs_[i].owner = why;
      runs_[i].heading = true;
      runs_[i].rate = std::abs(d) / seconds;
    }
  }
}

bool MotionModel::stop(Action stop, std::int64_t now_ms) {
  advance(now_ms);
  bool ended = false;
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    Run& r = runs_[i];
    if (r.owner == Action::none) {
      continue;
    }
    // A go_to's owner is the reason for the move, not a motion of this axis, so a typical motion
    // of the axis is tested in its place.
    const bool ends = r.heading ? stop_ends(stop, kAxisMotion[i]) : stop_ends(stop, r.owner);
    if (ends) {
      r = {};
      ended = true;
    }
  }
  return ended;
}

std::vector<Action> MotionModel::moving() const {
  std::vector<Action> out;
  for (const Run& r : runs_) {
    // A diagonal owns both pan and tilt, and a go_to may own all five axes, hence the search for
    // duplicates.
    if (r.owner != Action::none && std::find(out.begin(), out.end(), r.owner) == out.end()) {
      out.push_back(r.owner);
    }
  }
  return out;
}

double MotionModel::rate(Axis a) const noexcept {
  const Run& r = runs_[static_cast<std::size_t>(a)];
  if (r.owner == Action::none || r.at_limit) {
    return 0;
  }
  return r.heading ? std::copysign(std::abs(r.rate), remaining(a)) : r.rate;
}

std::optional<std::int64_t> MotionModel::next_event_ms() const {
  std::optional<double> soonest;
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    const auto a = static_cast<Axis>(i);
    const Run& r = runs_[i];
    // Skipping a rate of 0 also protects the division below. An axis held at its end stop has
    // nothing more to report.
    if (r.owner == Action::none || r.at_limit || r.rate == 0) {
      continue;
    }
    double distance = 0;
    if (r.heading) {
      distance = std::abs(remaining(a));
    } else if (a == Axis::pan && calibration_.pan_wraps) {
      // An endless pan never meets a stop, so it sets no time.
      continue;
    } else {
      distance = r.rate > 0 ? high(a) - position_[a] : position_[a] - low(a);
    }
    const double s = distance / std::abs(r.rate);
    if (!soonest || s < *soonest) {
      soonest = s;
    }
  }
  if (!soonest) {
    return std::nullopt;
  }
  // Rounded up to whole milliseconds, since rounding down would name a moment before a go_to gets
  // there: 12.3 ms away gives 13. The result is on the caller's clock, counted from the last
  // advance.
  return now_ms_ + static_cast<std::int64_t>(std::ceil(*soonest * 1000.0));
}

}  // namespace kavrel::tool
