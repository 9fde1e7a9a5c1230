// monitor and bridge on live lines: the test holds the master side of
// pseudo-terminal pairs, writes what a keyboard would and reads what the
// tool writes, and ends the tool with a signal as a person would.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/bridge.hpp"

namespace kavrel::tool::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// An unknown name records a failure but does not stop the test: the caller goes on with protocol
// 0. Fatal gtest assertions need a function returning void, so they cannot be used here.
std::uint32_t index_named(std::string_view name) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    if (kCatalogue[p].name == name) {
      return p;
    }
  }
  ADD_FAILURE() << name;
  return 0;
}

// Encodes one command with the tool's own encoder, so these tests check how the tool carries
// frames and not the encoding itself. A command the protocol cannot produce marks the test failed
// but still returns whatever bytes there are.
Bytes frame(std::uint32_t p, Op op, std::int32_t address, std::int32_t param = 0) {
  const Frame f = encode(static_cast<std::int32_t>(p), op, address, param);
  EXPECT_TRUE(produced(f.result)) << kCatalogue[p].name << " " << op_name(op);
  // Only the first f.size bytes belong to the frame; the rest of the array is not sent.
  return {f.bytes.begin(), f.bytes.begin() + f.size};
}

// A pseudo-terminal pair; the tool opens the slave by name.
class Pty {
 public:
  // A constructor cannot report failure to gtest, so a failed step leaves slave_ at -1 and each
  // test asserts ok() before using the pair. O_NOCTTY keeps either side from becoming the test's
  // controlling terminal.
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      return;
    }
    // Copied at once because ptsname returns static storage, which the next Pty overwrites; the
    // bridge tests have two pairs open together.
    name_ = ::ptsname(master_);
    // Held open and raw, so nothing written before the tool opens it is
    // echoed or changed.
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
    termios t{};
    ::tcgetattr(slave_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool ok() const { return master_ >= 0 && slave_ >= 0; }

  // Blocks while the terminal's buffer is full, so a large write returns only once the tool has
  // drained most of it. The loop carries on after a short write.
  void write(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "write to " << name_;
        return;
      }
      done += static_cast<std::size_t>(n);
    }
  }

  // Up to `count` bytes, or fewer after `timeout`.
  Bytes read(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes got;
    // One deadline for the whole call, so bytes that trickle in do not extend the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      // The remaining time is checked before poll because a negative timeout would make poll wait
      // forever. Less than a millisecond left truncates to 0 and ends the read.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        break;
      }
      std::uint8_t buffer[4096];
      // Never takes more than was asked for; later bytes stay in the terminal for the next read.
      // PelcoDToVisca relies on this to read the converted frames and the closing stop separately.
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) {
        break;
      }
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// A running kavrel whose standard error is watched as it runs.
class Tool {
 public:
  // Starts the tool with standard output and standard error on two pipes. If a pipe or the fork
  // fails, pid_ stays at or becomes -1 and the destructor neither kills nor waits.
  explicit Tool(const std::vector<std::string>& args) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out_pipe[1], 1);
      ::dup2(err_pipe[1], 2);
      // The child drops its spare pipe ends, and the parent closes both write ends below. A write
      // end left open anywhere would keep finish() from ever seeing end of file.
      for (const int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
        ::close(fd);
      }
      // execv wants mutable char pointers, so argv points into these local strings. The loop below
      // takes each by reference; pointers into a loop copy would dangle.
      std::vector<std::string> copy = args;
      std::string tool = KAVREL_TOOL;
      std::vector<char*> argv{tool.data()};
      for (std::string& a : copy) {
        argv.push_back(a.data());
      }
      // execv finds the end of the list by this null. It returns only on failure, and then the
      // child leaves with 127, which finish() reports as the exit code; _exit skips the exit
      // handlers inherited from the test process.
      argv.push_back(nullptr);
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
  }
  // An ASSERT that returns early from a test leaves the tool running. Killing it and then calling
  // finish() drains the pipes and reaps the process, so no child outlives its test.
  ~Tool() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    ::close(out_);
    ::close(err_);
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // Waits (at most `timeout`) until standard error holds `text`.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Searches everything read so far, so text that arrived with an earlier read matches at once.
    // Returns false on timeout and also when the tool closes standard error. Standard output is
    // not read here and waits in its pipe until finish().
    while (err.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{err_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      if (!pump(err_, err)) {
        return false;
      }
    }
    return true;
  }

  void signal(int number) { ::kill(pid_, number); }

  // Reads the rest of the output and the exit code; the tool is killed if it
  // has not ended within `timeout`.
  int finish(std::chrono::milliseconds timeout = 10000ms) {
    // Ends when both pipes reach end of file, not when the process exits, so no output is lost.
    // Both are polled together because a tool blocked on one full pipe would never close the
    // other.
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::array<pollfd, 2> fds = {pollfd{out_, POLLIN, 0}, pollfd{err_, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ADD_FAILURE() << "kavrel did not end; killed";
        ::kill(pid_, SIGKILL);
        break;
      }
      // A timeout or an interrupted poll goes round again, and the deadline check at the top
      // decides whether to give up.
      if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) {
        continue;
      }
      for (std::size_t k = 0; k < 2; ++k) {
        // Any event counts, not only POLLIN: a closed pipe may report just a hang-up, and the read
        // in pump() then returns 0 to mark the end.
        if (fds[k].fd >= 0 && fds[k].revents != 0 && !pump(fds[k].fd, k == 0 ? out : err)) {
          // poll ignores negative descriptors, so a finished pipe no longer wakes the loop while
          // the other is still open.
          fds[k].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // From here the pid may belong to another process, so the destructor must not signal it.
    done_ = true;
    // Death by signal maps to 128 plus its number, as in a shell: a tool killed by SIGKILL (9)
    // gives 137 and cannot pass for a clean exit.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string out;
  std::string err;

 private:
  // Does one read and appends it. False means end of file or an error; callers treat both as the
  // end of the stream.
  static bool pump(int fd, std::string& into) {
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool done_ = false;
};

// Expects one JSON value on each line. Anything else, an empty line included, makes parse throw,
// which gtest reports as a failure.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// A keyboard on a PELCO-D line, a partial frame cut off by silence, noise,
// then the line carries VISCA: monitor auto finds both protocols, splits
// the partial frame by the silence and sums it all up at Ctrl-C.
TEST(MonitorLive, AutoOnAChangingLine) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::uint32_t d = index_named("PELCO-D");
  const std::uint32_t visca = index_named("EVI-D30/D31");
  Tool tool({"monitor", "auto", pty.name(), "--json"});
  // Wait for the tool to announce itself before writing, so that the first bytes are part of what
  // it monitors.
  ASSERT_TRUE(tool.wait_for("monitoring")) << tool.err;
  for (int k = 0; k < 6; ++k) {
    pty.write(frame(d, k % 2 == 0 ? Op::StartTurnUp : Op::StopTurnUp, 1));
    std::this_thread::sleep_for(10ms);
  }
  const Bytes partial = frame(d, Op::StartTurnLeft, 1);
  // Three of the frame's seven bytes, then a pause. Without the pause the four noise bytes would
  // follow directly and could be taken as the rest of the frame.
  pty.write({partial.begin(), partial.begin() + 3});
  std::this_thread::sleep_for(50ms);
  pty.write({0x13, 0x37, 0x00, 0x42});
  for (int k = 0; k < 6; ++k) {
    pty.write(frame(visca, k % 2 == 0 ? Op::StartTurnRight : Op::StopTurnRight, 2));
    std::this_thread::sleep_for(10ms);
  }
  // Gives the tool time to read and decode the last frames before the signal ends it.
  std::this_thread::sleep_for(300ms);
  tool.signal(SIGINT);
  ASSERT_EQ(tool.finish(), 0) << tool.err;

  std::vector<std::string> notes;
  std::size_t frames = 0;
  std::uint64_t at = 0;
  bool split = false;
  nlohmann::json summary;
  double last_time = 0;
  for (const nlohmann::json& j : json_lines(tool.out)) {
    // Notes and the summary are not events and have no place in the byte count, so they are set
    // aside before the offset check.
    if (j.contains("note")) {
      notes.push_back(j["note"]);
      continue;
    }
    if (j.contains("summary")) {
      summary = j["summary"];
      continue;
    }
    // Every byte is in one event, in order, with the time it arrived.
    EXPECT_EQ(j["offset"], at);
    at += j["size"].get<std::uint64_t>();
    EXPECT_GE(j["time_ms"].get<double>(), last_time);
    last_time = j["time_ms"];
    frames += j["kind"] == "frame";
    // Offset 42 is just after six 7-byte PELCO-D frames. A size of exactly 3 shows that the
    // partial frame was closed before the noise at offset 45.
    split = split || (j["kind"] == "noise" && j["offset"] == 42 && j["size"] == 3);
  }
  // 42 bytes of PELCO-D, 3 of the partial frame, 4 of noise and 54 of VISCA: 103 in all.
  EXPECT_EQ(at, 6 * 7 + 3 + 4 + 6 * 9);
  EXPECT_EQ(frames, 12U) << tool.out;
  EXPECT_TRUE(split) << "the partial frame is not ended by the silence:\n" << tool.out;
  // Fatal, because the lines below index the three notes. Their order matters: found, lost, then
  // the new protocol found.
  ASSERT_EQ(notes.size(), 3U) << tool.out;
  EXPECT_NE(notes[0].find("detected PELCO-D"), std::string::npos);
  EXPECT_NE(notes[1].find("no longer matches PELCO-D"), std::string::npos);
  EXPECT_NE(notes[2].find("detected EVI-D30/D31"), std::string::npos);
  EXPECT_EQ(summary["frames"], 12);
  // The 3 bytes of the partial frame plus the 4 written after it.
  EXPECT_EQ(summary["noise_bytes"], 7);
}

// One protocol, text lines, a bad check byte counted; --seconds ends it.
TEST(MonitorLive, FixedProtocolSummary) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::uint32_t p = index_named("PELCO-P");
  Tool tool({"monitor", "PELCO-P", pty.name(), "--baud", "4800", "--seconds", "1"});
  ASSERT_TRUE(tool.wait_for("monitoring")) << tool.err;
  EXPECT_NE(tool.err.find("at 4800,n,8,1 as PELCO-P"), std::string::npos) << tool.err;
  pty.write(frame(p, Op::GoToPreset, 3, 12));
  Bytes bad = frame(p, Op::StartTurnLeft, 3);
  // Flipping one bit of the last byte breaks the check while the rest of the frame still reads as
  // address 3.
  bad.back() ^= 0x01;
  pty.write(bad);
  std::this_thread::sleep_for(30ms);
  pty.write(frame(p, Op::GoToPreset, 3, 12));
  // No signal is sent: the one-second limit ends the run, well inside the default wait of
  // finish().
  ASSERT_EQ(tool.finish(), 0) << tool.err;
  EXPECT_NE(tool.out.find("GoToPreset address 3 preset 12, preset-go"), std::string::npos)
      << tool.out;
  EXPECT_NE(tool.out.find("bad check byte address 3"), std::string::npos) << tool.out;
  EXPECT_NE(tool.out.find("2 frames, 0 unknown commands, 1 bad check byte"), std::string::npos)
      << tool.out;
  // The table row counts the two good presets for address 3; the damaged frame is not among them.
  EXPECT_NE(tool.out.find("       3       2  GoToPreset"), std::string::npos) << tool.out;
}

TEST(MonitorLive, BadEndpointsAndInput) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string message;
  };
  // Code 2 is for arguments the tool rejects, code 1 for endpoints it cannot open. The 1=999 case
  // names devices that do not exist yet expects 2, so the map has to be checked before anything is
  // opened.
  const Case cases[] = {
      {{"monitor", "PELCO-D", "/dev/kavrel-none"}, 1, "/dev/kavrel-none"},
      {{"monitor", "PELCO-D", "bogus://x:1"}, 2, "bogus://x:1"},
      {{"monitor", "NOPE", "/dev/null"}, 2, "NOPE"},
      {{"monitor", "PELCO-D", "/dev/null", "--baud", "1234"}, 2, "1234"},
      {{"bridge", "--from", "PELCO-D", "--to", "SAMSUNG", "/dev/kavrel-none", "/dev/kavrel-none",
        "--map", "1=999"},
       2,
       "--map"},
      {{"bridge", "--from", "PELCO-D", "--to", "SAMSUNG", "-", "tcp://127.0.0.1:1"},
       1,
       "tcp://127.0.0.1:1"},
  };
  for (const Case& c : cases) {
    Tool tool(c.args);
    EXPECT_EQ(tool.finish(), c.code) << c.args[2] << ": " << tool.err;
    // rfind from position 0 is a starts-with test. Together with the newline count it demands a
    // single-line message.
    EXPECT_EQ(tool.err.rfind("kavrel: error: ", 0), 0U) << tool.err;
    EXPECT_NE(tool.err.find(c.message), std::string::npos) << tool.err;
    EXPECT_EQ(std::count(tool.err.begin(), tool.err.end(), '\n'), 1) << tool.err;
  }
}

// A serial device server that drops the link: monitor reports it, connects
// again and goes on reading.
TEST(MonitorLive, ReconnectsADroppedLink) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 2), 0);
  // The port was left at 0, so the system picked a free one at bind; it has to be read back before
  // the endpoint can be written.
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string endpoint = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  const std::uint32_t d = index_named("PELCO-D");
  Tool tool({"monitor", "PELCO-D", endpoint, "--json", "--seconds", "3"});
  for (int round = 0; round < 2; ++round) {
    pollfd p{server, POLLIN, 0};
    // The listening socket stays open between rounds, so the second round succeeds only if the
    // tool connects again by itself.
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "no connection, round " << round;
    const int client = ::accept(server, nullptr, nullptr);
    ASSERT_GE(client, 0);
    for (int k = 0; k < 3; ++k) {
      const Bytes f = frame(d, Op::StartTurnLeft, round * 10 + k);
      // MSG_NOSIGNAL turns a link closed by the tool into a failed assertion instead of a SIGPIPE
      // that would end the test program.
      ASSERT_EQ(::send(client, f.data(), f.size(), MSG_NOSIGNAL), static_cast<ssize_t>(f.size()));
      std::this_thread::sleep_for(20ms);
    }
    ::close(client);
  }
  EXPECT_EQ(tool.finish(), 0) << tool.err;
  ::close(server);
  EXPECT_NE(tool.err.find("reconnect"), std::string::npos) << tool.err;
  std::vector<std::int32_t> cameras;
  for (const nlohmann::json& j : json_lines(tool.out)) {
    if (j.contains("kind") && j["kind"] == "frame") {
      cameras.push_back(j["address"]);
    }
  }
  // Addresses are round * 10 + k, so this list shows that no frame was lost, repeated or reordered
  // across the drop.
  EXPECT_EQ(cameras, (std::vector<std::int32_t>{0, 1, 2, 10, 11, 12})) << tool.out;
}

// detect on a live line: frames with noise between them are named; noise
// alone is inconclusive (exit 4).
TEST(DetectLive, RanksWhatTheLineCarries) {
  const std::uint32_t samsung = index_named("SAMSUNG");
  // Both passes write the same two-byte noise; only the first adds frames, so the differing
  // verdict comes from the frames alone.
  for (const bool frames : {true, false}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    Tool tool({"detect", pty.name(), "--seconds", "1"});
    ASSERT_TRUE(tool.wait_for("listening")) << tool.err;
    for (int k = 0; k < 8; ++k) {
      if (frames) {
        pty.write(frame(samsung, k % 2 == 0 ? Op::StartTurnDown : Op::StopTurnDown, k % 3));
      }
      pty.write({0x07, static_cast<std::uint8_t>(k)});
      std::this_thread::sleep_for(5ms);
    }
    const int code = tool.finish();
    if (frames) {
      EXPECT_EQ(code, 0) << tool.out << tool.err;
      EXPECT_NE(tool.out.find("best: SAMSUNG"), std::string::npos) << tool.out;
    } else {
      EXPECT_EQ(code, 4) << tool.out << tool.err;
      EXPECT_NE(tool.out.find("no protocol explains most of the bytes"), std::string::npos)
          << tool.out;
    }
  }
}

// What the converter makes of `in`, as the bytes the bridge must write.
Bytes converted(std::uint32_t from, std::uint32_t to, const Bytes& in, const AddressMap& map) {
  Converter c(from, to, map);
  decode::StreamDecoder d(from);
  Bytes out;
  Converter::Output o;
  // One Output serves every event, so convert() has to replace its frames each time; leftovers
  // would be copied twice.
  auto take = [&](const decode::Event& e) {
    c.convert(e, o);
    for (const Frame& f : o.frames) {
      out.insert(out.end(), f.bytes.begin(), f.bytes.begin() + f.size);
    }
  };
  d.feed(in, take);
  // Tells the decoder the line has gone silent, so that anything it still holds at the end of the
  // input comes out too.
  d.quiet(take);
  return out;
}

// PELCO-D keyboard, VISCA camera: by action, mapped, shared stops, replies
// carried back; when the bridge is stopped mid-move, the camera is stopped.
TEST(BridgeLive, PelcoDToVisca) {
  Pty keyboard;
  Pty camera;
  ASSERT_TRUE(keyboard.ok() && camera.ok());
  const std::uint32_t d = index_named("PELCO-D");
  const std::uint32_t visca = index_named("EVI-D30/D31");
  Tool tool({"bridge", "--from", "PELCO-D", "--to", "EVI-D30/D31", keyboard.name(), camera.name(),
             "--map", "1=2", "--both-ways"});
  ASSERT_TRUE(tool.wait_for("bridging")) << tool.err;
  Bytes in;
  // Camera 1 is started and stopped, camera 4 only started, so exactly one stop is owed at the
  // end. Camera 4 has no map entry and keeps its address.
  for (const Bytes& f : {frame(d, Op::StartTurnRoomSmall, 1), frame(d, Op::StopTurnRoomSmall, 1),
                         frame(d, Op::StartTurnLeft, 4)}) {
    in.insert(in.end(), f.begin(), f.end());
  }
  keyboard.write(in);
  AddressMap map;
  map.to[1] = 2;
  const Bytes want = converted(d, visca, in, map);
  EXPECT_EQ(camera.read(want.size(), 3000ms), want);
  // The camera's acknowledgement goes back unchanged.
  const Bytes ack = {0x90, 0x41, 0xFF};
  camera.write(ack);
  EXPECT_EQ(keyboard.read(ack.size(), 3000ms), ack);
  tool.signal(SIGTERM);
  // Camera 4 was left panning: its stop comes before the bridge ends.
  const Bytes stop = frame(visca, Op::StopTurnLeft, 4);
  EXPECT_EQ(camera.read(stop.size(), 3000ms), stop);
  EXPECT_EQ(tool.finish(), 0) << tool.err;
  EXPECT_NE(tool.err.find("bridged 3 frames in, 3 frames out, 0 dropped; 1 stop frame"),
            std::string::npos)
      << tool.err;
}

// 10,000 frames at full speed through a pseudo-terminal pair: as many out,
// in order, each what the converter makes of it.
TEST(BridgeLive, TenThousandFramesInOrder) {
  Pty keyboard;
  Pty camera;
  ASSERT_TRUE(keyboard.ok() && camera.ok());
  const std::uint32_t p = index_named("PELCO-P");
  const std::uint32_t d = index_named("PELCO-D");
  const Op ops[] = {Op::StartTurnLeft, Op::StartTurnUp,      Op::StartTurnRight,
                    Op::StartTurnDown, Op::StartTurnTopLeft, Op::StartTurnBottomRight};
  Bytes in;
  // Every command starts a move, and any 32 frames in a row reach each address from 0 to 31 once,
  // so all 32 cameras are still moving at the end.
  for (int k = 0; k < 10000; ++k) {
    const Bytes f = frame(p, ops[k % 6], k % 32);
    in.insert(in.end(), f.begin(), f.end());
  }
  const Bytes want = converted(p, d, in, {});
  ASSERT_EQ(want.size(), 10000U * 7);
  Tool tool({"bridge", "--from", "PELCO-P", "--to", "PELCO-D", keyboard.name(), camera.name(),
             "--baud", "115200", "--quiet"});
  ASSERT_TRUE(tool.wait_for("bridging")) << tool.err;
  // Written from a second thread because the terminals buffer only a little: with nobody reading
  // the camera side, the bridge would stall, then this write, and the test would hang.
  std::thread writer([&] { keyboard.write(in); });
  const Bytes got = camera.read(want.size(), 20000ms);
  writer.join();
  EXPECT_EQ(got.size(), want.size());
  // Compared as a bool so that a mismatch does not make gtest print both 70,000-byte vectors.
  EXPECT_TRUE(got == want) << "the frames out differ from the frames converted";
  tool.signal(SIGINT);
  EXPECT_EQ(tool.finish(), 0) << tool.err;
  // The cameras were left moving: one stop each, after the 10,000.
  EXPECT_NE(tool.err.find("bridged 10000 frames in, 10000 frames out, 0 dropped; 32 stop frames"),
            std::string::npos)
      << tool.err;
  // Read after the tool has ended; the pair keeps its own slave descriptor open, so the line has
  // not hung up and the 224 bytes are still there.
  const Bytes stops = camera.read(32 * 7, 3000ms);
  EXPECT_EQ(stops.size(), 32U * 7);
}

}  // namespace
}  // namespace kavrel::tool::test
