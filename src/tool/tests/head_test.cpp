// The simulated head: the motion model on its own, then heads of every
// protocol driven through a pseudo-terminal pair with the library's frames,
// on made-up time.
#include "tool/head.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/motion.hpp"

namespace kavrel::tool {
namespace {

// Signed pan difference b - a the shorter way round.
double pan_delta(double a, double b) { return std::remainder(b - a, 360.0); }

TEST(MotionModel, MotionsIntegrateAtTheirRatesWithinTheLimits) {
  Calibration c;
  MotionModel m(c, 0);
  m.start(Action::pan_left, 30, 0, 0);
  m.advance(1000);
  EXPECT_NEAR(m.position().pan, 330, 1e-9);  // left of 0 wraps to 330
  m.start(Action::up_right, 10, 20, 1000);   // ends the pan-left: one direction at a time
  EXPECT_EQ(m.moving(), (std::vector<Action>{Action::up_right}));
  std::vector<AxisEvent> events;
  m.advance(3000, &events);
  EXPECT_NEAR(m.position().pan, 350, 1e-9);
  EXPECT_NEAR(m.position().tilt, 30, 1e-9);  // stopped at tilt_max (40 degrees asked)
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].kind, AxisEvent::Kind::limit);
  EXPECT_EQ(events[0].axis, Axis::tilt);

  // Lens axes run beside pan and tilt, and each stop ends what it ends.
  m.start(Action::zoom_in, 0, 0, 3000);
  m.start(Action::focus_near, 0, 0, 3000);
  m.advance(4000);
  EXPECT_NEAR(m.position().zoom, 250, 1e-9);  // 4 s for the whole travel
  EXPECT_NEAR(m.position().focus, 250, 1e-9);
  EXPECT_TRUE(m.stop(Action::zoom_stop, 4000));
  EXPECT_EQ(m.moving(), (std::vector<Action>{Action::up_right, Action::focus_near}));
  EXPECT_FALSE(m.stop(Action::iris_stop, 4000));
  EXPECT_TRUE(m.stop(Action::pan_tilt_stop, 4000));
  EXPECT_EQ(m.moving(), (std::vector<Action>{Action::focus_near}));
  EXPECT_TRUE(m.stop(Action::stop, 4000));
  EXPECT_TRUE(m.moving().empty());
  const Position still = m.position();
  m.advance(60000);
  EXPECT_EQ(m.position().pan, still.pan);
  EXPECT_EQ(m.position().zoom, still.zoom);

  // An earlier time changes nothing.
  m.start(Action::pan_right, 10, 0, 60000);
  m.advance(59000);
  EXPECT_EQ(m.position().pan, still.pan);
}

TEST(MotionModel, GoToTakesTheShortWayAndArrivesOnTime) {
  Calibration c;
  c.goto_deg_s = 100;
  MotionModel m(c, 0, {.pan = 350, .tilt = 0, .zoom = 0, .focus = 500, .iris = 500});
  m.go_to({.pan = 40, .tilt = -20, .zoom = 800, .focus = 500, .iris = 500}, Action::preset_go, 0);
  EXPECT_EQ(m.next_event_ms(), 500);  // 50 degrees through 0 at 100 degrees per second
  m.advance(250);
  EXPECT_NEAR(m.position().pan, 15, 1e-9);
  EXPECT_NEAR(m.position().tilt, -10, 1e-9);
  EXPECT_NEAR(m.position().zoom, 400, 1e-9);  // the lens arrives with pan and tilt
  std::vector<AxisEvent> events;
  m.advance(500, &events);
  EXPECT_NEAR(m.position().pan, 40, 1e-9);
  EXPECT_NEAR(m.position().zoom, 800, 1e-9);
  EXPECT_TRUE(m.moving().empty());
  EXPECT_EQ(events.size(), 3U);  // pan, tilt, zoom

  // A zoom stop ends the zoom part of a move only; a stop ends the rest.
  m.go_to({.pan = 140, .tilt = 0, .zoom = 0, .focus = 500, .iris = 500}, Action::preset_go, 500);
  m.stop(Action::zoom_stop, 600);
  m.advance(700);
  EXPECT_NEAR(m.position().zoom, 720, 1e-9);  // 800 per second back to 0
  EXPECT_NEAR(m.position().pan, 60, 1e-9);
  m.stop(Action::stop, 700);
  EXPECT_TRUE(m.moving().empty());

  // At once with a rate of 0.
  c.goto_deg_s = 0;
  MotionModel instant(c, 0);
  instant.go_to({.pan = 200, .tilt = 10, .zoom = 5, .focus = 6, .iris = 7}, Action::preset_go, 0);
  EXPECT_EQ(instant.position().pan, 200);
  EXPECT_EQ(instant.position().iris, 7);
  EXPECT_TRUE(instant.moving().empty());
}

TEST(MotionModel, CalibrationScalesSpeedsAndLimits) {
  Calibration c;
  // Derived per step: the top of every range turns at the full rate.
  EXPECT_DOUBLE_EQ(c.pan_rate(0x3F, 0, 0x3F), c.pan_full_deg_s);
  EXPECT_DOUBLE_EQ(c.pan_rate(0x18, 1, 0x18), c.pan_full_deg_s);
  EXPECT_DOUBLE_EQ(c.pan_rate(1, 1, 0x18), c.pan_full_deg_s / 24);
  EXPECT_DOUBLE_EQ(c.pan_rate(0x7F, 1, 0x18), c.pan_full_deg_s);  // clamped into the range
  EXPECT_DOUBLE_EQ(c.tilt_rate(-1, 0, 0x3F), c.tilt_fixed_deg_s);
  EXPECT_DOUBLE_EQ(c.tilt_rate(5, 0, 0), c.tilt_fixed_deg_s);

  const Calibration measured = calibration_from_json(nlohmann::json::parse(
      R"({"pan_deg_s_per_step": 1.5, "pan_wraps": false, "pan_min": -170, "pan_max": 170})"));
  EXPECT_DOUBLE_EQ(measured.pan_rate(9, 0, 0x3F), 15);
  EXPECT_EQ(calibration_from_json(to_json(measured)).pan_min, -170);
  MotionModel m(measured, 0);
  m.start(Action::pan_left, 100, 0, 0);
  m.advance(5000);
  EXPECT_EQ(m.position().pan, -170);  // an end stop instead of a wrap

  for (const char* bad : {R"({"tilt_min": 40})", R"({"zoom_travel_s": 0})", R"({"speed": 1})",
                          R"({"pan_wraps": 1})", R"({"scan_deg_s": "fast"})", R"([1])"}) {
    EXPECT_THROW((void)calibration_from_json(nlohmann::json::parse(bad)), std::invalid_argument)
        << bad;
  }
}

// ---- Heads on a pseudo-terminal ---------------------------------------------

// A pseudo-terminal pair: the host writes frames into the terminal side, as
// it would into a serial port, and the head reads the other side.
class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) {
      throw std::runtime_error("no pseudo-terminal");
    }
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  ~PtyPair() {
    close(slave_);
    close(master_);
  }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  void host_write(std::span<const std::uint8_t> b) const { put(slave_, b); }
  void head_write(std::span<const std::uint8_t> b) const { put(master_, b); }
  [[nodiscard]] std::vector<std::uint8_t> head_read(std::size_t n) const { return get(master_, n); }
  [[nodiscard]] std::vector<std::uint8_t> host_read(std::size_t n) const { return get(slave_, n); }
  // Whatever is waiting for the host, without blocking.
  [[nodiscard]] std::vector<std::uint8_t> host_pending() const { return get(slave_, 4096, 0); }

 private:
  static void put(int fd, std::span<const std::uint8_t> b) {
    ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
  }
  // Up to n bytes, waiting at most a second for each read.
  static std::vector<std::uint8_t> get(int fd, std::size_t n, int wait_ms = 1000) {
    std::vector<std::uint8_t> out;
    while (out.size() < n) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, wait_ms) != 1) {
        break;
      }
      std::uint8_t buf[256];
      const ssize_t got = read(fd, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) {
        break;
      }
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }
  int master_ = -1;
  int slave_ = -1;
};

// A line of heads behind a pseudo-terminal, on a clock the test moves.
struct Rig {
  Rig(std::uint32_t p, std::vector<std::uint32_t> addresses, Calibration c = {})
      : protocol(p), line(p, addresses, c, 0) {}

  // The host sends these bytes; the line goes quiet after them.
  Output send_bytes(std::span<const std::uint8_t> bytes) {
    pty.host_write(bytes);
    const std::vector<std::uint8_t> got = pty.head_read(bytes.size());
    EXPECT_EQ(got.size(), bytes.size());
    Output out;
    line.feed(got, now, out);
    line.quiet(now, out);
    if (!out.reply.empty()) {
      pty.head_write(out.reply);
    }
    return out;
  }
  Output send(Op op, std::uint32_t address, std::int32_t param = 0, Speeds speeds = {}) {
    const Frame f = encode(static_cast<std::int32_t>(protocol), op,
                           static_cast<std::int32_t>(address), param, speeds);
    EXPECT_TRUE(produced(f.result)) << op_name(op);
    return send_bytes(f.view());
  }
  void wait(std::int64_t ms) {
    now += ms;
    Output out;
    line.advance(now, out);
  }
  [[nodiscard]] const Head& head(std::size_t i = 0) const { return line.heads()[i]; }
  [[nodiscard]] const Position& at(std::size_t i = 0) const { return head(i).motion().position(); }

  std::uint32_t protocol;
  PtyPair pty;
  CameraLine line;
  std::int64_t now = 0;
};

// The stop a host sends after a start: the operation's own stop, else any
// frame of the protocol whose action ends it.
std::optional<Op> stop_for(std::uint32_t p, Op start) {
  const auto i = index_of(start);
  if (i < 30 && i % 2 == 0) {
    const auto own = static_cast<Op>(i + 1);
    if (is_stop(action_of(p, own))) {
      return own;
    }
  }
  for (const Op op : kAllOps) {
    if (is_stop(action_of(p, op)) && stop_ends(action_of(p, op), action_of(p, start))) {
      return op;
    }
  }
  return std::nullopt;
}

// Each motion moves its axes the way its action says, and its stop stops it.
TEST(CameraHead, EveryProtocolsMotionsMoveAndStopAsTheirActionsSay) {
  const std::array<Action, 15> motions = {
      Action::pan_left,  Action::pan_right,  Action::tilt_up,    Action::tilt_down,
      Action::up_left,   Action::up_right,   Action::down_left,  Action::down_right,
      Action::zoom_in,   Action::zoom_out,   Action::focus_near, Action::focus_far,
      Action::iris_open, Action::iris_close, Action::scan_start};
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    SCOPED_TRACE(std::string(kCatalogue[p].name));
    const std::uint32_t address = 3;
    int exercised = 0;
    Rig rig(p, {address});
    for (const Action action : motions) {
      const auto op = op_for(p, action);
      if (!op) {
        continue;
      }
      SCOPED_TRACE(std::string(action_name(action)));
      ++exercised;
      const std::uint64_t frames = rig.head().counts().frames;
      const Position before = rig.at();
      const Output out = rig.send(*op, address);
      EXPECT_EQ(rig.head().counts().frames, frames + 1);
      ASSERT_FALSE(out.reports.empty());
      rig.wait(500);
      const Position after = rig.at();
      const Direction d = direction_of(action);
      const auto sign = [](double v) { return v > 1e-9 ? 1 : v < -1e-9 ? -1 : 0; };
      EXPECT_EQ(sign(pan_delta(before.pan, after.pan)), d.pan);
      EXPECT_EQ(sign(after.tilt - before.tilt), d.tilt);
      EXPECT_EQ(sign(after.zoom - before.zoom), d.zoom);
      EXPECT_EQ(sign(after.focus - before.focus), d.focus);
      EXPECT_EQ(sign(after.iris - before.iris), d.iris);

      const auto stop = stop_for(p, *op);
      if (!stop) {
        // A step (the VISCA iris): done, nothing left running.
        EXPECT_TRUE(rig.head().motion().moving().empty());
        continue;
      }
      EXPECT_FALSE(rig.head().motion().moving().empty());
      rig.send(*stop, address);
      EXPECT_TRUE(rig.head().motion().moving().empty()) << op_name(*stop);
      const Position stopped = rig.at();
      rig.wait(2000);
      EXPECT_EQ(rig.at().pan, stopped.pan);
      EXPECT_EQ(rig.at().tilt, stopped.tilt);
      EXPECT_EQ(rig.at().zoom, stopped.zoom);
      EXPECT_EQ(rig.at().focus, stopped.focus);
      EXPECT_EQ(rig.at().iris, stopped.iris);
    }
    EXPECT_GE(exercised, 4);
  }
}

// Presets, outputs, turn over, other addresses: every protocol that has them.
TEST(CameraHead, EveryProtocolsPresetsOutputsAndAddressing) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    SCOPED_TRACE(std::string(kCatalogue[p].name));
    const std::uint32_t address = 2;
    const auto pi = static_cast<std::int32_t>(p);
    const bool addressed = !std::ranges::equal(encode(pi, Op::StartTurnLeft, 2, 0).view(),
                                               encode(pi, Op::StartTurnLeft, 5, 0).view());
    Rig rig(p, {address});

    const auto set = op_for(p, Action::preset_set);
    const auto go = op_for(p, Action::preset_go);
    const auto right = op_for(p, Action::pan_right);
    const auto stop = right ? stop_for(p, *right) : std::nullopt;
    if (set && go && right && stop) {
      rig.send(*set, address, 3);
      const Position stored = rig.at();
      EXPECT_EQ(rig.head().presets().count(3), 1U);
      rig.send(*right, address);
      rig.wait(1000);
      rig.send(*stop, address);
      ASSERT_GT(std::abs(pan_delta(stored.pan, rig.at().pan)), 0.1);  // KOMSA's speed 0 is slow
      rig.send(*go, address, 3);
      rig.wait(10000);
      EXPECT_NEAR(pan_delta(stored.pan, rig.at().pan), 0, 1e-6);
      EXPECT_NEAR(rig.at().tilt, stored.tilt, 1e-6);
      EXPECT_TRUE(rig.head().motion().moving().empty());
      if (const auto clear = op_for(p, Action::preset_clear)) {
        rig.send(*clear, address, 3);
        EXPECT_EQ(rig.head().presets().count(3), 0U);
      }
    }
    if (const auto on = op_for(p, Action::aux_on)) {
      // Output 2, or the one output of a protocol whose frames carry no number.
      const bool numbered = !std::ranges::equal(encode(pi, *on, address, 2).view(),
                                                encode(pi, *on, address, 5).view());
      rig.send(*on, address, 2);
      ASSERT_EQ(rig.head().aux().size(), 1U);
      if (numbered) {
        EXPECT_EQ(*rig.head().aux().begin(), 2);
      }
      if (const auto off = op_for(p, Action::aux_off)) {
        rig.send(*off, address, 2);
        EXPECT_TRUE(rig.head().aux().empty());
      }
    }
    for (const auto& [on, off, flag] :
         {std::tuple{Action::light_on, Action::light_off, &Head::light},
          std::tuple{Action::wiper_on, Action::wiper_off, &Head::wiper}}) {
      if (const auto op = op_for(p, on)) {
        rig.send(*op, address);
        EXPECT_TRUE((rig.head().*flag)()) << action_name(on);
        if (const auto op_off = op_for(p, off)) {
          rig.send(*op_off, address);
          EXPECT_FALSE((rig.head().*flag)()) << action_name(off);
        }
      }
    }
    if (const auto over = op_for(p, Action::turn_over)) {
      const double pan = rig.at().pan;
      rig.send(*over, address);
      rig.wait(10000);
      EXPECT_NEAR(std::abs(pan_delta(pan, rig.at().pan)), 180, 1e-6);
    }

    // A frame for a camera no head answers to changes nothing and is counted.
    const std::uint64_t frames = rig.head().counts().frames;
    const Position here = rig.at();
    rig.send(*op_for(p, Action::pan_left), 5);
    rig.wait(1000);
    if (addressed) {
      EXPECT_EQ(rig.line.counts().other_address, 1U);
      EXPECT_EQ(rig.head().counts().frames, frames);
      EXPECT_EQ(rig.at().pan, here.pan);
    } else {
      // A protocol whose frames carry no address reaches every head.
      EXPECT_EQ(rig.head().counts().frames, frames + 1);
    }
  }
}

TEST(CameraHead, SeveralHeadsOnOneBusAnswerToTheirOwnAddresses) {
  const std::uint32_t pelco_d = *find_protocol("PELCO-D");
  Rig rig(pelco_d, {1, 4});
  rig.send(Op::StartTurnRight, 4);
  rig.wait(1000);
  EXPECT_EQ(rig.at(0).pan, 0);
  EXPECT_GT(rig.at(1).pan, 0);
  EXPECT_EQ(rig.head(0).counts().frames, 0U);
  EXPECT_EQ(rig.head(1).counts().frames, 1U);
}

// VISCA heads acknowledge and complete every command, answer unknown
// commands with a syntax error, and say nothing for other cameras.
TEST(CameraHead, ViscaRepliesByteForByte) {
  const std::uint32_t visca = *find_protocol("EVI-D30/D31");
  EXPECT_TRUE(address_problem(visca, 6).empty());
  EXPECT_FALSE(address_problem(visca, 7).empty());
  Rig rig(visca, {0, 6});
  rig.send(Op::StartTurnLeft, 0);
  EXPECT_EQ(rig.pty.host_read(6), (std::vector<std::uint8_t>{0x90, 0x41, 0xFF, 0x90, 0x51, 0xFF}));
  rig.send(Op::StartTurnRoomSmall, 6);
  EXPECT_EQ(rig.pty.host_read(6), (std::vector<std::uint8_t>{0xF0, 0x41, 0xFF, 0xF0, 0x51, 0xFF}));
  rig.send(Op::StartTurnLeft, 3);  // no head there
  EXPECT_TRUE(rig.pty.host_pending().empty());
  EXPECT_EQ(rig.line.counts().other_address, 1U);
}

// What the decoder makes of bytes on its own, to tell a decoder that reads
// check bytes and command fields from one that knows only whole frames.
decode::Kind first_kind(std::uint32_t p, std::span<const std::uint8_t> bytes) {
  decode::StreamDecoder d(p);
  std::optional<decode::Kind> kind;
  auto take = [&](const decode::Event& e) {
    if (!kind) {
      kind = e.kind;
    }
  };
  d.feed(bytes, take);
  d.quiet(take);
  return kind.value_or(decode::Kind::noise);
}

// Frames with a wrong check byte are counted for the head they name, or for
// the line when no head has that address; nothing moves.
TEST(CameraHead, BadCheckBytesAreCountedAndIgnored) {
  {
    // As the decoder reports one.
    Head head(*find_protocol("PELCO-D"), 1, {}, 0);
    decode::Event e;
    e.kind = decode::Kind::bad_check;
    e.address = 1;
    e.action = Action::pan_left;
    Output out;
    head.take(e, 0, out);
    head.advance(1000, out);
    EXPECT_EQ(head.counts().bad_check, 1U);
    EXPECT_EQ(head.counts().frames, 0U);
    EXPECT_EQ(head.motion().position().pan, 0);
    ASSERT_EQ(out.reports.size(), 1U);
    EXPECT_EQ(out.reports[0]["event"], "bad-check");
    EXPECT_TRUE(out.reply.empty());
  }
  // Through the line, wherever this build's decoder reads check bytes.
  int checked = 0;
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    SCOPED_TRACE(std::string(kCatalogue[p].name));
    const auto pi = static_cast<std::int32_t>(p);
    Frame f = encode(pi, *op_for(p, Action::pan_left), 1, 0);
    f.bytes[f.size - 1U] ^= 0x01;  // the last byte: the check byte of most families
    if (first_kind(p, f.view()) != decode::Kind::bad_check) {
      continue;
    }
    ++checked;
    Rig rig(p, {1});
    rig.send_bytes(f.view());
    EXPECT_EQ(rig.head().counts().bad_check, 1U);
    EXPECT_EQ(rig.head().counts().frames, 0U);
    rig.wait(1000);
    EXPECT_TRUE(rig.head().motion().moving().empty());
    EXPECT_EQ(rig.at().pan, 0);
    Frame other = encode(pi, *op_for(p, Action::pan_left), 9, 0);
    other.bytes[other.size - 1U] ^= 0x01;
    rig.send_bytes(other.view());
    EXPECT_EQ(rig.line.counts().bad_check, 1U);
  }
  if (checked == 0) {
    GTEST_SKIP() << "this build's decoder reads no check bytes (exact matching)";
  }
  EXPECT_GE(checked, 10);
}

// The pan rate follows the frame's speed cell: the calibration's rate per
// step times the steps from the bottom of the protocol's range. The events
// are made here as the decoder reports a frame with its speeds.
TEST(CameraHead, PanRateFollowsTheFramesSpeed) {
  for (const char* name : {"PELCO-D", "PELCO-P", "EVI-D30/D31", "SAMSUNG"}) {
    SCOPED_TRACE(name);
    const std::uint32_t p = *find_protocol(name);
    const SpeedRange r = speed_range(p);
    ASSERT_GT(r.pan_max, 0);
    const double steps = r.pan_max - r.pan_min + 1;
    auto right = [&](int speed) {
      decode::Event e;
      e.kind = decode::Kind::frame;
      e.address = 0;
      e.action = Action::pan_right;
      e.speed = {static_cast<std::int16_t>(speed), static_cast<std::int16_t>(speed)};
      e.readings[0] = {Op::StartTurnRight, Action::pan_right, -1};
      e.reading_count = 1;
      return e;
    };
    const Calibration c;
    Head head(p, 0, c, 0);
    Output out;
    head.take(right(r.pan_min + 1), 0, out);
    head.advance(1000, out);
    EXPECT_NEAR(head.motion().position().pan, c.pan_full_deg_s * 2 / steps, 1e-6);
    head.take(right(r.pan_max), 1000, out);
    head.advance(2000, out);
    EXPECT_NEAR(head.motion().position().pan, c.pan_full_deg_s * (1 + 2 / steps), 1e-6);
    ASSERT_FALSE(out.reports.empty());
    EXPECT_EQ(out.reports.back()["speed"]["pan"], r.pan_max);
  }
}

TEST(CameraHead, ViscaAnswersAnUnknownCommandWithASyntaxError) {
  const std::uint32_t visca = *find_protocol("EVI-D30/D31");
  // CAM_Focus auto, a command the library does not write, to camera 1.
  const std::vector<std::uint8_t> focus_auto = {0x81, 0x01, 0x04, 0x38, 0x02, 0xFF};
  {
    // As the decoder reports it, to camera 5 (VISCA camera 6).
    Head head(visca, 5, {}, 0);
    decode::Event e;
    e.kind = decode::Kind::unknown;
    e.address = 5;
    Output out;
    head.take(e, 0, out);
    EXPECT_EQ(out.reply, (std::vector<std::uint8_t>{0xE0, 0x60, 0x02, 0xFF}));
    EXPECT_EQ(head.counts().unknown, 1U);
  }
  // Through the line: the whole message, whether the decoder reports it as
  // an unknown command or as bytes it cannot frame.
  Rig rig(visca, {0});
  rig.send_bytes(focus_auto);
  EXPECT_EQ(rig.pty.host_read(4), (std::vector<std::uint8_t>{0x90, 0x60, 0x02, 0xFF}));
  EXPECT_EQ(rig.head().counts().unknown, 1U);
  EXPECT_EQ(rig.line.counts().noise_bytes, 0U);
  rig.send_bytes(std::vector<std::uint8_t>{0x83, 0x01, 0x04, 0x38, 0x02, 0xFF});  // camera 2: none
  EXPECT_TRUE(rig.pty.host_pending().empty());
}

}  // namespace
}  // namespace kavrel::tool
