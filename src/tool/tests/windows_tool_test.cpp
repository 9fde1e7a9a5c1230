// kavrel.exe under Wine: the subcommands on files, and send over TCP
// endpoints against servers and clients in the test. The COM port test
// (a pseudo-terminal mapped into the Wine prefix) is wine_com_port.sh.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tool/hex.hpp"

namespace kavrel::tool::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

struct Output {
  int code = -1;
  std::string out;
  std::string err;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs kavrel.exe (beside this program) with `args`, already quoted for cmd.
Output run(const std::string& args, const std::string& tag) {
  // The tag names the output files, so two tools running at the same time need different tags.
  const std::string out = "kavrel-" + tag + ".out";
  const std::string err = "kavrel-" + tag + ".err";
  Output o;
  o.code = std::system((std::string(KAVREL_TOOL) + " " + args + " >" + out + " 2>" + err).c_str());
  // Both files are read back only after system returns, when the tool has exited and its output is
  // complete.
  o.out = slurp(out);
  o.err = slurp(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return o;
}

// Drops carriage returns, since Windows text output ends lines with CR LF and the tests compare
// whole texts written with LF alone.
std::string lines(std::string text) {
  std::string s;
  for (const char c : text) {
    if (c != '\r') {
      s += c;
    }
  }
  return s;
}

TEST(WindowsTool, ListFrameAndDecodeOnAFile) {
  const Output list = run("list", "list");
  EXPECT_EQ(list.code, 0) << list.err;
  EXPECT_NE(list.out.find("PELCO-D"), std::string::npos);
  EXPECT_NE(list.out.find("SAMSUNG"), std::string::npos);
  // Address 0 on the command line appears as 01 in the second byte of the frame.
  const Output frame = run("frame PELCO-D left --address 0", "frame");
  EXPECT_EQ(frame.code, 0) << frame.err;
  EXPECT_EQ(lines(frame.out), "FF 01 00 04 17 00 1C\n");
  {
    std::ofstream capture("kavrel-capture.bin", std::ios::binary);
    // Two frames back to back, to show that decode splits a stream. The last byte is the sum of
    // the five after FF: 01 + 00 + 04 + 17 + 00 = 1C.
    const unsigned char bytes[] = {0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C,
                                   0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
    capture.write(reinterpret_cast<const char*>(bytes), sizeof bytes);
  }
  const Output decode = run("decode PELCO-D --file kavrel-capture.bin", "decode");
  std::remove("kavrel-capture.bin");
  EXPECT_EQ(decode.code, 0) << decode.err;
  EXPECT_NE(decode.out.find("FF 01 00 04 17 00 1C"), std::string::npos) << decode.out;
  EXPECT_NE(decode.out.find("FF 01 00 00 00 00 01"), std::string::npos) << decode.out;
  // A known command that the protocol cannot express exits with 3, and the message names the
  // operation instead of the word typed.
  const Output bad = run("frame PELCO-D wiper-on", "bad");
  EXPECT_EQ(bad.code, 3);
  EXPECT_EQ(lines(bad.err), "kavrel: error: PELCO-D has no frame for TurnSweeperOn\n");
}

TEST(WindowsTool, SendOverTcpWithAHold) {
  asio::io_context io;
  // Port 0 lets the system choose a free port, and the acceptor already listens before the tool
  // starts, so the tool can connect at once.
  tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string name = "tcp://127.0.0.1:" + std::to_string(server.local_endpoint().port());
  Output o;
  // The tool runs on its own thread because run blocks until it exits, while this thread has to
  // accept and read.
  std::thread tool([&] { o = run("send --port " + name + " PELCO-D left --hold 200", "tcp"); });
  tcp::socket peer(io);
  boost::system::error_code ec;
  server.accept(peer, ec);
  ASSERT_FALSE(ec);
  // Fourteen bytes are two frames of seven, the move and its stop. The read returns once both are
  // in, so it spans the 200 ms hold.
  std::vector<std::uint8_t> got(14);
  asio::read(peer, asio::buffer(got), ec);
  peer.close();
  tool.join();
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(to_hex(got), "FF 01 00 04 17 00 1C FF 01 00 00 00 00 01");
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(lines(o.out),
            "sent FF 01 00 04 17 00 1C (YT_StartTurnLeft, 7 bytes) to " + name +
                "\nsent FF 01 00 00 00 00 01 (YT_StopTurnLeft, 7 bytes) after 200 ms\n");
}

TEST(WindowsTool, SendToAClientDiallingIn) {
  std::uint16_t port = 0;
  {
    // Binds to port 0 to learn a free port, then releases it at the end of the block so that the
    // tool can listen there itself.
    asio::io_context probe;
    tcp::acceptor a(probe, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = a.local_endpoint().port();
  }
  const std::string name = "tcp-listen://127.0.0.1:" + std::to_string(port);
  Output o;
  std::thread tool([&] { o = run("send --port " + name + " SAMSUNG up --address 3", "listen"); });
  asio::io_context io;
  tcp::socket client(io);
  // Starts as an error so that the loop makes its first attempt. The tool needs time to start
  // listening, so refused connections are retried every 50 ms for up to 20 seconds.
  boost::system::error_code ec = asio::error::connection_refused;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (ec && std::chrono::steady_clock::now() < end) {
    // Each attempt gets a new socket, as one whose connect failed is not reliably usable again.
    client = tcp::socket(io);
    client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (ec) {
      std::this_thread::sleep_for(50ms);
    }
  }
  std::vector<std::uint8_t> got(9);
  std::size_t n = 0;
  if (!ec) {
    n = asio::read(client, asio::buffer(got), ec);
  }
  client.close();
  tool.join();
  EXPECT_FALSE(ec) << ec.message();
  // Cut to the bytes that really arrived, so the text looked for in the tool's report has no zero
  // padding.
  got.resize(n);
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("sent " + to_hex(got) + " (YT_StartTurnUp"), std::string::npos) << o.out;
}

TEST(WindowsTool, BadEndpointsAreOneLine) {
  std::uint16_t closed = 0;
  {
    asio::io_context probe;
    tcp::acceptor a(probe, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    closed = a.local_endpoint().port();
  }
  const std::string refused = "tcp://127.0.0.1:" + std::to_string(closed);
  struct Case {
    std::string endpoint;
    int code;
    std::string says;
  };
  // Code 1 goes with endpoints that are well formed but cannot be opened, code 2 with text that is
  // not a valid endpoint. The refused case stops at the colon because the system's own message
  // follows.
  const std::vector<Case> cases = {
      {refused, 1, "cannot connect to " + refused + ": "},
      {"COM199", 1, "cannot open COM199: no such device"},
      {"tcp://127.0.0.1:70000", 2, "port 70000 is out of range"},
      {"telnet://127.0.0.1:23", 2, "unknown endpoint scheme \"telnet://\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const Output o = run("send --port " + c.endpoint + " PELCO-D left", "badendpoint");
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    // Exactly one newline means the whole error is a single line.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

}  // namespace
}  // namespace kavrel::tool::test
