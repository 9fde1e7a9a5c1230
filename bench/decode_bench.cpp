#include "decode_bench.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "decode/exact.hpp"

namespace kavrel::bench {
namespace {

using decode::Decoder;

constexpr std::array<std::string_view, 4> kProtocols = {"PELCO-D", "WV-CSR600", "KALATE", "dragon"};
constexpr std::size_t kCaptureSize = 1'000'000;

// A capture of every supported operation's frame in turn, at changing
// addresses and parameters, with one to three garbage bytes after every
// eighth frame.
std::vector<std::uint8_t> capture_of(std::uint32_t protocol) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kCaptureSize + kMaxFrame);
  std::uint32_t noise = 0x2545F491U;
  std::size_t frames = 0;
  for (std::uint32_t round = 0; bytes.size() < kCaptureSize; ++round) {
    for (const Op op : kAllOps) {
      const Frame f = encode(static_cast<std::int32_t>(protocol), op,
                             static_cast<std::int32_t>((round * 7) % 256),
                             static_cast<std::int32_t>((round * 13) % 256));
      if (!produced(f.result)) {
        continue;
      }
      bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.begin() + f.size);
      if (++frames % 8 == 0) {
        for (std::uint32_t k = 0; k <= noise % 3; ++k) {
          noise = noise * 1664525U + 1013904223U;
          bytes.push_back(static_cast<std::uint8_t>(noise >> 24));
        }
      }
    }
  }
  bytes.resize(kCaptureSize);
  return bytes;
}

void time_decode(benchmark::State& state, const std::shared_ptr<const Decoder>& decoder,
                 const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
  for (auto _ : state) {
    auto runs = decoder->decode(*bytes);
    benchmark::DoNotOptimize(runs.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes->size()));
}

void time_build(benchmark::State& state, std::uint32_t protocol) {
  for (auto _ : state) {
    const Decoder decoder(protocol);
    benchmark::DoNotOptimize(&decoder);
  }
}

}  // namespace

std::vector<DecodeCase> register_decode_cases() {
  std::vector<DecodeCase> cases;
  for (const std::string_view name : kProtocols) {
    const auto protocol = find_protocol(name);
    if (!protocol) {
      continue;
    }
    // The first operation the protocol has a frame for.
    Frame first;
    for (const Op op : kAllOps) {
      first = encode(static_cast<std::int32_t>(*protocol), op, 5, 3);
      if (produced(first.result)) {
        break;
      }
    }
    const auto decoder = std::make_shared<const Decoder>(*protocol);
    const auto frame = std::make_shared<const std::vector<std::uint8_t>>(
        first.bytes.begin(), first.bytes.begin() + first.size);
    const auto capture = std::make_shared<const std::vector<std::uint8_t>>(capture_of(*protocol));
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, "%02u %s", *protocol, std::string(name).c_str());
    DecodeCase c{*protocol,
                 first.size,
                 capture->size(),
                 "decode/build/" + std::string(suffix),
                 "decode/frame/" + std::string(suffix),
                 "decode/capture/" + std::string(suffix)};
    benchmark::RegisterBenchmark(c.build_name.c_str(), time_build, *protocol);
    benchmark::RegisterBenchmark(c.frame_name.c_str(), time_decode, decoder, frame);
    benchmark::RegisterBenchmark(c.capture_name.c_str(), time_decode, decoder, capture);
    cases.push_back(std::move(c));
  }
  return cases;
}

void print_decode(const std::vector<DecodeCase>& cases,
                  const std::function<double(const std::string&)>& ns) {
  bool header = false;
  for (const DecodeCase& c : cases) {
    const double build_ns = ns(c.build_name);
    const double frame_ns = ns(c.frame_name);
    const double capture_ns = ns(c.capture_name);
    if (build_ns <= 0.0 && frame_ns <= 0.0 && capture_ns <= 0.0) {
      continue;  // filtered out of this run
    }
    if (!header) {
      std::printf("\n%-22s %9s %4s %12s %12s %9s\n", "decode", "build ms", "len", "frame ns",
                  "capture ms", "MB/s");
      header = true;
    }
    std::printf("%2u %-19s %9.2f %4zu %12.1f %12.2f %9.1f\n", c.protocol,
                std::string(kCatalogue[c.protocol].name).c_str(), build_ns / 1e6, c.frame_size,
                frame_ns, capture_ns / 1e6,
                capture_ns > 0.0 ? static_cast<double>(c.capture_size) * 1e3 / capture_ns : 0.0);
  }
}

}  // namespace kavrel::bench
