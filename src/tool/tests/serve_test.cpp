// `kavrel serve` through a real HTTP and WebSocket client (Boost.Beast)
// against a pseudo-terminal line: the bytes of sends, holds and presets,
// refusals that send nothing, the token, Host and Origin checks, and the
// dead-man of a held move.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "protocols/protocols.hpp"
#include "pty.hpp"
#include "tool/errors.hpp"
#include "tool/hex.hpp"
#include "tool/line_owner.hpp"
#include "tool/web_guard.hpp"

namespace kavrel::tool::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// Starts a real server on a pseudo-terminal line and a free loopback port, talks to it over HTTP,
// WebSocket and Server-Sent Events, and compares what reaches the line with frames encoded inside
// the test. Server runs the process and reads its log, request() and post() make single requests,
// Socket plays a page, and the Serve fixture holds the line. Further down, LineOwner is tested
// in-process against SlowLine, which finishes a write only when told, so that queue order can be
// checked without timing. The last test checks the Guard rules directly, with no server at all.
constexpr std::uint32_t kPelcoD = 6;
constexpr std::uint32_t kPelcoP = 5;

std::string hex_of(std::uint32_t protocol, Op op, std::uint32_t address = 0,
                   std::uint32_t param = 0) {
  const Frame f = encode(static_cast<std::int32_t>(protocol), op,
                         static_cast<std::int32_t>(address), static_cast<std::int32_t>(param));
  return to_hex(f.view());
}

// kavrel serve on `line`, on a free loopback port; its standard output is
// read line by line.
class Server {
 public:
  // Starts the server and waits for its first line of output, which names the address it listens
  // on. If that line does not come within five seconds or holds no address, port() stays 0.
  Server(const std::string& line, std::vector<std::string> extra) {
    int out[2];
    if (::pipe(out) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      // Port 0 lets the system pick a free port, so servers do not collide. `extra` is appended
      // before the pointers are taken, because growing the vector afterwards could move the
      // strings they point to.
      std::vector<std::string> args = {KAVREL_TOOL, "serve", line, "--listen", "127.0.0.1:0"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (std::string& a : args) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    const std::string first = next_line(5s);
    const std::size_t at = first.find("http://127.0.0.1:");
    if (at != std::string::npos) {
      // The prefix is 17 characters long, so the digits start at at + 17; stoi stops at the first
      // character that is not a digit.
      port_ = static_cast<std::uint16_t>(std::stoi(first.substr(at + 17)));
    }
  }
  ~Server() {
    // The output pipe is closed only after the process has been reaped, so the server can still
    // write its last lines while it shuts down.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) {
      ::close(out_);
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }

  // The next line of output, or "" after `timeout`.
  std::string next_line(std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so a line that arrives in several pieces does not get the full
    // timeout for each piece.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      // A line may already be waiting from an earlier read. With "a\nb\n" in text_, the first call
      // returns "a" and moves scanned_ to 2, and the second returns "b" without touching the pipe.
      if (const std::size_t nl = text_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = text_.substr(scanned_, nl - scanned_);
        scanned_ = nl + 1;
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return "";
      }
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        return "";
      }
      text_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Everything printed so far (after reading what is waiting).
  std::string output() {
    // Reads on until 50 ms pass without a new line. text_ is never trimmed, so lines already
    // returned by next_line() are included.
    while (!next_line(50ms).empty()) {
    }
    return text_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::uint16_t port_ = 0;
  // Everything read so far; scanned_ is the offset just past the last line handed out.
  std::string text_;
  std::size_t scanned_ = 0;
};

struct Reply {
  unsigned status = 0;
  std::string body;
  std::map<std::string, std::string> headers;
};

// One request on a connection of its own. The Host header names the server
// unless `headers` sets one.
Reply request(std::uint16_t port, http::verb method, const std::string& target,
              const std::string& body = "",
              const std::map<std::string, std::string>& headers = {}) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.expires_after(5s);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // Set after the default Host, so a Host given by the caller replaces it instead of being sent as
  // a second one.
  for (const auto& [k, v] : headers) {
    req.set(k, v);
  }
  if (method == http::verb::post) {
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    // Fills in Content-Length from the body, so it has to come after the body is set.
    req.prepare_payload();
  }
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(stream, buffer, res);
  Reply r{res.result_int(), res.body(), {}};
  for (const auto& field : res) {
    // Names keep the server's spelling and the map is case-sensitive, so a lookup has to match
    // that spelling. When a header is repeated, the last one is kept.
    r.headers[std::string(field.name_string())] = std::string(field.value());
  }
  return r;
}

Reply post(std::uint16_t port, const std::string& target, const json& body,
           const std::map<std::string, std::string>& headers = {}) {
  return request(port, http::verb::post, target, body.dump(), headers);
}

// Gives each test a line of its own. A Server is a local of the test body, so its process is gone
// before the line is closed.
class Serve : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(line.ok()); }

  std::string heard(std::size_t count, std::chrono::milliseconds timeout = 3s) {
    return to_hex(line.read(count, timeout));
  }
  // Nothing reaches the line for a while.
  void expect_quiet_line() { EXPECT_EQ(heard(64, 300ms), ""); }

  Pty line;
};

TEST_F(Serve, SendHoldAndPresetPutTheLibrarysBytesOnTheLine) {
  Server server(line.name(), {"--protocol", "PELCO-D", "--address", "1"});
  ASSERT_NE(server.port(), 0);
  const std::string left = hex_of(kPelcoD, Op::StartTurnLeft, 1);
  const std::string stop = hex_of(kPelcoD, Op::StopTurnLeft, 1);

  // A send: the default protocol and address, the bytes in the answer too.
  Reply r = post(server.port(), "/api/send", {{"operation", "left"}});
  ASSERT_EQ(r.status, 200U) << r.body;
  EXPECT_EQ(heard(7), left);
  json answer = json::parse(r.body);
  EXPECT_EQ(answer["bytes"], left);
  EXPECT_EQ(answer["protocol"], "PELCO-D");
  EXPECT_EQ(answer["action"], "pan-left");

  // A hold: the start, then its stop after hold_ms and not before.
  const auto t0 = std::chrono::steady_clock::now();
  r = post(server.port(), "/api/send", {{"operation", "YT_StartTurnRight"}, {"hold_ms", 300}});
  ASSERT_EQ(r.status, 200U) << r.body;
  EXPECT_EQ(heard(7), hex_of(kPelcoD, Op::StartTurnRight, 1));
  // Reads for 200 of the 300 ms, so a stop sent too early would be caught here.
  EXPECT_EQ(heard(7, 200ms), "");
  // The stop for a left turn is compared after a right turn: in PELCO-D the two stops have the
  // same bytes.
  EXPECT_EQ(heard(7), stop);
  const auto held = std::chrono::steady_clock::now() - t0;
  // The clock started before the request, so the hold should measure 300 ms or more; the bound
  // leaves 10 ms of slack.
  EXPECT_GE(held, 290ms);
  EXPECT_LT(held, 1500ms);

  // A speed: the library's frame with that speed cell.
  r = post(server.port(), "/api/send",
           {{"operation", "top-left"}, {"speed", {{"pan", 40}, {"tilt", 7}}}});
  ASSERT_EQ(r.status, 200U) << r.body;
  const Frame fast = encode(kPelcoD, Op::StartTurnTopLeft, 1, 0, Speeds{40, 7});
  EXPECT_EQ(heard(fast.size), to_hex(fast.view()));
  // If the speed made no difference to the frame, the check above would pass even for a server
  // that ignored it.
  EXPECT_NE(to_hex(fast.view()), hex_of(kPelcoD, Op::StartTurnTopLeft, 1));

  // A preset of another protocol and address, named by action.
  r = post(server.port(), "/api/send",
           {{"action", "preset-go"}, {"protocol", "PELCO-P"}, {"address", 3}, {"param", 7}});
  ASSERT_EQ(r.status, 200U) << r.body;
  const std::string go = hex_of(kPelcoP, Op::GoToPreset, 3, 7);
  // The hex text has two digits per byte and a space between bytes, so n bytes take 3n - 1
  // characters. For 8 bytes that is 23, and 23 / 3 + 1 gives 8 again.
  EXPECT_EQ(heard(go.size() / 3 + 1), go);

  // /api/frame answers the bytes and sends nothing.
  r = post(server.port(), "/api/frame", {{"operation", "up"}, {"address", 9}, {"hold_ms", 100}});
  ASSERT_EQ(r.status, 200U) << r.body;
  answer = json::parse(r.body);
  EXPECT_EQ(answer["bytes"], hex_of(kPelcoD, Op::StartTurnUp, 9));
  // With hold_ms the answer also describes the stop that would follow, for the same address.
  EXPECT_EQ(answer["stop"]["bytes"], hex_of(kPelcoD, Op::StopTurnUp, 9));
  expect_quiet_line();

  // The log names what went out.
  const std::string out = server.output();
  EXPECT_NE(out.find("sent  " + left + "  PELCO-D address 1  YT_StartTurnLeft (pan-left)  by api"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("hold of 300 ms ended"), std::string::npos) << out;
}

TEST_F(Serve, CataloguePublishesEveryProtocolWithOperationsAndActions) {
  Server server(line.name(), {"--protocol", "EVI-D30/D31"});
  const Reply r = request(server.port(), http::verb::get, "/api/protocols");
  ASSERT_EQ(r.status, 200U);
  const json c = json::parse(r.body);
  // The list is indexed by protocol number below, so it must hold every protocol and leave no
  // gaps.
  ASSERT_EQ(c["protocols"].size(), kProtocolCount);
  EXPECT_EQ(c["server"]["protocol"], "EVI-D30/D31");
  EXPECT_EQ(c["server"]["line"], line.name());
  const json& pelco = c["protocols"][kPelcoD];
  EXPECT_EQ(pelco["name"], "PELCO-D");
  EXPECT_EQ(pelco["actions"]["pan-left"], "YT_StartTurnLeft");
  EXPECT_FALSE(pelco["actions"].contains("preset-go"));  // no preset frames
  EXPECT_EQ(pelco["operations"][0]["stop"], "YT_StopTurnLeft");
}

TEST_F(Serve, RefusedRequestsSendNothing) {
  Server server(line.name(), {"--protocol", "PELCO-D"});
  struct Case {
    std::string target;
    std::string body;
    unsigned status;
    std::string says;
  };
  // Status 400 is for a request that is wrong in itself, 422 for a well-formed one that the chosen
  // protocol cannot carry out. Protocol 30, address 256 and speed 64 are each one past the range
  // their message names. Where a case names no protocol, the server's default, PELCO-D, applies.
  const std::vector<Case> cases = {
      {"/api/send", "{\"operation\": \"left\"", 400, "not JSON"},
      {"/api/send", "[1, 2]", 400, "JSON object"},
      {"/api/send", R"({"operation": "sideways"})", 400, "unknown operation"},
      {"/api/send", R"({"action": "sideways"})", 400, "unknown action"},
      {"/api/send", R"({})", 400, "either an operation"},
      {"/api/send", R"({"operation": "left", "action": "pan-left"})", 400, "either"},
      {"/api/send", R"({"operation": "left", "protocol": "PELCO-Q"})", 400, "PELCO-Q"},
      {"/api/send", R"({"operation": "left", "protocol": 30})", 400, "out of range 0..29"},
      {"/api/send", R"({"operation": "left", "address": 256})", 400, "out of range 0..255"},
      {"/api/send", R"({"operation": "left", "address": -1})", 400, "out of range"},
      {"/api/send", R"({"operation": "left", "address": 1.5})", 400, "whole number"},
      {"/api/send", R"({"operation": "left", "address": "1"})", 400, "whole number"},
      {"/api/send", R"({"operation": "left", "hold_ms": 600001})", 400, "hold_ms"},
      {"/api/send", R"({"operation": "stop-left", "hold_ms": 100})", 400, "needs a move"},
      {"/api/send", R"({"operation": "light-on", "param": 1})", 400, "takes no param"},
      {"/api/send", R"({"operation": "left", "hold": 100})", 400, "unknown field"},
      {"/api/frame", R"({"operation": "left", "hold_ms": -5})", 400, "out of range"},
      // What the protocol lacks: the reason, with another status.
      {"/api/send", R"({"operation": "preset-go", "param": 3})", 422, "PELCO-D has no frame"},
      {"/api/send", R"({"action": "light-on", "protocol": "PELCO-P"})", 422,
       "PELCO-P has no frame"},
      {"/api/send", R"({"operation": "left", "protocol": "KONY", "speed": 20})", 422,
       "KONY frames carry no pan speed"},
      {"/api/send", R"({"operation": "left", "speed": 64})", 400, "range 0..63"},
      {"/api/send", R"({"operation": "left", "speed": {"roll": 3}})", 400, "pan and tilt"},
      {"/api/send", R"({"operation": "preset-go", "protocol": "PELCO-P", "speed": 3})", 400,
       "speed is for pan and tilt moves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Uses request() and not post(), because some bodies are deliberately not valid JSON and must
    // go out as written.
    const Reply r = request(server.port(), http::verb::post, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.says), std::string::npos) << r.body;
    // The body has to be one line ended by a newline, and also a JSON object with an "error"
    // member; at() throws when the member is absent.
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 1) << "one line: " << r.body;
    EXPECT_NO_THROW((void)json::parse(r.body).at("error"));
  }
  EXPECT_EQ(request(server.port(), http::verb::get, "/api/send").status, 405U);
  // 20000 spaces would not be valid JSON either, so 413 shows that the size is judged before the
  // content.
  EXPECT_EQ(request(server.port(), http::verb::post, "/api/send", std::string(20000, ' ')).status,
            413U);
  for (const char* path : {"/../etc/passwd", "/index.html", "/api", "/app.js/", "/%2e%2e/"}) {
    EXPECT_EQ(request(server.port(), http::verb::get, path).status, 404U) << path;
  }
  // Checked once at the end: a frame sent by any request above would still be waiting on the line.
  expect_quiet_line();
}

TEST_F(Serve, HostAndOriginMustNameThisServer) {
  Server server(line.name(), {});
  const std::string self = "127.0.0.1:" + std::to_string(server.port());
  const json left = {{"operation", "left"}};
  // DNS rebinding: a foreign name, or this address on another port.
  for (const std::string& host : {std::string("evil.example:") + std::to_string(server.port()),
                                  std::string("127.0.0.1:1"), std::string("127.0.0.1")}) {
    // The three hosts are a foreign name with the right port, the right address with a wrong port,
    // and the right address with no port. Both the page and the API must refuse them.
    EXPECT_EQ(request(server.port(), http::verb::get, "/", "", {{"Host", host}}).status, 421U)
        << host;
    EXPECT_EQ(post(server.port(), "/api/send", left, {{"Host", host}}).status, 421U) << host;
  }
  EXPECT_EQ(request(server.port(), http::verb::get, "/", "",
                    {{"Host", "localhost:" + std::to_string(server.port())}})
                .status,
            200U);
  // Another page in the operator's browser.
  for (const std::string& origin : {std::string("http://evil.example"), std::string("null"),
                                    "https://" + self, std::string("http://127.0.0.1:1")}) {
    // An origin includes its scheme, so this server's own address under https is foreign too. The
    // opaque origin "null" is refused as well.
    EXPECT_EQ(post(server.port(), "/api/send", left, {{"Origin", origin}}).status, 403U) << origin;
  }
  // Comes before the accepted request, so that the frame heard after it can only be that
  // request's.
  expect_quiet_line();
  EXPECT_EQ(post(server.port(), "/api/send", left, {{"Origin", "http://" + self}}).status, 200U);
  EXPECT_EQ(heard(7), hex_of(kPelcoD, Op::StartTurnLeft));

  // The WebSocket handshake checks Origin as well.
  const std::map<std::string, std::string> upgrade = {
      {"Connection", "Upgrade"},
      {"Upgrade", "websocket"},
      {"Sec-WebSocket-Version", "13"},
      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
      {"Origin", "http://evil.example"}};
  // Sent as a plain request so that the status can be read. The upgrade headers are otherwise
  // complete and Host is right, which leaves Origin as the reason for the refusal.
  EXPECT_EQ(request(server.port(), http::verb::get, "/api/events", "", upgrade).status, 403U);
}

TEST_F(Serve, TokenOnEveryRequestNeverInTheLog) {
  const std::string token = "b7c1d09e";
  Server server(line.name(), {"--token", token});
  const json left = {{"operation", "left"}};
  const std::uint16_t port = server.port();
  EXPECT_EQ(post(port, "/api/send", left).status, 401U);
  // One token differs in its last character and the next has one character too many, so neither a
  // partial match nor a matching beginning is enough.
  EXPECT_EQ(post(port, "/api/send", left, {{"Authorization", "Bearer b7c1d09f"}}).status, 401U);
  EXPECT_EQ(post(port, "/api/send", left, {{"Authorization", "Bearer " + token + "0"}}).status,
            401U);
  EXPECT_EQ(request(port, http::verb::get, "/api/protocols").status, 401U);
  EXPECT_EQ(request(port, http::verb::get, "/app.js").status, 401U);
  EXPECT_EQ(request(port, http::verb::get, "/api/protocols?token=" + token).status, 401U)
      << "the URL carries the token to the page only";
  expect_quiet_line();

  EXPECT_EQ(post(port, "/api/send", left, {{"Authorization", "Bearer " + token}}).status, 200U);
  EXPECT_EQ(heard(7), hex_of(kPelcoD, Op::StartTurnLeft));
  // Browsers do not keep cookies apart by port, so the port is part of the name; two servers on
  // one host then do not overwrite each other's cookie.
  const std::string cookie = "kavrel_token_" + std::to_string(port) + "=" + token;
  EXPECT_EQ(
      request(port, http::verb::get, "/api/protocols", "", {{"Cookie", "a=1; " + cookie}}).status,
      200U);

  // The page's URL hands the token to a cookie and leaves the address bar.
  const Reply page = request(port, http::verb::get, "/?token=" + token);
  // The redirect to "/" makes the browser load the page again without the token in its URL, this
  // time sending the cookie.
  EXPECT_EQ(page.status, 303U);
  EXPECT_EQ(page.headers.at("Location"), "/");
  EXPECT_NE(page.headers.at("Set-Cookie").find(cookie + ";"), std::string::npos);
  EXPECT_NE(page.headers.at("Set-Cookie").find("HttpOnly"), std::string::npos);
  EXPECT_NE(page.headers.at("Set-Cookie").find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(request(port, http::verb::get, "/?token=nope").status, 401U);

  // The WebSocket takes the cookie too, and refuses without it.
  const auto handshake = [&](const std::string& with) {
    asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator([with](websocket::request_type& req) {
      if (!with.empty()) {
        req.set(http::field::cookie, with);
      }
    }));
    beast::error_code ec;
    // The overload with an error code is used because a refusal is an expected result here and
    // should not throw.
    ws.handshake("127.0.0.1:" + std::to_string(port), "/api/events", ec);
    return !ec;
  };
  EXPECT_FALSE(handshake(""));
  EXPECT_TRUE(handshake(cookie));

  // Checked last, so the log already covers the refused requests, the accepted ones and the URL
  // that carried the token.
  EXPECT_EQ(server.output().find(token), std::string::npos) << server.output();
}

TEST_F(Serve, BeyondLoopbackATokenIsGeneratedAndPrinted) {
  // In a network namespace of its own, so that the wildcard address reaches
  // nothing but this machine.
  if (::system("unshare --net true 2>/dev/null") != 0) {
    GTEST_SKIP() << "needs unshare --net";
  }
  // The shell starts the server in the background, gives it half a second to print, then ends it.
  // unshare replaces itself with the tool, so $! is the server's own process id.
  const std::string command = "unshare --net " + std::string(KAVREL_TOOL) + " serve " +
                              line.name() + " --listen 0.0.0.0:0 & pid=$!; sleep 0.5; kill $pid";
  FILE* p = ::popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buffer[512];
  // Ends when the pipe closes, which needs the server gone as well as the shell, since both hold
  // its writing end.
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) {
    out += buffer;
  }
  ::pclose(p);
  const std::size_t at = out.find("token ");
  ASSERT_NE(at, std::string::npos) << out;
  // "token " is 6 characters long and the token is the 32 after it, which must all be lower-case
  // hex digits.
  const std::string token = out.substr(at + 6, 32);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << out;
  EXPECT_NE(out.find("?token=" + token), std::string::npos) << out;
}

// The page's socket, spoken by hand.
class Socket {
 public:
  // Connects and completes the handshake before it returns; a failure throws and so fails the
  // test.
  Socket(std::uint16_t port) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/api/events");
  }
  void say(const json& message) { ws_.write(asio::buffer(message.dump())); }
  // Blocks until a whole message has arrived, with no timeout of its own.
  json next() {
    beast::flat_buffer b;
    ws_.read(b);
    return json::parse(beast::buffers_to_string(b.data()));
  }
  // Closes the TCP connection without a WebSocket close frame, as when a page simply disappears.
  void drop() { ws_.next_layer().close(); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

TEST_F(Serve, HeldMoveLivesWhileThePageTalksAndStopsWhenItFallsSilentOrCloses) {
  Server server(line.name(), {"--dead-man", "400"});
  const std::string left = hex_of(kPelcoD, Op::StartTurnLeft);
  const std::string stop = hex_of(kPelcoD, Op::StopTurnLeft);
  {
    Socket page(server.port());
    EXPECT_EQ(page.next()["type"], "hello");
    page.say({{"type", "start"}, {"action", "pan-left"}});
    EXPECT_EQ(heard(7), left);
    // Kept busy: held well past the dead-man time.
    for (int i = 0; i < 8; ++i) {
      // Eight rounds of 100 ms add up to about 800 ms, twice the dead-man time of 400.
      std::this_thread::sleep_for(100ms);
      page.say({{"type", "alive"}});
    }
    EXPECT_EQ(heard(7, 50ms), "");
    // Silent: the server stops it once the dead-man time has passed.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(heard(7, 2s), stop);
    const auto silent = std::chrono::steady_clock::now() - t0;
    // The last "alive" went out about 50 ms before t0, because of the read just above, so the stop
    // is due some 350 ms after t0. The bounds leave room on both sides for scheduling.
    EXPECT_GE(silent, 250ms);
    EXPECT_LT(silent, 900ms);

    // Closed: the stop follows at once.
    page.say({{"type", "start"}, {"action", "tilt-down"}});
    EXPECT_EQ(heard(7), hex_of(kPelcoD, Op::StartTurnDown));
    const auto t1 = std::chrono::steady_clock::now();
    page.drop();
    EXPECT_EQ(heard(7, 2s), hex_of(kPelcoD, Op::StopTurnDown));
    // 300 ms is shorter than the dead-man time, so it must be the closed connection and not the
    // timer that brought the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 300ms);
  }
  // Two pages: the last command wins, and a page's release no longer stops
  // the move another has taken over.
  Socket a(server.port());
  Socket b(server.port());
  a.say({{"type", "start"}, {"action", "pan-left"}});
  EXPECT_EQ(heard(7), left);
  b.say({{"type", "start"}, {"action", "pan-right"}});
  // The next seven bytes are already the new start: one move replaces the other with no stop in
  // between.
  EXPECT_EQ(heard(7), hex_of(kPelcoD, Op::StartTurnRight));
  // Page b holds the move now, so this stop from page a must put nothing on the line. The "alive"
  // that follows keeps b's hold from running out while the line is watched.
  a.say({{"type", "stop"}});
  b.say({{"type", "alive"}});
  EXPECT_EQ(heard(7, 150ms), "");
  b.say({{"type", "stop"}});
  EXPECT_EQ(heard(7), stop);
  // A page's commands are checked as the API's are.
  a.say({{"type", "send"}, {"action", "preset-go"}, {"param", 1}});
  json reply;
  // Events from the moves above, starting with the hello, are still unread on this socket and are
  // skipped until the error comes.
  do {
    reply = a.next();
  } while (reply["type"] != "error");
  EXPECT_NE(reply["message"].get<std::string>().find("PELCO-D has no frame"), std::string::npos);
  expect_quiet_line();
}

TEST_F(Serve, EventStreamCarriesWhatIsSentAndHeard) {
  Server server(line.name(), {});
  // Server-Sent Events, read as curl would.
  asio::io_context io;
  tcp::socket sse(io);
  sse.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  const std::string ask =
      "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n";
  asio::write(sse, asio::buffer(ask));
  // Gives the server time to take up the stream before the send whose event it should carry.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(post(server.port(), "/api/send", {{"operation", "up"}}).status, 200U);
  EXPECT_EQ(heard(7), hex_of(kPelcoD, Op::StartTurnUp));
  const std::string said = hex_of(kPelcoD, Op::StartTurnLeft, 4);
  // Written from the far side of the line, as if another device had spoken. Address 4 sets it
  // apart from the server's own frame, which uses address 0.
  line.write(parse_hex(said));

  std::string got;
  const auto end = std::chrono::steady_clock::now() + 3s;
  while (got.find("\"heard\"") == std::string::npos && std::chrono::steady_clock::now() < end) {
    // Polls the raw socket because a blocking asio read would have no time limit. Waking every 200
    // ms lets the loop check its deadline.
    pollfd p{sse.native_handle(), POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buffer[4096];
      const auto n = ::read(sse.native_handle(), buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos) << got;
  const std::size_t sent = got.find("data: {");
  ASSERT_NE(sent, std::string::npos) << got;
  // "data: " is 6 characters long, so the JSON runs from sent + 6 to the newline. With sent at 100
  // and the newline at 150, that is 44 characters from 106.
  const json first = json::parse(got.substr(sent + 6, got.find('\n', sent) - sent - 6));
  EXPECT_EQ(first["type"], "sent");
  EXPECT_EQ(first["bytes"], hex_of(kPelcoD, Op::StartTurnUp));
  EXPECT_EQ(first["by"], "api");
  // nlohmann::json writes keys in sorted order, so an event with an action begins with it.
  // Starting at sent + 1 skips the event already parsed.
  const std::size_t h = got.find("data: {\"action\"", sent + 1);
  ASSERT_NE(h, std::string::npos) << got;
  const json heard_event = json::parse(got.substr(h + 6, got.find('\n', h) - h - 6));
  EXPECT_EQ(heard_event["type"], "heard");
  EXPECT_EQ(heard_event["bytes"], said);
  EXPECT_EQ(heard_event["kind"], "frame");
  EXPECT_EQ(heard_event["operation"], "YT_StartTurnLeft");
  EXPECT_EQ(heard_event["address"], 4);
}

// A line that takes one write at a time and finishes it when told: a slow
// or busy line.
class SlowLine : public Endpoint {
 public:
  const std::string& name() const override { return name_; }
  void start(DataHandler, ErrorHandler) override {}
  // Records the frame when it is handed over, so `written` shows the order on the wire, including
  // the frame still in flight. The callback is kept until finish().
  void write(std::vector<std::uint8_t> bytes, Done done, bool) override {
    ASSERT_TRUE(!pending_) << "the owner hands the line one frame at a time";
    pending_ = std::move(done);
    written.push_back(to_hex(bytes));
  }
  bool connected() const override { return true; }
  void close() override {}
  // Finishes the write in flight; false when there is none.
  bool finish() {
    if (!pending_) {
      return false;
    }
    // The callback is moved out and the member cleared before the call, because completing one
    // write can make the owner start the next at once, and write() insists on an empty slot.
    auto done = std::move(pending_);
    pending_ = nullptr;
    // An empty string means the write succeeded; the tests' own callbacks read it the same way.
    done("");
    return true;
  }
  std::vector<std::string> written;

 private:
  std::string name_ = "slow";
  Done pending_;
};

// Builds a Command through the server's own request check, with PELCO-P at address 0 as defaults.
// A refused body is a mistake in the test, so it is reported as a failure and an empty Command is
// returned.
Command command(const json& body) {
  Checked c = check_request(body, Defaults{kPelcoP, 0}, true);
  if (const auto* r = std::get_if<Refusal>(&c)) {
    ADD_FAILURE() << body.dump() << ": " << r->message;
    return {};
  }
  return std::get<Command>(c);
}

TEST(LineOwner, StopsGoNextOnABusyLineAndEndTheStartsStillWaiting) {
  asio::io_context io;
  SlowLine slow;
  LineOwner owner(io, slow, Defaults{kPelcoP, 0}, 1000ms, [](const std::string&) {});
  std::vector<std::string> refused;
  // Collects the errors only; an empty string is a success and is not counted.
  const auto note = [&](const std::string& e) {
    if (!e.empty()) {
      refused.push_back(e);
    }
  };
  const std::string stop = hex_of(kPelcoP, Op::StopTurnLeft);
  // One frame on the wire, two waiting behind it, then a held move.
  owner.submit(command({{"operation", "preset-go"}, {"param", 1}}), 0, "api", false, note);
  owner.submit(command({{"operation", "preset-go"}, {"param", 2}}), 0, "api", false, note);
  owner.submit(command({{"operation", "switch-on"}, {"param", 3}}), 0, "api", false, note);
  // The number identifies the client: the page is 7 here, and the API frames use 0.
  owner.submit(command({{"operation", "left"}}), 7, "page 7", true, note);
  // A second move replaces the first before it went out: the last command wins.
  owner.submit(command({{"operation", "right"}}), 7, "page 7", true, note);
  // The one refusal so far is the left move, pushed out by the right move while it was still
  // waiting.
  EXPECT_EQ(refused.size(), 1U);
  // The page lets go while the line is still busy: the stop goes next, and
  // the start it ends never goes out after it.
  owner.release(7);
  // Each finish() completes one frame and lets the owner hand over the next; the loop ends when
  // nothing is in flight.
  while (slow.finish()) {
  }
  // Preset 1 was already on the wire and stays first. The stop passes preset 2 and the switch,
  // which keep their order, and neither start appears. The stops for left and right have the same
  // bytes in PELCO-P, so `stop` fits the right move too.
  EXPECT_EQ(slow.written, (std::vector<std::string>{hex_of(kPelcoP, Op::GoToPreset, 0, 1), stop,
                                                    hex_of(kPelcoP, Op::GoToPreset, 0, 2),
                                                    hex_of(kPelcoP, Op::SwitchOn, 0, 3)}));
  // The second refusal is the right move, ended by the stop before it was ever sent.
  EXPECT_EQ(refused.size(), 2U);
  EXPECT_NE(refused.back().find("replaced by a stop"), std::string::npos);
  EXPECT_EQ(owner.backlog(), 0U);
}

TEST(LineOwner, TheDeadManStopJumpsTheQueueAndABacklogRefusesAllButStops) {
  asio::io_context io;
  SlowLine slow;
  LineOwner owner(io, slow, Defaults{kPelcoP, 0}, 100ms, [](const std::string&) {});
  std::vector<std::string> refused;
  const auto note = [&](const std::string& e) {
    if (!e.empty()) {
      refused.push_back(e);
    }
  };
  // The line is idle, so this start is handed over at once and stays in flight until the first
  // finish() below.
  owner.submit(command({{"operation", "up"}}), 3, "page 3", true, note);
  // Nothing completes during the loop, so the 40 frames pile up behind the start until the queue
  // takes no more.
  for (int i = 0; i < 40; ++i) {
    owner.submit(command({{"operation", "preset-go"}, {"param", i}}), 0, "api", false, note);
  }
  EXPECT_FALSE(refused.empty()) << "a full queue refuses new frames";
  EXPECT_NE(refused.front().find("busy"), std::string::npos);
  // The page falls silent; its stop goes out right after the frame in flight.
  io.run_for(300ms);
  // The dead-man timer runs only while the io_context does, which is why run_for() comes first.
  // Completing the start then lets its stop out ahead of all the waiting presets.
  ASSERT_TRUE(slow.finish());
  ASSERT_EQ(slow.written.size(), 2U);
  EXPECT_EQ(slow.written[1], hex_of(kPelcoP, Op::StopTurnUp));
  // A stop is taken even now.
  owner.submit(command({{"operation", "stop-left"}}), 0, "api", false, note);
  // Completes the dead-man stop. The stop just submitted goes next, although the presets were
  // queued long before it.
  ASSERT_TRUE(slow.finish());
  EXPECT_EQ(slow.written[2], hex_of(kPelcoP, Op::StopTurnLeft));
}

TEST(Guard, HostOriginAndTokenRules) {
  const auto loopback = asio::ip::make_address("127.0.0.1");
  // An empty token sets up a guard for the host checks alone.
  Guard local(parse_listen("127.0.0.1:8080"), "");
  struct Case {
    const char* host;
    bool ok;
  };
  // The host must match the listening address or localhost, in either case of letters, and must
  // carry exactly the right port. A missing port, trailing characters or another loopback address
  // all fail.
  for (const Case& c :
       {Case{"127.0.0.1:8080", true}, Case{"localhost:8080", true}, Case{"LOCALHOST:8080", true},
        Case{"127.0.0.1", false}, Case{"127.0.0.1:80", false}, Case{"127.0.0.2:8080", false},
        Case{"rebound.example:8080", false}, Case{"127.0.0.1:8080x", false},
        Case{"[::1]:8080", false}, Case{"::1:8080", false}, Case{"", false}}) {
    EXPECT_EQ(local.host_ok(c.host, loopback), c.ok) << c.host;
  }
  Guard six(parse_listen("[::1]:9000"), "");
  // The second argument is the local address the connection came in on.
  EXPECT_TRUE(six.host_ok("[::1]:9000", asio::ip::make_address("::1")));
  EXPECT_FALSE(six.host_ok("127.0.0.1:9000", asio::ip::make_address("::1")));
  // A wildcard listen: the address the connection came in on.
  Guard any(parse_listen("0.0.0.0:80"), "t");
  // On port 80, the default for http, a Host without a port is accepted, unlike on 8080 above.
  // With a wildcard listen the name must equal the address the client actually reached.
  EXPECT_TRUE(any.host_ok("192.0.2.7", asio::ip::make_address("192.0.2.7")));
  EXPECT_FALSE(any.host_ok("192.0.2.8", asio::ip::make_address("192.0.2.7")));

  // A request without an Origin header passes, as sent by clients that are not browsers.
  EXPECT_TRUE(Guard::origin_ok(std::nullopt, "127.0.0.1:8080"));
  EXPECT_TRUE(Guard::origin_ok("http://127.0.0.1:8080", "127.0.0.1:8080"));
  // The origin has to match in full; beginning with the right host and port is not enough.
  EXPECT_FALSE(Guard::origin_ok("http://127.0.0.1:8080.evil", "127.0.0.1:8080"));
  EXPECT_FALSE(Guard::origin_ok("null", "127.0.0.1:8080"));

  Guard token(parse_listen("127.0.0.1:8080"), "s3cret");
  EXPECT_TRUE(token.token_ok("Bearer s3cret", "", std::nullopt));
  // The cookie is found behind another one, and its name must carry this server's port: 8081 on
  // the next line is refused.
  EXPECT_TRUE(token.token_ok("", "x=1; kavrel_token_8080=s3cret", std::nullopt));
  EXPECT_FALSE(token.token_ok("", "kavrel_token_8081=s3cret", std::nullopt));
  EXPECT_FALSE(token.token_ok("Bearer s3cre", "", std::nullopt));
  EXPECT_FALSE(token.token_ok("Basic s3cret", "", std::nullopt));
  EXPECT_TRUE(token.token_ok("", "", "s3cret"));

  // These lack an address or a port, exceed the 16-bit port range by one, use a host name, leave
  // an IPv6 address without its brackets or colon, or give a negative port.
  for (const char* bad : {"8080", "127.0.0.1", "127.0.0.1:65536", "host.example:80", "::1:80",
                          "[::1]80", "127.0.0.1:-1"}) {
    EXPECT_THROW((void)parse_listen(bad), Failure) << bad;
  }
  // localhost is accepted as a name although host.example is not, and port 0 is valid because it
  // asks for a free port.
  EXPECT_TRUE(parse_listen("localhost:0").address.is_loopback());
  EXPECT_FALSE(parse_listen("0.0.0.0:8080").address.is_loopback());
  EXPECT_NE(make_token(), make_token());
}

}  // namespace
}  // namespace kavrel::tool::test
