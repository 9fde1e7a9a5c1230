// Joins the noise a decoder reports back to back into one event per run.
//
// A decoder may report a long run of noise as several events (it keeps no
// more than an event's bytes); a host wants one: offset, whole length, first
// bytes. The join holds the run until something else arrives or flush() is
// called (after quiet()), so it changes nothing else and stays the same for
// any chunking.
#pragma once

#include "decode/decoder.hpp"

namespace kavrel::decode {

class NoiseRuns {
 public:
  explicit NoiseRuns(Sink out) noexcept : out_(out) {}

  void operator()(const Event& e) {
    if (e.kind == Kind::noise) {
      if (held_ && run_.offset + run_.size == e.offset) {
        run_.size += e.size;  // its first bytes are the run's first bytes
        return;
      }
      flush();
      run_ = e;
      held_ = true;
      return;
    }
    flush();
    out_(e);
  }

  // Reports the run held, if any.
  void flush() {
    if (held_) {
      held_ = false;
      out_(run_);
    }
  }

  // Drops the run held (the decoder was reset).
  void clear() noexcept { held_ = false; }

  [[nodiscard]] Sink sink() noexcept {
    return {[](void* self, const Event& e) { (*static_cast<NoiseRuns*>(self))(e); }, this};
  }

 private:
  Sink out_;
  Event run_;
  bool held_ = false;
};

}  // namespace kavrel::decode
