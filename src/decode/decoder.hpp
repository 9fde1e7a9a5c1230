// Streaming decoders of the protocols' frames, and protocol detection.
//
// A StreamDecoder is fed a line's bytes in any chunks and reports an Event
// for every frame, unknown command, bad check byte and noise run, in stream
// order, the same events for any chunking. It keeps at most a frame's worth
// of bytes and allocates nothing after construction. The caller owns time
// and I/O: quiet() says the line went silent.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/action.hpp"
#include "core/operations.hpp"
#include "core/types.hpp"

namespace kavrel::decode {

enum class Kind : std::uint8_t {
  frame,      // a frame with a known command
  unknown,    // the protocol's shape and check byte, command not known
  bad_check,  // the protocol's shape with a wrong check byte
  noise,      // bytes that frame nothing
};

constexpr std::string_view kind_name(Kind k) noexcept {
  constexpr std::array<std::string_view, 4> kNames = {"frame", "unknown", "bad-check", "noise"};
  return kNames[static_cast<std::size_t>(k)];
}

// An event holds the first kMaxEventBytes of its bytes; a frame always fits,
// and noise runs are reported in pieces of at most that many bytes.
inline constexpr std::size_t kMaxEventBytes = 64;

// The most bytes a decoder holds back undecided (fed, but in no event yet;
// a noise run it is still counting is not held). Every event covers at least
// one byte, so one feed() of n bytes reports at most n + kMaxHeld + 2 events
// and quiet() at most kMaxHeld + 1: the C interface sizes its queue by this.
inline constexpr std::size_t kMaxHeld = 2 * kMaxFrame;
inline constexpr std::size_t kMaxEventsAhead = kMaxHeld + 2;

// One export whose frame the event's bytes are.
struct Reading {
  Op op = Op::StartTurnLeft;
  Action action = Action::none;  // what the frame does, by the protocol's convention
  std::int32_t param = -1;       // the parameter the export reads back, -1 if none
};

struct Event {
  Kind kind = Kind::noise;
  std::uint64_t offset = 0;  // from the start of the stream
  std::uint32_t size = 0;
  std::array<std::uint8_t, kMaxEventBytes> bytes{};  // the first min(size, 64)
  Action action = Action::none;                      // of the frame (first reading's)
  std::int32_t address = -1;                         // camera address from 0, -1 none
  Speeds speed;                                      // wire speeds read, -1 none
  std::int32_t param = -1;                           // the parameter the bytes carry (of
                                                     // the first reading that reads one)
  std::uint8_t reading_count = 0;                    // frames: exports writing these bytes
  std::array<Reading, kOpCount> readings{};          // in canonical order

  [[nodiscard]] std::span<const std::uint8_t> view() const noexcept {
    return {bytes.data(), size < kMaxEventBytes ? size : kMaxEventBytes};
  }
  [[nodiscard]] std::span<const Reading> matches() const noexcept {
    return {readings.data(), reading_count};
  }
};

// Receives events; a plain function pointer and context, so that the C
// interface, the tool and the tests can all plug in without allocation.
struct Sink {
  void (*call)(void* context, const Event& event) = nullptr;
  void* context = nullptr;

  void operator()(const Event& e) const { call(context, e); }
};

// A Sink that calls `f` (which must outlive the sink).
template <class F>
Sink sink_of(F& f) noexcept {
  return {[](void* c, const Event& e) { (*static_cast<F*>(c))(e); }, &f};
}

class StreamDecoder {
 public:
  // Builds the decoder of catalogue index `protocol` (0..29; checked by the
  // caller).
  explicit StreamDecoder(std::uint32_t protocol);
  ~StreamDecoder();
  StreamDecoder(StreamDecoder&&) noexcept;
  StreamDecoder& operator=(StreamDecoder&&) noexcept;
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Takes bytes and reports every event they complete.
  void feed(std::span<const std::uint8_t> bytes, Sink sink);
  // The line went quiet: whatever is pending ends (a partial frame as noise).
  void quiet(Sink sink);
  // Back to a new decoder's state.
  void reset() noexcept;

  template <class F>
  void feed(std::span<const std::uint8_t> bytes, F&& f) {
    feed(bytes, sink_of(f));
  }
  template <class F>
  void quiet(F&& f) {
    quiet(sink_of(f));
  }

  [[nodiscard]] std::uint32_t protocol() const noexcept;
  // Bytes fed so far.
  [[nodiscard]] std::uint64_t position() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// ---- Detection --------------------------------------------------------------

struct Score {
  std::uint32_t protocol = 0;
  std::uint32_t permille = 0;        // of the bytes explained by valid frames
  std::uint32_t known_permille = 0;  // of the bytes in frames of known commands
  std::uint32_t exact_permille = 0;  // ... that are the exports' bytes, speeds included
  std::uint32_t frames = 0;          // known commands
  std::uint32_t unknown = 0;
  std::uint32_t bad_check = 0;
  std::uint64_t noise_bytes = 0;
  std::uint32_t addresses = 0;  // distinct camera addresses
};

struct Ranking {
  std::array<Score, kProtocolCount> ranking{};  // best first
  // How many entries at the top explain the bytes equally well (the same
  // frames); 0 when no protocol explains most of them.
  std::uint32_t tied = 0;
};

[[nodiscard]] Ranking detect(std::span<const std::uint8_t> bytes);

}  // namespace kavrel::decode
