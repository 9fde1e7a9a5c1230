/*
 * Turns a JSON request into a frame ready to send, or into a refusal with an HTTP status, and
 * writes the catalogue, frame and error answers. check_body parses text and passes it to
 * check_request, which settles the protocol first, then the operation, then the numbers, because
 * each step decides what the next may accept; encoding comes last. The catalogue uses the same
 * held_move and choose_op as the checks, so the operation it lists for an action is the one a
 * request for that action gets. No state is kept between calls.
 */
#include "tool/api.hpp"

#include <array>
#include <string_view>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"
#include "tool/render.hpp"

namespace kavrel::tool {
namespace {

using nlohmann::json;

Refusal bad(std::string message) { return {400, std::move(message)}; }

// A whole number in [0, max], or a refusal naming the field.
std::variant<std::uint32_t, Refusal> number(const json& value, std::string_view field,
                                            std::uint32_t max) {
  // A float is refused even when its value is whole, so 5 passes and 5.0 does not.
  if (!value.is_number_integer()) {
    return bad(std::string(field) + " must be a whole number, not " + value.dump());
  }
  // The value is compared in the type the parser stored it in. Read as signed, a huge unsigned
  // number could turn negative; read as unsigned, -1 would turn huge. With max 255, 300 fails the
  // first branch and -1 the second.
  if (value.is_number_unsigned()
          ? value.get<std::uint64_t>() > max
          : value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > max) {
    return bad(std::string(field) + " " + value.dump() + " is out of range 0.." +
               std::to_string(max));
  }
  // The cast loses nothing, since the value is now known to be at most max, itself 32 bits wide.
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// The four diagonals count here and in moves_tilt, so a speed for one of them can set both axes.
bool moves_pan(Action a) {
  return a == Action::pan_left || a == Action::pan_right || a == Action::up_left ||
         a == Action::up_right || a == Action::down_left || a == Action::down_right;
}
bool moves_tilt(Action a) {
  return a == Action::tilt_up || a == Action::tilt_down || a == Action::up_left ||
         a == Action::up_right || a == Action::down_left || a == Action::down_right;
}

// Whether the operation is a move a person holds (its stop ends it). Scan
// start has a stop too, but runs as a mode until told otherwise, unless the
// protocol's frame for it is in fact a move (a lens action).
bool held_move(std::uint32_t protocol, Op op) {
  if (!stop_of(op)) {
    return false;
  }
  if (op != Op::StartTurnAuto) {
    return true;
  }
  // The same operation can be a scan in one protocol and a lens move in another, so the answer
  // comes from the protocol's own action.
  const Action a = action_of(protocol, op);
  return is_motion(a) && a != Action::scan_start;
}

// The index is not checked here; p must be below kProtocolCount.
std::string protocol_label(std::uint32_t p) { return std::string(kCatalogue[p].name); }

// Relies on the enum keeping the numbered operations in one unbroken run from SetPreset to
// SwitchOff.
bool numbered(Op op) { return op >= Op::SetPreset && op <= Op::SwitchOff; }

// The operation that performs `action` in `protocol`. Several may (a scan
// start that is a go-to-preset 99): a numbered preset or switch action takes
// the operation whose parameter is the number, a move one with a stop frame;
// otherwise the first in canonical order.
std::optional<Op> choose_op(std::uint32_t protocol, Action action) {
  const bool wants_number = action == Action::preset_set || action == Action::preset_clear ||
                            action == Action::preset_go || action == Action::aux_on ||
                            action == Action::aux_off;
  std::optional<Op> first;
  for (const Op op : kAllOps) {
    if (action_of(protocol, op) != action) {
      continue;
    }
    if (wants_number ? numbered(op) : held_move(protocol, op)) {
      return op;
    }
    // Numbered actions get no fallback: an operation with a fixed number could not honour the
    // request's param. If only a scan start performs preset_go, the result is empty and
    // check_request answers 422.
    if (!first && !wants_number) {
      first = op;
    }
  }
  return first;
}

}  // namespace

Checked check_body(std::string_view body, const Defaults& defaults, bool allow_hold) {
  // With exceptions turned off, a syntax error comes back as a discarded value instead of a throw.
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    return bad("the body is not JSON");
  }
  return check_request(parsed, defaults, allow_hold);
}

Checked check_request(const json& body, const Defaults& defaults, bool allow_hold,
                      std::string_view skip) {
  if (!body.is_object()) {
    return bad("the request must be a JSON object");
  }
  static constexpr std::array<std::string_view, 7> kKeys = {
      "operation", "action", "protocol", "address", "param", "speed", "hold_ms"};
  // A misspelt field is refused rather than ignored; otherwise "adress": 4 would quietly send the
  // frame to the default address.
  for (const auto& [key, value] : body.items()) {
    if (key != skip && std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
      return bad("unknown field \"" + key +
                 "\" (fields: operation or action, protocol, "
                 "address, param, speed, hold_ms)");
    }
  }
  Command c;
  c.protocol = defaults.protocol;
  c.address = defaults.address;

  // The protocol must be settled before anything else is read: the action, the choice of
  // operation, the hold rule and the speed range all depend on it.
  if (const auto it = body.find("protocol"); it != body.end()) {
    try {
      if (it->is_string()) {
        c.protocol = resolve_protocol(it->get<std::string>()).index;
      } else {
        // The upper bound keeps the number usable as an index into kCatalogue.
        const auto n = number(*it, "protocol", kProtocolCount - 1);
        if (const auto* r = std::get_if<Refusal>(&n)) {
          return *r;
        }
        c.protocol = std::get<std::uint32_t>(n);
      }
    } catch (const Failure& e) {
      return bad(e.what());
    }
  }

  const auto op_it = body.find("operation");
  const auto action_it = body.find("action");
  // The two tests are equal when both fields are missing or both are present, and either case is
  // refused.
  if ((op_it == body.end()) == (action_it == body.end())) {
    return bad(
        "name either an operation (\"left\", \"YT_StartTurnLeft\") or an action "
        "(\"pan-left\")");
  }
  if (op_it != body.end()) {
    if (!op_it->is_string()) {
      return bad("operation must be a string, not " + op_it->dump());
    }
    try {
      c.op = resolve_operation(op_it->get<std::string>());
    } catch (const Failure& e) {
      return bad(e.what());
    }
    // The action may come out as none or other here. That is accepted for a named operation, but
    // it then fails the speed check below.
    c.action = action_of(c.protocol, c.op);
  } else {
    if (!action_it->is_string()) {
      return bad("action must be a string, not " + action_it->dump());
    }
    const std::string name = action_it->get<std::string>();
    const auto action = find_action(name);
    // none and other are names in the action table that ask for no particular command, so they are
    // refused like unknown ones.
    if (!action || *action == Action::none || *action == Action::other) {
      return bad("unknown action \"" + name + "\" (such as pan-left, zoom-in, preset-go)");
    }
    const auto op = choose_op(c.protocol, *action);
    // The name is valid but this protocol cannot do it, hence 422 and not 400.
    if (!op) {
      return Refusal{422, protocol_label(c.protocol) + " has no frame for " + name};
    }
    c.op = *op;
    c.action = *action;
  }

  if (const auto it = body.find("address"); it != body.end()) {
    const auto n = number(*it, "address", 255);
    if (const auto* r = std::get_if<Refusal>(&n)) {
      return *r;
    }
    c.address = std::get<std::uint32_t>(n);
  }
  if (const auto it = body.find("param"); it != body.end()) {
    // Checked before the value is read, so even a param of 0 is refused for an operation that
    // takes none. When the field is left out, param stays 0.
    if (!kOpTakesParam[index_of(c.op)]) {
      return bad(std::string(op_name(c.op)) + " takes no param");
    }
    const auto n = number(*it, "param", 255);
    if (const auto* r = std::get_if<Refusal>(&n)) {
      return *r;
    }
    c.param = std::get<std::uint32_t>(n);
  }
  if (const auto it = body.find("hold_ms"); it != body.end()) {
    if (!allow_hold) {
      return bad("hold_ms is not taken here");
    }
    // Needs c.op and c.protocol already set. A hold makes sense only where a stop ends the move,
    // so a preset or a scan that runs as a mode is refused.
    if (!held_move(c.protocol, c.op)) {
      return bad("hold_ms needs a move such as left or zoom-in, not " + std::string(op_name(c.op)));
    }
    const auto n = number(*it, "hold_ms", kMaxHoldMs);
    if (const auto* r = std::get_if<Refusal>(&n)) {
      return *r;
    }
    c.hold_ms = std::get<std::uint32_t>(n);
  }

  // Speeds are wire values within the protocol's range, for the axes the
  // move turns: a number sets both, {"pan": n, "tilt": n} each.
  if (const auto it = body.find("speed"); it != body.end()) {
    if (!moves_pan(c.action) && !moves_tilt(c.action)) {
      return bad("speed is for pan and tilt moves, not " + std::string(op_name(c.op)));
    }
    std::optional<json> pan;
    std::optional<json> tilt;
    // An object may name one axis and leave the other unset; an empty one sets neither. Anything
    // else is copied to both axes, and a value that is not a number is turned down later by
    // number().
    if (it->is_object()) {
      for (const auto& [key, value] : it->items()) {
        if (key == "pan") {
          pan = value;
        } else if (key == "tilt") {
          tilt = value;
        } else {
          return bad("speed has pan and tilt, not \"" + key + "\"");
        }
      }
    } else {
      pan = *it;
      tilt = *it;
    }
    const SpeedRange range = speed_range(c.protocol);
    const auto axis = [&](const std::optional<json>& v, const char* name, std::uint8_t lo,
                          std::uint8_t hi, std::int16_t& out) -> std::optional<Refusal> {
      if (!v) {
        return std::nullopt;
      }
      // A maximum of 0 marks a protocol without this speed, so the refusal is 422. A single number
      // on a diagonal move meets this too if either axis has no speed.
      if (hi == 0) {
        return Refusal{422, protocol_label(c.protocol) + " frames carry no " + name + " speed"};
      }
      const auto n = number(*v, std::string("speed ") + name, 255);
      if (const auto* r = std::get_if<Refusal>(&n)) {
        return *r;
      }
      const std::uint32_t s = std::get<std::uint32_t>(n);
      // The 0..255 check above comes first, then the protocol's own limits. With a range of 1..63,
      // both 0 and 64 are refused here, while 256 was already stopped by number().
      if (s < lo || s > hi) {
        return bad(std::string("speed ") + name + " " + std::to_string(s) + " is out of " +
                   protocol_label(c.protocol) + "'s range " + std::to_string(lo) + ".." +
                   std::to_string(hi));
      }
      out = static_cast<std::int16_t>(s);
      return std::nullopt;
    };
    // An axis the move does not turn keeps the frame's own value.
    if (!moves_pan(c.action)) {
      pan.reset();
    }
    if (!moves_tilt(c.action)) {
      tilt.reset();
    }
    if (auto r = axis(pan, "pan", range.pan_min, range.pan_max, c.speed.pan)) {
      return *r;
    }
    if (auto r = axis(tilt, "tilt", range.tilt_min, range.tilt_max, c.speed.tilt)) {
      return *r;
    }
  }

  const auto p = static_cast<std::int32_t>(c.protocol);
  c.frame = encode(p, c.op, static_cast<std::int32_t>(c.address),
                   static_cast<std::int32_t>(c.param), c.speed);
  // encode has the last word on whether the protocol has this frame, since a named operation was
  // not checked against the protocol before.
  if (!produced(c.frame.result)) {
    return Refusal{422,
                   protocol_label(c.protocol) + " has no frame for " + std::string(op_name(c.op))};
  }
  // A move is accepted only if its stop can be encoded too, so a caller never gets a start it
  // cannot end. The stop goes to the same address with param 0. For other operations stop_op stays
  // empty.
  if (held_move(c.protocol, c.op)) {
    c.stop_op = stop_of(c.op);
    c.stop = encode(p, *c.stop_op, static_cast<std::int32_t>(c.address), 0);
    if (!produced(c.stop.result)) {
      return Refusal{
          422, protocol_label(c.protocol) + " has no stop frame for " + std::string(op_name(c.op))};
    }
  }
  return c;
}

json catalogue_json(const Defaults& defaults, std::uint32_t dead_man_ms, const std::string& line) {
  json protocols = json::array();
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    json operations = json::array();
    json actions = json::object();
    for (const Op op : kAllOps) {
      // Address 0 and param 0 are a probe: only whether a frame comes out matters, and its bytes
      // are not published. Operations without a frame are left out.
      const Frame f = encode(static_cast<std::int32_t>(p), op, 0, 0);
      if (!produced(f.result)) {
        continue;
      }
      const Action a = action_of(p, op);
      json entry = {{"operation", op_name(op)},
                    {"alias", alias_of(op)},
                    {"action", action_name(a)},
                    {"param", kOpTakesParam[index_of(op)] ? json(param_role(op)) : json(nullptr)}};
      if (held_move(p, op)) {
        // Reading the optional is sound because held_move is true only when stop_of has a value.
        const Op stop = *stop_of(op);
        const bool has_stop = produced(encode(static_cast<std::int32_t>(p), stop, 0, 0).result);
        // A null stop marks a move without a stop frame, which check_request refuses with 422.
        entry["stop"] = has_stop ? json(op_name(stop)) : json(nullptr);
      }
      operations.push_back(entry);
      // Several operations can share an action; the first one met adds the entry, yet its value is
      // choose_op's pick, not necessarily that operation. An action choose_op cannot place gets no
      // entry.
      if (a != Action::none && a != Action::other && !actions.contains(action_name(a))) {
        if (const auto chosen = choose_op(p, a)) {
          actions[std::string(action_name(a))] = op_name(*chosen);
        }
      }
    }
    const SpeedRange r = speed_range(p);
    // An axis whose maximum is 0 is left out, matching the 422 that check_request gives for it.
    // The others are written as [min, max].
    json speed = json::object();
    if (r.pan_max != 0) {
      speed["pan"] = {r.pan_min, r.pan_max};
    }
    if (r.tilt_max != 0) {
      speed["tilt"] = {r.tilt_min, r.tilt_max};
    }
    protocols.push_back({{"index", p},
                         {"name", kCatalogue[p].name},
                         {"format", kCatalogue[p].format},
                         {"speed", speed},
                         {"actions", actions},
                         {"operations", operations}});
  }
  json action_names = json::array();
  for (std::size_t a = 0; a < kActionCount; ++a) {
    action_names.push_back(kActionNames[a]);
  }
  return {{"protocols", protocols},
          {"actions", action_names},
          {"server",
           {{"line", line},
            {"protocol", kCatalogue[defaults.protocol].name},
            {"index", defaults.protocol},
            {"address", defaults.address},
            {"dead_man_ms", dead_man_ms}}}};
}

json frame_json(const Command& c) {
  json out = {{"protocol", kCatalogue[c.protocol].name},
              {"operation", op_name(c.op)},
              {"action", action_name(c.action)},
              {"address", c.address},
              {"param", c.param},
              {"bytes", to_hex(c.frame.view())}};
  // A negative speed means the frame kept its own value, so it is not reported; 0 is a real speed
  // and is.
  if (c.speed.pan >= 0 || c.speed.tilt >= 0) {
    json speed = json::object();
    if (c.speed.pan >= 0) {
      speed["pan"] = c.speed.pan;
    }
    if (c.speed.tilt >= 0) {
      speed["tilt"] = c.speed.tilt;
    }
    out["speed"] = speed;
  }
  if (c.stop_op) {
    out["stop"] = {{"operation", op_name(*c.stop_op)},
                   {"action", action_name(action_of(c.protocol, *c.stop_op))},
                   {"bytes", to_hex(c.stop.view())}};
  }
  // Tests whether a hold was given, not its size, so a hold of 0 is still reported.
  if (c.hold_ms) {
    out["hold_ms"] = *c.hold_ms;
  }
  return out;
}

std::string error_body(const std::string& message) {
  std::string line = message;
  // Line breaks become blanks before dump(), which would otherwise write them as escapes in the
  // text. The message must be valid UTF-8, because dump() throws on other bytes.
  for (char& ch : line) {
    if (ch == '\n' || ch == '\r') {
      ch = ' ';
    }
  }
  return json{{"error", line}}.dump() + "\n";
}

}  // namespace kavrel::tool
