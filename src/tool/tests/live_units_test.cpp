// The live line's pure parts: the UART line model and the baud scan, the
// bridge's converter, and the monitor's reader and printer.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/baud_scan.hpp"
#include "tool/bridge.hpp"
#include "tool/errors.hpp"
#include "tool/monitor.hpp"
#include "tool/names.hpp"
#include "tool/uart_model.hpp"

namespace kavrel::tool::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using decode::Event;
using decode::Kind;

// Scans the catalogue from the front, so the first entry with that name wins. An unknown name is
// recorded with ADD_FAILURE, which does not stop the test: the caller goes on with protocol 0, and
// the failures that follow are consequences of the bad name.
std::uint32_t index_named(std::string_view name) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    if (kCatalogue[p].name == name) {
      return p;
    }
  }
  ADD_FAILURE() << name;
  return 0;
}

// The check is an EXPECT because a function that returns a value cannot use ASSERT, so after a
// failed encoding the caller still gets a vector. Only the first f.size bytes are copied; the rest
// of the frame's buffer is not part of the message.
Bytes frame(std::uint32_t p, Op op, std::int32_t address, std::int32_t param = 0) {
  const Frame f = encode(static_cast<std::int32_t>(p), op, address, param);
  EXPECT_TRUE(produced(f.result)) << kCatalogue[p].name << " " << op_name(op);
  return {f.bytes.begin(), f.bytes.begin() + f.size};
}

// Runs a whole byte string through a fresh decoder. The closing quiet() tells the decoder that the
// line went idle after the last byte, and it shares the sink with feed(), so whatever it reports
// lands after the earlier events.
std::vector<Event> decode_all(std::uint32_t p, const Bytes& bytes) {
  std::vector<Event> out;
  decode::StreamDecoder d(p);
  auto keep = [&](const Event& e) { out.push_back(e); };
  d.feed(bytes, keep);
  d.quiet(keep);
  return out;
}

// ---- UART line model and baud scan -------------------------------------------

TEST(UartModel, SameRateReadsTheBytes) {
  // One run of the 256 byte values back to back, with no idle line between them, so the reader has
  // to find each start bit straight after the previous stop bit, with one stop bit as well as with
  // two.
  Bytes all(256);
  std::iota(all.begin(), all.end(), std::uint8_t{0});
  for (const unsigned baud : kScanBauds) {
    for (const unsigned stop : {1U, 2U}) {
      const UartRead r = uart_resample(all, baud, baud, stop);
      EXPECT_EQ(r.bytes, all) << baud << " stop " << stop;
      EXPECT_EQ(r.framing_errors, 0U);
    }
  }
}

TEST(UartModel, WrongRatesReadWhatAUartReads) {
  struct Case {
    Bytes sent;
    unsigned sent_baud, read_baud;
    Bytes read;
    std::size_t framing_errors;
  };
  // The numbers behind the cases: 0x00 at 1200 holds the line low for 9 sent bits, which is 72
  // bits at 9600, yet it gives a single byte and a single error because a new start bit needs a
  // new falling edge. At half rate those 9 low bits last 4.5 received bits, so data bit 3, sampled
  // at 4.5, already sees the stop bit: 0xF8. The glitch is 2 bits at 115200, a sixth of a bit at
  // 9600.
  const Case cases[] = {
      // Twice as fast: the start bit lasts two bits, so bit 0 reads low.
      {{0xFF}, 9600, 19200, {0xFE}, 0},
      // Eight times slower: the line is still low at the stop bit.
      {{0x00}, 1200, 9600, {0x00}, 1},
      // Half as fast: the sent stop bit lands on data bit 3, the idle line
      // after it on the rest.
      {{0x00}, 9600, 4800, {0xF8}, 0},
      // A glitch shorter than half a received bit is no start bit.
      {{0xFE}, 115200, 9600, {}, 0},
  };
  for (const Case& c : cases) {
    const UartRead r = uart_resample(c.sent, c.sent_baud, c.read_baud);
    EXPECT_EQ(r.bytes, c.read) << c.sent_baud << " -> " << c.read_baud;
    EXPECT_EQ(r.framing_errors, c.framing_errors) << c.sent_baud << " -> " << c.read_baud;
  }
}

// A keyboard's stream: frames with a gap of idle line between them.
std::vector<Heard> scan_of(const std::vector<Bytes>& frames, unsigned true_baud, unsigned stop_bits,
                           std::size_t* framing_errors = nullptr) {
  std::vector<Heard> heard;
  for (const unsigned baud : kScanBauds) {
    Heard h{baud, {}};
    for (const Bytes& f : frames) {
      // Each frame is resampled by itself, which is what puts idle line around it: a byte misread
      // at the end of one frame cannot swallow the start of the next.
      const UartRead r = uart_resample(f, true_baud, baud, stop_bits);
      h.bytes.insert(h.bytes.end(), r.bytes.begin(), r.bytes.end());
      // The counter is added to, not set, so the caller must start it at zero. Errors at the true
      // rate are left out, because the caller uses the sum to show that the wrong rates were
      // really misread.
      if (framing_errors != nullptr && baud != true_baud) {
        *framing_errors += r.framing_errors;
      }
    }
    heard.push_back(std::move(h));
  }
  return heard;
}

TEST(BaudScan, FindsTheRateAndProtocol) {
  struct Case {
    std::string_view protocol;
    unsigned baud;
  };
  for (const Case c : {Case{"PELCO-D", 2400}, Case{"PELCO-D", 9600}, Case{"KONY", 4800},
                       Case{"EVI-D30/D31", 38400}, Case{"SAMSUNG", 115200}}) {
    const std::uint32_t p = index_named(c.protocol);
    std::vector<Bytes> frames;
    for (std::int32_t k = 0; k < 12; ++k) {
      // The operation repeats every 3 frames and the address every 4, so the 12 frames are the 12
      // different pairs of operation and address.
      const Op op = k % 3 == 0   ? Op::StartTurnLeft
                    : k % 3 == 1 ? Op::StopTurnLeft
                                 : Op::StartTurnUp;
      frames.push_back(frame(p, op, k % 4));
    }
    std::size_t framing_errors = 0;
    const RateRanking r = rank_rates(scan_of(frames, c.baud, stop_bits(p), &framing_errors));
    // Fatal, because pairs[0] is read next and an inconclusive ranking has no leading pair.
    ASSERT_GT(r.tied, 0U) << c.protocol;
    EXPECT_EQ(r.pairs[0].baud, c.baud) << c.protocol;
    bool named = false;
    // The first r.tied pairs share the best score. Protocols may tie on the same bytes, so the
    // right one only has to be among them, but a tie between different rates is a failure.
    for (std::size_t k = 0; k < r.tied; ++k) {
      EXPECT_EQ(r.pairs[k].baud, c.baud);
      named = named || r.pairs[k].score.protocol == p;
    }
    EXPECT_TRUE(named) << c.protocol << " at " << c.baud;
    // The wrong rates read what a wrong rate reads: framing errors.
    EXPECT_GT(framing_errors, 0U) << c.protocol;
  }
}

TEST(BaudScan, NothingConclusiveOnNoise) {
  // A fixed seed gives the same noise on each run, so a failure here can be repeated.
  std::mt19937 random(7);
  std::vector<Heard> heard;
  for (const unsigned baud : kScanBauds) {
    Heard h{baud, Bytes(200)};
    for (std::uint8_t& b : h.bytes) {
      b = static_cast<std::uint8_t>(random());
    }
    heard.push_back(std::move(h));
  }
  EXPECT_EQ(rank_rates(heard).tied, 0U);
  EXPECT_EQ(rank_rates({}).tied, 0U);
}

// ---- Bridge -----------------------------------------------------------------

struct Bridged {
  std::vector<Event> out;  // the output decoded in the output protocol
  std::vector<std::string> notes;
  std::size_t frames_out = 0;
};

// Takes bytes through the whole path: decode in the input protocol, convert event by event, join
// the frames, decode again in the output protocol. One Converter serves the whole stream, since
// what it sends for a shared stop depends on the starts it saw before.
Bridged bridge(std::uint32_t from, std::uint32_t to, const Bytes& in, AddressMap map = {}) {
  Converter c(from, to, map);
  Bridged b;
  Bytes out;
  Converter::Output o;
  for (const Event& e : decode_all(from, in)) {
    // The same Output is passed for each event and read in full afterwards, so this loop relies on
    // convert() replacing its contents; leftovers would be counted twice.
    c.convert(e, o);
    for (const Frame& f : o.frames) {
      out.insert(out.end(), f.bytes.begin(), f.bytes.begin() + f.size);
    }
    b.frames_out += o.frames.size();
    b.notes.insert(b.notes.end(), o.notes.begin(), o.notes.end());
  }
  b.out = decode_all(to, out);
  return b;
}

// Whether a decoded stop frame ends `motion` (a shared stop frame reads as
// every stop it stands for).
bool ends(const Event& e, Action motion) {
  for (const decode::Reading& r : e.matches()) {
    if (stop_ends(r.action, motion)) {
      return true;
    }
  }
  // Falls back to the event's own action when none of its readings ends the motion.
  return stop_ends(e.action, motion);
}

// Asks by trial: the operation counts as supported when a frame for address 1 with parameter 5 can
// be encoded.
bool supported(std::uint32_t p, Op op) {
  return produced(encode(static_cast<std::int32_t>(p), op, 1, 5).result);
}

// Every operation of the input protocol, each start followed by its stop:
// what comes out does the same by the output protocol's convention, to the
// same camera, or is reported and left out.
TEST(Bridge, ConvertsByAction) {
  const std::pair<std::string_view, std::string_view> pairs[] = {{"PELCO-D", "EVI-D30/D31"},
                                                                 {"PELCO-P", "PELCO-D"},
                                                                 {"KALATE", "SAMSUNG"},
                                                                 {"EVI-D30/D31", "PELCO-D"}};
  for (const auto& [from_name, to_name] : pairs) {
    const std::uint32_t from = index_named(from_name);
    const std::uint32_t to = index_named(to_name);
    for (const Op op : kAllOps) {
      // Stops are not tried by themselves; each is sent below, behind the start it belongs to.
      if (!supported(from, op) || is_stop(action_of(from, op))) {
        continue;
      }
      Bytes in = frame(from, op, 2, 5);
      // What the bytes do, as read (frames that several operations share read
      // as the first of them).
      const std::vector<Event> read = decode_all(from, in);
      // The stop has not been appended yet, so a single operation must read back as exactly one
      // event.
      ASSERT_EQ(read.size(), 1U);
      const Action want = read[0].action;
      std::optional<Op> stop = stop_of(op);
      // A start whose stop the input protocol cannot send is treated from here on like an
      // operation without a stop.
      if (stop && !supported(from, *stop)) {
        stop.reset();
      }
      if (stop) {
        const Bytes s = frame(from, *stop, 2);
        in.insert(in.end(), s.begin(), s.end());
      }
      const Bridged b = bridge(from, to, in);
      const std::string what =
          std::string(from_name) + " " + std::string(op_name(op)) + " -> " + std::string(to_name);
      // The output protocol has no operation for this action, so the first note must name the
      // action and no motion may come out in its place.
      if (!op_for(to, want)) {
        // Reported and left out; a stop after it may still stop the camera.
        ASSERT_FALSE(b.notes.empty()) << what;
        EXPECT_NE(b.notes[0].find(action_name(want)), std::string::npos) << what << b.notes[0];
        for (const Event& e : b.out) {
          EXPECT_TRUE(is_stop(e.action)) << what;
        }
        continue;
      }
      ASSERT_FALSE(b.out.empty()) << what;
      EXPECT_EQ(b.out[0].kind, Kind::frame) << what;
      EXPECT_EQ(b.out[0].action, want) << what;
      EXPECT_EQ(b.out[0].address, 2) << what;
      if (want == Action::preset_set || want == Action::preset_go || want == Action::aux_on) {
        EXPECT_EQ(b.out[0].param, 5) << what;
      }
      // Without a stop in the input, one frame in gives one frame out: the bridge must not add a
      // stop of its own.
      if (!stop) {
        EXPECT_EQ(b.out.size(), 1U) << what;
        continue;
      }
      // The stop ends what the start began, in the output protocol's terms.
      for (std::size_t k = 1; k < b.out.size(); ++k) {
        EXPECT_TRUE(ends(b.out[k], want)) << what << ": " << action_name(b.out[k].action);
        EXPECT_EQ(b.out[k].address, 2) << what;
      }
      // Only the start came out, so the stop was left out, which is allowed only with a note.
      if (b.out.size() == 1) {
        EXPECT_FALSE(b.notes.empty()) << what << ": a stop lost without a note";
      }
    }
  }
}

// PELCO-P's RoomWide export zooms in (tele); PELCO-D's zooms out. The
// bridge sends PELCO-D's zoom in, the frame of its RoomSmall export.
TEST(Bridge, ZoomInStaysZoomIn) {
  const std::uint32_t p = index_named("PELCO-P");
  const std::uint32_t d = index_named("PELCO-D");
  // The test proves something only while this export zooms in, so it ends here if the catalogue
  // says otherwise.
  ASSERT_EQ(action_of(p, Op::StartTurnRoomWide), Action::zoom_in);
  Converter c(p, d);
  Converter::Output o;
  for (const Event& e : decode_all(p, frame(p, Op::StartTurnRoomWide, 1))) {
    c.convert(e, o);
  }
  ASSERT_EQ(o.frames.size(), 1U);
  const Bytes want = frame(d, Op::StartTurnRoomSmall, 1);
  // Compares raw bytes, which also fixes the address and the check byte, not just the action.
  EXPECT_EQ(Bytes(o.frames[0].view().begin(), o.frames[0].view().end()), want);
}

TEST(Bridge, SharedStopFollowsEachCamerasLastStart) {
  const std::uint32_t d = index_named("PELCO-D");
  const std::uint32_t visca = index_named("EVI-D30/D31");
  // PELCO-D's one stop frame after a zoom on camera 1 and a pan on camera 2.
  Bytes in;
  // StopTurnLeft stands for the stop of the zoom as well, since the frame is the same; only the
  // address and the starts seen before tell the converter what to stop.
  for (const Bytes& f : {frame(d, Op::StartTurnRoomSmall, 1), frame(d, Op::StartTurnLeft, 2),
                         frame(d, Op::StopTurnLeft, 1), frame(d, Op::StopTurnLeft, 2),
                         frame(d, Op::StopTurnLeft, 3)}) {
    in.insert(in.end(), f.begin(), f.end());
  }
  const Bridged b = bridge(d, visca, in);
  // The first four events have fixed places: two starts, then one stop each for cameras 1 and 2.
  // Camera 3 takes what is left, hence a lower bound and not an exact count.
  ASSERT_GE(b.out.size(), 5U);
  const Action zoom = action_of(d, Op::StartTurnRoomSmall);
  EXPECT_EQ(b.out[0].action, zoom);
  EXPECT_EQ(b.out[1].action, Action::pan_left);
  EXPECT_TRUE(stop_ends(b.out[2].action, zoom)) << action_name(b.out[2].action);
  EXPECT_FALSE(stop_ends(b.out[2].action, Action::pan_left));
  EXPECT_EQ(b.out[2].address, 1);
  EXPECT_EQ(b.out[3].action, Action::pan_tilt_stop);
  EXPECT_EQ(b.out[3].address, 2);
  // Camera 3 started nothing: each of the output protocol's stops, once.
  std::vector<Action> rest;
  for (std::size_t k = 4; k < b.out.size(); ++k) {
    EXPECT_EQ(b.out[k].address, 3);
    EXPECT_TRUE(is_stop(b.out[k].action));
    rest.push_back(b.out[k].action);
  }
  EXPECT_GE(rest.size(), 2U);
  // Sorting brings equal actions together, so adjacent_find sees a repeated stop wherever it was
  // sent.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(std::adjacent_find(rest.begin(), rest.end()), rest.end());
}

TEST(Bridge, MapsAddresses) {
  const std::uint32_t p = index_named("PELCO-P");
  const std::uint32_t d = index_named("PELCO-D");
  Bytes in;
  for (const std::int32_t a : {1, 2, 9}) {
    const Bytes f = frame(p, Op::StartTurnRight, a);
    in.insert(in.end(), f.begin(), f.end());
  }
  const AddressMap map = parse_address_map("1=3,2=4");
  Bridged b = bridge(p, d, in, map);
  ASSERT_EQ(b.out.size(), 3U);
  EXPECT_EQ(b.out[0].address, 3);
  EXPECT_EQ(b.out[1].address, 4);
  EXPECT_EQ(b.out[2].address, 9);  // unmapped: passes through
  AddressMap only = map;
  // With this set, a camera outside the map is no longer passed through: it gives a note and no
  // frame.
  only.only_mapped = true;
  in.insert(in.end(), in.begin(), in.begin() + 8);  // camera 9 again... and camera 1
  b = bridge(p, d, in, only);
  ASSERT_EQ(b.out.size(), 3U);
  EXPECT_EQ(b.out[2].address, 3);
  ASSERT_EQ(b.notes.size(), 1U);  // said once per camera
  EXPECT_NE(b.notes[0].find("camera 9"), std::string::npos);
}

TEST(Bridge, AddressMapSyntax) {
  const AddressMap m = parse_address_map("1=3,0x02=255, 7=0");
  EXPECT_EQ(m.to[1], 3);
  EXPECT_EQ(m.to[2], 255);
  // -1 marks an address without an entry. The entry 7=0 uses 0 as a target only, so 0 as a source
  // stays unmapped.
  EXPECT_EQ(m.to[0], -1);
  // Among the refused forms are a target above 255, a source given twice and an empty entry
  // between two commas.
  for (const char* bad : {"", "1", "1=", "=2", "1=256", "a=b", "1=2,1=3", "1=2,,3=4"}) {
    EXPECT_THROW(parse_address_map(bad), Failure) << bad;
  }
}

TEST(Bridge, DropsWhatItCannotCarry) {
  const std::uint32_t p = index_named("PELCO-P");
  const std::uint32_t visca = index_named("EVI-D30/D31");
  Bytes in = frame(p, Op::GoToPreset, 1, 7);
  Bytes bad = frame(p, Op::StartTurnUp, 1);
  // XOR with a nonzero value is sure to change the last byte. The same tilt follows intact, so the
  // single event expected below shows that the damaged copy was not carried.
  bad.back() ^= 0x55;
  in.insert(in.end(), bad.begin(), bad.end());
  const Bytes up = frame(p, Op::StartTurnUp, 1);
  in.insert(in.end(), up.begin(), up.end());
  const Bridged b = bridge(p, visca, in);
  // Only the tilt comes out; the preset (which the output protocol lacks)
  // is reported, never replaced.
  ASSERT_EQ(b.out.size(), 1U);
  EXPECT_EQ(b.out[0].action, Action::tilt_up);
  ASSERT_FALSE(b.notes.empty());
  EXPECT_NE(b.notes[0].find("preset-go"), std::string::npos) << b.notes[0];
}

// A keyboard's speeds reach the camera scaled between the two protocols'
// ranges, the slowest to the slowest and the fastest to the fastest.
TEST(Bridge, KeepsSpeeds) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"PELCO-D", "EVI-D30/D31"}, {"PELCO-P", "PELCO-D"}, {"EVI-D30/D31", "PELCO-P"}};
  for (const auto& [from_name, to_name] : pairs) {
    const std::uint32_t from = index_named(from_name);
    const std::uint32_t to = index_named(to_name);
    const SpeedRange in = speed_range(from);
    const SpeedRange out = speed_range(to);
    // A maximum of 0 would mean there is no speed range to scale, and the comparisons below would
    // prove nothing.
    ASSERT_GT(in.pan_max, 0) << from_name;
    ASSERT_GT(out.pan_max, 0) << to_name;
    const std::int16_t mid = static_cast<std::int16_t>((in.pan_min + in.pan_max) / 2);
    for (const std::int16_t pan : {std::int16_t{in.pan_min}, mid, std::int16_t{in.pan_max}}) {
      // The tilt stays at its maximum while the pan varies, so a mix-up of the two axes would
      // show.
      const Frame f = encode(static_cast<std::int32_t>(from), Op::StartTurnTopRight, 1, 0,
                             Speeds{pan, static_cast<std::int16_t>(in.tilt_max)});
      ASSERT_TRUE(produced(f.result));
      const Bridged b = bridge(from, to, Bytes(f.bytes.begin(), f.bytes.begin() + f.size));
      ASSERT_EQ(b.out.size(), 1U) << from_name;
      EXPECT_EQ(b.out[0].action, Action::up_right);
      // The expected value comes from scale_speed itself: this checks that the bridge applies it
      // with the right ranges, while the SpeedScaling test fixes its numbers.
      EXPECT_EQ(b.out[0].speed.pan,
                scale_speed(pan, in.pan_min, in.pan_max, out.pan_min, out.pan_max))
          << from_name << " pan " << pan;
      EXPECT_EQ(b.out[0].speed.tilt, out.tilt_max) << from_name;
    }
    const Frame slow = encode(static_cast<std::int32_t>(from), Op::StartTurnLeft, 1, 0,
                              Speeds{static_cast<std::int16_t>(in.pan_min), -1});
    const Bridged b = bridge(from, to, Bytes(slow.bytes.begin(), slow.bytes.begin() + slow.size));
    ASSERT_EQ(b.out.size(), 1U);
    EXPECT_EQ(b.out[0].speed.pan, out.pan_min) << from_name;
  }
}

TEST(Bridge, SpeedScaling) {
  struct Case {
    std::int16_t value;
    std::uint8_t from_min, from_max, to_min, to_max;
    std::int16_t want;
  };
  // Scaling is linear and rounds to nearest: 32 from 0..63 to 1..24 is 1 + 32 * 23 / 63 = 12.7, so
  // 13, and 10 from 1..24 to 0..63 is 9 * 63 / 23 = 24.7, so 25. A value past the range, 0x40, is
  // held at the maximum. A speed of -1 stays -1, and a range of 0..0 on either side also gives -1.
  for (const Case c :
       {Case{0, 0, 63, 1, 24, 1}, Case{63, 0, 63, 1, 24, 24}, Case{32, 0, 63, 1, 24, 13},
        Case{0x40, 0, 63, 1, 24, 24}, Case{10, 1, 24, 0, 63, 25}, Case{-1, 0, 63, 1, 24, -1},
        Case{5, 0, 0, 1, 24, -1}, Case{5, 0, 63, 0, 0, -1}}) {
    EXPECT_EQ(scale_speed(c.value, c.from_min, c.from_max, c.to_min, c.to_max), c.want) << c.value;
  }
}

// ---- Monitor ------------------------------------------------------------------

TEST(Monitor, QuietGap) {
  // The gap is four characters in microseconds, cut to a whole number, but at least 2000. With one
  // stop bit a character is 10 bits: 4 * 10 / 9600 s is 4166. With two it is 11: 4 * 11 / 1200 s
  // is 36666. At 115200 four characters last only 347, so the minimum applies.
  EXPECT_EQ(quiet_gap(9600, 1).count(), 4166);
  EXPECT_EQ(quiet_gap(1200, 2).count(), 36666);
  EXPECT_EQ(quiet_gap(115200, 1).count(), 2000);
}

struct Read {
  std::vector<Event> events;
  std::vector<std::string> notes;
};

// The pieces as they arrive in random chunks, the line going quiet after
// some of them.
Read read_line(std::optional<std::uint32_t> protocol, const std::vector<Bytes>& pieces,
               unsigned seed) {
  Read r;
  LineReader reader(
      protocol, [&](const Event& e, double) { r.events.push_back(e); },
      [&](const std::string& n) { r.notes.push_back(n); });
  std::mt19937 random(seed);
  double now = 0;
  for (const Bytes& piece : pieces) {
    std::size_t at = 0;
    while (at < piece.size()) {
      // Chunks are 1 to 13 bytes, cut to what is left of the piece, so a frame may arrive split at
      // any byte.
      const std::size_t n = std::min<std::size_t>(1 + random() % 13, piece.size() - at);
      reader.feed(std::span(piece).subspan(at, n), now);
      at += n;
      now += 1;
    }
    // Quiet comes only between pieces, after about one in three, so it never breaks a frame in
    // two.
    if (random() % 3 == 0) {
      reader.quiet(now);
    }
  }
  reader.finish(now);
  return r;
}

std::size_t total_size(const std::vector<Bytes>& pieces) {
  std::size_t n = 0;
  for (const Bytes& p : pieces) {
    n += p.size();
  }
  return n;
}

// Events cover the stream end to end, in order, whatever the chunking.
void expect_tiles(const std::vector<Event>& events, std::size_t size) {
  // Each event must start where the one before it ended, so a gap, an overlap or a wrong order
  // fails. The ASSERT leaves only this function; the calling test goes on.
  std::uint64_t at = 0;
  for (const Event& e : events) {
    ASSERT_EQ(e.offset, at);
    at += e.size;
  }
  EXPECT_EQ(at, size);
}

TEST(Monitor, FixedProtocolWithNoise) {
  const std::uint32_t d = index_named("PELCO-D");
  std::vector<Bytes> stream;
  for (int k = 0; k < 20; ++k) {
    stream.push_back(frame(d, k % 2 == 0 ? Op::StartTurnLeft : Op::StopTurnLeft, k % 3));
    // True for k = 1, 5, 9, 13 and 17, which makes the 5 noise bytes expected below. The byte
    // joins the frame's own piece, so no quiet separates the two.
    if (k % 4 == 1) {
      stream.back().push_back(0x5A);
    }
  }
  for (const unsigned seed : {1U, 2U, 3U}) {
    const Read r = read_line(d, stream, seed);
    expect_tiles(r.events, total_size(stream));
    Summary s;
    for (const Event& e : r.events) {
      s.add(e);
    }
    EXPECT_EQ(s.frames(), 20U);
    EXPECT_EQ(s.noise_bytes(), 5U);
    EXPECT_TRUE(r.notes.empty());
  }
}

TEST(Monitor, AutoFindsTheProtocolAndItsChange) {
  const std::uint32_t d = index_named("PELCO-D");
  const std::uint32_t visca = index_named("EVI-D30/D31");
  std::vector<Bytes> stream;
  for (int k = 0; k < 10; ++k) {
    stream.push_back(frame(d, k % 2 == 0 ? Op::StartTurnUp : Op::StopTurnUp, 1));
  }
  // Bytes that belong to neither protocol, between the last frame of one and the first of the
  // other.
  stream.push_back({0x13, 0x37, 0x00});
  for (int k = 0; k < 10; ++k) {
    stream.push_back(frame(visca, k % 2 == 0 ? Op::StartTurnRight : Op::StopTurnRight, 2));
  }
  for (const unsigned seed : {4U, 5U, 6U}) {
    const Read r = read_line(std::nullopt, stream, seed);
    expect_tiles(r.events, total_size(stream));
    // One note for each change of state: found, lost, found again.
    ASSERT_EQ(r.notes.size(), 3U) << seed;
    EXPECT_NE(r.notes[0].find("detected PELCO-D"), std::string::npos) << r.notes[0];
    EXPECT_NE(r.notes[1].find("no longer matches PELCO-D"), std::string::npos) << r.notes[1];
    EXPECT_NE(r.notes[2].find("detected EVI-D30/D31"), std::string::npos) << r.notes[2];
    std::size_t frames = 0;
    for (const Event& e : r.events) {
      frames += e.kind == Kind::frame;
    }
    // Also counts the frames that arrived before each detection: the reader must decode the bytes
    // it held while undecided, not drop them or report them as noise.
    EXPECT_EQ(frames, 20U) << seed;
  }
}

TEST(Monitor, AutoOnNoiseGivesNoise) {
  std::vector<Bytes> stream(40, Bytes(50));
  std::mt19937 random(9);
  for (Bytes& piece : stream) {
    for (std::uint8_t& b : piece) {
      b = static_cast<std::uint8_t>(random() % 64);  // no protocol's sync byte
    }
  }
  const Read r = read_line(std::nullopt, stream, 1);
  expect_tiles(r.events, total_size(stream));
  for (const Event& e : r.events) {
    EXPECT_EQ(e.kind, Kind::noise);
  }
}

TEST(Monitor, LinesAndJson) {
  const std::uint32_t p = index_named("PELCO-P");
  const std::vector<Event> events = decode_all(p, frame(p, Op::GoToPreset, 4, 12));
  ASSERT_EQ(events.size(), 1U);
  const std::string line = event_text(events[0], 12.34);
  // The time takes ten columns with one decimal, then come the unit and the bytes in hex: 10 + 3 +
  // 2 + 2 + 1 makes the 18 characters compared.
  EXPECT_EQ(line.substr(0, 18), "      12.3 ms  A0 ") << line;
  EXPECT_NE(line.find("GoToPreset address 4 preset 12, preset-go"), std::string::npos) << line;
  const nlohmann::ordered_json j = event_json(events[0], 12.5);
  for (const char* key : {"time_ms", "offset", "size", "bytes", "kind", "matches"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  EXPECT_EQ(j["kind"], "frame");
  EXPECT_EQ(j["matches"][0]["operation"], "GoToPreset");
  EXPECT_EQ(j["matches"][0]["action"], "preset-go");
  EXPECT_EQ(j["matches"][0]["address"], 4);
  EXPECT_EQ(j["matches"][0]["param"], 12);
  // The speed key is there even for a preset, so a reader of the JSON can rely on finding it.
  EXPECT_TRUE(j["matches"][0].contains("speed"));

  Summary s;
  s.add(events[0]);
  s.add(events[0]);
  // A default Event counts as noise, so setting its size is enough: one event of 3 bytes is one
  // run of 3.
  Event noise;
  noise.size = 3;
  s.add(noise);
  const std::string text = s.text(1.0);
  EXPECT_NE(text.find("2 frames, 0 unknown commands, 0 bad check bytes, 3 noise bytes in 1 run"),
            std::string::npos)
      << text;
  // The table row gives the address, the count and the operation: the preset for camera 4 was
  // added twice.
  EXPECT_NE(text.find("       4       2  GoToPreset"), std::string::npos) << text;
}

}  // namespace
}  // namespace kavrel::tool::test
