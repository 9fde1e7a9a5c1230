// Simulated camera heads on one line: each answers to its camera address,
// acts on the decoded frames by their actions (core/action.hpp), keeps its
// position in a MotionModel, its presets, auxiliary outputs, light and
// wiper, and counts what it received; where the protocol has replies hosts
// wait for (VISCA's acknowledge and completion), the head sends them.
//
// Pure like the model: bytes and the time come in, reply bytes and report
// lines go out, so tests run it with made-up times.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "decode/decoder.hpp"
#include "tool/motion.hpp"

namespace kavrel::tool {

// One line of output: a JSON object with "time_ms", "camera" (null for what
// concerns the line rather than a head) and "event"; a head's lines carry
// its state at that moment (see Head::state_json).
using Report = nlohmann::json;

struct Output {
  std::vector<std::uint8_t> reply;  // bytes to write back to the line
  std::vector<Report> reports;
};

struct HeadCounts {
  std::uint64_t frames = 0;     // known commands addressed to the head
  std::uint64_t unknown = 0;    // the protocol's shape, command not known
  std::uint64_t bad_check = 0;  // the protocol's shape, wrong check byte
  std::uint64_t ignored = 0;    // known commands the head has no action for
};

struct LineCounts {
  std::uint64_t noise_bytes = 0;  // bytes that frame nothing
  std::uint64_t noise_runs = 0;
  std::uint64_t other_address = 0;  // frames for an address no head has
  std::uint64_t unknown = 0;        // unknown commands for no head's address
  std::uint64_t bad_check = 0;      // bad check bytes for no head's address
};

class Head {
 public:
  Head(std::uint32_t protocol, std::uint32_t address, const Calibration& calibration,
       std::int64_t now_ms);

  // An event of the decoder addressed to this head.
  void take(const decode::Event& e, std::int64_t now_ms, Output& out);
  // Time passes: arrivals and end stops are reported.
  void advance(std::int64_t now_ms, Output& out);

  [[nodiscard]] std::uint32_t address() const noexcept { return address_; }
  [[nodiscard]] const MotionModel& motion() const noexcept { return motion_; }
  [[nodiscard]] const std::map<std::int32_t, Position>& presets() const noexcept {
    return presets_;
  }
  [[nodiscard]] const std::set<std::int32_t>& aux() const noexcept { return aux_; }
  [[nodiscard]] bool light() const noexcept { return light_; }
  [[nodiscard]] bool wiper() const noexcept { return wiper_; }
  [[nodiscard]] bool power() const noexcept { return power_; }
  [[nodiscard]] const HeadCounts& counts() const noexcept { return counts_; }

  // {"time_ms", "camera", "pan", "tilt", "zoom", "focus", "iris", "moving":
  // false or ["pan-left", ...], "scan", "light", "wiper", "power", "aux": [on
  // outputs], "presets": [stored numbers]} at the model's time; with
  // `counts`, also "counts": {"frames", "unknown", "bad_check", "ignored"}.
  [[nodiscard]] nlohmann::json state_json(bool counts = false) const;

 private:
  void report(Output& out, const std::string& event, nlohmann::json extra = {}) const;
  void act(const decode::Event& e, std::int64_t now_ms, Output& out);
  // One action; true when it is reported even if nothing changed.
  bool apply(Action a, std::int32_t param, const Speeds& speed, std::int64_t now_ms,
             nlohmann::json& extra);
  [[nodiscard]] bool stoppable(Action motion) const noexcept;
  [[nodiscard]] nlohmann::json discrete() const;  // what a change line is printed for

  std::uint32_t protocol_;
  std::uint32_t address_;
  MotionModel motion_;
  std::map<std::int32_t, Position> presets_;
  std::set<std::int32_t> aux_;
  bool light_ = false;
  bool wiper_ = false;
  bool power_ = true;
  HeadCounts counts_;
  std::uint64_t stoppable_ = 0;  // bit per Action: the protocol has a stop that ends it
  bool visca_ = false;
};

class CameraLine {
 public:
  // Heads at `addresses` (distinct; checked by the caller with
  // address_problem) on a line of catalogue protocol `protocol`.
  CameraLine(std::uint32_t protocol, std::span<const std::uint32_t> addresses,
             const Calibration& calibration, std::int64_t now_ms);

  // Bytes read from the line.
  void feed(std::span<const std::uint8_t> bytes, std::int64_t now_ms, Output& out);
  // The line went quiet: a partial frame ends as noise.
  void quiet(std::int64_t now_ms, Output& out);
  // Time passes without bytes.
  void advance(std::int64_t now_ms, Output& out);
  // When a head next arrives somewhere or reaches an end stop.
  [[nodiscard]] std::optional<std::int64_t> next_event_ms() const;

  [[nodiscard]] std::uint32_t protocol() const noexcept { return protocol_; }
  [[nodiscard]] const std::vector<Head>& heads() const noexcept { return heads_; }
  [[nodiscard]] const LineCounts& counts() const noexcept { return counts_; }

  // {"time_ms", "protocol", "heads": [state with counts, ...], "line":
  // {"noise_bytes", "noise_runs", "other_address", "unknown", "bad_check"}}
  [[nodiscard]] nlohmann::json state_json(std::int64_t now_ms);

 private:
  void on_event(const decode::Event& e, std::int64_t now_ms, Output& out);

  std::uint32_t protocol_;
  decode::StreamDecoder decoder_;
  std::vector<Head> heads_;
  LineCounts counts_;
  std::set<std::int32_t> reported_addresses_;  // other addresses already reported once
};

// Empty when a head of `protocol` can answer to `address`, else why not.
[[nodiscard]] std::string address_problem(std::uint32_t protocol, std::uint32_t address);

// The report as one line for people.
[[nodiscard]] std::string report_text(const Report& r);
// A head's state (state_json) for people: "pan 12.5 tilt -3.0 zoom 250 ...".
[[nodiscard]] std::string state_text(const nlohmann::json& state);

// Whether the protocol's heads reply (VISCA's acknowledge and completion).
[[nodiscard]] bool has_replies(std::uint32_t protocol) noexcept;

}  // namespace kavrel::tool
