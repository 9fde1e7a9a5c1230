// The bridge's latency: from the last byte of a frame written into the input
// line to the first byte of its converted frame on the output line, through
// the bridge's own loop (decoder, converter, endpoints) over two
// pseudo-terminal pairs. The baseline is the same loop forwarding the bytes
// unchanged, so the ratio is what decoding and converting add to a hop
// through the operating system's terminals.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/bridge_loop.hpp"
#include "tool/endpoint.hpp"

namespace kavrel::bench {
namespace {

using tool::BridgeLoop;

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      return;
    }
    name_ = ::ptsname(master_);
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyPair() {
    ::close(slave_);
    ::close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  [[nodiscard]] bool ok() const { return master_ >= 0 && slave_ >= 0; }
  [[nodiscard]] int master() const { return master_; }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

std::uint32_t index_named(std::string_view name) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    if (kCatalogue[p].name == name) {
      return p;
    }
  }
  return 0;
}

void latency(benchmark::State& state, bool convert) {
  PtyPair keyboard;
  PtyPair camera;
  if (!keyboard.ok() || !camera.ok()) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  const std::uint32_t from = index_named("PELCO-D");
  const std::uint32_t to = index_named("PELCO-P");
  boost::asio::io_context io;
  const auto in = tool::open_endpoint(io, keyboard.name(), {115200, 1});
  const auto out = tool::open_endpoint(io, camera.name(), {115200, 1});
  std::unique_ptr<BridgeLoop> loop;
  if (convert) {
    BridgeLoop::Settings settings;
    settings.from = from;
    settings.to = to;
    loop = std::make_unique<BridgeLoop>(io, *in, *out, settings);
    loop->start();
  } else {
    in->start(
        [&](std::span<const std::uint8_t> bytes) {
          out->write({bytes.begin(), bytes.end()});
        },
        {});
    out->start([](std::span<const std::uint8_t>) {}, {});
  }
  auto work = boost::asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });

  std::vector<std::vector<std::uint8_t>> frames;
  std::vector<std::size_t> out_sizes;
  for (const Op op : {Op::StartTurnLeft, Op::StartTurnRight}) {
    const Frame f = encode(static_cast<std::int32_t>(from), op, 1, 0);
    frames.emplace_back(f.bytes.begin(), f.bytes.begin() + f.size);
    out_sizes.push_back(convert ? encode(static_cast<std::int32_t>(to), op, 1, 0).size : f.size);
  }
  std::size_t k = 0;
  std::uint8_t buffer[256];
  for (auto _ : state) {
    const std::vector<std::uint8_t>& f = frames[k % 2];
    if (::write(keyboard.master(), f.data(), f.size()) != static_cast<ssize_t>(f.size())) {
      state.SkipWithError("write failed");
      break;
    }
    const auto sent = std::chrono::steady_clock::now();
    pollfd p{camera.master(), POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) {
      state.SkipWithError("no frame out within a second");
      break;
    }
    const auto first = std::chrono::steady_clock::now();
    // The whole frame, so that the next one starts on a quiet line.
    std::size_t got = 0;
    while (got < out_sizes[k % 2]) {
      const ssize_t n = ::read(camera.master(), buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
    }
    state.SetIterationTime(std::chrono::duration<double>(first - sent).count());
    ++k;
  }
  work.reset();
  io.stop();
  runner.join();
}

BENCHMARK_CAPTURE(latency, bridge_PELCO_D_to_PELCO_P, true)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(latency, forward_unchanged, false)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kavrel::bench
