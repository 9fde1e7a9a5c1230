/*
 * Measures how fast the streaming decoder turns bytes into events, relative to a bare framing loop
 * over the same PELCO-D bytes. register_decode_cases builds the captures and random input once,
 * before the runs, and shares them with the timing functions through shared pointers. It returns
 * the benchmark names, which print_decode later uses as keys to fetch the times, so registration
 * has to come first and the names must match exactly. The generators start from fixed seeds, so
 * the input is the same in every run.
 */
#include "decode_bench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "core/catalogue.hpp"
#include "decode/decoder.hpp"
#include "protocols/protocols.hpp"

namespace kavrel::bench {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kCaptureSize = 1'000'000;
constexpr std::size_t kChunk = 4096;  // as a serial read might deliver them

// A linear congruential step modulo 2^32. The lowest bits of such a state repeat soonest, so the
// low eight are dropped and callers keep bits 8 to 15.
std::uint32_t next(std::uint32_t& state) {
  state = state * 1664525U + 1013904223U;
  return state >> 8;
}

// What a keyboard sends: every supported operation in turn, at changing
// addresses, parameters and speeds, with one to three garbage bytes after
// every eighth frame.
Bytes capture_of(std::uint32_t protocol) {
  Bytes bytes;
  bytes.reserve(kCaptureSize + kMaxFrame + 3);
  std::uint32_t noise = 0x2545F491U;
  std::size_t frames = 0;
  const SpeedRange range = speed_range(protocol);
  // The size is tested only between rounds, so the last round usually overshoots. At least one
  // operation must produce a frame, or the size would never grow and the loop would not end.
  for (std::uint32_t round = 0; bytes.size() < kCaptureSize; ++round) {
    for (const Op op : kAllOps) {
      Speeds speeds;
      if (range.pan_max != 0) {
        // The modulus is the maximum plus one, so the speed runs from 0 up to and including the
        // maximum: with a maximum of 63, round 63 gives 63 and round 64 gives 0. A maximum of 0
        // leaves the default speed alone.
        speeds.pan = static_cast<std::int16_t>(round % (range.pan_max + 1U));
      }
      if (range.tilt_max != 0) {
        speeds.tilt = static_cast<std::int16_t>((round * 3) % (range.tilt_max + 1U));
      }
      // 7 and 13 are odd, so address and parameter each pass through all 256 values before
      // repeating, and at different paces. Round 37 gives address 259 % 256 = 3 and parameter 481
      // % 256 = 225.
      const Frame f = encode(static_cast<std::int32_t>(protocol), op,
                             static_cast<std::int32_t>((round * 7) % 256),
                             static_cast<std::int32_t>((round * 13) % 256), speeds);
      if (!produced(f.result)) {
        continue;
      }
      bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.begin() + f.size);
      if (++frames % 8 == 0) {
        // The limit is read again after each byte, because next changes noise. The first byte is
        // certain since 0 is within any remainder, a second needs a new remainder of 1 or 2, a
        // third needs 2, and a fourth is impossible.
        for (std::uint32_t k = 0; k <= noise % 3; ++k) {
          bytes.push_back(static_cast<std::uint8_t>(next(noise)));
        }
      }
    }
  }
  // Cuts the overshoot to the exact size, which may leave a partial frame at the end.
  bytes.resize(kCaptureSize);
  return bytes;
}

Bytes random_bytes() {
  Bytes bytes(kCaptureSize);
  std::uint32_t state = 0x9E3779B9U;
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(next(state));
  }
  return bytes;
}

// The floor: a plain loop over the bytes that only finds PELCO-D frames (FF,
// seven bytes, the sum of bytes 1..5) and counts them.
std::size_t pelco_d_frames(std::span<const std::uint8_t> b) {
  std::size_t frames = 0;
  std::size_t i = 0;
  while (i + 7 <= b.size()) {
    // The cast keeps the sum modulo 256. FF 01 00 04 20 00 25 matches, as 01+00+04+20+00 is 25 in
    // hex, and the scan jumps seven bytes; a mismatch moves it by one, so a frame starting inside
    // the rejected bytes is still found.
    if (b[i] == 0xFF && static_cast<std::uint8_t>(b[i + 1] + b[i + 2] + b[i + 3] + b[i + 4] +
                                                  b[i + 5]) == b[i + 6]) {
      ++frames;
      i += 7;
    } else {
      ++i;
    }
  }
  return frames;
}

void time_floor(benchmark::State& state, const std::shared_ptr<const Bytes>& bytes) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(pelco_d_frames(*bytes));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes->size()));
}

// The least any decoder that hands over one event per frame does: the
// floor's framing, and for every frame its offset, bytes, address and speeds
// written into one prebuilt event that goes to the sink. No command is
// looked up, so this bounds the decoder from below rather than competing.
[[gnu::noinline]] std::size_t pelco_d_events(std::span<const std::uint8_t> b, decode::Event& e,
                                             decode::Sink sink) {
  std::size_t frames = 0;
  std::size_t i = 0;
  // Eight bytes must remain, not seven, because the copy below moves a full eight-byte word.
  while (i + 8 <= b.size()) {
    if (b[i] == 0xFF && static_cast<std::uint8_t>(b[i + 1] + b[i + 2] + b[i + 3] + b[i + 4] +
                                                  b[i + 5]) == b[i + 6]) {
      e.offset = i;
      std::memcpy(e.bytes.data(), b.data() + i, 8);
      // Clears the eighth copied byte, which belongs to whatever follows the frame.
      e.bytes[7] = 0;
      e.address = b[i + 1] - 1;
      e.speed = {b[i + 4], b[i + 5]};
      sink(e);
      ++frames;
      i += 7;
    } else {
      ++i;
    }
  }
  return frames;
}

// What a monitor looks at: the kind, the size, the action and the first
// and last reading.
void look_at(std::uint64_t& seen, const decode::Event& e) {
  seen += e.size + static_cast<std::uint64_t>(e.kind) + static_cast<std::uint64_t>(e.action);
  // Without this check an event with no readings would index at 0 - 1. With a single reading,
  // first and last are the same and it is added twice.
  if (e.reading_count != 0) {
    seen += index_of(e.readings[0].op) + index_of(e.readings[e.reading_count - 1U].op);
  }
}

void time_bound(benchmark::State& state, const std::shared_ptr<const Bytes>& bytes) {
  decode::Event e;
  // These fields are the same for every frame, so they are set once here and pelco_d_events leaves
  // them untouched.
  e.kind = decode::Kind::frame;
  e.size = 7;
  e.reading_count = 1;
  std::uint64_t seen = 0;
  auto sink = [&seen](const decode::Event& x) { look_at(seen, x); };
  for (auto _ : state) {
    decode::Sink to = decode::sink_of(sink);
    benchmark::DoNotOptimize(to);  // called through its pointer, as the decoder calls it
    benchmark::DoNotOptimize(pelco_d_events(*bytes, e, to));
    benchmark::DoNotOptimize(seen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes->size()));
}

// Streaming decode in chunks, the sink looking at every event's readings.
void time_decode(benchmark::State& state, std::uint32_t protocol,
                 const std::shared_ptr<const Bytes>& bytes) {
  // Built outside the timed loop, so construction is charged only to time_build.
  decode::StreamDecoder decoder(protocol);
  std::uint64_t seen = 0;
  auto sink = [&seen](const decode::Event& e) { look_at(seen, e); };
  for (auto _ : state) {
    // Each pass starts afresh, so a frame cut off at the end of the input cannot run into the next
    // pass.
    decoder.reset();
    const std::span<const std::uint8_t> all(*bytes);
    // One million bytes make 244 full chunks and a last one of 576, which the min below shortens.
    for (std::size_t at = 0; at < all.size(); at += kChunk) {
      decoder.feed(all.subspan(at, std::min(kChunk, all.size() - at)), sink);
    }
    decoder.quiet(sink);
    benchmark::DoNotOptimize(seen);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes->size()));
}

void time_build(benchmark::State& state) {
  for (auto _ : state) {
    // One iteration builds the whole set, so the reported time is for all decoders together.
    for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
      const decode::StreamDecoder decoder(p);
      benchmark::DoNotOptimize(&decoder);
    }
  }
}

constexpr double kPelcoDTarget = 3.0;   // x the floor
constexpr double kTarget = 10.0;        // x the floor, every protocol
constexpr double kRandomTarget = 4.0;   // random bytes x the same protocol's capture
constexpr double kBuildTargetMs = 100;  // all 30 decoders

}  // namespace

DecodeCases register_decode_cases() {
  DecodeCases out;
  const auto pelco_d = *find_protocol("PELCO-D");
  const auto floor_capture = std::make_shared<const Bytes>(capture_of(pelco_d));
  const auto random = std::make_shared<const Bytes>(random_bytes());
  out.floor_size = floor_capture->size();
  out.floor_name = "decode/floor/PELCO-D framing";
  out.build_name = "decode/build/all 30";
  out.bound_name = "decode/bound/PELCO-D one event per frame";
  benchmark::RegisterBenchmark(out.floor_name.c_str(), time_floor, floor_capture);
  benchmark::RegisterBenchmark(out.bound_name.c_str(), time_bound, floor_capture);
  benchmark::RegisterBenchmark(out.build_name.c_str(), time_build)->Unit(benchmark::kMillisecond);
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    // PELCO-D reuses the floor's own capture, so its ratio compares two loops over identical
    // bytes.
    const auto capture =
        p == pelco_d ? floor_capture : std::make_shared<const Bytes>(capture_of(p));
    char suffix[48];
    // The leading index keeps the keys distinct even if two catalogue names were equal.
    std::snprintf(suffix, sizeof suffix, "%02u %s", p, std::string(kCatalogue[p].name).c_str());
    DecodeCase c{p, capture->size(), "decode/capture/" + std::string(suffix),
                 "decode/random/" + std::string(suffix)};
    benchmark::RegisterBenchmark(c.capture_name.c_str(), time_decode, p, capture);
    benchmark::RegisterBenchmark(c.random_name.c_str(), time_decode, p, random);
    out.cases.push_back(std::move(c));
  }
  return out;
}

bool print_decode(const DecodeCases& cases, const std::function<double(const std::string&)>& ns) {
  const double floor_ns = ns(cases.floor_name);
  if (floor_ns <= 0.0) {
    return true;  // filtered out of this run
  }
  const double floor_per_byte = floor_ns / static_cast<double>(cases.floor_size);
  std::printf("\n%-22s %10s %8s %10s %8s %9s\n", "decode (1 MB)", "MB/s", "/ floor", "random",
              "/ floor", "rnd/frm");
  // One byte per nanosecond is 1000 MB/s, so 0.5 ns per byte prints as 2000.
  std::printf("%-22s %10.1f %7.2fx\n", "floor: PELCO-D framing", 1e3 / floor_per_byte, 1.0);
  if (const double bound_ns = ns(cases.bound_name); bound_ns > 0.0) {
    const double per_byte = bound_ns / static_cast<double>(cases.floor_size);
    std::printf("%-22s %10.1f %7.2fx\n", "bound: + an event each", 1e3 / per_byte,
                per_byte / floor_per_byte);
  }
  bool met = true;
  double worst = 0.0;
  double worst_random = 0.0;
  for (const DecodeCase& c : cases.cases) {
    const double capture_ns = ns(c.capture_name);
    const double random_ns = ns(c.random_name);
    // A case missing either time is skipped and cannot fail the targets.
    if (capture_ns <= 0.0 || random_ns <= 0.0) {
      continue;
    }
    const double per_byte = capture_ns / static_cast<double>(c.capture_size);
    const double random_per_byte = random_ns / static_cast<double>(kCaptureSize);
    const double ratio = per_byte / floor_per_byte;
    const double random_ratio = random_per_byte / floor_per_byte;
    const double slower = random_per_byte / per_byte;
    const bool pelco_d = kCatalogue[c.protocol].name == "PELCO-D";
    // Once false, met stays false. With a floor of 0.5 ns per byte, a PELCO-D capture at 1.2 gives
    // 2.40x and passes, but random bytes at 5.0 are 4.17x that capture and fail.
    met = met && ratio <= (pelco_d ? kPelcoDTarget : kTarget) && slower <= kRandomTarget;
    worst = std::max(worst, ratio);
    worst_random = std::max(worst_random, slower);
    std::printf("%2u %-19s %10.1f %7.2fx %10.1f %7.2fx %8.2fx\n", c.protocol,
                std::string(kCatalogue[c.protocol].name).c_str(), 1e3 / per_byte, ratio,
                1e3 / random_per_byte, random_ratio, slower);
  }
  // A build benchmark that was not run reads as 0 ms and so meets its target.
  const double build_ms = ns(cases.build_name) / 1e6;
  met = met && build_ms < kBuildTargetMs;
  std::printf("\nslowest decode / floor:        %.2fx (target %.1fx, PELCO-D %.1fx)\n", worst,
              kTarget, kPelcoDTarget);
  std::printf("slowest random / its capture:  %.2fx (target %.1fx)\n", worst_random, kRandomTarget);
  std::printf("all 30 decoders built in:      %.2f ms (target %.0f ms)\n", build_ms,
              kBuildTargetMs);
  return met;
}

}  // namespace kavrel::bench
