// libFuzzer target over the command-line tool's decoder. The first byte picks
// the protocol (modulo 30), the rest is the capture. Every decode must:
//   - cover the capture with frames and unmatched runs, in order, each at
//     least one byte, none past the end, no two unmatched runs side by side;
//   - give every frame its readings in canonical order, one per operation,
//     with address and parameter in 0..255 (0 where the frame ignores them);
//   - have every reading re-encode through kavrel::encode() to exactly the
//     bytes at its offset, with the result it reports.
// A decoder costs a few milliseconds to build, so one per protocol is kept.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "protocols/protocols.hpp"
#include "decode/exact.hpp"

namespace {

using kavrel::decode::Decoded;
using kavrel::decode::Decoder;
using kavrel::decode::Match;

// A broken promise is a crash the fuzzer reports with its input.
void require(bool promise) {
  if (!promise) {
    std::abort();
  }
}

const Decoder& decoder_for(std::uint32_t protocol) {
  static std::array<std::unique_ptr<const Decoder>, kavrel::kProtocolCount> decoders;
  auto& slot = decoders[protocol];
  if (!slot) {
    slot = std::make_unique<const Decoder>(protocol);
  }
  return *slot;
}

void check_reading(std::uint32_t protocol, const Match& m, std::span<const std::uint8_t> frame) {
  require(m.address <= 255 && m.param <= 255);
  require(m.has_address || m.address == 0);
  require(m.has_param || m.param == 0);
  require(kavrel::produced(m.result));
  const kavrel::Frame again =
      kavrel::encode(static_cast<std::int32_t>(protocol), m.op,
                     static_cast<std::int32_t>(m.address), static_cast<std::int32_t>(m.param));
  require(again.result == m.result);
  require(again.size == frame.size());
  require(std::equal(frame.begin(), frame.end(), again.bytes.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint32_t protocol = data[0] % kavrel::kProtocolCount;
  const std::span<const std::uint8_t> capture(data + 1, size - 1);
  const auto runs = decoder_for(protocol).decode(capture);

  std::size_t at = 0;
  bool last_unmatched = false;
  for (const Decoded& d : runs) {
    require(d.offset == at && d.size >= 1 && d.size <= capture.size() - at);
    at += d.size;
    if (!d.matched()) {
      require(!last_unmatched);
      last_unmatched = true;
      continue;
    }
    last_unmatched = false;
    require(d.size <= kavrel::kMaxFrame);
    const auto frame = capture.subspan(d.offset, d.size);
    for (std::size_t k = 0; k < d.matches.size(); ++k) {
      if (k > 0) {
        require(kavrel::index_of(d.matches[k - 1].op) < kavrel::index_of(d.matches[k].op));
      }
      check_reading(protocol, d.matches[k], frame);
    }
  }
  require(at == capture.size());
  return 0;
}
