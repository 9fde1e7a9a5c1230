// Time per call of the command exports and of the C++ encode interface, each
// against the floor of the job: a function of the same shape that copies a
// constant frame of the same length into the caller's buffer and stores the
// length. Every protocol is measured with its first supported start, stop,
// diagonal and preset operation; a protocol without one of them is skipped
// for that kind. After the runs a table of ratios to the floor is printed,
// then the timings of the command-line tool's decoder (decode_bench.cpp).
//
//   kavrel_bench [--kavrel_check] [benchmark flags]
//
// --kavrel_check makes the exit status 1 when an export is more than 3x its
// floor or more than 3x slower than the fastest export; the decoder's
// timings are not checked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/catalogue.hpp"
#include "decode_bench.hpp"
#include "kavrel.h"
#include "protocols/protocols.hpp"

namespace {

using kavrel::Op;

using Command = std::int32_t(KAVREL_CALL*)(std::int32_t, std::int32_t, std::int32_t, std::uint8_t*,
                                           std::int32_t*);

// The five-argument exports; the four-argument ones are never a
// representative call and stay empty.
#define KAVREL_BENCH_FN_5(name) &::name
#define KAVREL_BENCH_FN_4(name) nullptr
#define KAVREL_BENCH_FN(op, name, args) Command{KAVREL_BENCH_FN_##args(name)},
constexpr std::array<Command, kavrel::kOpCount> kExports = {KAVREL_OPERATIONS(KAVREL_BENCH_FN)};
#undef KAVREL_BENCH_FN
#undef KAVREL_BENCH_FN_4
#undef KAVREL_BENCH_FN_5

// The floor: a constant frame of N bytes copied out and its length stored.
template <std::size_t N>
constexpr std::array<std::uint8_t, N> constant_frame() {
  std::array<std::uint8_t, N> bytes{};
  for (std::size_t k = 0; k < N; ++k) {
    bytes[k] = static_cast<std::uint8_t>(0xA5 ^ k);
  }
  return bytes;
}

template <std::size_t N>
[[gnu::noinline]] std::int32_t KAVREL_CALL copy_constant(std::int32_t /*protocol*/,
                                                         std::int32_t /*address*/,
                                                         std::int32_t /*param*/,
                                                         std::uint8_t* frame,
                                                         std::int32_t* length) {
  static constexpr std::array<std::uint8_t, N> kBytes = constant_frame<N>();
  std::memcpy(frame, kBytes.data(), N);
  *length = static_cast<std::int32_t>(N);
  return 0;
}

template <std::size_t... N>
constexpr std::array<Command, sizeof...(N)> floor_table(std::index_sequence<N...> /*sizes*/) {
  return {Command{N == 0 ? nullptr : &copy_constant<N>}...};
}
// Entry n copies n bytes; entry 0 is unused.
constexpr auto kFloor = floor_table(std::make_index_sequence<kavrel::kMaxFrame + 1>{});

// Representative operations, in order of preference.
struct Kind {
  std::string_view name;
  std::vector<Op> candidates;
};

const std::array<Kind, 4>& kinds() {
  static const std::array<Kind, 4> kKinds = {{
      {"start",
       {Op::StartTurnLeft, Op::StartTurnRight, Op::StartTurnUp, Op::StartTurnDown,
        Op::StartTurnAuto, Op::StartTurnRoomWide, Op::StartTurnRoomSmall, Op::StartTurnFoucsFar,
        Op::StartTurnFoucsNear, Op::StartTurnBig, Op::StartTurnSmall}},
      {"stop",
       {Op::StopTurnLeft, Op::StopTurnRight, Op::StopTurnUp, Op::StopTurnDown, Op::StopTurnAuto,
        Op::StopTurnRoomWide, Op::StopTurnRoomSmall, Op::StopTurnFoucsFar, Op::StopTurnFoucsNear,
        Op::StopTurnBig, Op::StopTurnSmall}},
      {"diagonal",
       {Op::StartTurnTopLeft, Op::StartTurnTopRight, Op::StartTurnBottomLeft,
        Op::StartTurnBottomRight}},
      {"preset", {Op::SetPreset, Op::GoToPreset, Op::ClearPreset}},
  }};
  return kKinds;
}

constexpr std::int32_t kAddress = 5;
constexpr std::int32_t kParam = 3;

struct Case {
  std::int32_t protocol;
  std::string_view kind;
  Op op;
  std::size_t length;
  std::string floor_name, export_name, encode_name;
};

void time_command(benchmark::State& state, Command fn, std::int32_t protocol) {
  std::array<std::uint8_t, kavrel::kMaxFrame> buffer{};
  std::int32_t length = 0;
  std::int32_t address = kAddress;
  std::int32_t param = kParam;
  benchmark::DoNotOptimize(fn);  // called through an opaque pointer, like a host does
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol);
    benchmark::DoNotOptimize(address);
    benchmark::DoNotOptimize(param);
    benchmark::DoNotOptimize(fn(protocol, address, param, buffer.data(), &length));
    benchmark::ClobberMemory();
  }
}

void time_encode(benchmark::State& state, std::int32_t protocol, Op op) {
  std::int32_t address = kAddress;
  std::int32_t param = kParam;
  for (auto _ : state) {
    benchmark::DoNotOptimize(protocol);
    benchmark::DoNotOptimize(op);
    benchmark::DoNotOptimize(address);
    benchmark::DoNotOptimize(param);
    kavrel::Frame f = kavrel::encode(protocol, op, address, param);
    benchmark::DoNotOptimize(f);
    benchmark::ClobberMemory();
  }
}

// Registers floor, export and encode next to each other for every protocol
// and kind that has a frame, so the three are timed under the same conditions.
std::vector<Case> register_cases() {
  std::vector<Case> cases;
  for (std::int32_t protocol = 0; protocol < static_cast<std::int32_t>(kavrel::kProtocolCount);
       ++protocol) {
    for (const Kind& kind : kinds()) {
      for (const Op op : kind.candidates) {
        const kavrel::Frame f = kavrel::encode(protocol, op, kAddress, kParam);
        if (!kavrel::produced(f.result) || kExports[kavrel::index_of(op)] == nullptr) {
          continue;
        }
        char prefix[96];
        std::snprintf(
            prefix, sizeof prefix, "%02d %s/%s/%s", protocol,
            std::string(kavrel::kCatalogue[static_cast<std::size_t>(protocol)].name).c_str(),
            std::string(kind.name).c_str(), std::string(kavrel::op_name(op)).c_str());
        Case c{protocol,
               kind.name,
               op,
               f.size,
               "floor/" + std::string(prefix),
               "export/" + std::string(prefix),
               "encode/" + std::string(prefix)};
        benchmark::RegisterBenchmark(c.floor_name.c_str(), time_command, kFloor[f.size], protocol);
        benchmark::RegisterBenchmark(c.export_name.c_str(), time_command,
                                     kExports[kavrel::index_of(op)], protocol);
        benchmark::RegisterBenchmark(c.encode_name.c_str(), time_encode, protocol, op);
        cases.push_back(std::move(c));
        break;
      }
    }
  }
  return cases;
}

// Keeps the fastest repetition of every benchmark, in nanoseconds per call.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
        continue;
      }
      const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
      auto [it, fresh] = ns_.try_emplace(run.benchmark_name(), ns);
      if (!fresh) {
        it->second = std::min(it->second, ns);
      }
    }
  }
  [[nodiscard]] double ns(const std::string& name) const {
    const auto it = ns_.find(name);
    return it == ns_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> ns_;
};

constexpr double kTarget = 3.0;

// Prints the ratio table; returns whether every export met the targets.
bool print_ratios(const std::vector<Case>& cases, const Collector& times) {
  std::printf("\n%-22s %-9s %-24s %4s %9s %8s %8s\n", "protocol", "kind", "operation", "len",
              "floor ns", "export", "encode");
  // The floor of a length is measured once per row; the fastest of those is
  // the floor, which keeps a noisy moment out of the denominator.
  std::map<std::size_t, double> floors;
  for (const Case& c : cases) {
    const double ns = times.ns(c.floor_name);
    if (ns > 0.0) {
      auto [it, fresh] = floors.try_emplace(c.length, ns);
      it->second = fresh ? ns : std::min(it->second, ns);
    }
  }
  double worst = 0.0;
  double fastest = 0.0;
  double slowest = 0.0;
  std::size_t rows = 0;
  for (const Case& c : cases) {
    const double floor_ns = floors.contains(c.length) ? floors[c.length] : 0.0;
    const double export_ns = times.ns(c.export_name);
    const double encode_ns = times.ns(c.encode_name);
    if (floor_ns <= 0.0 || export_ns <= 0.0) {
      continue;  // filtered out of this run
    }
    const double ratio = export_ns / floor_ns;
    std::printf("%2d %-19s %-9s %-24s %4zu %9.2f %7.2fx %7.2fx\n", c.protocol,
                std::string(kavrel::kCatalogue[static_cast<std::size_t>(c.protocol)].name).c_str(),
                std::string(c.kind).c_str(), std::string(kavrel::op_name(c.op)).c_str(), c.length,
                floor_ns, ratio, encode_ns > 0.0 ? encode_ns / floor_ns : 0.0);
    worst = std::max(worst, ratio);
    fastest = rows == 0 ? export_ns : std::min(fastest, export_ns);
    slowest = std::max(slowest, export_ns);
    ++rows;
  }
  if (rows == 0) {
    std::printf("no export measured\n");
    return true;
  }
  const double spread = slowest / fastest;
  std::printf("\nslowest export / its floor:  %.2fx (target %.1fx)\n", worst, kTarget);
  std::printf("slowest export / fastest:    %.2fx (target %.1fx)\n", spread, kTarget);
  return worst <= kTarget && spread <= kTarget;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  bool check = false;
  bool min_time_given = false;
  bool interleaving_given = false;
  for (int k = 0; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--kavrel_check") {
      check = true;
      continue;
    }
    min_time_given = min_time_given || arg.starts_with("--benchmark_min_time");
    interleaving_given =
        interleaving_given || arg.starts_with("--benchmark_enable_random_interleaving");
    args.push_back(argv[k]);
  }
  // Short runs by default: several hundred benchmarks of a few nanoseconds.
  static char kMinTime[] = "--benchmark_min_time=0.05";
  if (!min_time_given) {
    args.insert(args.begin() + 1, kMinTime);
  }
  // Repetitions run in random order, so that a floor and its export are not
  // measured in two different moments of a busy machine.
  static char kInterleave[] = "--benchmark_enable_random_interleaving=true";
  if (!interleaving_given) {
    args.insert(args.begin() + 1, kInterleave);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
    return 2;
  }
  const std::vector<Case> cases = register_cases();
  const kavrel::bench::DecodeCases decode_cases = kavrel::bench::register_decode_cases();
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();
  const bool met = print_ratios(cases, collector);
  const bool decode_met = kavrel::bench::print_decode(
      decode_cases, [&](const std::string& name) { return collector.ns(name); });
  return check && !(met && decode_met) ? 1 : 0;
}
