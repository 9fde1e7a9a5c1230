/*
 * Rewrites decoded events of one protocol as frames of another and remembers which motions run on
 * each output camera. convert maps the address, then hands stops to emit_stops and other actions
 * to emit. A motion that was really written sets a bit in running_, which emit_stops reads to
 * choose the right stops and then clears. stop_running sends a made-up stop along the same path.
 * Both public calls clear the output first, so the caller must take its frames before the next
 * call.
 */
#include "tool/bridge.hpp"

#include <algorithm>
#include <optional>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"

namespace kavrel::tool {
namespace {

std::string text_of(std::string_view s) { return std::string(s); }

std::uint8_t address_piece(std::string_view piece, std::string_view whole) {
  std::uint32_t value = 0;
  try {
    value = parse_u32(piece, "--map");
  } catch (const Failure&) {
    // An unreadable number becomes 256, just past the limit, so "x=1" and "300=1" end in the same
    // message, which quotes the whole pair.
    value = 256;
  }
  if (piece.empty() || value > 255) {
    throw usage_error("--map: \"" + text_of(whole) +
                      "\" is not a camera address pair IN=OUT with addresses 0..255");
  }
  return static_cast<std::uint8_t>(value);
}

bool takes_param(Action a) noexcept {
  switch (a) {
    case Action::preset_set:
    case Action::preset_clear:
    case Action::preset_go:
    case Action::aux_on:
    case Action::aux_off:
      return true;
    default:
      return false;
  }
}

// Only frames from index first onwards are compared, byte for byte. Several motions that share one
// stop frame thus give it once, while frames added earlier for another camera are left out of the
// comparison.
void push_unique(std::vector<Frame>& frames, std::size_t first, const Frame& f) {
  const auto same = [&](const Frame& g) {
    return std::equal(g.view().begin(), g.view().end(), f.view().begin(), f.view().end());
  };
  if (std::none_of(frames.begin() + static_cast<std::ptrdiff_t>(first), frames.end(), same)) {
    frames.push_back(f);
  }
}

}  // namespace

AddressMap parse_address_map(std::string_view text) {
  AddressMap map;
  std::size_t at = 0;
  // The <= gives an empty last piece its turn: "" and "1=3," are refused for lacking a pair. After
  // the final piece, at is size + 1 and the loop ends.
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    std::string_view pair = text.substr(at, comma - at);
    while (!pair.empty() && pair.front() == ' ') {
      pair.remove_prefix(1);
    }
    while (!pair.empty() && pair.back() == ' ') {
      pair.remove_suffix(1);
    }
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) {
      throw usage_error("--map: \"" + text_of(pair) +
                        "\" is not a camera address pair IN=OUT, such as 1=3");
    }
    const std::uint8_t in = address_piece(pair.substr(0, eq), pair);
    const std::uint8_t out = address_piece(pair.substr(eq + 1), pair);
    // Only the input side must be unique. "1=3,1=4" is refused, while "1=3,2=3" sends two cameras
    // to one address.
    if (map.to[in] >= 0) {
      throw usage_error("--map: camera " + std::to_string(in) + " is mapped twice");
    }
    map.to[in] = out;
    at = comma + 1;
  }
  return map;
}

std::int16_t scale_speed(std::int16_t value, std::uint8_t from_min, std::uint8_t from_max,
                         std::uint8_t to_min, std::uint8_t to_max) noexcept {
  // Also guards the division below, since span_in is then at least 1.
  if (value < 0 || from_max <= from_min || to_max == 0) {
    return -1;
  }
  const int v = std::clamp<int>(value, from_min, from_max);
  const int span_in = from_max - from_min;
  const int span_out = to_max - to_min;
  // Rounded to the nearest step; the ends of one range meet the ends of the other.
  return static_cast<std::int16_t>(to_min +
                                   ((v - from_min) * span_out * 2 + span_in) / (2 * span_in));
}

Converter::Converter(std::uint32_t from, std::uint32_t to, AddressMap map)
    : from_(from), to_(to), map_(map), from_range_(speed_range(from)), to_range_(speed_range(to)) {}

std::string Converter::describe(const decode::Event& e) const {
  std::string s = std::string(kCatalogue[from_].name) + " " + to_hex(e.view());
  if (e.kind == decode::Kind::frame) {
    s += " (" + std::string(action_name(e.action));
    if (e.address >= 0) {
      s += ", camera " + std::to_string(e.address);
    }
    s += ")";
  }
  return s;
}

// Adds at most one frame and reports nothing itself; convert learns the outcome from the size of
// out.frames.
void Converter::emit(Action action, std::int32_t address, std::int32_t param, Speeds speeds,
                     Output& out) {
  const std::optional<Op> op = op_for(to_, action);
  const Frame f =
      op ? encode(static_cast<std::int32_t>(to_), *op, address, param, speeds) : Frame{};
  if (!produced(f.result)) {
    return;
  }
  out.frames.push_back(f);
}

void Converter::emit_stops(const decode::Event& e, std::int32_t address, Output& out) {
  // The stops the frame stands for: one, or several where the protocol
  // shares one stop frame between operations.
  std::bitset<kActionCount> stops;
  stops.set(index_of(e.action));
  for (const decode::Reading& r : e.matches()) {
    if (is_stop(r.action)) {
      stops.set(index_of(r.action));
    }
  }
  // Goes from the motion to the output protocol's start operation and from there to its stop,
  // since a stop is tied to the operation that started the move. Empty if either step or the
  // encoding yields nothing.
  auto stop_for_motion = [&](Action motion) -> std::optional<Frame> {
    const std::optional<Op> start = op_for(to_, motion);
    const std::optional<Op> stop = start ? stop_of(*start) : std::nullopt;
    if (!stop) {
      return std::nullopt;
    }
    const Frame f = encode(static_cast<std::int32_t>(to_), *stop, address, 0);
    return produced(f.result) ? std::optional<Frame>(f) : std::nullopt;
  };
  const std::size_t first = out.frames.size();
  // address is used as an index, so it must lie in 0..255; both callers ensure this.
  std::bitset<kActionCount>& running = running_[static_cast<std::size_t>(address)];
  std::bitset<kActionCount> ended;
  // A running motion ends if at least one of the collected stops covers it; motions that are not
  // running are skipped by the loop condition.
  for (std::size_t m = 0; m < kActionCount; ++m) {
    for (std::size_t s = 0; s < kActionCount && running.test(m); ++s) {
      if (stops.test(s) && stop_ends(static_cast<Action>(s), static_cast<Action>(m))) {
        ended.set(m);
      }
    }
  }
  if (ended.any()) {
    // What this camera's starts began, each stopped by the output
    // protocol's own stop.
    for (std::size_t m = 0; m < kActionCount; ++m) {
      if (ended.test(m)) {
        if (const auto f = stop_for_motion(static_cast<Action>(m))) {
          push_unique(out.frames, first, *f);
        }
      }
    }
    // Motions the stop does not cover keep their bits, so a later stop can still find them.
    running &= ~ended;
    return;
  }
  // No start known on this camera: the output protocol's stop of each kind
  // the frame stands for (for a stop of everything, every stop it has).
  for (std::size_t s = 0; s < kActionCount; ++s) {
    if (!stops.test(s)) {
      continue;
    }
    const auto stop = static_cast<Action>(s);
    // A direct stop operation is preferred. Only when it gives no frame are the stops of the
    // single motions gathered instead.
    if (const std::optional<Op> op = op_for(to_, stop)) {
      const Frame f = encode(static_cast<std::int32_t>(to_), *op, address, 0);
      if (produced(f.result)) {
        push_unique(out.frames, first, f);
        continue;
      }
    }
    for (std::size_t m = 0; m < kActionCount; ++m) {
      if (stop_ends(stop, static_cast<Action>(m))) {
        if (const auto f = stop_for_motion(static_cast<Action>(m))) {
          push_unique(out.frames, first, *f);
        }
      }
    }
  }
}

void Converter::stop_running(Output& out) {
  out.frames.clear();
  out.notes.clear();
  for (std::size_t a = 0; a < running_.size(); ++a) {
    // Idle cameras must be skipped: emit_stops would treat them as having no known start and send
    // stops to addresses that were never used.
    if (running_[a].none()) {
      continue;
    }
    decode::Event stop;
    stop.kind = decode::Kind::frame;
    stop.action = Action::stop;
    // The index is already an output address, so the map is not applied again.
    emit_stops(stop, static_cast<std::int32_t>(a), out);
  }
  // Counted apart from frames_out, which only convert raises.
  counts_.final_stops += out.frames.size();
}

void Converter::convert(const decode::Event& e, Output& out) {
  out.frames.clear();
  out.notes.clear();
  switch (e.kind) {
    case decode::Kind::noise:
      // Noise leaves no note and changes no count.
      return;
    case decode::Kind::bad_check:
      ++counts_.dropped;
      out.notes.push_back("dropped " + describe(e) + ": bad check byte");
      return;
    case decode::Kind::unknown:
      ++counts_.dropped;
      out.notes.push_back("dropped " + describe(e) + ": unknown command");
      return;
    case decode::Kind::frame:
      break;
  }
  ++counts_.frames_in;
  // An event without an address is treated as camera 0. The mask keeps the index inside the
  // 256-entry tables, so 257 becomes 1.
  const std::size_t in = e.address >= 0 ? static_cast<std::size_t>(e.address) & 0xFF : 0;
  std::int32_t address = static_cast<std::int32_t>(in);
  // A camera the map does not name keeps its own number, unless only_mapped is set.
  if (map_.to[in] >= 0) {
    address = map_.to[in];
  } else if (map_.only_mapped) {
    ++counts_.dropped;
    // The note appears once per camera, though each of its frames is counted as dropped.
    if (!unmapped_noted_.test(in)) {
      unmapped_noted_.set(in);
      out.notes.push_back("camera " + std::to_string(in) +
                          " is not in --map: its frames are dropped (--only-mapped)");
    }
    return;
  }
  const Action action = e.action;
  if (is_stop(action)) {
    emit_stops(e, address, out);
  } else if (action != Action::none && action != Action::other) {
    // Speeds are scaled per axis; -1 passes through scale_speed unchanged and leaves the output
    // frame its own value.
    const Speeds speeds{scale_speed(e.speed.pan, from_range_.pan_min, from_range_.pan_max,
                                    to_range_.pan_min, to_range_.pan_max),
                        scale_speed(e.speed.tilt, from_range_.tilt_min, from_range_.tilt_max,
                                    to_range_.tilt_min, to_range_.tilt_max)};
    // A missing, negative param becomes 0, and actions that take none always send 0.
    const std::int32_t param = takes_param(action) ? std::max(e.param, 0) : 0;
    const std::size_t before = out.frames.size();
    emit(action, address, param, speeds, out);
    // The motion counts as running only if a frame was added; otherwise a later stop would end
    // something never started. The key is the output address, so inputs mapped to one camera share
    // its state.
    if (out.frames.size() > before && is_motion(action)) {
      running_[static_cast<std::size_t>(address)].set(index_of(action));
    }
  }
  // Catches every known frame that led to no output, including those whose action is none or
  // other, which neither branch above handles.
  if (out.frames.empty()) {
    ++counts_.dropped;
    out.notes.push_back("dropped " + describe(e) + ": " + std::string(kCatalogue[to_].name) +
                        " has no frame for " + std::string(action_name(action)));
  }
  counts_.frames_out += out.frames.size();
}

}  // namespace kavrel::tool
