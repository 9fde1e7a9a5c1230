// libFuzzer target over the streaming decoder. The first byte picks the
// protocol (modulo 30), the rest is the capture; the chunking is drawn from a
// hash of the whole input. Every run must:
//   - give the same events fed whole as fed in random chunks;
//   - cover the capture with events in order, each at least one byte, their
//     offsets contiguous from 0, every byte in exactly one event;
//   - never report more events from one feed or quiet than the C interface
//     makes room for (n + kMaxEventsAhead, kMaxHeld + 1);
//   - give every frame with a known command readings in canonical order that
//     re-encode, with the speeds read, to exactly its bytes (speeds within
//     the range the encoders write).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "decode/decoder.hpp"
#include "protocols/protocols.hpp"

namespace {

namespace dec = kavrel::decode;

// A broken promise is a crash the fuzzer reports with its input (and the
// line of the promise).
void require_at(bool promise, int line) {
  if (!promise) {
    std::fprintf(stderr, "broken promise at %s:%d\n", __FILE__, line);
    std::abort();
  }
}
#define require(promise) require_at((promise), __LINE__)

bool same(const dec::Event& a, const dec::Event& b) {
  if (a.kind != b.kind || a.offset != b.offset || a.size != b.size || a.action != b.action ||
      a.address != b.address || !(a.speed == b.speed) || a.param != b.param ||
      a.reading_count != b.reading_count || a.bytes != b.bytes) {
    return false;
  }
  for (std::size_t k = 0; k < a.reading_count; ++k) {
    const dec::Reading& x = a.readings[k];
    const dec::Reading& y = b.readings[k];
    if (x.op != y.op || x.action != y.action || x.param != y.param) {
      return false;
    }
  }
  return true;
}

// A decoder per protocol, kept across inputs (building one costs far more
// than a run). Each run ends with quiet(), after which nothing is pending, so
// the next run starts as on a new decoder, at a later stream offset.
dec::StreamDecoder& decoder_for(std::uint32_t protocol, std::size_t which) {
  static std::array<std::array<std::unique_ptr<dec::StreamDecoder>, 2>, kavrel::kProtocolCount>
      decoders;
  auto& slot = decoders[protocol][which];
  if (!slot) {
    slot = std::make_unique<dec::StreamDecoder>(protocol);
  }
  return *slot;
}

// Events with their offsets from `base`.
struct Collect {
  std::vector<dec::Event>* events;
  std::uint64_t base = 0;
  std::size_t calls = 0;
  void operator()(const dec::Event& e) {
    require(e.offset >= base);
    events->push_back(e);
    events->back().offset -= base;
    ++calls;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint32_t protocol = data[0] % kavrel::kProtocolCount;
  const std::span<const std::uint8_t> capture(data + 1, size - 1);
  std::uint64_t seed = 1469598103934665603ULL;
  for (std::size_t k = 0; k < size; ++k) {
    seed = (seed ^ data[k]) * 1099511628211ULL;
  }

  std::vector<dec::Event> whole;
  std::vector<dec::Event> cut;
  {
    dec::StreamDecoder& d = decoder_for(protocol, 0);
    Collect c{&whole, d.position()};
    d.feed(capture, c);
    require(c.calls <= capture.size() + dec::kMaxEventsAhead);
    c.calls = 0;
    d.quiet(c);
    require(c.calls <= dec::kMaxHeld + 1);
    require(d.position() == c.base + capture.size());
  }
  {
    dec::StreamDecoder& d = decoder_for(protocol, 1);
    Collect c{&cut, d.position()};
    std::size_t at = 0;
    while (at < capture.size()) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      // Mostly short chunks, now and then a long one, sometimes empty.
      const std::size_t limit = (seed >> 60) == 0 ? 256 : 9;
      const std::size_t n = std::min<std::size_t>((seed >> 33) % limit, capture.size() - at);
      c.calls = 0;
      d.feed(capture.subspan(at, n), c);
      require(c.calls <= n + dec::kMaxEventsAhead);
      at += n;
    }
    c.calls = 0;
    d.quiet(c);
    require(c.calls <= dec::kMaxHeld + 1);
    // Quiet again: nothing is left.
    c.calls = 0;
    d.quiet(c);
    require(c.calls == 0);
  }

  require(whole.size() == cut.size());
  std::uint64_t next = 0;
  for (std::size_t k = 0; k < whole.size(); ++k) {
    const dec::Event& e = whole[k];
    require(same(e, cut[k]));
    require(e.offset == next && e.size >= 1 && e.offset + e.size <= capture.size());
    next = e.offset + e.size;
    const auto shown = e.view();
    require(std::equal(shown.begin(), shown.end(), capture.begin() + static_cast<long>(e.offset)));
    if (e.kind == dec::Kind::noise) {
      require(e.reading_count == 0);
      continue;
    }
    require(e.size <= dec::kMaxEventBytes);
    if (e.kind != dec::Kind::frame) {
      continue;
    }
    // A keyboard may send speeds the encoders never write (PELCO-D's turbo
    // FF); encode() clamps those into its range, so only frames with speeds
    // inside it re-encode byte for byte.
    const kavrel::SpeedRange range = kavrel::speed_range(protocol);
    const bool in_range =
        (e.speed.pan < 0 || (e.speed.pan >= range.pan_min && e.speed.pan <= range.pan_max)) &&
        (e.speed.tilt < 0 || (e.speed.tilt >= range.tilt_min && e.speed.tilt <= range.tilt_max));
    const auto m = e.matches();
    for (std::size_t j = 0; j < m.size(); ++j) {
      require(j == 0 || kavrel::index_of(m[j - 1].op) < kavrel::index_of(m[j].op));
      const kavrel::Frame again =
          kavrel::encode(static_cast<std::int32_t>(protocol), m[j].op, std::max(e.address, 0),
                         std::max(m[j].param, 0), e.speed);
      require(kavrel::produced(again.result) && again.size == e.size);
      require(!in_range || std::equal(shown.begin(), shown.end(), again.bytes.begin()));
    }
  }
  require(next == capture.size());
  return 0;
}
