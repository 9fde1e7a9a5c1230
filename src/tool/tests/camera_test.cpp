// kavrel camera as a host developer uses it: started on a pseudo-terminal,
// driven by kavrel send --hold and by a host program in C, read through its
// JSON lines, its state port and its summary.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tool/tests/run_tool.hpp"

namespace kavrel::tool {
namespace {

using test::Child;

// Runs the camera simulator as a child process on a pseudo-terminal, sends it frames through that
// terminal and checks the JSON lines it prints. A Camera reads the ready line on construction, and
// its endpoint is the port handed to `kavrel send` or to the C host. wait_for then consumes live
// lines and keeps them in `seen`, while interrupt ends the child and returns its remaining output,
// so it comes last. Tests that need the whole event history join the two. The last test starts no
// Camera and checks how bad options are refused.
std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    const std::string line = text.substr(at, nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty()) {
      out.push_back(nlohmann::json::parse(line));
    }
  }
  return out;
}

// The first line whose "event" is `event` (and camera `camera`), else null.
nlohmann::json find_event(const std::vector<nlohmann::json>& lines, const std::string& event,
                          std::size_t from = 0) {
  // value() throws on a JSON value that is not an object, so the lines searched here must all be
  // objects.
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].value("event", "") == event) {
      return lines[i];
    }
  }
  // nullptr becomes a JSON null, which lets callers tell a missing event apart with is_null() or
  // is_object().
  return nullptr;
}

// One line from a TCP port on 127.0.0.1.
std::string ask(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    char buffer[4096];
    // One read may return only part of the answer, so reading goes on until the peer closes or an
    // error occurs, for at most 100 reads. A failed connect leaves the text empty.
    for (int k = 0; k < 100; ++k) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

// A camera started on a new pseudo-terminal with --json; `ready` is its
// first line.
struct Camera {
  // The child starts in the initializer and the body then waits for its first line, so a test has
  // the endpoint before it sends anything.
  explicit Camera(std::vector<std::string> args) : child(with_pty(std::move(args))) {
    ready = nlohmann::json::parse(child.read_line());
  }
  static std::vector<std::string> with_pty(std::vector<std::string> args) {
    args.insert(args.begin(), "camera");
    // The protocol must be the first of the arguments: with "camera" put in front, position 2 is
    // just behind it. {"PELCO-P", "--address", "0"} becomes camera PELCO-P pty --address 0 --json.
    args.insert(args.begin() + 2, "pty");
    args.push_back("--json");
    return args;
  }
  [[nodiscard]] std::string path() const { return ready["endpoint"].get<std::string>(); }
  // Waits for a line with this event, or gives up after a few seconds.
  nlohmann::json wait_for(const std::string& event) {
    for (int k = 0; k < 50; ++k) {
      const std::string line = child.read_line(5000);
      if (line.empty()) {
        break;
      }
      // Lines that do not match are kept too, because they have been taken from the child's output
      // and a later check may look for them.
      seen.push_back(nlohmann::json::parse(line));
      if (seen.back().value("event", "") == event) {
        return seen.back();
      }
    }
    return nullptr;
  }
  // Ctrl-C: the summary, and the lines not read yet.
  test::Output interrupt() {
    ::kill(child.pid(), SIGINT);
    return child.finish();
  }

  Child child;
  nlohmann::json ready;
  std::vector<nlohmann::json> seen;
};

TEST(CameraTool, SendHoldDrivesAHeadAndItsStateIsReadable) {
  Camera camera({"PELCO-P", "--address", "1,4", "--state", "0"});
  ASSERT_TRUE(camera.ready.is_object());
  EXPECT_EQ(camera.ready["cameras"], nlohmann::json::parse("[1, 4]"));
  const std::string port = camera.path();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"preset-set", "--param", "1"},
        {"right", "--hold", "300"},
        {"switch-on", "--param", "2"},
        {"preset-go", "--param", "1"}}) {
    std::vector<std::string> send = {"send", "--port", port, "PELCO-P"};
    send.insert(send.end(), args.begin(), args.end());
    send.insert(send.end(), {"--address", "4"});
    const test::Output o = test::run(send);
    // Stops the test at the first failed send, since the frame counts below hold only if all four
    // commands went out.
    ASSERT_EQ(o.code, 0) << o.err;
  }
  // Arrival follows the last command, preset-go, so waiting for it means the earlier frames have
  // been handled before the state is read.
  const nlohmann::json arrived = camera.wait_for("arrived");
  ASSERT_TRUE(arrived.is_object());
  EXPECT_EQ(arrived["camera"], 4);
  EXPECT_EQ(arrived["motion"], "preset-go");
  // The preset was stored before the pan to the right, so going back to it returns the head to 0.
  EXPECT_EQ(arrived["pan"], 0.0);

  // The state port answers one JSON line and closes.
  const auto state_port =
      static_cast<std::uint16_t>(std::stoi(camera.ready["state"].get<std::string>().substr(10)));
  const nlohmann::json state = nlohmann::json::parse(ask(state_port));
  EXPECT_EQ(state["protocol"], "PELCO-P");
  ASSERT_EQ(state["heads"].size(), 2U);
  EXPECT_EQ(state["heads"][0]["counts"]["frames"], 0);
  // Four commands make five frames, because right with --hold sends a start and a stop. Head 1
  // shares the line but must count none of them.
  EXPECT_EQ(state["heads"][1]["counts"]["frames"], 5);
  EXPECT_EQ(state["heads"][1]["aux"], nlohmann::json::parse("[2]"));

  const test::Output o = camera.interrupt();
  // 128 plus 2, the number of SIGINT: the usual exit status for a program ended by Ctrl-C.
  EXPECT_EQ(o.code, 130);
  std::vector<nlohmann::json> lines = camera.seen;
  // Adds the output returned at exit to the lines wait_for already took, leaving out its first
  // line. Without a newline, npos + 1 wraps to 0 and the whole text is parsed.
  for (const nlohmann::json& j : json_lines(o.out.substr(o.out.find('\n') + 1))) {
    lines.push_back(j);
  }
  const nlohmann::json right = find_event(lines, "pan-right");
  ASSERT_TRUE(right.is_object());
  EXPECT_EQ(right["moving"], nlohmann::json::parse(R"(["pan-right"])"));
  for (const char* key : {"time_ms", "camera", "pan", "tilt", "zoom", "focus", "iris"}) {
    EXPECT_TRUE(right.contains(key)) << key;
  }
  // The stop may be reported under either name, so the second is looked up only if the first is
  // absent.
  const nlohmann::json stop = find_event(lines, "pan-tilt-stop").is_null()
                                  ? find_event(lines, "stop")
                                  : find_event(lines, "pan-tilt-stop");
  ASSERT_TRUE(stop.is_object());
  // `moving` is a list of motions while the head moves and plain false once it rests.
  EXPECT_EQ(stop["moving"], false);
  EXPECT_GT(stop["pan"].get<double>(), 0.0);
  // The hold, give or take the scheduling of a loaded machine.
  EXPECT_GE(stop["time_ms"].get<std::int64_t>() - right["time_ms"].get<std::int64_t>(), 150);
  std::vector<nlohmann::json> summaries;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(summaries),
               [](const nlohmann::json& j) { return j.value("event", "") == "summary"; });
  ASSERT_EQ(summaries.size(), 3U);  // the two heads and the line
  EXPECT_EQ(summaries[0]["camera"], 1);
  EXPECT_EQ(summaries[0]["counts"]["frames"], 0);
  EXPECT_EQ(summaries[1]["camera"], 4);
  EXPECT_EQ(summaries[1]["counts"]["frames"], 5);
  EXPECT_EQ(summaries[1]["presets"], nlohmann::json::parse("[1]"));
  EXPECT_EQ(summaries[2]["line"]["other_address"], 0);
}

TEST(CameraTool, AHostInCDrivesHeadsAndReadsViscaReplies) {
  {
    // The inner scope destroys this camera and its child before the second one is started.
    Camera camera({"EVI-D30/D31", "--address", "2"});
    // 3000 is the longest wait for the first reply byte. The host goes on after a 50 ms gap once
    // bytes have come, so the long limit costs time only when no answer arrives.
    const test::Output host =
        test::run_program(KAVREL_CAMERA_HOST, {camera.path(), "EVI-D30/D31", "2", "3000"});
    EXPECT_EQ(host.code, 0) << host.err;
    // Camera address 2 is VISCA camera 3: its replies begin B0.
    EXPECT_EQ(host.out,
              "skipped SetPreset\n"
              "sent YT_StartTurnRight\nreply B0 41 FF B0 51 FF\n"
              "sent YT_StopTurnRight\nreply B0 41 FF B0 51 FF\n"
              "skipped GoToPreset\n"
              "skipped SwitchOn\n");
    const test::Output o = camera.interrupt();
    // wait_for was not called on this camera, so its events are all looked for in the output
    // returned at exit.
    const auto lines = json_lines(o.out);
    EXPECT_TRUE(find_event(lines, "pan-right").is_object());
    EXPECT_EQ(lines.back()["line"]["other_address"], 0);
  }
  Camera camera({"PELCO-P", "--address", "0"});
  const test::Output host = test::run_program(KAVREL_CAMERA_HOST, {camera.path(), "PELCO-P", "0"});
  EXPECT_EQ(host.code, 0) << host.err;
  EXPECT_EQ(host.out.find("reply"), std::string::npos);  // Pelco-P heads are silent
  ASSERT_TRUE(camera.wait_for("arrived").is_object());
  const test::Output o = camera.interrupt();
  const nlohmann::json summary = find_event(json_lines(o.out), "summary");
  ASSERT_TRUE(summary.is_object());
  // All five operations of the host have a PELCO-P frame, so none is skipped as three were for
  // EVI-D30/D31.
  EXPECT_EQ(summary["counts"]["frames"], 5);
  EXPECT_EQ(summary["presets"], nlohmann::json::parse("[1]"));
  EXPECT_EQ(summary["aux"], nlohmann::json::parse("[2]"));
  EXPECT_EQ(summary["pan"], 0.0);
  EXPECT_EQ(summary["moving"], false);
}

TEST(CameraTool, BadOptionsAreOneLineErrors) {
  struct Case {
    std::vector<std::string> args;
    // 2 for arguments that are refused, 1 for a file or device that cannot be opened.
    int code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"camera", "EVI-D30/D31", "pty", "--address", "7"}, 2, "addresses 0 to 6"},
      {{"camera", "PELCO-D", "pty", "--address", "1,1"}, 2, "given twice"},
      {{"camera", "PELCO-D", "pty", "--address", "256"}, 2, "outside 0..255"},
      {{"camera", "PELCO-D", "pty", "--state", "192.0.2.1:80"}, 2, "not a loopback address"},
      {{"camera", "PELCO-D", "pty", "--state", "70000"}, 2, "outside 0..65535"},
      {{"camera", "PELCO-D", "pty", "--calibration", "/nonexistent.json"}, 1, "cannot read"},
      {{"camera", "PELCO-D", "/nonexistent/tty"}, 1, "/nonexistent/tty"},
      {{"camera", "NOPE", "pty"}, 2, "NOPE"},
  };
  for (const Case& c : cases) {
    const test::Output o = test::run(c.args);
    EXPECT_EQ(o.code, c.code) << c.args.back() << ": " << o.err;
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    // rfind with position 0 matches only at the start, so the prefix has to open the message.
    EXPECT_EQ(o.err.rfind("kavrel: error: ", 0), 0U) << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  }
}

}  // namespace
}  // namespace kavrel::tool
