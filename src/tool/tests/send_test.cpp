// `kavrel send` against a pseudo-terminal pair: the test holds the master
// side, reads what arrives and checks the line settings the tool left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "pty.hpp"
#include "run_tool.hpp"
#include "tool/endpoint.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"
#include "tool/serial.hpp"

namespace kavrel::tool::test {
namespace {

// Exercises the send command over a pseudo-terminal and compares the bytes that arrive, as hex
// text, with frames the library encodes inside the test through frame_of(). A test opens a Pty,
// passes its name to the tool as the port, and then looks at the received bytes, the exit code,
// the messages and the line settings. One test calls open_endpoint() directly instead of running
// the tool. The refusal tests end by reading the line once more, to show that nothing was written
// to it.
Frame frame_of(std::uint32_t protocol, Op op, std::uint32_t address = 0) {
  return encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address), 0);
}

std::string received_hex(Pty& pty, std::size_t count) {
  return to_hex(pty.read(count, std::chrono::milliseconds(3000)));
}

// Checks for a raw line with eight data bits, no parity and no flow control. Each flag word is
// masked before it is compared, so unrelated bits do not matter.
void expect_line(const termios& t, speed_t speed, bool two_stop_bits) {
  EXPECT_EQ(::cfgetospeed(&t), speed);
  EXPECT_EQ(::cfgetispeed(&t), speed);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0U);
  EXPECT_EQ((t.c_cflag & CSTOPB) != 0, two_stop_bits);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0U);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
  EXPECT_EQ(t.c_oflag & OPOST, 0U);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0U);
}

TEST(Send, EveryProtocolWithItsCatalogueLineSettings) {
  std::size_t tried = 0;
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    const std::string name(kCatalogue[p].name);
    SCOPED_TRACE(name);
    Op first = Op::StartTurnLeft;
    Frame f;
    // Looks for the first operation this protocol has a frame for. `first` and `f` are set
    // together, so after the break they belong to the same operation; if none fits, `f` holds the
    // last refusal and the protocol is skipped.
    for (const Op op : kAllOps) {
      f = frame_of(p, op, 4);
      first = op;
      if (produced(f.result)) {
        break;
      }
    }
    if (!produced(f.result)) {
      continue;
    }
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const Output o =
        run({"send", "--port", pty.name(), name, std::string(alias_of(first)), "--address", "4"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(received_hex(pty, f.size), to_hex(f.view()));
    EXPECT_NE(o.out.find("sent " + to_hex(f.view())), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(pty.name() + " at 9600" + std::string(kCatalogue[p].format)),
              std::string::npos)
        << o.out;
    // KONY and V1200 are the two protocols expected to use two stop bits.
    expect_line(pty.settings(), B9600, name == "KONY" || name == "V1200");
    ++tried;
  }
  // Without this the test would pass even if every protocol had been skipped.
  EXPECT_GT(tried, 0U);
}

TEST(Send, SendsBytesUntranslatedAtTheChosenRate) {
  // FF 01 00 0A ...: a line feed byte that a cooked line would turn into CR LF.
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const Frame f = frame_of(6, Op::StartTurnTopRight);
  // Makes sure the frame really holds a line feed; otherwise the test would prove nothing about
  // translation.
  ASSERT_EQ(f.bytes[3], 0x0A);
  const Output o = run({"send", "--port", pty.name(), "--baud", "2400", "PELCO-D", "top-right"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(received_hex(pty, f.size), to_hex(f.view()));
  // A translated line feed would make the stream one byte longer, and that byte would still be
  // waiting after the frame's own length had been read.
  EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(200)).empty());  // no CR added
  expect_line(pty.settings(), B2400, false);
}

TEST(Send, SerialEndpointSetsOneOrTwoStopBits) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  boost::asio::io_context io;
  {
    // The settings are read while `port` is still in scope. The second block then opens the same
    // line again with one stop bit, which shows that a CSTOPB left over from the first is cleared.
    const auto port = open_endpoint(io, pty.name(), LineSettings{19200, 2});
    expect_line(pty.settings(), B19200, true);
  }
  {
    const auto port = open_endpoint(io, pty.name(), LineSettings{115200, 1});
    expect_line(pty.settings(), B115200, false);
  }
}

TEST(Send, HoldSendsTheStopAfterTheWait) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const Frame start = frame_of(6, Op::StartTurnLeft);
  const Frame stop = frame_of(6, Op::StopTurnLeft);
  const auto begin = std::chrono::steady_clock::now();
  Child child({"send", "--port", pty.name(), "PELCO-D", "left", "--hold", "300"});
  EXPECT_EQ(received_hex(pty, start.size), to_hex(start.view()));
  EXPECT_EQ(received_hex(pty, stop.size), to_hex(stop.view()));
  // `begin` is taken before the tool starts, so the measured time includes its start-up. Only the
  // lower bound is checked, which a slow machine cannot break.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
  const Output o = child.finish();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("sent " + to_hex(stop.view()) + " (YT_StopTurnLeft, 7 bytes) after 300 ms"),
            std::string::npos)
      << o.out;
}

TEST(Send, InterruptedHoldStillSendsTheStop) {
  for (const int signal : {SIGINT, SIGTERM}) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    const Frame start = frame_of(8, Op::StartTurnBottomRight);
    const Frame stop = frame_of(8, Op::StopTurnBottomRight);
    const auto begin = std::chrono::steady_clock::now();
    // The hold is a full minute, so a stop that arrives within the ten seconds allowed below can
    // only come from the signal. Reading the start frame first makes sure the move is under way
    // when the signal is sent.
    Child child({"send", "--port", pty.name(), "4116", "bottom-right", "--hold", "60000"});
    EXPECT_EQ(received_hex(pty, start.size), to_hex(start.view()));
    ::kill(child.pid(), signal);
    EXPECT_EQ(received_hex(pty, stop.size), to_hex(stop.view()));
    const Output o = child.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    // SIGINT gives 130 and SIGTERM 143. Child reports the same codes for a process that the signal
    // simply killed, so it is the stop frame and the message that show an orderly end.
    EXPECT_EQ(o.code, 128 + signal);
    EXPECT_NE(o.out.find("on interruption"), std::string::npos) << o.out;
  }
}

TEST(Send, RefusesWithoutSendingAnything) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // Each case has the arguments after "send", the expected exit code and a piece of the error
  // message.
  const std::vector<Case> cases = {
      {{"--port", "/nonexistent/ttyX", "PELCO-D", "left"},
       kExitIo,
       "/nonexistent/ttyX: no such device"},
      {{"--port", "/dev/null", "PELCO-D", "left"}, kExitIo, "/dev/null is not a terminal"},
      {{"--port", pty.name(), "--baud", "12345", "PELCO-D", "left"},
       kExitUsage,
       "12345 is not a standard baud rate"},
      {{"--port", pty.name(), "--baud", "fast", "PELCO-D", "left"},
       kExitUsage,
       "not a 32-bit integer"},
      {{"--port", pty.name(), "PELCO-D", "stop-left", "--hold", "100"},
       kExitUsage,
       "--hold needs a start operation"},
      {{"--port", pty.name(), "PELCO-D", "wiper-on"},
       kExitUnsupported,
       "PELCO-D has no frame for TurnSweeperOn"},
      {{"--port", pty.name(), "PELCO-D DEMO", "top-left", "--hold", "100"},
       kExitUnsupported,
       "PELCO-D DEMO has no frame for YT_StartTurnTopLeft"},
      {{"PELCO-D", "left"}, kExitUsage, "--port is required"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"send"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Output o = run(args);
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    // Exactly one newline means the whole error is a single line.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
  // One read after the loop covers all the cases, since they share the line.
  EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(100)).empty());
}

TEST(Send, NamesTheDeviceItMayNotOpen) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // As root, the unprivileged user is refused the line (root:tty 0620);
  // otherwise the owner is refused a line with no permissions at all.
  const bool root = ::geteuid() == 0;
  // Root is not bound by permission bits, so taking them away would refuse nothing; as root the
  // test runs the tool as another user instead.
  if (!root) {
    ASSERT_EQ(::chmod(pty.name().c_str(), 0), 0);
  }
  Child child({"send", "--port", pty.name(), "PELCO-D", "left"}, "", root);
  const Output o = child.finish();
  // These are the codes Child uses when it cannot change user or cannot exec the binary, so the
  // tool itself never ran.
  if (root && (o.code == 126 || o.code == 127)) {
    GTEST_SKIP() << "the unprivileged user cannot run the built binary from here";
  }
  EXPECT_EQ(o.code, kExitIo) << o.err;
  EXPECT_EQ(o.err, "kavrel: error: cannot open " + pty.name() + ": permission denied\n");
  EXPECT_TRUE(pty.read(1, std::chrono::milliseconds(100)).empty());
}

}  // namespace
}  // namespace kavrel::tool::test
