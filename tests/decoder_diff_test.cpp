// The decoder against the reference implementation it was sped up from:
// every event's every field, over every protocol, for streams of frames,
// corrupted frames, cut frames, noise and random bytes, fed whole, byte by
// byte and in random chunks, with the line going quiet at random points.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/catalogue.hpp"
#include "decode/decoder.hpp"
#include "protocols/protocols.hpp"
#include "reference/reference_decoder.hpp"

namespace kavrel::test {
namespace {

using decode::Event;
using Bytes = std::vector<std::uint8_t>;

// An event as a line of text holding every field a consumer may read.
std::string text_of(const Event& e) {
  std::string s(decode::kind_name(e.kind));
  for (const std::int64_t v :
       {static_cast<std::int64_t>(e.offset), std::int64_t{e.size}, std::int64_t{e.address},
        std::int64_t{e.speed.pan}, std::int64_t{e.speed.tilt}, std::int64_t{e.param},
        static_cast<std::int64_t>(e.action), std::int64_t{e.reading_count}}) {
    s += ' ';
    s += std::to_string(v);
  }
  s += " |";
  for (const std::uint8_t b : e.view()) {
    s += ' ';
    s += std::to_string(b);
  }
  s += " |";
  for (const decode::Reading& r : e.matches()) {
    s += ' ';
    s += std::string(op_name(r.op));
    s += '/';
    s += std::to_string(static_cast<int>(r.action));
    s += '/';
    s += std::to_string(r.param);
  }
  return s;
}

// Feeds the bytes in chunks ending at `cuts` and at `quiet_at` (both sorted),
// saying the line is quiet at the offsets in `quiet_at` and at the end.
template <class D>
std::vector<std::string> events_of(D& d, const Bytes& bytes, const std::vector<std::size_t>& cuts,
                                   const std::vector<std::size_t>& quiet_at) {
  std::vector<std::string> out;
  auto sink = [&out](const Event& e) { out.push_back(text_of(e)); };
  std::vector<std::size_t> ends;
  std::merge(cuts.begin(), cuts.end(), quiet_at.begin(), quiet_at.end(), std::back_inserter(ends));
  std::size_t at = 0;
  std::size_t q = 0;
  for (const std::size_t end : ends) {
    d.feed(std::span(bytes).subspan(at, end - at), sink);
    at = end;
    for (; q < quiet_at.size() && quiet_at[q] <= at; ++q) {
      if (quiet_at[q] == at) {
        d.quiet(sink);
      }
    }
  }
  d.quiet(sink);
  return out;
}

// A stream of the protocol's frames at random operations, addresses,
// parameters and speeds, some corrupted or cut short, with random bytes
// between some of them.
Bytes stream_of(std::uint32_t p, std::mt19937& rng, std::size_t frames) {
  Bytes bytes;
  const SpeedRange range = speed_range(p);
  auto pick = [&rng](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (std::size_t i = 0; i < frames; ++i) {
    Speeds sp;
    if (range.pan_max != 0) {
      sp.pan = static_cast<std::int16_t>(pick(range.pan_max + 1U));
    }
    if (range.tilt_max != 0) {
      sp.tilt = static_cast<std::int16_t>(pick(range.tilt_max + 1U));
    }
    const auto address = static_cast<std::int32_t>(pick(4) == 0 ? pick(256) : pick(4));
    const auto param = static_cast<std::int32_t>(pick(256));
    const Frame f =
        encode(static_cast<std::int32_t>(p), kAllOps[pick(kOpCount)], address, param, sp);
    if (!produced(f.result)) {
      continue;
    }
    Bytes one(f.bytes.begin(), f.bytes.begin() + f.size);
    switch (pick(12)) {
      case 0:  // a corrupted byte
        one[pick(f.size)] ^= static_cast<std::uint8_t>(1U << pick(8));
        break;
      case 1:  // cut short
        one.resize(pick(f.size));
        break;
      case 2:  // a random byte in place of one
        one[pick(f.size)] = static_cast<std::uint8_t>(rng());
        break;
      default:
        break;
    }
    bytes.insert(bytes.end(), one.begin(), one.end());
    if (pick(5) == 0) {
      for (std::uint32_t k = pick(4) + 1; k-- > 0;) {
        bytes.push_back(static_cast<std::uint8_t>(rng()));
      }
    }
  }
  return bytes;
}

std::vector<std::size_t> random_cuts(std::size_t size, std::mt19937& rng, std::size_t most) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = 0; at < size;) {
    at = std::min(size, at + 1 + rng() % most);
    cuts.push_back(at);
  }
  return cuts;
}

void expect_same(std::uint32_t p, const Bytes& bytes, std::mt19937& rng, const char* what) {
  std::vector<std::size_t> quiet_at;
  if (rng() % 2 == 0 && !bytes.empty()) {
    for (int k = 0; k < 3; ++k) {
      quiet_at.push_back(rng() % bytes.size());
    }
    std::sort(quiet_at.begin(), quiet_at.end());
  }
  decode::reference::ReferenceDecoder ref(p);
  const std::vector<std::string> want = events_of(ref, bytes, {bytes.size()}, quiet_at);
  decode::StreamDecoder d(p);
  for (const std::size_t most :
       {bytes.size() + 1, std::size_t{1}, std::size_t{5}, std::size_t{300}, std::size_t{5000}}) {
    d.reset();
    const std::vector<std::string> got =
        events_of(d, bytes, random_cuts(bytes.size(), rng, most), quiet_at);
    ASSERT_EQ(got.size(), want.size()) << kCatalogue[p].name << " " << what << " chunks " << most;
    for (std::size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k], want[k]) << kCatalogue[p].name << " " << what << " event " << k
                                 << " chunks " << most;
    }
  }
}

TEST(DecoderDifferential, FramesNoiseAndCorruption) {
  std::mt19937 rng(20240611U);
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    for (int round = 0; round < 6; ++round) {
      expect_same(p, stream_of(p, rng, 400), rng, "frames");
    }
  }
}

TEST(DecoderDifferential, RandomBytes) {
  std::mt19937 rng(7U);
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    Bytes bytes(20000);
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(rng());
    }
    expect_same(p, bytes, rng, "random");
    // Bytes the protocol's frames start with, for long partial runs.
    const Frame f = encode(static_cast<std::int32_t>(p), Op::StartTurnLeft, 1, 1);
    for (auto& b : bytes) {
      b = rng() % 2 == 0 ? f.bytes[rng() % std::max<std::size_t>(f.size, 1)]
                         : static_cast<std::uint8_t>(rng());
    }
    expect_same(p, bytes, rng, "frame bytes");
  }
}

}  // namespace
}  // namespace kavrel::test
