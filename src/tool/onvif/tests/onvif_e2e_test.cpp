// kavrel onvif driven end to end: the service on a pseudo-terminal line, a
// real ONVIF client (the npm onvif package, run by node) and raw HTTP, with
// the frames on the line checked byte for byte against the library.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "protocols/protocols.hpp"
#include "tool/onvif/auth.hpp"

namespace kavrel::tool::onvif {
namespace {

using namespace std::chrono_literals;
namespace http = boost::beast::http;

// Each test starts the built tool as a child process with one end of a pseudo-terminal as its
// serial line, sends it requests through the node client or raw HTTP, then reads the other end of
// the terminal. The expected bytes come from the same library encoder, so a test fails when the
// service picks a wrong action, speed, preset or order. Process owns the child and its pipes, Line
// the terminal, and Service joins both with a free port and the login the requests use. Requests
// must wait until the service has printed its ready line, which the Service constructor sees to.
// The last two tests swap the bare terminal for a simulated camera and the service for a
// calibration run.
constexpr std::uint32_t kPelcoD = 6;
constexpr std::uint32_t kPelcoP = 5;
constexpr std::uint32_t kKony = 1;

// The frame's buffer can be longer than the frame, so only the first `size` bytes count.
std::string bytes_of(const Frame& f) { return {f.bytes.begin(), f.bytes.begin() + f.size}; }

// The address is fixed at 1 and has to match the --address given to the tool, or no comparison
// with the line can succeed. An action the protocol lacks fails the test here and gives an empty
// string, so the caller goes on without dereferencing an empty op.
std::string frame(std::uint32_t protocol, Action a, std::int32_t param = 0, Speeds s = {}) {
  const auto op = op_for(protocol, a);
  EXPECT_TRUE(op) << action_name(a);
  return op ? bytes_of(encode(static_cast<std::int32_t>(protocol), *op, 1, param, s)) : "";
}

// Not every protocol has a stop of its own for pan and tilt. Where it is missing the general stop
// is expected instead.
std::string stop_frame(std::uint32_t protocol) {
  return op_for(protocol, Action::pan_tilt_stop) ? frame(protocol, Action::pan_tilt_stop)
                                                 : frame(protocol, Action::stop);
}

// Frames are compared as hex text so that a mismatch prints readable bytes. The cast to unsigned
// char matters: a negative char would be widened and print as FFFFFFxx instead of two digits.
std::string hex_of(const std::string& s) {
  std::string out;
  char buf[4];
  for (const char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned char>(c));
    out += buf;
  }
  return out;
}

// Everything readable on `fd` within `wait` (until quiet for `quiet`).
std::string drain(int fd, std::chrono::milliseconds wait, std::chrono::milliseconds quiet = 300ms) {
  // Two limits work together: `wait` bounds the whole read, and a silence of `quiet` ends it
  // early. With the defaults, a read allowed 600 ms on a silent line comes back after about 300
  // ms. `wait` is tested only between polls, so the call can overrun it by up to one `quiet`.
  std::string out;
  const auto end = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(quiet.count())) <= 0) {
      break;
    }
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero is end of file, as on a pipe whose writer has exited. A negative result covers a
    // terminal whose other end has been closed.
    if (n <= 0) {
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// A child process with its standard input on one pipe, and its output and error output together on
// another. The object owns the child and both pipe ends, and leaving scope kills and reaps the
// child, so a failed ASSERT leaves no service running.
struct Process {
  pid_t pid = -1;
  int out = -1;
  int in = -1;  // its standard input

  Process(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    int pipefd[2];
    int input[2];
    if (::pipe(pipefd) != 0 || ::pipe(input) != 0) {
      return;
    }
    // The child puts its pipe ends on descriptors 0, 1 and 2 and closes the originals. If exec
    // fails it leaves through _exit with 127, as a shell would, so that it never runs the test
    // program's own exit handlers.
    pid = ::fork();
    if (pid == 0) {
      ::dup2(input[0], 0);
      ::dup2(pipefd[1], 1);
      ::dup2(pipefd[1], 2);
      ::close(pipefd[0]);
      ::close(pipefd[1]);
      ::close(input[0]);
      ::close(input[1]);
      // putenv keeps the pointer instead of copying the text. That works here because the strings
      // outlive the short stretch up to exec.
      for (const std::string& e : env) {
        ::putenv(const_cast<char*>(e.c_str()));
      }
      std::vector<char*> argv;
      for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
      }
      // execvp finds the end of the arguments by this null pointer.
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipefd[1]);
    ::close(input[0]);
    // The parent has closed its copy of the write end by now. Otherwise a read here would never
    // see end of file after the child exits.
    out = pipefd[0];
    in = input[1];
  }
  // A copy would signal the same child and close the same descriptors a second time.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Reads until `text` appears or `wait` passes.
  std::string until(const std::string& text, std::chrono::milliseconds wait) {
    // The result holds everything read, which may go past `text`, and on a timeout it is whatever
    // arrived without it. Callers that depend on the text have to check for it. Waiting for a text
    // that never comes is also used on purpose, to collect output for a fixed time.
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
      got += drain(out, 100ms, 100ms);
    }
    return got;
  }

  // Sends the signal, if one is given, and reaps the child. Returns its exit status, or 128 plus
  // the signal number if a signal ended it: SIGTERM is 15, so 143. Gives -1 if there is no child
  // or it had to be killed after the wait.
  int finish(int signal_number = 0) {
    if (pid <= 0) {
      return -1;
    }
    if (signal_number != 0) {
      ::kill(pid, signal_number);
    }
    int status = 0;
    // 100 rounds of 50 ms give the child about 5 seconds to leave by itself before SIGKILL.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Clearing the pid makes a later call, including the one in the destructor, do nothing.
        // The system may by then have given the number to another process.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }

  ~Process() {
    finish(SIGKILL);
    if (out >= 0) {
      ::close(out);
    }
    if (in >= 0) {
      ::close(in);
    }
  }
};

// Binding to port 0 lets the system choose an unused port. The acceptor closes on return, which
// frees the port for the service to bind.
int free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// The test holds the master side of the terminal and the tool opens the slave side by `name`. What
// the tool writes to its serial line can be read from `master`.
struct Line {
  int master = -1;
  std::string name;
  Line() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    name = ::ptsname(master);
    // Raw mode keeps the terminal from echoing bytes or translating line ends. Without it a frame
    // byte equal to a newline or a control character could reach the test changed.
    termios t{};
    ::tcgetattr(master, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master, TCSANOW, &t);
  }
  ~Line() { ::close(master); }
  std::string read(std::chrono::milliseconds wait = 1500ms) { return drain(master, wait); }
};

// A running service on a pseudo-terminal line.
struct Service {
  // The order of the members matters. The port and the line have to exist before the constructor
  // builds the arguments, and since destruction runs backwards the process is killed before its
  // line is closed.
  Line line;
  int port = free_port();
  std::unique_ptr<Process> process;
  std::string log;

  explicit Service(std::uint32_t protocol, std::vector<std::string> extra = {},
                   std::string endpoint = "") {
    // The file is written once per test run and shared by every Service. The newline at its end is
    // not part of the password, since clients log in with plain "secret".
    static const std::string kPasswordFile = [] {
      const std::string path = std::string(::testing::TempDir()) + "/kavrel-onvif-pw";
      std::ofstream(path) << "secret\n";
      return path;
    }();
    std::vector<std::string> args = {KAVREL_TOOL,
                                     "onvif",
                                     endpoint.empty() ? line.name : endpoint,
                                     "--protocol",
                                     std::to_string(protocol),
                                     "--address",
                                     "1",
                                     "--listen",
                                     "127.0.0.1:" + std::to_string(port),
                                     "--user",
                                     "admin",
                                     "--password-file",
                                     kPasswordFile,
                                     "--no-discovery",
                                     "--stream",
                                     "rtsp://192.0.2.1/ch1",
                                     "--timeout",
                                     "2000"};
    // Extra arguments go last, after the fixed ones.
    args.insert(args.end(), extra.begin(), extra.end());
    process = std::make_unique<Process>(args);
    // Waits up to 5 seconds for the service to announce itself, so that no request is sent too
    // early. If it fails to start, `log` holds its error output instead, which is why tests print
    // it on failure.
    log = process->until("ONVIF service", 5s);
  }

  // The client's JSON lines, one per step (connect first).
  std::vector<nlohmann::json> client(const std::vector<std::string>& steps,
                                     const std::string& password = "secret") {
    // The node script takes the port, the user, the password and then the steps. Each step gives
    // one JSON line, and the connection gives the first, so the result of steps[i] is found at
    // index i + 1.
    std::vector<std::string> args = {"node", KAVREL_ONVIF_CLIENT, std::to_string(port), "admin",
                                     password};
    args.insert(args.end(), steps.begin(), steps.end());
    Process node(args);
    // The final "done" line ends the wait early. finish() then lets node exit by itself, and the
    // drain after it picks up what was still in the pipe.
    std::string out = node.until("\"done\"", 25s);
    node.finish();
    out += drain(node.out, 200ms, 50ms);
    std::vector<nlohmann::json> lines;
    std::size_t at = 0;
    while (at < out.size()) {
      const std::size_t end = out.find('\n', at);
      const std::string one = out.substr(at, end - at);
      at = end == std::string::npos ? out.size() : end + 1;
      // Standard error shares the pipe, so lines that don't start with a brace, such as warnings
      // from node, are skipped, as is the closing "done" line.
      if (!one.empty() && one.front() == '{' && one.find("\"done\"") == std::string::npos) {
        lines.push_back(nlohmann::json::parse(one));
      }
    }
    return lines;
  }

  // A raw request; the status and the body.
  std::pair<int, std::string> post(const std::string& body,
                                   const std::string& path = "/onvif/ptz_service") {
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    stream.expires_after(5s);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    http::request<http::string_body> req{http::verb::post, path, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    req.set(http::field::content_type, "application/soap+xml");
    req.body() = body;
    req.prepare_payload();
    // The read overwrites the error of the write on purpose of the result: a service that refuses
    // a large body may answer and close before all of it is sent, and that answer is what counts.
    boost::beast::error_code ec;
    http::write(stream, req, ec);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) {
      return {-1, ec.message()};
    }
    return {res.result_int(), res.body()};
  }
};

std::string envelope(const std::string& body, const std::string& header = "") {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<s:Header>" +
         header + "</s:Header><s:Body>" + body + "</s:Body></s:Envelope>";
}

// Builds a WS-Security password digest: the SHA-1 of nonce, creation time and password, in base64.
// The raw nonce is hashed but its base64 form is sent, so the service has to decode it before it
// hashes.
std::string token(const std::string& nonce, const std::string& created,
                  const std::string& password = "secret") {
  return "<Security><UsernameToken><Username>admin</Username><Password Type=\"x#PasswordDigest\">" +
         base64_encode(sha1(nonce + created + password)) + "</Password><Nonce>" +
         base64_encode(nonce) + "</Nonce><Created>" + created +
         "</Created></UsernameToken></Security>";
}

bool ok(const nlohmann::json& j) { return j.value("ok", false); }

// The client hands numbers on as the XML's text.
double number(const nlohmann::json& j) {
  return j.is_string() ? std::stod(j.get<std::string>()) : j.get<double>();
}

TEST(OnvifEndToEnd, CredentialsDecide) {
  Service s(kPelcoD);
  ASSERT_NE(s.log.find("ONVIF service"), std::string::npos) << s.log;
  // The client connects (the calls before authentication answer) but every
  // call that needs credentials is refused.
  const auto wrong = s.client({"continuous:1:0:0:500", "nodes"}, "guess");
  ASSERT_EQ(wrong.size(), 3U);
  EXPECT_FALSE(ok(wrong[1])) << wrong[1];
  EXPECT_FALSE(ok(wrong[2])) << wrong[2];
  // The refused move was at full speed, so a single byte here would mean it got through.
  EXPECT_EQ(s.line.read(600ms), "");
  const auto right = s.client({"nodes"});
  ASSERT_GE(right.size(), 2U);
  EXPECT_TRUE(ok(right[0])) << right[0];
  EXPECT_TRUE(ok(right[1])) << right[1];
  // The password never shows in what the service prints.
  const std::string printed = s.log + s.process->until("never printed", 300ms);
  EXPECT_EQ(printed.find("secret"), std::string::npos) << printed;
}

TEST(OnvifEndToEnd, ContinuousMoveTimeoutAndStopOnTheLine) {
  Service s(kPelcoD);
  const SpeedRange r = speed_range(kPelcoD);
  // Full speed right with a 300 ms timeout, then zoom in stopped by Stop.
  const auto steps =
      s.client({"continuous:1:0:0:300", "sleep:600", "continuous:0:0:1", "sleep:100", "stop:zoom"});
  // One line for the connection and five for the steps.
  ASSERT_EQ(steps.size(), 6U);
  for (const auto& j : steps) {
    EXPECT_TRUE(ok(j)) << j;
  }
  // The first stop comes from the 300 ms timeout, which runs out during the 600 ms sleep. It is
  // therefore on the line before the zoom begins, and the order of the frames is fixed.
  const std::string expected =
      frame(kPelcoD, Action::pan_right, 0, {static_cast<std::int16_t>(r.pan_max), -1}) +
      stop_frame(kPelcoD) + frame(kPelcoD, Action::zoom_in) +
      (op_for(kPelcoD, Action::zoom_stop) ? frame(kPelcoD, Action::zoom_stop)
                                          : frame(kPelcoD, Action::stop));
  EXPECT_EQ(hex_of(s.line.read()), hex_of(expected));
  // Stopping the service stops the head.
  EXPECT_EQ(s.process->finish(SIGTERM), 128 + SIGTERM);
  // The read before the signal emptied the line, so this one holds only what the service sent
  // while shutting down.
  EXPECT_EQ(hex_of(s.line.read(500ms)), hex_of(stop_frame(kPelcoD)));
}

TEST(OnvifEndToEnd, PresetsRelativeAbsoluteStatusAndStream) {
  Service s(kPelcoP);
  // Index 0 is the connection, so the status replies are at 6, 8 and 11. The first is asked for
  // while the move still runs, and the others after sleeps long enough for it to end.
  const auto steps =
      s.client({"setpreset:door", "gotopreset:1", "presets", "streamuri", "relative:0.2:0:0",
                "status", "sleep:1500", "status", "absolute:0:0.5:0", "sleep:1500", "status"});
  ASSERT_EQ(steps.size(), 12U);
  for (const auto& j : steps) {
    EXPECT_TRUE(ok(j)) << j;
  }
  EXPECT_EQ(steps[3]["result"].dump().find("door") != std::string::npos, true) << steps[3];
  EXPECT_EQ(steps[4]["result"]["uri"], "rtsp://192.0.2.1/ch1");
  EXPECT_EQ(steps[6]["result"]["moveStatus"]["panTilt"], "MOVING");
  EXPECT_NEAR(number(steps[8]["result"]["position"]["x"]), 0.2, 0.01);
  EXPECT_EQ(steps[8]["result"]["moveStatus"]["panTilt"], "IDLE");
  EXPECT_NEAR(number(steps[11]["result"]["position"]["x"]), 0.0, 0.01);
  const SpeedRange r = speed_range(kPelcoP);
  const Speeds fast{static_cast<std::int16_t>(r.pan_max), -1};
  // The relative move goes right to x 0.2 and the absolute one back left to 0, each ended by a
  // stop. No tilt frame is expected, because y 0.5 is the tilt the estimate starts from.
  const std::string expected = frame(kPelcoP, Action::preset_set, 1) +
                               frame(kPelcoP, Action::preset_go, 1) +
                               frame(kPelcoP, Action::pan_right, 0, fast) + stop_frame(kPelcoP) +
                               frame(kPelcoP, Action::pan_left, 0, fast) + stop_frame(kPelcoP);
  EXPECT_EQ(hex_of(s.line.read()), hex_of(expected));
}

TEST(OnvifEndToEnd, WhatTheProtocolLacksIsAFaultAndSendsNothing) {
  Service s(kKony);  // no presets, so no home position either
  const auto steps = s.client({"setpreset:x", "gotopreset:1", "presets", "home"});
  ASSERT_EQ(steps.size(), 5U);
  for (std::size_t i = 1; i < steps.size(); ++i) {
    EXPECT_FALSE(ok(steps[i])) << steps[i];
  }
  EXPECT_EQ(s.line.read(600ms), "");
}

TEST(OnvifEndToEnd, HostileRequestsGetFaultsAndTheServiceGoesOn) {
  Service s(kPelcoD);
  const std::string move =
      "<ContinuousMove xmlns=\"http://www.onvif.org/ver20/ptz/wsdl\">"
      "<ProfileToken>profile1</ProfileToken><Velocity><PanTilt x=\"1\" "
      "y=\"0\" xmlns=\"http://www.onvif.org/ver10/schema\"/></Velocity>"
      "</ContinuousMove>";
  const std::string now = format_utc(std::chrono::system_clock::now());
  // This token is used twice below. It is valid for the unknown operation, which spends its nonce,
  // so the last case has to stay after that one to be a replay.
  const std::string fresh = token("0123456789abcdef", now);
  std::string deep;
  for (int i = 0; i < 200; ++i) {
    deep += "<a>";
  }
  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // A request with no credentials gets 401, while one whose credentials are present but refused
  // gets 400 with a fault. The moves are complete and valid apart from their login, so only the
  // login can stop them.
  const std::vector<Case> cases = {
      {"malformed", "<s:Envelope><s:Body><ContinuousMove>", 400},
      {"huge", envelope(std::string(2 * 1024 * 1024, 'x')), 413},
      {"deep", envelope(deep), 400},
      {"unknown operation", envelope("<FlyToTheMoon/>", fresh), 400},
      {"no credentials", envelope(move), 401},
      {"wrong password", envelope(move, token("abcdefabcdefabcd", now, "guess")), 400},
      {"stale token", envelope(move, token("aaaaaaaaaaaaaaaa", "2020-01-01T00:00:00Z")), 400},
      {"replayed token", envelope(move, fresh), 400},  // its nonce served FlyToTheMoon
  };
  for (const Case& c : cases) {
    const auto [status, body] = s.post(c.body);
    EXPECT_EQ(status, c.status) << c.what << ": " << body.substr(0, 200);
  }
  EXPECT_EQ(s.post(envelope("<GetNodes/>"), "/etc/passwd").first, 404);
  EXPECT_EQ(s.line.read(600ms), "") << "nothing may reach the line";
  // Still serving.
  EXPECT_EQ(s.post(envelope("<GetSystemDateAndTime/>"), "/onvif/device_service").first, 200);
}

// The simulated camera's state, read from its --state port.
nlohmann::json camera_state(int port) {
  // The camera sends its state as one line of JSON. TCP may deliver it in pieces, so reading goes
  // on until the newline, and anything after it is cut off.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  std::string text;
  boost::system::error_code ec;
  std::array<char, 4096> buf{};
  while (text.find('\n') == std::string::npos) {
    const std::size_t n = socket.read_some(boost::asio::buffer(buf), ec);
    if (ec) {
      break;
    }
    text.append(buf.data(), n);
  }
  return nlohmann::json::parse(text.substr(0, text.find('\n')));
}

// Dead reckoning against the simulated camera with the same (default)
// calibration: a timed move computed from the estimate ends where the
// simulated head ends. Timers and the line add a few milliseconds, a degree
// or so at full speed; the documented tolerance is 2 degrees.
TEST(OnvifEndToEnd, RelativeAndAbsoluteMovesEndOnTargetOnTheSimulatedHead) {
  // Port 0 lets the system choose the state port, so the real one has to be taken from the "ready"
  // line, along with the terminal the camera opened.
  Process camera(
      {KAVREL_TOOL, "camera", "PELCO-P", "pty", "--address", "1", "--state", "0", "--json"});
  const std::string ready = camera.until("\"ready\"", 5s);
  // The text may already hold more than the ready line, and parsing more than one JSON value would
  // throw.
  const nlohmann::json r = nlohmann::json::parse(ready.substr(0, ready.find('\n')));
  const std::string state = r["state"];
  const int port = std::stoi(state.substr(state.rfind(':') + 1));
  // The service is attached to the camera's terminal instead of its own Line, which stays unused
  // here.
  Service s(kPelcoP, {}, r["endpoint"]);
  // A tenth of the pan range to the right: 36 degrees.
  auto steps = s.client({"relative:0.2:0:0", "sleep:1200"});
  ASSERT_EQ(steps.size(), 3U);
  EXPECT_TRUE(ok(steps[1])) << steps[1] << s.log;
  nlohmann::json head = camera_state(port)["heads"][0];
  EXPECT_NEAR(head["pan"].get<double>(), 36.0, 2.0)
      << head << "\n"
      << s.log << s.process->until("zzz", 300ms) << camera.until("zzz", 300ms);
  EXPECT_EQ(head["moving"], false) << head;
  // Back to -18 degrees (342 on the head's 0..360 scale), zoom half way.
  steps = s.client({"absolute:-0.1:0.5:0.5", "sleep:2500"});
  ASSERT_EQ(steps.size(), 3U);
  head = camera_state(port)["heads"][0];
  EXPECT_NEAR(head["pan"].get<double>(), 342.0, 2.0) << head;
  EXPECT_NEAR(head["tilt"].get<double>(), 0.0, 2.0) << head;
  EXPECT_NEAR(head["zoom"].get<double>(), 500.0, 20.0) << head;
}

// --calibrate as an installer uses it: Enter starts and ends each timing.
TEST(OnvifEndToEnd, CalibrateTimesTurnsAndZoomAndWritesTheModelsFile) {
  Line line;
  const std::string file = std::string(::testing::TempDir()) + "/kavrel-calibration.json";
  // A file left by an earlier run could otherwise pass for the result of this one.
  std::remove(file.c_str());
  Process p({KAVREL_TOOL, "onvif", line.name, "--protocol", "PELCO-P", "--address", "1",
             "--calibrate", file});
  const auto enter = [&](std::chrono::milliseconds after) {
    std::this_thread::sleep_for(after);
    ASSERT_EQ(::write(p.in, "\n", 1), 1);
  };
  // Two full turns (at a quarter and at full speed), then the zoom travel.
  for (const auto held : {400ms, 200ms, 300ms}) {
    enter(100ms);
    enter(held);
  }
  const std::string out = p.until("wrote ", 5s);
  EXPECT_EQ(p.finish(), 0) << out;
  std::ifstream in(file);
  const nlohmann::json c = nlohmann::json::parse(in);
  EXPECT_GT(c["pan_deg_s_per_step"].get<double>(), 0) << c;
  EXPECT_NEAR(c["zoom_travel_s"].get<double>(), 0.3, 0.1) << c;
  const SpeedRange r = speed_range(kPelcoP);
  // Speed 0 is left out of the range before a quarter of it is taken. A range of 0 to 63, for
  // example, gives 1 + 62 / 4 = 16 in whole numbers.
  const int quarter = std::max<int>(r.pan_min, 1) + (r.pan_max - std::max<int>(r.pan_min, 1)) / 4;
  const std::string expected =
      frame(kPelcoP, Action::pan_right, 0, {static_cast<std::int16_t>(quarter), -1}) +
      stop_frame(kPelcoP) +
      frame(kPelcoP, Action::pan_right, 0, {static_cast<std::int16_t>(r.pan_max), -1}) +
      stop_frame(kPelcoP) + frame(kPelcoP, Action::zoom_in) +
      (op_for(kPelcoP, Action::zoom_stop) ? frame(kPelcoP, Action::zoom_stop)
                                          : frame(kPelcoP, Action::stop));
  EXPECT_EQ(hex_of(line.read(500ms)), hex_of(expected));
}

}  // namespace
}  // namespace kavrel::tool::onvif
