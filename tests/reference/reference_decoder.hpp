// The reference decoder of the differential test: same events, same
// interface as decode::StreamDecoder.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "decode/decoder.hpp"

namespace kavrel::decode::reference {

// Decodes a byte stream and reports through the sink given with each call. The state sits behind
// one owning pointer, so a decoder can be moved but not copied.
class ReferenceDecoder {
 public:
  explicit ReferenceDecoder(std::uint32_t protocol);
  ~ReferenceDecoder();
  ReferenceDecoder(ReferenceDecoder&&) noexcept;
  ReferenceDecoder& operator=(ReferenceDecoder&&) noexcept;
  ReferenceDecoder(const ReferenceDecoder&) = delete;
  ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

  void feed(std::span<const std::uint8_t> bytes, Sink sink);
  void quiet(Sink sink);
  void reset() noexcept;

  template <class F>
  void feed(std::span<const std::uint8_t> bytes, F&& f) {
    // sink_of must yield a Sink: the non-template overload then wins and the call does not
    // recurse.
    feed(bytes, sink_of(f));
  }
  template <class F>
  void quiet(F&& f) {
    quiet(sink_of(f));
  }

  [[nodiscard]] std::uint32_t protocol() const noexcept;
  [[nodiscard]] std::uint64_t position() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kavrel::decode::reference
