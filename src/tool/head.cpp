/*
 * Turns the bytes of a camera line into the behaviour of simulated heads, with no clock of its
 * own: time comes in as now_ms. CameraLine hands bytes to its decoder, and on_event passes each
 * decoded event to the heads it addresses, or counts it for the line when none takes it.
 * Head::take first moves the motion model on to the event's time, then act runs the event's
 * actions through apply and reports a line if one of them asks for it or the discrete state
 * changed. Replies and reports collect in the caller's Output, and the text functions at the end
 * format those reports.
 */
#include "tool/head.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/hex.hpp"

namespace kavrel::tool {
namespace {

// Compared with the catalogue's protocol name in has_replies, so it must match that entry's
// spelling exactly.
constexpr std::string_view kVisca = "EVI-D30/D31";
// VISCA cameras 1 to 7 have the host's camera addresses 0 to 6; headers
// above them are the broadcast and invalid headers.
constexpr std::uint32_t kViscaLastAddress = 6;

// To `per` parts of a unit: the nearest double to the decimal, as JSON prints it.
double rounded(double v, double per) { return std::round(v * per) / per; }

// A negative speed means there is none, so its key is left out. The object can end up empty, which
// act uses to drop "speed" from the report.
nlohmann::json speed_json(const Speeds& s) {
  nlohmann::json j = nlohmann::json::object();
  if (s.pan >= 0) {
    j["pan"] = s.pan;
  }
  if (s.tilt >= 0) {
    j["tilt"] = s.tilt;
  }
  return j;
}

bool is_lens(Action a) noexcept {
  const Direction d = direction_of(a);
  return d.zoom != 0 || d.focus != 0 || d.iris != 0;
}

bool takes_param(Action a) noexcept {
  return a == Action::preset_set || a == Action::preset_clear || a == Action::preset_go ||
         a == Action::aux_on || a == Action::aux_off;
}

// The shift is defined only for indexes below 64, so masks built this way can hold at most 64
// actions.
std::uint64_t bit(Action a) noexcept { return std::uint64_t{1} << index_of(a); }

}  // namespace

// The range test has to come first because it guards the kCatalogue index. A protocol number past
// the end counts as having no replies.
bool has_replies(std::uint32_t protocol) noexcept {
  return protocol < kProtocolCount && kCatalogue[protocol].name == kVisca;
}

std::string address_problem(std::uint32_t protocol, std::uint32_t address) {
  if (address > 255) {
    return "camera address " + std::to_string(address) + " is outside 0..255";
  }
  if (has_replies(protocol) && address > kViscaLastAddress) {
    return "an " + std::string(kVisca) + " camera answers to addresses 0 to 6 (VISCA cameras " +
           "1 to 7; the headers of 7 and above are VISCA's broadcast and invalid headers), not " +
           std::to_string(address);
  }
  return {};
}

// ---- Head -------------------------------------------------------------------

Head::Head(std::uint32_t protocol, std::uint32_t address, const Calibration& calibration,
           std::int64_t now_ms)
    : protocol_(protocol),
      address_(address),
      motion_(calibration, now_ms),
      visca_(has_replies(protocol)) {
  // Which motions a stop frame of this protocol can end: the others (an iris
  // that only steps) move one step per frame.
  for (const Op op : kAllOps) {
    const Action stop = action_of(protocol, op);
    if (!is_stop(stop)) {
      continue;
    }
    // The mask is the union over all stops of the protocol: one stop that ends a motion is enough
    // to set its bit. apply reads it to choose between running a lens motion and stepping it.
    for (std::size_t m = 0; m < kActionCount; ++m) {
      if (stop_ends(stop, static_cast<Action>(m))) {
        stoppable_ |= std::uint64_t{1} << m;
      }
    }
  }
}

bool Head::stoppable(Action motion) const noexcept { return (stoppable_ & bit(motion)) != 0; }

nlohmann::json Head::state_json(bool counts) const {
  const Position& p = motion_.position();
  nlohmann::json j;
  j["time_ms"] = motion_.time_ms();
  j["camera"] = address_;
  j["pan"] = rounded(p.pan, 100);
  // Rounding can reach the full circle: 359.996 becomes 36000 / 100 = 360.0, which is shown as 0.
  if (j["pan"].get<double>() >= 360.0) {
    j["pan"] = 0.0;
  }
  j["tilt"] = rounded(p.tilt, 100);
  j["zoom"] = rounded(p.zoom, 10);
  j["focus"] = rounded(p.focus, 10);
  j["iris"] = rounded(p.iris, 10);
  const std::vector<Action> moving = motion_.moving();
  if (moving.empty()) {
    j["moving"] = false;
  } else {
    j["moving"] = nlohmann::json::array();
    for (const Action a : moving) {
      j["moving"].push_back(action_name(a));
    }
  }
  // There is no separate flag for scanning; it is on while the model lists scan_start among its
  // motions.
  j["scan"] = std::find(moving.begin(), moving.end(), Action::scan_start) != moving.end();
  j["light"] = light_;
  j["wiper"] = wiper_;
  j["power"] = power_;
  j["aux"] = aux_;
  j["presets"] = nlohmann::json::array();
  for (const auto& [number, position] : presets_) {
    j["presets"].push_back(number);
  }
  if (counts) {
    j["counts"] = {{"frames", counts_.frames},
                   {"unknown", counts_.unknown},
                   {"bad_check", counts_.bad_check},
                   {"ignored", counts_.ignored}};
  }
  return j;
}

// The state that act compares before and after a frame's actions. Time and axis positions are
// taken out so that they alone do not count as a change. Rates are put in, so the same motion at
// another speed does count.
nlohmann::json Head::discrete() const {
  nlohmann::json j = state_json();
  for (const char* key : {"time_ms", "pan", "tilt", "zoom", "focus", "iris"}) {
    j.erase(key);
  }
  nlohmann::json rates = nlohmann::json::array();
  for (std::size_t i = 0; i < kAxisCount; ++i) {
    // Rates are compared to three decimals, so 0.0004 and 0 are equal here.
    rates.push_back(rounded(motion_.rate(static_cast<Axis>(i)), 1000));
  }
  j["rates"] = rates;
  nlohmann::json stored = nlohmann::json::array();
  for (const auto& [number, p] : presets_) {
    stored.push_back({number, p.pan, p.tilt, p.zoom, p.focus, p.iris});
  }
  // Replaces the bare preset numbers of state_json with the stored positions, so that storing a
  // new position under an old number is seen as a change.
  j["presets"] = stored;
  return j;
}

void Head::report(Output& out, const std::string& event, nlohmann::json extra) const {
  nlohmann::json j = state_json();
  nlohmann::json line;
  line["time_ms"] = j["time_ms"];
  line["camera"] = address_;
  line["event"] = event;
  // The default argument is null, and update throws on anything but an object.
  if (extra.is_object()) {
    line.update(extra);
  }
  j.erase("time_ms");
  j.erase("camera");
  // The state is merged last, so its keys win over equal ones in `extra`; callers must pick other
  // names for their additions.
  line.update(j);
  out.reports.push_back(std::move(line));
}

// Limits are reported one by one, but an arrival only once per motion and only when no axis is
// still carrying it out. If a preset's pan arrives while the model still lists preset_go as
// moving, nothing is printed; the line comes when the last axis is done. Every line shows the
// model's state after the whole advance, so a caller that wants the state at each event advances
// to next_event_ms first.
void Head::advance(std::int64_t now_ms, Output& out) {
  std::vector<AxisEvent> events;
  motion_.advance(now_ms, &events);
  const std::vector<Action> still = motion_.moving();
  std::vector<Action> arrived;
  for (const AxisEvent& e : events) {
    if (e.kind == AxisEvent::Kind::limit) {
      // `arrived` handles two axes of one motion finishing within the same call: the second finds
      // the motion already listed.
      report(out, "limit",
             {{"axis", kAxisNames[static_cast<std::size_t>(e.axis)]},
              {"motion", action_name(e.motion)}});
    } else if (std::find(still.begin(), still.end(), e.motion) == still.end() &&
               std::find(arrived.begin(), arrived.end(), e.motion) == arrived.end()) {
      arrived.push_back(e.motion);
      report(out, "arrived", {{"motion", action_name(e.motion)}});
    }
  }
}

// Starting and stopping a motion return false, so act reports them only when the discrete state
// changed. Lens steps and everything in the switch return true and are reported each time.
bool Head::apply(Action a, std::int32_t param, const Speeds& speed, std::int64_t now_ms,
                 nlohmann::json& extra) {
  // A frame without a number sets, goes to and switches number 0, and
  // clears every preset.
  const bool numbered = param >= 0;
  param = std::max(param, 0);
  if (is_motion(a)) {
    // No stop frame could end such a motion once started, so each frame moves it by one step
    // instead.
    if (is_lens(a) && !stoppable(a)) {
      motion_.step(a, now_ms);
      return true;
    }
    // Speeds arrive on the protocol's own scale, so the calibration needs the limits of that scale
    // to turn them into rates.
    const SpeedRange r = speed_range(protocol_);
    const Calibration& c = motion_.calibration();
    motion_.start(a, c.pan_rate(speed.pan, r.pan_min, r.pan_max),
                  c.tilt_rate(speed.tilt, r.tilt_min, r.tilt_max), now_ms);
    return false;
  }
  if (is_stop(a)) {
    motion_.stop(a, now_ms);
    return false;
  }
  switch (a) {
    case Action::preset_set:
      // take has already advanced the model to now_ms, so a preset set during a move holds the
      // position of this moment. An existing number is overwritten.
      presets_[param] = motion_.position();
      break;
    case Action::preset_clear:
      if (numbered) {
        presets_.erase(param);
      } else {
        presets_.clear();
      }
      break;
    case Action::preset_go:
      // Looked up with find, since operator[] would create an entry for a number that was never
      // stored. An unset preset moves nothing and only adds a note to the report.
      if (const auto it = presets_.find(param); it != presets_.end()) {
        motion_.go_to(it->second, Action::preset_go, now_ms);
      } else {
        extra["note"] = "preset " + std::to_string(param) + " is not set";
      }
      break;
    case Action::turn_over: {
      Position target = motion_.position();
      // The target is not reduced here: from pan 270 it is 450.
      target.pan += 180;
      motion_.go_to(target, Action::turn_over, now_ms);
      break;
    }
    case Action::aux_on:
      aux_.insert(param);
      break;
    case Action::aux_off:
      aux_.erase(param);
      break;
    case Action::light_on:
    case Action::light_off:
      light_ = a == Action::light_on;
      break;
    case Action::wiper_on:
    case Action::wiper_off:
      wiper_ = a == Action::wiper_on;
      break;
    case Action::camera_on:
    case Action::camera_off:
      // Sets only the reported flag; no other action in apply depends on it.
      power_ = a == Action::camera_on;
      break;
    default:
      // Counted in addition to `frames`, which take has already raised for the same event.
      ++counts_.ignored;
      extra["note"] = "no action of the simulated head";
      break;
  }
  return true;
}

void Head::act(const decode::Event& e, std::int64_t now_ms, Output& out) {
  // Bytes that several exports write (a protocol's one stop frame for every
  // motion, an all-off frame that is also the light-off) do what each of
  // them does, in canonical order.
  struct Step {
    Action action;
    std::int32_t param;
  };
  std::vector<Step> steps;
  for (const decode::Reading& r : e.matches()) {
    // Readings that share an action run once, with the parameter of the first such reading.
    if (std::none_of(steps.begin(), steps.end(),
                     [&](const Step& s) { return s.action == r.action; })) {
      steps.push_back({r.action, r.param});
    }
  }
  // Without matches the event's own action is the only step, so `steps` is never empty and front()
  // below is valid.
  if (steps.empty()) {
    steps.push_back({e.action, e.param});
  }
  // Has to be captured before the first apply, as it is the reference for the comparison at the
  // end.
  const nlohmann::json before = discrete();
  nlohmann::json extra = nlohmann::json::object();
  if (!e.matches().empty()) {
    extra["operation"] = op_name(e.matches().front().op);
  }
  const Action first = steps.front().action;
  if (takes_param(first)) {
    extra["param"] = steps.front().param < 0 ? 0 : steps.front().param;
  }
  // The speeds of the axes the motion moves.
  const Direction d = direction_of(first);
  // If a pan-only event carries pan 20 and tilt 5, the tilt becomes -1 here and the report shows
  // only the pan speed.
  const Speeds moved{d.pan != 0 ? e.speed.pan : std::int16_t{-1},
                     d.tilt != 0 ? e.speed.tilt : std::int16_t{-1}};
  if (const nlohmann::json s = speed_json(moved); !s.empty() && first != Action::scan_start) {
    extra["speed"] = s;
  }
  if (steps.size() > 1) {
    extra["actions"] = nlohmann::json::array();
    for (const Step& s : steps) {
      extra["actions"].push_back(action_name(s.action));
    }
  }
  bool always = false;
  for (const Step& s : steps) {
    // apply stands on the left so that it runs for every step; with `always` first, the short
    // circuit would skip the steps after the first true.
    always = apply(s.action, s.param, e.speed, now_ms, extra) || always;
  }
  // A host that keeps repeating a drive frame does not fill the output: a repeat that leaves rates
  // and motions as they were prints nothing. The line is named after the first action, with the
  // others under "actions".
  if (always || discrete() != before) {
    report(out, std::string(action_name(first)), std::move(extra));
  }
}

void Head::take(const decode::Event& e, std::int64_t now_ms, Output& out) {
  // Comes before the event is handled, so that earlier arrivals are reported first and the action
  // starts from the current position.
  advance(now_ms, out);
  // The head's reply header: address 0 gives 9 << 4 = 0x90 and address 6 gives 0xF0. Address 7
  // would give 0x100, which no longer fits in the byte.
  const auto header = static_cast<std::uint8_t>((address_ + 9) << 4);
  switch (e.kind) {
    case decode::Kind::frame:
      ++counts_.frames;
      act(e, now_ms, out);
      if (visca_) {
        // Acknowledge and completion on socket 1: every command completes at
        // once (a drive command is complete when the drive has started).
        out.reply.insert(out.reply.end(), {header, 0x41, 0xFF, header, 0x51, 0xFF});
      }
      break;
    case decode::Kind::unknown:
      ++counts_.unknown;
      report(out, "unknown", {{"bytes", to_hex(e.view())}});
      if (visca_) {
        out.reply.insert(out.reply.end(), {header, 0x60, 0x02, 0xFF});  // syntax error
      }
      break;
    case decode::Kind::bad_check:
      ++counts_.bad_check;
      report(out, "bad-check", {{"bytes", to_hex(e.view())}});
      break;
    // on_event does not pass noise on as noise: it either counts it for the line or first changes
    // the kind to unknown.
    case decode::Kind::noise:
      break;
  }
}

// ---- CameraLine -------------------------------------------------------------

CameraLine::CameraLine(std::uint32_t protocol, std::span<const std::uint32_t> addresses,
                       const Calibration& calibration, std::int64_t now_ms)
    : protocol_(protocol), decoder_(protocol) {
  heads_.reserve(addresses.size());
  // The order of `addresses` is the order in which heads take shared events, add their replies and
  // appear in state_json.
  for (const std::uint32_t a : addresses) {
    heads_.emplace_back(protocol, a, calibration, now_ms);
  }
}

// Tries three things in order: a noise run that is really one VISCA message for a head, then plain
// noise, then delivery by address. What no head takes is counted for the line.
void CameraLine::on_event(const decode::Event& e, std::int64_t now_ms, Output& out) {
  auto line_report = [&](const std::string& event, nlohmann::json extra) {
    nlohmann::json j = {{"time_ms", now_ms}, {"camera", nullptr}, {"event", event}};
    j.update(extra);
    out.reports.push_back(std::move(j));
  };
  // The size test precedes back(), which needs at least one byte. A single FF at the end rules out
  // messages run together: 81 01 FF 81 02 FF has two and stays noise.
  if (e.kind == decode::Kind::noise && has_replies(protocol_) && e.size >= 3 && e.size <= 16 &&
      e.view().back() == 0xFF &&
      std::count(e.view().begin(), e.view().end(), std::uint8_t{0xFF}) == 1) {
    // One whole VISCA message (a header 81..87, up to 16 bytes, one FF at
    // its end) whose command the decoder does not know: the camera it
    // names answers it with a syntax error.
    const int header = e.view().front();
    for (Head& h : heads_) {
      // Address 2 answers to header 0x83. If no head matches, control falls through and the bytes
      // are counted as noise.
      if (header == static_cast<int>(0x81 + h.address())) {
        // Works on a copy because the event is const; as an unknown event it gets the head's
        // count, report and error reply.
        decode::Event unknown = e;
        unknown.kind = decode::Kind::unknown;
        unknown.address = static_cast<std::int32_t>(h.address());
        h.take(unknown, now_ms, out);
        return;
      }
    }
  }
  if (e.kind == decode::Kind::noise) {
    counts_.noise_bytes += e.size;
    ++counts_.noise_runs;
    line_report("noise", {{"size", e.size}, {"bytes", to_hex(e.view())}});
    return;
  }
  bool taken = false;
  for (Head& h : heads_) {
    // A negative address means the event names no camera, so every head takes it and each adds its
    // own reply.
    if (e.address < 0 || static_cast<std::uint32_t>(e.address) == h.address()) {
      h.take(e, now_ms, out);
      taken = true;
    }
  }
  if (taken) {
    return;
  }
  nlohmann::json extra = {{"address", e.address}, {"bytes", to_hex(e.view())}};
  switch (e.kind) {
    case decode::Kind::frame:
      ++counts_.other_address;
      // Once per address: a bus carries other cameras' traffic all the time.
      if (reported_addresses_.insert(e.address).second) {
        extra["note"] = "no head answers to this address; further frames for it are only counted";
        line_report("other-address", std::move(extra));
      }
      break;
    case decode::Kind::unknown:
      ++counts_.unknown;
      line_report("unknown", std::move(extra));
      break;
    // Only a bad check byte is left here, since noise has returned above.
    default:
      ++counts_.bad_check;
      line_report("bad-check", std::move(extra));
      break;
  }
}

void CameraLine::feed(std::span<const std::uint8_t> bytes, std::int64_t now_ms, Output& out) {
  // Advances all heads, including those the bytes do not address, so that their arrivals are
  // reported before the new events. Everything decoded from one chunk shares the same now_ms.
  advance(now_ms, out);
  decoder_.feed(bytes, [&](const decode::Event& e) { on_event(e, now_ms, out); });
}

void CameraLine::quiet(std::int64_t now_ms, Output& out) {
  advance(now_ms, out);
  decoder_.quiet([&](const decode::Event& e) { on_event(e, now_ms, out); });
}

void CameraLine::advance(std::int64_t now_ms, Output& out) {
  for (Head& h : heads_) {
    h.advance(now_ms, out);
  }
}

// The earliest event over all heads, or nothing when no head has one coming, so a caller can wait
// until then instead of polling.
std::optional<std::int64_t> CameraLine::next_event_ms() const {
  std::optional<std::int64_t> soonest;
  for (const Head& h : heads_) {
    if (const auto t = h.motion().next_event_ms(); t && (!soonest || *t < *soonest)) {
      soonest = t;
    }
  }
  return soonest;
}

// Moves the heads on to now_ms, which is why it is not const. Arrivals and limits that fall in
// this step go to `ignored` and are not reported later; call advance with the same time first to
// keep them.
nlohmann::json CameraLine::state_json(std::int64_t now_ms) {
  Output ignored;
  advance(now_ms, ignored);
  nlohmann::json j;
  j["time_ms"] = now_ms;
  j["protocol"] = kCatalogue[protocol_].name;
  j["heads"] = nlohmann::json::array();
  for (const Head& h : heads_) {
    // The heads have all just been advanced to now_ms, so the time is given once at the top and
    // removed from each of them.
    nlohmann::json s = h.state_json(true);
    s.erase("time_ms");
    j["heads"].push_back(std::move(s));
  }
  j["line"] = {{"noise_bytes", counts_.noise_bytes},
               {"noise_runs", counts_.noise_runs},
               {"other_address", counts_.other_address},
               {"unknown", counts_.unknown},
               {"bad_check", counts_.bad_check}};
  return j;
}

// ---- Text -------------------------------------------------------------------

std::string state_text(const nlohmann::json& r) {
  // Accepts a head's state or a head's report. The keys of Head::state_json must be present,
  // because operator[] on a const object is undefined for a missing key.
  std::ostringstream o;
  o.setf(std::ios::fixed);
  o.precision(1);
  o << "pan " << r["pan"].get<double>() << " tilt " << r["tilt"].get<double>();
  o.precision(0);
  o << " zoom " << r["zoom"].get<double>() << " focus " << r["focus"].get<double>() << " iris "
    << r["iris"].get<double>();
  // At rest "moving" is false rather than an empty list, so the type decides.
  if (r["moving"].is_array()) {
    o << " | moving";
    for (const auto& m : r["moving"]) {
      o << ' ' << m.get<std::string>();
    }
  }
  if (!r["aux"].empty()) {
    o << " | aux";
    for (const auto& a : r["aux"]) {
      o << ' ' << a.get<int>();
    }
  }
  if (r["light"].get<bool>()) {
    o << " | light";
  }
  if (r["wiper"].get<bool>()) {
    o << " | wiper";
  }
  if (!r["power"].get<bool>()) {
    o << " | camera off";
  }
  return o.str();
}

std::string report_text(const Report& r) {
  std::ostringstream o;
  o.setf(std::ios::fixed);
  const auto t = r.value("time_ms", std::int64_t{0});
  // Writes milliseconds as three decimals without floating point: 12045 gives 12, then 0, 4 and 5,
  // so "12.045 s". The time must not be negative.
  o << t / 1000 << '.' << static_cast<char>('0' + (t % 1000) / 100)
    << static_cast<char>('0' + (t % 100) / 10) << static_cast<char>('0' + t % 10) << " s  ";
  if (r["camera"].is_null()) {
    o << "line      ";
  } else {
    o << "camera " << r["camera"].get<std::uint32_t>() << "  ";
  }
  o << r["event"].get<std::string>();
  // The optional keys are tested one by one, which fixes their order in the text whatever event
  // they belong to.
  if (r.contains("param")) {
    o << ' ' << r["param"].get<std::int32_t>();
  }
  if (r.contains("motion")) {
    o << ' ' << r["motion"].get<std::string>();
  }
  if (r.contains("axis")) {
    o << " (" << r["axis"].get<std::string>() << ')';
  }
  if (r.contains("speed")) {
    for (const char* axis : {"pan", "tilt"}) {
      if (r["speed"].contains(axis)) {
        o << ' ' << axis << "-speed " << r["speed"][axis].get<int>();
      }
    }
  }
  if (r.contains("address")) {
    o << " address " << r["address"].get<std::int32_t>();
  }
  if (r.contains("bytes")) {
    o << " [" << r["bytes"].get<std::string>() << ']';
  }
  if (r.contains("note")) {
    o << " (" << r["note"].get<std::string>() << ')';
  }
  // Only a head's reports carry its state; lines about the camera line itself have no "pan" and
  // end here.
  if (r.contains("pan")) {
    o << "  | " << state_text(r);
  }
  return o.str();
}

}  // namespace kavrel::tool
