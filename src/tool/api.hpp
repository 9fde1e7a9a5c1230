// The serve subcommand's JSON: the catalogue it publishes and the requests it
// takes ({"operation": ..., "protocol": ..., "address": ..., "param": ...,
// "speed": ..., "hold_ms": ...}), checked in full before anything is sent.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/action.hpp"
#include "core/operations.hpp"
#include "core/types.hpp"

namespace kavrel::tool {

// What a request names when it leaves protocol or address out.
struct Defaults {
  std::uint32_t protocol = 0;
  std::uint32_t address = 0;
};

inline constexpr std::uint32_t kMaxHoldMs = 600000;

// A request the server can send: the frame of its operation and, for a move,
// the stop frame that ends it.
struct Command {
  std::uint32_t protocol = 0;
  Op op = Op::StartTurnLeft;
  Action action = Action::none;
  std::uint32_t address = 0;
  std::uint32_t param = 0;
  Speeds speed;
  std::optional<std::uint32_t> hold_ms;
  Frame frame;
  std::optional<Op> stop_op;  // set for a move (an operation with a stop)
  Frame stop;                 // its frame, when stop_op is set
};

// Why a request is refused: 400 for malformed requests (bad JSON, unknown
// names, numbers out of range), 422 for an operation or speed the protocol
// lacks. The message is one line.
struct Refusal {
  int status = 400;
  std::string message;
};

using Checked = std::variant<Command, Refusal>;

// Parses and checks a request body (the text of a JSON object). With
// `allow_hold` false a hold_ms is refused.
Checked check_body(std::string_view body, const Defaults& defaults, bool allow_hold);
// The same for a request already parsed (the page's WebSocket messages);
// `skip` names one key the caller has read itself ("type").
Checked check_request(const nlohmann::json& body, const Defaults& defaults, bool allow_hold,
                      std::string_view skip = {});

// {"protocols": [...30 entries...], "actions": [...], "server": {...}}
nlohmann::json catalogue_json(const Defaults& defaults, std::uint32_t dead_man_ms,
                              const std::string& line);

// The frame answer of POST /api/frame: protocol, operation, action, address,
// param, bytes and, for a move, the stop.
nlohmann::json frame_json(const Command& c);

// {"error": "..."} as one line.
std::string error_body(const std::string& message);

}  // namespace kavrel::tool
