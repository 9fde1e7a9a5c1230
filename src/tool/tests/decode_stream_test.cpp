// `kavrel decode` as a stream: frames appear while the input is still open,
// and a capture far larger than the tool's memory decodes in constant memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace kavrel::tool::test {
namespace {

// FF 01 00 04 17 00 1C, then the stop, at camera address 0.
const std::string kLeft("\xFF\x01\x00\x04\x17\x00\x1C", 7);
const std::string kStop("\xFF\x01\x00\x00\x00\x00\x01", 7);

int count_lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(DecodeStream, PrintsFramesWhileTheInputIsOpen) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    for (const int fd : {in[0], in[1], out[0], out[1]}) {
      ::close(fd);
    }
    ::execl(KAVREL_TOOL, KAVREL_TOOL, "decode", "PELCO-D", "--file", "-", "--json", nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string capture;
  for (int k = 0; k < 200; ++k) {
    capture += k % 2 == 0 ? kLeft : kStop;
  }
  ASSERT_EQ(::write(in[1], capture.data(), capture.size()), static_cast<ssize_t>(capture.size()));

  // Most of the 200 frames arrive before the input ends (the decoder holds
  // back at most a few frames' worth of bytes).
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count_lines(got) < 150 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char buffer[4096];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  EXPECT_GE(count_lines(got), 150) << "only this much before the input ended:\n" << got;

  ::close(in[1]);
  for (;;) {
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto doc = nlohmann::json::parse(got);
  EXPECT_EQ(doc["frames"].size(), 200U);
  EXPECT_EQ(doc["size"], capture.size());
}

// Peak resident memory of `kavrel args...` with its output thrown away.
long peak_kib(const std::vector<std::string>& args, int& exit_code) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    std::string tool = KAVREL_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return usage.ru_maxrss;
}

TEST(DecodeStream, AHundredMegabyteCaptureInConstantMemory) {
  // Runs of random bytes with frames between them: noise runs of any length
  // and frames alike pass through without piling up.
  const std::string path =
      ::testing::TempDir() + "kavrel_large_capture_" + std::to_string(::getpid()) + ".bin";
  constexpr std::size_t kSize = 100U << 20;
  {
    std::ofstream file(path, std::ios::binary);
    std::mt19937 random(7);
    std::vector<char> block(1U << 16);
    std::size_t written = 0;
    while (written < kSize) {
      for (char& c : block) {
        c = static_cast<char>(random() & 0xFFU);
      }
      for (std::size_t at = 0; at + 14 <= block.size(); at += 4096) {
        std::copy(kLeft.begin(), kLeft.end(), block.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(kStop.begin(), kStop.end(), block.begin() + static_cast<std::ptrdiff_t>(at + 7));
      }
      file.write(block.data(), static_cast<std::streamsize>(block.size()));
      written += block.size();
    }
  }
  for (const char* style : {"--json", "--summary"}) {
    SCOPED_TRACE(style);
    int code = -1;
    const long kib = peak_kib({"decode", "PELCO-D", "--file", path, style}, code);
    EXPECT_EQ(code, 0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer's shadow memory and quarantine make the figure
    // meaningless; the release suite holds the tool to it.
    (void)kib;
#else
    EXPECT_LT(kib, 50 * 1024) << kib << " KiB resident";
#endif
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace kavrel::tool::test
