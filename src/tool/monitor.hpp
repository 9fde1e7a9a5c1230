// What `kavrel monitor` does with a line's bytes, without the line: frames
// split by the decoder and by silence, each event as one line of text or
// JSON, the summary at the end, and the protocol found by detection and
// found again when the stream changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "decode/decoder.hpp"

namespace kavrel::tool {

// The silence that ends a partial frame: four byte times (start, 8 data and
// the stop bits) at the line's rate, and never under 2 ms, below which an
// operating system's scheduling and a USB adapter's latency split frames
// that were sent whole.
std::chrono::microseconds quiet_gap(unsigned baud, unsigned stop_bits) noexcept;

// One event as one line of text: time, bytes and the reading.
std::string event_text(const decode::Event& e, double time_ms);

// One event as the JSON object of a decoded frame, plus time_ms: offset, size,
// bytes, kind, matches (operation, alias, address, param, action, speed).
nlohmann::ordered_json event_json(const decode::Event& e, double time_ms);

// Frames per camera and operation, check errors and noise.
class Summary {
 public:
  void add(const decode::Event& e);
  [[nodiscard]] std::string text(double seconds) const;
  [[nodiscard]] nlohmann::ordered_json json(double seconds) const;

  [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }
  [[nodiscard]] std::uint64_t unknown() const noexcept { return unknown_; }
  [[nodiscard]] std::uint64_t bad_check() const noexcept { return bad_check_; }
  [[nodiscard]] std::uint64_t noise_bytes() const noexcept { return noise_bytes_; }

 private:
  std::uint64_t frames_ = 0;
  std::uint64_t unknown_ = 0;
  std::uint64_t bad_check_ = 0;
  std::uint64_t noise_bytes_ = 0;
  std::uint64_t noise_runs_ = 0;
  // (camera, operation or action as printed) -> frames
  std::map<std::pair<std::int32_t, std::string>, std::uint64_t> per_camera_;
};

// Every protocol's decoder over the same live stream, so that detection
// weighs the bytes from any offset on without reading them again.
class LiveDetector {
 public:
  LiveDetector();
  void feed(std::span<const std::uint8_t> bytes);
  void quiet();
  // The protocols ranked by the bytes from `from` to the end of the stream:
  // the share explained by frames (valid frames whose command is not known
  // included), then known frames; `tied` as decode::detect() gives it.
  [[nodiscard]] decode::Ranking rank(std::uint64_t from) const;
  // What came before `offset` is no longer asked about.
  void forget_before(std::uint64_t offset);

 private:
  struct Seen {
    std::uint64_t offset;
    std::uint32_t size;
    decode::Kind kind;
    std::int32_t address;
  };
  std::vector<decode::StreamDecoder> decoders_;
  std::array<std::deque<Seen>, kProtocolCount> seen_;
  std::uint64_t fed_ = 0;
};

// Feeds a line's bytes to the decoder of a fixed protocol, or (auto) to the
// protocol detection finds in the first frames, and finds one again when the
// stream stops matching. Events come out in stream order with the time their
// last byte arrived; notes say which protocol was found and when it was lost.
class LineReader {
 public:
  using OnEvent = std::function<void(const decode::Event&, double time_ms)>;
  using OnNote = std::function<void(const std::string&)>;

  // `protocol` empty: detect it.
  LineReader(std::optional<std::uint32_t> protocol, OnEvent on_event, OnNote on_note);

  void feed(std::span<const std::uint8_t> bytes, double now_ms);
  // The line went quiet for the gap: a partial frame ends.
  void quiet(double now_ms);
  // The end of the stream: everything pending comes out.
  void finish(double now_ms);

  [[nodiscard]] std::optional<std::uint32_t> protocol() const noexcept;

  // Frames needed before a detection counts, and the run of bytes that frame
  // nothing (noise, bad check bytes) after which the protocol counts as lost.
  static constexpr std::uint32_t kFramesToDetect = 3;
  static constexpr std::uint64_t kBytesToLose = 24;
  static constexpr std::uint32_t kPermilleToDetect = 750;
  // Bytes kept for detection; beyond them the oldest half is given up as noise.
  static constexpr std::size_t kDetectWindow = 512;

 private:
  void deliver(const decode::Event& e);
  void check_lost();
  void detect_now(bool final);
  void lock(std::uint32_t protocol, const decode::Ranking& r);
  // Ends detection's pending bytes up to `offset` (events for them).
  void advance_to(std::uint64_t offset);
  void noise_event(std::uint64_t from, std::uint64_t to);
  [[nodiscard]] double time_at(std::uint64_t end_offset) const;

  bool fixed_;
  OnEvent on_event_;
  OnNote on_note_;
  std::optional<decode::StreamDecoder> decoder_;
  std::unique_ptr<LiveDetector> detector_;  // auto only
  std::uint64_t base_ = 0;                  // stream offset of the decoder's first byte
  std::uint64_t fed_ = 0;                   // bytes fed so far
  // Detecting: the bytes since base_ not yet explained.
  std::vector<std::uint8_t> pending_bytes_;
  std::size_t tried_at_ = 0;
  // Locked: bytes since the end of the last matching frame, and the events
  // that did not match, held back until a frame shows the protocol still holds.
  std::vector<std::uint8_t> since_match_;
  std::uint64_t since_match_at_ = 0;
  std::vector<decode::Event> held_;
  std::vector<decode::Event> orphans_;  // held when the protocol was lost
  std::uint64_t held_bytes_ = 0;
  bool lost_ = false;
  // Stream offsets where the line went quiet, kept while their bytes may be
  // read again (detection, a change of protocol).
  std::vector<std::uint64_t> quiet_marks_;
  void replay(std::vector<std::uint8_t> bytes);
  // Arrival times: (stream offset after a chunk, its time).
  std::deque<std::pair<std::uint64_t, double>> arrivals_;
};

}  // namespace kavrel::tool
