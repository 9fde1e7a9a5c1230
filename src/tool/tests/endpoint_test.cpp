// Line endpoints end to end: a pseudo-terminal pair for serial devices,
// servers and clients inside the test for TCP and UDP, Debian's ser2net for
// RFC 2217, and `kavrel send` over them. Every wait has a bound.
#include "tool/endpoint.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "protocols/protocols.hpp"
#include "pty.hpp"
#include "run_tool.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/telnet.hpp"

namespace kavrel::tool::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using asio::ip::udp;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Runs `io` until `done` or the limit; false when the limit came first.
bool run_until(asio::io_context& io, const std::function<bool()>& done,
               std::chrono::milliseconds limit = 5000ms) {
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit, and one met by the last handler still counts.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) {
      return false;
    }
    // An io_context that ran out of work stays stopped, and further run calls return at once
    // without running handlers. Restarting lets work added since then proceed.
    if (io.stopped()) {
      io.restart();
    }
    // Runs at most one handler, then goes back to test the condition. The 20 ms slice bounds how
    // long an idle context can delay noticing the deadline.
    io.run_one_for(20ms);
  }
  return true;
}

std::uint16_t free_port() {
  // Binding to port 0 makes the kernel pick an unused port. The acceptor closes on return, which
  // leaves the number for the caller to bind, or to dial when a refused connection is wanted.
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

std::string at(const std::string& scheme, std::uint16_t port) {
  return scheme + "://127.0.0.1:" + std::to_string(port);
}

// Notes and the one failure of an endpoint, kept for the checks.
struct Watch {
  std::vector<std::string> notes;
  std::vector<std::string> errors;
  // Everything received so far, joined together. TCP and serial reads may split the bytes
  // anywhere, so tests wait for a total size and not for a number of callbacks.
  Bytes data;
  // The callbacks set here and in `start` hold `this`, so a Watch must stay in place and outlive
  // its endpoint. The tests declare it before the endpoint, which is therefore destroyed first.
  EndpointOptions options(bool reconnect) {
    EndpointOptions o;
    o.reconnect = reconnect;
    o.on_note = [this](const std::string& n) { notes.push_back(n); };
    return o;
  }
  void start(Endpoint& e) {
    e.start(
        [this](std::span<const std::uint8_t> d) { data.insert(data.end(), d.begin(), d.end()); },
        [this](const std::string& m) { errors.push_back(m); });
  }
  // Searches for a substring, so "connected" is also found in a note saying "reconnected".
  [[nodiscard]] bool noted(const std::string& text) const {
    return std::any_of(notes.begin(), notes.end(),
                       [&](const std::string& n) { return n.find(text) != std::string::npos; });
  }
};

// Reads exactly `count` bytes from `socket` within the bound.
Bytes read_exactly(asio::io_context& io, tcp::socket& socket, std::size_t count) {
  Bytes got(count);
  bool done = false;
  asio::async_read(socket, asio::buffer(got),
                   [&](const boost::system::error_code& ec, std::size_t n) {
                     // After an error only the bytes that really arrived are kept, so a comparison
                     // by the caller shows the shortfall and not a tail of zeros.
                     got.resize(ec ? n : count);
                     done = true;
                   });
  // The pending read refers to `got` and `done` on this stack frame. On a timeout it is cancelled
  // and the context run again, so that its handler finishes before the function returns.
  if (!run_until(io, [&] { return done; })) {
    socket.cancel();
    run_until(
        io, [&] { return done; }, 1000ms);
  }
  return got;
}

TEST(Telnet, AnswersTheNegotiationAndUnescapesInAnyChunking) {
  using namespace telnet;
  // One script of server bytes mixes commands, data and subnegotiations, so the client has to keep
  // its state when passing from one kind to the next.
  const Bytes server = {
      kIac, kDo,   kComPort,          // takes our offer: no answer
      kIac, kWill, kSuppressGoAhead,  // offered: accepted
      kIac, kWill, 1,                 // ECHO: refused
      kIac, kDo,   24,                // terminal type: refused
      kIac, kDo,   kComPort,          // again: no answer, no loop
      0x01, kIac,  kIac,
      0x02,  // data 01 FF 02
      kIac, kSb,   kComPort,
      101,  0,     0,
      kIac, kIac,  kIac,
      kIac, kIac,  kSe,  // baud 65535
      kIac, kSb,   kComPort,
      104,  2,     kIac,
      kSe,  // 2 stop bits
      kIac, kSb,   kComPort,
      108,  kIac,  kSe,  // flow suspended
      0x0D, 0x00,        // CR NUL outside binary mode
  };
  // Chunks of one byte cut every command and every doubled FF in two, chunks of three cut them at
  // shifting places, and the last size delivers everything in one call. The outcome must be the
  // same each time.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, server.size()}) {
    SCOPED_TRACE(chunk);
    TelnetClient client;
    // The greeting offers the COM port option (2C) and binary mode (00), and asks for binary mode
    // from the server. A later DO for either offer is thus an answer and gets no reply.
    EXPECT_EQ(to_hex(client.greeting()), "FF FB 2C FF FB 00 FF FD 00");
    Bytes data;
    Bytes reply;
    for (std::size_t k = 0; k < server.size(); k += chunk) {
      client.receive(std::span(server).subspan(k, std::min(chunk, server.size() - k)), data, reply);
    }
    // The doubled FF comes out once, and the NUL after the final CR is dropped. No byte of the
    // negotiation may leak into the data.
    EXPECT_EQ(to_hex(data), "01 FF 02 0D");
    // Three requests get an answer: DO for option 3, DONT for option 1 and WONT for option 24 (hex
    // 18).
    EXPECT_EQ(to_hex(reply), "FF FD 03 FF FE 01 FF FC 18");
    EXPECT_TRUE(client.com_port_accepted());
    // The value is four bytes, high byte first, with each FF doubled on the wire: 00 00 FF FF FF
    // FF stands for 00 00 FF FF, which is 65535. Taking a doubled FF for the closing IAC would cut
    // the number short.
    EXPECT_EQ(client.confirmed().baud, 65535U);
    EXPECT_EQ(client.confirmed().stop_size, 2);
    EXPECT_TRUE(client.suspended());
    // Binary mode was not agreed in our direction: CR goes out as CR NUL.
    EXPECT_EQ(to_hex(client.encode(Bytes{0xFF, 0x0D, 0x01})), "FF FF 0D 00 01");
  }
  // A fresh client is needed, because the first one has already had its COM port offer accepted
  // and its output suspended.
  TelnetClient client;
  client.greeting();
  Bytes data;
  Bytes reply;
  client.receive(
      Bytes{kIac, kDo, kBinary, kIac, kDont, kComPort, kIac, kSb, kComPort, 109, kIac, kSe}, data,
      reply);
  // DO and DONT here both answer offers made in the greeting, so replying to them would restart
  // the negotiation.
  EXPECT_TRUE(reply.empty());
  EXPECT_TRUE(client.com_port_refused());
  EXPECT_FALSE(client.suspended());
  // With binary mode agreed for our direction, CR goes out without a NUL after it. FF is still
  // doubled, since IAC keeps its meaning in binary mode.
  EXPECT_EQ(to_hex(client.encode(Bytes{0xFF, 0x0D})), "FF FF 0D");
  // Each setting travels in its own block from FF FA 2C to FF F0. The rate 9600 is hex 2580, sent
  // as 00 00 25 80.
  EXPECT_EQ(to_hex(TelnetClient::settings(9600, 1)),
            "FF FA 2C 01 00 00 25 80 FF F0 FF FA 2C 02 08 FF F0 FF FA 2C 03 01 FF F0 "
            "FF FA 2C 04 01 FF F0 FF FA 2C 05 01 FF F0");
}

TEST(Endpoint, SerialCarriesBothWaysWithTheLineSettings) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  asio::io_context io;
  Watch w;
  auto line = open_endpoint(io, pty.name(), LineSettings{2400, 2}, w.options(false));
  EXPECT_TRUE(line->sets_line_settings());
  w.start(*line);
  const Bytes frame = {0xFF, 0x01, 0x00, 0x0A,
                       0x00, 0x00, 0x0B};  // a LF a cooked line would mangle
  // Line settings and raw mode must already be in force when the first byte is written, as the
  // frame is compared before the settings are read back.
  write_all(io, *line, frame);
  EXPECT_EQ(to_hex(pty.read(frame.size(), 3000ms)), to_hex(frame));
  const termios t = pty.settings();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_NE(t.c_cflag & CSTOPB, 0U);
  // Canonical mode would hold input back until a line end, echo would send it back to the device,
  // and signal characters would be swallowed.
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0U);
  // Output processing could turn the 0A in the frame into 0D 0A.
  EXPECT_EQ(t.c_oflag & OPOST, 0U);
  // The 0D at the end shows that carriage returns are not translated to line feeds on input.
  pty.write({0x90, 0x50, 0xFF, 0x0D});
  EXPECT_TRUE(run_until(io, [&] { return w.data.size() >= 4; }));
  EXPECT_EQ(to_hex(w.data), "90 50 FF 0D");
  EXPECT_TRUE(w.errors.empty());
}

TEST(Endpoint, TcpCarriesBothWaysAndUrgentWritesGoFirst) {
  asio::io_context io;
  tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(io);
  // The accept is only queued here and completes once something runs `io`, so the test waits for
  // `peer` to open before using it.
  server.async_accept(peer, [](const boost::system::error_code&) {});
  Watch w;
  auto line = open_endpoint(io, at("tcp", server.local_endpoint().port()), {}, w.options(false));
  EXPECT_FALSE(line->sets_line_settings());
  w.start(*line);
  ASSERT_TRUE(run_until(io, [&] { return peer.is_open(); }));
  // The first write is under way at once; the urgent one passes the others.
  int done = 0;
  for (const std::uint8_t b : Bytes{0xA1, 0xB2, 0xC3}) {
    // A success adds 1 and a failure 100, so the total is 4 only when all four writes succeed. One
    // failure among four would give 103.
    line->write({b, b}, [&](const std::string& e) { done += e.empty() ? 1 : 100; });
  }
  line->write(
      {0x5E, 0x5E}, [&](const std::string& e) { done += e.empty() ? 1 : 100; }, true);
  EXPECT_EQ(to_hex(read_exactly(io, peer, 8)), "A1 A1 5E 5E B2 B2 C3 C3");
  EXPECT_TRUE(run_until(io, [&] { return done == 4; }));
  asio::write(peer, asio::buffer(Bytes{0xFF, 0x00, 0x01}));
  EXPECT_TRUE(run_until(io, [&] { return w.data.size() >= 3; }));
  EXPECT_EQ(to_hex(w.data), "FF 00 01");
}

TEST(Endpoint, UdpSendsDatagramsAndReadsTheReplies) {
  asio::io_context io;
  udp::socket server(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
  Watch w;
  auto line = open_endpoint(io, at("udp", server.local_endpoint().port()), {}, w.options(false));
  w.start(*line);
  // Each write must arrive as a datagram of its own, with no joining or splitting. The kernel
  // holds both until the receives below are posted.
  write_all(io, *line, Bytes{0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C});
  write_all(io, *line, Bytes{0xA0, 0x00});
  Bytes got(64);
  udp::endpoint from;
  std::vector<std::string> datagrams;
  for (int k = 0; k < 2; ++k) {
    bool done = false;
    server.async_receive_from(
        asio::buffer(got), from, [&](const boost::system::error_code& ec, std::size_t n) {
          datagrams.push_back(
              ec ? "error"
                 : to_hex(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(n))));
          done = true;
        });
    ASSERT_TRUE(run_until(io, [&] { return done; }));
  }
  EXPECT_EQ(datagrams, (std::vector<std::string>{"FF 01 00 04 17 00 1C", "A0 00"}));
  // `from` was filled in by the last receive. It is the only place the test learns the endpoint's
  // local port, which the reply has to go to.
  server.send_to(asio::buffer(Bytes{0x90, 0x41, 0xFF}), from);
  EXPECT_TRUE(run_until(io, [&] { return w.data.size() >= 3; }));
  EXPECT_EQ(to_hex(w.data), "90 41 FF");
}

TEST(Endpoint, TcpListenServesOneClientAtATime) {
  asio::io_context io;
  const std::uint16_t port = free_port();
  Watch w;
  auto line = open_endpoint(io, at("tcp-listen", port), {}, w.options(true));
  w.start(*line);
  // For a listening endpoint, opening returns before any client has dialled in, so being open and
  // being connected are separate states.
  EXPECT_FALSE(line->connected());
  const tcp::endpoint there(asio::ip::address_v4::loopback(), port);
  tcp::socket first(io);
  // This blocking connect returns once the kernel has queued the connection. The endpoint takes it
  // up only when `io` runs, hence the wait that follows.
  first.connect(there);
  ASSERT_TRUE(run_until(io, [&] { return line->connected(); }));
  tcp::socket second(io);
  second.connect(there);  // waits in the backlog while the first is served
  write_all(io, *line, Bytes{0x11, 0x22});
  EXPECT_EQ(to_hex(read_exactly(io, first, 2)), "11 22");
  asio::write(first, asio::buffer(Bytes{0x33}));
  EXPECT_TRUE(run_until(io, [&] { return !w.data.empty(); }));
  EXPECT_EQ(to_hex(w.data), "33");
  // Closing the first client makes the endpoint note the loss and accept again, which brings in
  // the second client from the backlog without a new dial.
  first.close();
  EXPECT_TRUE(run_until(io, [&] { return w.noted("reconnecting"); }));
  ASSERT_TRUE(run_until(io, [&] { return line->connected(); }));
  write_all(io, *line, Bytes{0x44});
  EXPECT_EQ(to_hex(read_exactly(io, second, 1)), "44");
  // One note for each of the two clients. The search for "connected" does not count the
  // "reconnecting" note, which lacks that word.
  EXPECT_EQ(std::count_if(w.notes.begin(), w.notes.end(),
                          [](const std::string& n) {
                            return n.find("connected") != std::string::npos &&
                                   n.find("client 127.0.0.1:") != std::string::npos;
                          }),
            2);
  EXPECT_TRUE(w.errors.empty());
}

// A server that serves one connection, closes it, and accepts again: with
// reconnect the endpoint comes back and carries on; without, the drop ends it.
TEST(Endpoint, ADroppedLinkIsReconnectedOrReported) {
  for (const std::string scheme : {"tcp", "tcp-listen"}) {
    for (const bool reconnect : {true, false}) {
      SCOPED_TRACE(scheme + (reconnect ? " with reconnect" : " without"));
      asio::io_context io;
      // Holds an acceptor only in the "tcp" rounds, where the test is the server. In the
      // "tcp-listen" rounds it stays empty and the test dials in, so the later branches ask
      // `server` which side to play.
      std::optional<tcp::acceptor> server;
      std::uint16_t port = 0;
      if (scheme == "tcp") {
        server.emplace(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = server->local_endpoint().port();
      } else {
        port = free_port();
      }
      const tcp::endpoint there(asio::ip::address_v4::loopback(), port);
      tcp::socket peer(io);
      if (server) {
        server->async_accept(peer, [](const boost::system::error_code&) {});
      }
      Watch w;
      auto line = open_endpoint(io, at(scheme, port), {}, w.options(reconnect));
      w.start(*line);
      // When the endpoint listens, the test can dial only after it has been opened. Before that
      // nothing is bound to the port and the connect would be refused.
      if (!server) {
        peer.connect(there);
      }
      ASSERT_TRUE(run_until(io, [&] { return peer.is_open() && line->connected(); }));
      write_all(io, *line, Bytes{0x01});
      EXPECT_EQ(to_hex(read_exactly(io, peer, 1)), "01");
      peer.close();
      // A second socket takes the new connection. Its accept is queued before the endpoint notices
      // the drop, so a reconnect finds the server waiting.
      tcp::socket again(io);
      if (server) {
        server->async_accept(again, [](const boost::system::error_code&) {});
      }
      // Without reconnect the drop must be reported exactly once, under the endpoint's name, and a
      // later write has to throw and not wait for a link that will not return.
      if (!reconnect) {
        EXPECT_TRUE(run_until(io, [&] { return !w.errors.empty(); }));
        ASSERT_EQ(w.errors.size(), 1U);
        EXPECT_NE(w.errors[0].find(at(scheme, port) + ": "), std::string::npos) << w.errors[0];
        EXPECT_THROW(write_all(io, *line, Bytes{0x02}), Failure);
        continue;
      }
      // The note is awaited first because `connected()` may still be true for the old link until
      // the drop is noticed. Waiting on the state alone could pass too early.
      EXPECT_TRUE(run_until(io, [&] { return w.noted("reconnecting"); }));
      if (!server) {
        again.connect(there);
      }
      ASSERT_TRUE(run_until(io, [&] { return again.is_open() && line->connected(); }));
      write_all(io, *line, Bytes{0x02, 0x03});
      EXPECT_EQ(to_hex(read_exactly(io, again, 2)), "02 03");
      EXPECT_TRUE(w.errors.empty());
      // A dialling endpoint announces "reconnected", while for a listening one the test asks only
      // for "connected".
      EXPECT_TRUE(w.noted(scheme == "tcp" ? "reconnected" : "connected"));
    }
  }
}

// Debian's ser2net on a pseudo-terminal and a free port, for as long as the
// object lives.
class Ser2net {
 public:
  // Writes the configuration, starts the server as a child process and returns once the port takes
  // a connection, the child has exited or five seconds have passed. It does not throw for a server
  // that fails to start, so users must check `ready()`.
  Ser2net(const std::string& device, std::uint16_t port) : port_(port) {
    // The process id and port keep the files of test runs going on side by side apart.
    config_ = ::testing::TempDir() + "kavrel-ser2net-" + std::to_string(::getpid()) + "-" +
              std::to_string(port) + ".yaml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the child reads it. It starts the line at 9600 with one stop bit, and the test asks for
    // other values to show that they get through.
    std::ofstream(config_) << "connection: &line\n"
                           << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << port << "\n"
                           << "  connector: serialdev," << device << ",9600n81,local\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child's output goes to /dev/null and so stays out of the test's own.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp("ser2net", "ser2net", "-n", "-c", config_.c_str(), "-P", (config_ + ".pid").c_str(),
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up once the port takes a connection.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end && !ready_) {
      asio::io_context io;
      tcp::socket probe(io);
      boost::system::error_code ec;
      probe.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
      ready_ = !ec;
      int status = 0;
      // Notices a child that has already ended, for example with 127 when ser2net cannot be run,
      // and saves the rest of the wait. This call also reaps it, so the id is cleared to keep the
      // destructor from signalling a process that is gone.
      if (!ready_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  ~Ser2net() {
    // The id is -1 when the fork failed or the child was already reaped. Passing -1 to `kill`
    // would signal every process the user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::remove(config_.c_str());
    std::remove((config_ + ".pid").c_str());
  }
  // A copy would stop the same child and remove the same files a second time.
  Ser2net(const Ser2net&) = delete;
  Ser2net& operator=(const Ser2net&) = delete;
  [[nodiscard]] bool ready() const { return ready_; }

 private:
  std::uint16_t port_;
  std::string config_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

TEST(Endpoint, Rfc2217SetsTheRemoteLineThroughSer2net) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  const std::uint16_t port = free_port();
  Ser2net server(pty.name(), port);
  ASSERT_TRUE(server.ready()) << "ser2net did not come up (is it installed? .ci/run installs it)";
  const std::string name = at("rfc2217", port);
  {
    // This scope ends the first connection before the tool opens the same port further down.
    asio::io_context io;
    Watch w;
    auto line = open_endpoint(io, name, LineSettings{19200, 2}, w.options(false));
    EXPECT_TRUE(line->sets_line_settings());
    w.start(*line);
    // 0xFF goes out doubled and arrives single, both ways.
    const Bytes frame = {0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C, 0xFF, 0xFF, 0x0D, 0x00};
    write_all(io, *line, frame);
    EXPECT_EQ(to_hex(pty.read(frame.size(), 3000ms)), to_hex(frame));
    termios t = pty.settings();
    // The configuration started the line at 9600, so 19200 here can only come from the client's
    // request, and the same goes for the second stop bit.
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_NE(t.c_cflag & CSTOPB, 0U);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0U);
    pty.write({0xFF, 0x30, 0xFF, 0xFF, 0x0D, 0x00});
    EXPECT_TRUE(run_until(io, [&] { return w.data.size() >= 6; }));
    EXPECT_EQ(to_hex(w.data), "FF 30 FF FF 0D 00");
    EXPECT_TRUE(w.errors.empty());
    // `w.notes.front()` is evaluated only when the check fails, and then there is at least one
    // note.
    EXPECT_FALSE(w.noted("instead of")) << w.notes.front();
    finish(io, *line);
  }
  // The tool, at another rate and stop size; each connection sets the line
  // anew (ser2net puts the old settings back when the client leaves, so they
  // are checked during the hold).
  const Frame start = encode(1, Op::StartTurnLeft, 2, 0);  // KONY: 2 stop bits
  const Frame stop = encode(1, Op::StopTurnLeft, 2, 0);
  Child child({"send", "--port", name, "--baud", "4800", "KONY", "left", "--address", "2", "--hold",
               "500"});
  // Reading the start frame first proves that the tool has connected and set the line. The
  // settings must then be read before the stop frame ends the hold.
  EXPECT_EQ(to_hex(pty.read(start.size, 3000ms)), to_hex(start.view()));
  const termios t = pty.settings();
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B4800));
  EXPECT_NE(t.c_cflag & CSTOPB, 0U);
  EXPECT_EQ(to_hex(pty.read(stop.size, 3000ms)), to_hex(stop.view()));
  const Output o = child.finish();
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("to " + name + " at 4800,n,8,2"), std::string::npos) << o.out;
}

TEST(Endpoint, Rfc2217WantsAServerThatTakesTheOption) {
  for (const bool refuses : {true, false}) {
    SCOPED_TRACE(refuses ? "refuses" : "silent");
    asio::io_context io;
    tcp::acceptor server(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    tcp::socket peer(io);
    const Bytes refusal = {telnet::kIac, telnet::kDont, telnet::kComPort};
    // Nothing else runs `io` in this test, so the accept completes only while `open_endpoint`
    // drives it. In the silent round the connection is taken but nothing is sent, and only the
    // timeout can end the wait.
    server.async_accept(peer, [&](const boost::system::error_code& ec) {
      if (!ec && refuses) {
        asio::write(peer, asio::buffer(refusal));
      }
    });
    EndpointOptions options;
    options.connect_timeout = 300ms;
    const std::string name = at("rfc2217", server.local_endpoint().port());
    // `open_endpoint` itself has to throw, without waiting for `start` or a first write. Returning
    // normally is recorded as a failure.
    try {
      open_endpoint(io, name, {}, options);
      ADD_FAILURE() << "opened";
    } catch (const Failure& e) {
      EXPECT_EQ(e.exit_code(), kExitIo);
      EXPECT_EQ(std::string(e.what()),
                name + (refuses ? ": the server refuses the COM-PORT-OPTION (not an RFC 2217 port?)"
                                : ": no answer to the COM-PORT-OPTION (not an RFC 2217 port?)"));
    }
  }
}

// A blocking loopback server for the tool's tests, which run the tool as a
// child process.
class Listener {
 public:
  // The port listens from construction on, so a child started before `accept` is called can
  // already connect and waits in the backlog.
  Listener() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  // False when no connection was taken. An accept error also leaves `done` false, so the call then
  // uses up the whole limit.
  bool accept(std::chrono::milliseconds limit = 5000ms) {
    bool done = false;
    acceptor_.async_accept(peer_, [&](const boost::system::error_code& ec) { done = !ec; });
    run_until(
        io_, [&] { return done; }, limit);
    return done;
  }
  Bytes read(std::size_t count) { return read_exactly(io_, peer_, count); }
  void drop() { peer_.close(); }

 private:
  // Declared first because the acceptor and the socket are built on it, and members are
  // initialised in this order and destroyed in reverse.
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket peer_{io_};
};

TEST(SendEndpoint, OverTcpTheHoldEndsWithTheStopOrTheDroppedLink) {
  const Frame start = encode(6, Op::StartTurnLeft, 0, 0);
  const Frame stop = encode(6, Op::StopTurnLeft, 0, 0);
  {
    Listener server;
    const std::string name = at("tcp", server.port());
    // The hold of 60 seconds is far longer than the waits in this test, so the end must come from
    // the signal here and from the dropped link in the second part.
    Child child({"send", "--port", name, "PELCO-D", "left", "--hold", "60000"});
    ASSERT_TRUE(server.accept());
    // Once the start frame has arrived the hold is under way, so the signal cannot come before
    // there is a movement to stop.
    EXPECT_EQ(to_hex(server.read(start.size)), to_hex(start.view()));
    ::kill(child.pid(), SIGHUP);
    EXPECT_EQ(to_hex(server.read(stop.size)), to_hex(stop.view()));
    const Output o = child.finish();
    // An interrupted run exits with 128 plus the signal number, which makes 129 for SIGHUP, even
    // though the stop frame was delivered.
    EXPECT_EQ(o.code, 128 + SIGHUP) << o.err;
    EXPECT_NE(o.out.find("sent " + to_hex(start.view()) + " (YT_StartTurnLeft, 7 bytes) to " +
                         name + "\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("on interruption"), std::string::npos) << o.out;
  }
  {
    Listener server;
    const std::string name = at("tcp", server.port());
    const auto begin = std::chrono::steady_clock::now();
    Child child({"send", "--port", name, "PELCO-D", "left", "--hold", "60000"});
    ASSERT_TRUE(server.accept());
    EXPECT_EQ(to_hex(server.read(start.size)), to_hex(start.view()));
    server.drop();
    const Output o = child.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
    EXPECT_EQ(o.code, kExitIo);
    // The whole error output is compared, since the user has to learn that the movement was
    // started and not stopped.
    EXPECT_EQ(o.err, "kavrel: error: " + name +
                         ": connection closed by the peer; the start frame was sent, the stop "
                         "frame was not\n");
  }
}

TEST(SendEndpoint, ToAClientDiallingInAndOverUdp) {
  const Frame f = encode(29, Op::StartTurnUp, 3, 0);  // SAMSUNG
  {
    const std::uint16_t port = free_port();
    const std::string name = at("tcp-listen", port);
    Child child({"send", "--port", name, "SAMSUNG", "up", "--address", "3"});
    asio::io_context io;
    tcp::socket client(io);
    const auto end = std::chrono::steady_clock::now() + 5s;
    // Starts out as an error so that the loop runs at least once.
    boost::system::error_code ec = asio::error::connection_refused;
    // The child needs time to start and bind the port, and until then connecting is refused. Each
    // try uses a fresh socket, as one whose connect failed is not dependable for another.
    while (ec && std::chrono::steady_clock::now() < end) {
      client = tcp::socket(io);
      client.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
      if (ec) {
        std::this_thread::sleep_for(20ms);
      }
    }
    ASSERT_FALSE(ec);
    EXPECT_EQ(to_hex(read_exactly(io, client, f.size)), to_hex(f.view()));
    client.close();
    const Output o = child.finish();
    EXPECT_EQ(o.code, 0) << o.err;
    // The note about the client who dialled in belongs on the error stream, even in a run that
    // succeeds.
    EXPECT_NE(o.err.find("client 127.0.0.1:"), std::string::npos) << o.err;
  }
  {
    asio::io_context io;
    udp::socket server(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    // The tool has already exited when the receive below is posted. The datagram waits in the
    // buffer of the server's socket, which was bound before the tool ran.
    const Output o = run({"send", "--port", at("udp", server.local_endpoint().port()), "SAMSUNG",
                          "up", "--address", "3"});
    EXPECT_EQ(o.code, 0) << o.err;
    Bytes got(64);
    std::size_t size = 0;
    server.async_receive(asio::buffer(got),
                         [&](const boost::system::error_code&, std::size_t n) { size = n; });
    EXPECT_TRUE(run_until(io, [&] { return size > 0; }));
    got.resize(size);
    EXPECT_EQ(to_hex(got), to_hex(f.view()));
  }
}

TEST(SendEndpoint, BadEndpointsAreOneLineNamingThem) {
  asio::io_context io;
  // Keeps its port bound for the whole test, so that listening on the same one fails. The port
  // from `free_port` is closed again, so connecting to it is refused.
  tcp::acceptor taken(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string busy = at("tcp-listen", taken.local_endpoint().port());
  const std::string refused = at("tcp", free_port());
  struct Case {
    std::string endpoint;
    int code;
    std::string says;
  };
  // Names that are malformed give the usage code, and well-formed ones that fail on opening give
  // the I/O code. Port 70000 exceeds the highest possible 65535, and the .invalid domain is
  // reserved and never resolves.
  const std::vector<Case> cases = {
      {"serial://ttyS0", kExitUsage, "unknown endpoint scheme \"serial://\" in serial://ttyS0"},
      {"tcp://127.0.0.1:70000", kExitUsage, "tcp://127.0.0.1:70000: port 70000 is out of range"},
      {"udp://127.0.0.1:0", kExitUsage, "udp://127.0.0.1:0: port 0 is out of range"},
      {"rfc2217://127.0.0.1", kExitUsage, "rfc2217://127.0.0.1: expected rfc2217://HOST:PORT"},
      {"tcp://127.0.0.1:http", kExitUsage, "tcp://127.0.0.1:http: port \"http\" is not a number"},
      {"tcp://::1:4001", kExitUsage, "an IPv6 address goes in brackets"},
      {"/dev/kavrel-no-such-tty", kExitIo, "cannot open /dev/kavrel-no-such-tty: no such device"},
      {refused, kExitIo, "cannot connect to " + refused + ": connection refused"},
      {"tcp://no-such-host.invalid:4001", kExitIo,
       "cannot resolve host \"no-such-host.invalid\" of tcp://no-such-host.invalid:4001"},
      {busy, kExitIo, "cannot listen on " + busy + ": address already in use"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const Output o = run({"send", "--port", c.endpoint, "PELCO-D", "left"});
    EXPECT_EQ(o.code, c.code) << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    // Exactly one line end, so the message is a single line with no usage text after it.
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
  }
}

}  // namespace
}  // namespace kavrel::tool::test
