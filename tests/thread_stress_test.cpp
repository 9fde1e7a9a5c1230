// Sixteen threads call every export of every protocol at once, each with its
// own buffer and length, for a bounded time; every answer must be the one a
// single thread got before.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Records what each export returns for a grid of inputs on one thread, then has many threads
// repeat the same calls and compare. The recorded list is complete before any thread starts and is
// only read afterwards, so it needs no lock. Each thread counts its own mismatches and sweeps, and
// the totals are read once all threads have been joined.
struct Answer {
  std::int32_t protocol;
  Op op;
  std::int32_t address;
  std::int32_t param;
  std::int32_t result;
  // Stays -1 when the export leaves the length alone.
  std::int32_t length;
  std::array<std::uint8_t, KAVREL_MAX_FRAME> frame;
};

// Refusals are recorded like successes. The grid is 32 protocol numbers, 40 operations, 4
// addresses and 4 parameters, or 20480 answers.
std::vector<Answer> single_threaded_answers() {
  std::vector<Answer> answers;
  for (std::int32_t protocol = -1; protocol <= 30; ++protocol) {
    for (const Op op : kAllOps) {
      for (const std::int32_t address : {0, 7, 255, 256}) {
        for (const std::int32_t param : {0, 3, 255, 257}) {
          Answer a{protocol, op, address, param, 0, -1, {}};
          a.result = export_of(op)(protocol, address, param, a.frame.data(), &a.length);
          answers.push_back(a);
        }
      }
    }
  }
  return answers;
}

TEST(ThreadStress, SixteenThreadsGetTheSingleThreadedFrames) {
  constexpr int kThreads = 16;
  constexpr auto kDuration = std::chrono::milliseconds(1200);
  const std::vector<Answer> answers = single_threaded_answers();

  std::atomic<bool> go{false};
  std::atomic<long> mismatches{0};
  // One slot per thread and no resizing, so the increments need no atomic.
  std::vector<long> sweeps(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) {
        std::this_thread::yield();
      }
      // Differs per thread: 11, 22 and so on up to FF, then 110 cut to 10.
      const auto fill = static_cast<std::uint8_t>(0x11 * (t + 1));
      const auto deadline = std::chrono::steady_clock::now() + kDuration;
      // Threads start at different places so that they meet on every
      // protocol and operation.
      std::size_t k = answers.size() * static_cast<std::size_t>(t) / kThreads;
      long bad = 0;
      // The clock is read only between sweeps, so even a slow machine completes one.
      do {
        for (std::size_t n = 0; n < answers.size(); ++n, k = (k + 1) % answers.size()) {
          const Answer& want = answers[k];
          std::array<std::uint8_t, KAVREL_MAX_FRAME + 8> buffer;
          buffer.fill(fill);
          std::int32_t length = -1;
          const std::int32_t result =
              export_of(want.op)(want.protocol, want.address, want.param, buffer.data(), &length);
          bool same = result == want.result && length == want.length;
          // A length of -1 counts as nothing written, so the whole buffer must still hold the
          // fill.
          const auto written = static_cast<std::size_t>(std::max(want.length, 0));
          for (std::size_t b = 0; same && b < buffer.size(); ++b) {
            same = buffer[b] == (b < written ? want.frame[b] : fill);
          }
          bad += same ? 0 : 1;
        }
        ++sweeps[static_cast<std::size_t>(t)];
      } while (std::chrono::steady_clock::now() < deadline);
      mismatches += bad;
    });
  }
  // Releases the waiting threads together, so that their calls overlap.
  go = true;
  for (std::thread& th : threads) {
    th.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_GE(sweeps[static_cast<std::size_t>(t)], 1) << "thread " << t;
  }
}

}  // namespace
}  // namespace kavrel::test
