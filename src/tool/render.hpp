// What the subcommands print: the protocol list, frame tables (plain and
// Markdown, one protocol or the whole catalogue) and decoded streams, as text
// or JSON.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "decode/decoder.hpp"

namespace kavrel::tool {

std::size_t supported_count(std::uint32_t protocol);

std::string render_list(bool json);

std::string render_table(std::uint32_t protocol, std::uint32_t address, std::uint32_t param,
                         bool markdown);

// The whole catalogue as one Markdown document (docs/protocols.md).
std::string render_document(std::uint32_t address, std::uint32_t param);

// Prints a decoded stream as its events arrive (text or JSON, every event or
// a summary) and keeps nothing per event, so any length of capture prints in
// constant memory.
class DecodePrinter {
 public:
  enum class Style { text, json, summary, summary_json };

  // `size`: the capture's length when known beforehand (it widens the offset
  // column of the text).
  DecodePrinter(std::uint32_t protocol, Style style, std::ostream& out,
                std::optional<std::uint64_t> size);

  void operator()(const decode::Event& e);
  // After the last event: the totals (and the summary), then a flush.
  void finish();
  // Writes what is pending (after each chunk of input, so a live line's
  // frames appear as they arrive).
  void flush() { flush(true); }

 private:
  struct Key {
    std::string label;
    std::int32_t address;
    friend bool operator<(const Key& a, const Key& b) {
      return std::tie(a.address, a.label) < std::tie(b.address, b.label);
    }
  };

  void text_row(const decode::Event& e);
  void json_row(const decode::Event& e);
  const std::string& row_json(const decode::Event& e);
  const std::string& description(const decode::Event& e);
  void flush(bool force);

  std::uint32_t protocol_;
  Style style_;
  std::ostream& out_;
  std::string pending_;  // output not yet written
  std::size_t offset_width_ = 6;
  std::size_t bytes_width_ = 5;
  std::array<Result, kOpCount> results_{};
  std::uint64_t size_ = 0;
  std::uint64_t frames_ = 0;
  std::uint64_t unknown_ = 0;
  std::uint64_t bad_check_ = 0;
  std::uint64_t noise_bytes_ = 0;
  std::uint64_t noise_runs_ = 0;
  bool first_ = true;
  std::map<Key, std::uint64_t> counts_;  // summary: bounded by labels x addresses
  static constexpr std::size_t kCache = 4096;
  std::unordered_map<std::string, std::string> row_cache_;
  std::unordered_map<std::string, std::string> text_cache_;
};

// One line naming what a frame is: "YT_StartTurnLeft address 0, pan-left,
// speed pan 23"; a stop that several exports share reads "stop address 0:
// pan, tilt, ... (15 exports), pan-tilt-stop".
std::string describe_event(std::uint32_t protocol, const decode::Event& e);

// The label a frame is counted under in a summary: its export, or "stop" for
// a stop several exports share, or "A / B" for other shared frames.
std::string label_of(const decode::Event& e);

// The ranking of detect(), as a table or JSON (best: the names tied at the
// top; ranking: every protocol with its figures). `size` is the number of
// bytes ranked.
std::string render_ranking(const decode::Ranking& ranking, std::uint64_t size, bool json);

// detect's exit status: 0 when one protocol or one tie-set explains most of
// the bytes, 4 when none does.
int detect_exit_code(const decode::Ranking& ranking) noexcept;

// What a parameter means for an operation: "speed", "preset", "switch".
std::string_view param_role(Op op) noexcept;

}  // namespace kavrel::tool
