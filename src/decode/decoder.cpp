// The streaming decoder over exact matching: a first version that frames
// only what the exports write. Events carry the first reading's address and
// parameter.
#include "decode/decoder.hpp"

#include <algorithm>
#include <cstring>

#include "decode/exact.hpp"
#include "protocols/protocols.hpp"

namespace kavrel::decode {

struct StreamDecoder::State {
  explicit State(std::uint32_t p) : exact(p) {}
  Decoder exact;
  std::array<std::uint8_t, 2 * kMaxFrame> buffer{};
  std::size_t count = 0;
  std::uint64_t position = 0;  // stream offset of buffer[0]
  std::uint64_t fed = 0;
  std::uint64_t noise_at = 0;
  std::uint64_t noise_size = 0;
  std::array<std::uint8_t, kMaxEventBytes> noise{};

  void flush_noise(Sink sink) {
    if (noise_size == 0) {
      return;
    }
    Event e;
    e.kind = Kind::noise;
    e.offset = noise_at;
    e.size = static_cast<std::uint32_t>(noise_size);
    e.bytes = noise;
    sink(e);
    noise_size = 0;
  }

  void drop(std::size_t n) {
    std::memmove(buffer.data(), buffer.data() + n, count - n);
    count -= n;
    position += n;
  }

  // One step at buffer[0]: a frame, or one byte of noise.
  void step(Sink sink) {
    std::size_t size = 0;
    const std::vector<Match> found = exact.match({buffer.data(), count}, size);
    if (!found.empty()) {
      flush_noise(sink);
      Event e;
      e.kind = Kind::frame;
      e.offset = position;
      e.size = static_cast<std::uint32_t>(size);
      std::copy_n(buffer.begin(), size, e.bytes.begin());
      for (const Match& m : found) {
        e.readings[e.reading_count++] = {m.op, action_of(exact.protocol(), m.op),
                                         m.has_param ? static_cast<std::int32_t>(m.param) : -1};
      }
      const Match& first = found.front();
      e.action = e.readings[0].action;
      e.address = first.has_address ? static_cast<std::int32_t>(first.address) : -1;
      e.param = e.readings[0].param;
      sink(e);
      drop(size);
      return;
    }
    if (noise_size == 0) {
      noise_at = position;
    }
    if (noise_size < kMaxEventBytes) {
      noise[static_cast<std::size_t>(noise_size)] = buffer[0];
    }
    ++noise_size;
    drop(1);
  }
};

StreamDecoder::StreamDecoder(std::uint32_t protocol) : state_(std::make_unique<State>(protocol)) {}
StreamDecoder::~StreamDecoder() = default;
StreamDecoder::StreamDecoder(StreamDecoder&&) noexcept = default;
StreamDecoder& StreamDecoder::operator=(StreamDecoder&&) noexcept = default;

void StreamDecoder::feed(std::span<const std::uint8_t> bytes, Sink sink) {
  State& s = *state_;
  for (const std::uint8_t b : bytes) {
    s.buffer[s.count++] = b;
    ++s.fed;
    if (s.count == s.buffer.size()) {
      while (s.count > kMaxFrame) {
        s.step(sink);
      }
    }
  }
}

void StreamDecoder::quiet(Sink sink) {
  State& s = *state_;
  while (s.count > 0) {
    s.step(sink);
  }
  s.flush_noise(sink);
}

void StreamDecoder::reset() noexcept {
  const std::uint32_t p = state_->exact.protocol();
  state_ = std::make_unique<State>(p);
}

std::uint32_t StreamDecoder::protocol() const noexcept { return state_->exact.protocol(); }
std::uint64_t StreamDecoder::position() const noexcept { return state_->fed; }

Ranking detect(std::span<const std::uint8_t> bytes) {
  Ranking r;
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    Score& sc = r.ranking[p];
    sc.protocol = p;
    std::uint64_t framed = 0;
    std::array<bool, 256> seen{};
    StreamDecoder d(p);
    auto count = [&](const Event& e) {
      if (e.kind == Kind::noise) {
        sc.noise_bytes += e.size;
        return;
      }
      ++sc.frames;
      framed += e.size;
      if (e.address >= 0 && !seen[static_cast<std::size_t>(e.address) & 0xFF]) {
        seen[static_cast<std::size_t>(e.address) & 0xFF] = true;
        ++sc.addresses;
      }
    };
    d.feed(bytes, count);
    d.quiet(count);
    sc.permille = bytes.empty() ? 0 : static_cast<std::uint32_t>(framed * 1000 / bytes.size());
  }
  std::stable_sort(r.ranking.begin(), r.ranking.end(),
                   [](const Score& a, const Score& b) { return a.permille > b.permille; });
  if (r.ranking[0].permille > 500) {
    while (r.tied < kProtocolCount && r.ranking[r.tied].permille == r.ranking[0].permille) {
      ++r.tied;
    }
  }
  return r;
}

}  // namespace kavrel::decode
