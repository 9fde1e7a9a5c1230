// The streaming decoder: frames by structure, fields, chunking, resync and
// detection, over every protocol of the catalogue.
#include "decode/decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "core/catalogue.hpp"
#include "support.hpp"

namespace kavrel::test {
namespace {

using decode::Event;
using decode::Kind;
using decode::StreamDecoder;

using Bytes = std::vector<std::uint8_t>;

// The lookup result is dereferenced unchecked, so the name must be one the catalogue holds. The
// value indexes kCatalogue and kTables and selects the protocol for StreamDecoder.
std::uint32_t index(std::string_view name) { return *find_protocol(name); }

// An event with its bytes copied out, for comparing runs.
struct Seen {
  Kind kind;
  std::uint64_t offset;
  std::uint32_t size;
  std::int32_t address;
  Speeds speed;
  std::int32_t param;
  // Filled from e.matches() inside the sink of run(), so the list can still be examined after the
  // callback has returned.
  std::vector<decode::Reading> readings;

  // Flattens an event to one line so that two runs can be compared as strings. An event at offset
  // 7, size 7, address 1, pan 32 without a parameter gives the kind's name, then "@7 +7 a1 p32 t0
  // s-1", then "op:param" for each reading. A reading's action is not part of the text.
  [[nodiscard]] std::string text() const {
    std::string s(decode::kind_name(kind));
    // A signed 64-bit value holds the unsigned 32-bit size as well as a negative address or
    // parameter, so one loop can print them all.
    for (const auto& [tag, v] :
         {std::pair<char, std::int64_t>{'@', static_cast<std::int64_t>(offset)},
          {'+', size},
          {'a', address},
          {'p', speed.pan},
          {'t', speed.tilt},
          {'s', param}}) {
      s += ' ';
      s += tag;
      s += std::to_string(v);
    }
    for (const decode::Reading& r : readings) {
      s += ' ';
      s += op_name(r.op);
      s += ':';
      s += std::to_string(r.param);
    }
    return s;
  }
};

// Feeds `bytes` in chunks of the sizes `chunk` gives (0: all at once), then
// says the line is quiet.
template <class Chunk>
std::vector<Seen> run(StreamDecoder& d, const Bytes& bytes, Chunk chunk) {
  std::vector<Seen> seen;
  auto sink = [&](const Event& e) {
    auto m = e.matches();
    seen.push_back({e.kind, e.offset, e.size, e.address, e.speed, e.param, {m.begin(), m.end()}});
  };
  for (std::size_t at = 0; at < bytes.size();) {
    // The chunker is asked once per feed, so a random one gives a new size for each piece.
    std::size_t n = chunk();
    // Zero takes whatever is left, and a larger size is clipped so that subspan stays in bounds:
    // 10 bytes with a chunker that says 4 go in as 4, 4 and 2.
    n = n == 0 ? bytes.size() - at : std::min(n, bytes.size() - at);
    d.feed(std::span(bytes).subspan(at, n), sink);
    at += n;
  }
  // A partial frame at the end of the input comes out here. The tests that add up event sizes to
  // the full stream length depend on it.
  d.quiet(sink);
  return seen;
}

template <class Chunk>
std::vector<Seen> run(std::uint32_t protocol, const Bytes& bytes, Chunk chunk) {
  // A fresh decoder starts its offsets at 0, so they can be used directly as positions in `bytes`.
  // The overload above keeps the caller's decoder and whatever state it has.
  StreamDecoder d(protocol);
  return run(d, bytes, chunk);
}

std::vector<Seen> run_whole(std::uint32_t protocol, const Bytes& bytes) {
  // run() takes 0 as "all that is left", which makes this a single feed followed by quiet().
  return run(protocol, bytes, [] { return std::size_t{0}; });
}

Frame encode_with(std::uint32_t p, Op op, std::int32_t a, std::int32_t s, Speeds sp = {}) {
  // The catalogue index is unsigned here while encode() takes a signed protocol number, hence the
  // cast.
  return encode(static_cast<std::int32_t>(p), op, a, s, sp);
}

// Every reading re-encodes, with the address, parameter and speeds read, to
// the event's bytes.
void expect_readings_reencode(std::uint32_t p, const Seen& e, const Bytes& stream) {
  // A fatal assertion in a helper leaves the helper and not the test that called it, so a calling
  // loop goes on to its next event.
  ASSERT_GT(e.readings.size(), 0U) << e.text();
  // The offset is used as a position in `stream`, so `stream` must be exactly what the decoder was
  // fed since it was created or last reset.
  const Bytes bytes(stream.begin() + static_cast<std::ptrdiff_t>(e.offset),
                    stream.begin() + static_cast<std::ptrdiff_t>(e.offset + e.size));
  for (const decode::Reading& r : e.readings) {
    // Operation and parameter come from the reading, address and speeds from the event they share.
    // Several operations may read from the same bytes, and each of them has to encode back to
    // those bytes.
    const Frame f = encode_with(p, r.op, e.address, r.param, e.speed);
    ASSERT_TRUE(produced(f.result)) << e.text();
    EXPECT_EQ(hex(f.view()), hex(bytes)) << kCatalogue[p].name << " " << e.text();
    EXPECT_EQ(r.action, action_of(p, r.op));
  }
}

// Speeds inside the protocol's range, varied by k.
Speeds speeds_for(std::uint32_t p, std::uint32_t k) {
  // A maximum of 0 leaves that axis at speed 0. Otherwise the result stays between minimum and
  // maximum, both included.
  const SpeedRange r = speed_range(p);
  Speeds s;
  if (r.pan_max != 0) {
    // With a range of 1 to 8 and k = 3, 21 % 8 is 5, which gives speed 6. The +1U makes the
    // maximum reachable.
    s.pan = static_cast<std::int16_t>(r.pan_min + (k * 7) % (r.pan_max - r.pan_min + 1U));
  }
  if (r.tilt_max != 0) {
    // A different factor from pan keeps the axes out of step: with the same range of 1 to 8 and k
    // = 3, 33 % 8 is 1, which gives 2.
    s.tilt = static_cast<std::int16_t>(r.tilt_min + (k * 11) % (r.tilt_max - r.tilt_min + 1U));
  }
  return s;
}

// Where one encoded command lies in a stream. The offset belongs to the stream the list was built
// with, so entries for the clean and the noisy stream must not be mixed.
struct Placed {
  std::size_t offset;
  std::size_t size;
};

// Every supported operation at several addresses, parameters and speeds, one
// after the other.
Bytes all_frames(std::uint32_t p, std::vector<Placed>* placed = nullptr) {
  Bytes bytes;
  std::uint32_t k = 0;
  for (const std::int32_t address : {0, 1, 6, 99, 200, 255}) {
    for (const std::int32_t param : {0, 1, 7, 33, 99, 255}) {
      for (const Op op : kAllOps) {
        // k advances even when the operation turns out to be unsupported, so the speeds depend on
        // the place in the loops and not on what the protocol supports.
        const Frame f = encode_with(p, op, address, param, speeds_for(p, k++));
        if (!produced(f.result)) {
          continue;
        }
        if (placed != nullptr) {
          // Has to come before the insert, while bytes.size() is still the offset at which this
          // frame will start.
          placed->push_back({bytes.size(), f.size});
        }
        // The frame's buffer has a fixed capacity; just the first f.size bytes belong to the
        // command.
        bytes.insert(bytes.end(), f.bytes.begin(), f.bytes.begin() + f.size);
      }
    }
  }
  return bytes;
}

// The parameter is the protocol's index in the catalogue.
class EveryProtocol : public ::testing::TestWithParam<std::uint32_t> {};

// Each command alone, fed in random chunks, is one frame whose readings
// include its operation and all re-encode to its bytes.
TEST_P(EveryProtocol, EachCommandRoundTrips) {
  const std::uint32_t p = GetParam();
  // Seeding with the protocol index makes a failure repeatable, since mt19937 gives the same
  // sequence for the same seed.
  std::mt19937 rng(p);
  std::uint32_t k = 0;
  StreamDecoder d(p);  // reset between commands
  for (const std::int32_t address : {0, 1, 6, 99, 200, 254, 255}) {
    for (const std::int32_t param : {0, 1, 7, 33, 64, 99, 128, 255}) {
      for (const Op op : kAllOps) {
        const Frame f = encode_with(p, op, address, param, speeds_for(p, k++));
        if (!produced(f.result)) {
          continue;
        }
        const Bytes bytes(f.bytes.begin(), f.bytes.begin() + f.size);
        // Puts offsets back to 0. The re-encoding check below uses the event's offset as a
        // position in this one command's bytes.
        d.reset();
        const auto seen = run(d, bytes, [&] { return std::size_t{1} + rng() % 5; });
        SCOPED_TRACE(std::string(op_name(op)) + " at " + std::to_string(address) + " param " +
                     std::to_string(param) + ": " + hex(bytes));
        ASSERT_EQ(seen.size(), 1U) << seen[0].text() << " / " << seen.back().text();
        ASSERT_EQ(seen[0].kind, Kind::frame);
        ASSERT_EQ(seen[0].size, f.size);
        // Membership is tested, not equality with a single reading, because commands can share
        // their bytes: in EK9100 the stops of all directions are the same frame.
        bool has_op = false;
        for (const decode::Reading& r : seen[0].readings) {
          has_op = has_op || r.op == op;
        }
        EXPECT_TRUE(has_op) << seen[0].text();
        expect_readings_reencode(p, seen[0], bytes);
      }
    }
  }
}

// Back to back, the commands are framed without a byte of noise, and every
// reading re-encodes to the bytes of its event.
TEST_P(EveryProtocol, CommandsBackToBackReadBack) {
  const std::uint32_t p = GetParam();
  const Bytes bytes = all_frames(p);
  std::uint64_t at = 0;
  // Events are not counted against commands, because two commands in a row can have the same bytes
  // as one longer command: EK9100's up-left is its up frame followed by its left frame. What is
  // checked is that frame events join without a gap and read back.
  for (const Seen& e : run_whole(p, bytes)) {
    ASSERT_EQ(e.offset, at);
    ASSERT_EQ(e.kind, Kind::frame) << e.text();
    expect_readings_reencode(p, e, bytes);
    at += e.size;
  }
  // The loop alone would pass if events stopped early, so the end position is compared too.
  EXPECT_EQ(at, bytes.size());
}

// Frames with noise: whole, byte by byte and in random chunks, the same
// events.
TEST_P(EveryProtocol, EventsDoNotDependOnChunking) {
  const std::uint32_t p = GetParam();
  std::mt19937 rng(1000 + p);
  Bytes bytes;
  const Bytes frames = all_frames(p);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    bytes.push_back(frames[i]);
    // About one byte in eleven is followed by a random one, which shifts the rest of the frame.
    if (rng() % 11 == 0) {
      bytes.push_back(static_cast<std::uint8_t>(rng()));
    }
    if (rng() % 29 == 0) {
      // Flipping a bit always changes the byte. It hits the last byte written, which may be the
      // noise byte just added and not the frame's own.
      bytes.back() = static_cast<std::uint8_t>(bytes.back() ^ 0x10);
    }
  }
  auto texts = [](const std::vector<Seen>& seen) {
    std::string s;
    for (const Seen& e : seen) {
      s += e.text() + "\n";
    }
    return s;
  };
  // The single feed is the reference; the runs below must give the same text, offsets and readings
  // included.
  const std::string whole = texts(run_whole(p, bytes));
  EXPECT_EQ(texts(run(p, bytes, [] { return std::size_t{1}; })), whole);
  // Sizes from 1 to 97 bytes, so that chunk borders fall inside frames as well as between them.
  EXPECT_EQ(texts(run(p, bytes, [&] { return std::size_t{1} + rng() % 97; })), whole);
  // Events cover the stream, in order.
  std::uint64_t at = 0;
  for (const Seen& e : run_whole(p, bytes)) {
    ASSERT_EQ(e.offset, at);
    // The size limit holds for noise as well as frames, so a long stretch of noise has to arrive
    // as several events.
    ASSERT_LE(e.size, decode::kMaxEventBytes);
    at += e.size;
  }
  EXPECT_EQ(at, bytes.size());
}

// A few random bytes after every third frame: at least 95% of the frames
// are still found.
TEST_P(EveryProtocol, BackInStepAfterNoise) {
  const std::uint32_t p = GetParam();
  std::mt19937 rng(2000 + p);
  std::vector<Placed> clean;
  const Bytes frames = all_frames(p, &clean);
  Bytes bytes;
  std::vector<Placed> placed;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    // Recorded before the copy, so it is the frame's position in the noisy stream, while clean[i]
    // stays its position in `frames`.
    placed.push_back({bytes.size(), clean[i].size});
    bytes.insert(bytes.end(), frames.begin() + static_cast<std::ptrdiff_t>(clean[i].offset),
                 frames.begin() + static_cast<std::ptrdiff_t>(clean[i].offset + clean[i].size));
    // True for i = 2, 5, 8 and so on; one to three random bytes then follow that frame.
    if (i % 3 == 2) {
      for (auto n = 1 + rng() % 3; n > 0; --n) {
        bytes.push_back(static_cast<std::uint8_t>(rng()));
      }
    }
  }
  const auto seen = run_whole(p, bytes);
  std::size_t found = 0;
  // Never moved back: frames and events are both in stream order, so one pass over the events
  // serves all frames.
  std::size_t e = 0;
  for (const Placed& f : placed) {
    // Skips events that end at or before the frame's start. An event at 10 of size 8 ends at 18
    // and is passed over for a frame at 18.
    while (e < seen.size() && seen[e].offset + seen[e].size <= f.offset) {
      ++e;
    }
    // Found: inside a frame event that starts where a true frame starts.
    if (e < seen.size() && seen[e].kind == Kind::frame && seen[e].offset <= f.offset &&
        f.offset + f.size <= seen[e].offset + seen[e].size) {
      // An event may span several placed frames, so its start is looked up among all of them. One
      // that begins in noise and happens to cover a true frame does not count.
      const std::uint64_t start = seen[e].offset;
      found += std::any_of(placed.begin(), placed.end(),
                           [&](const Placed& q) { return q.offset == start; })
                   ? 1U
                   : 0U;
    }
  }
  // Multiplying both sides keeps the 95% comparison in whole numbers, without rounding.
  EXPECT_GE(found * 100, placed.size() * 95)
      << kCatalogue[p].name << ": " << found << " of " << placed.size();
}

// A partial frame ends as noise when the line goes quiet, and the next
// frame is read as usual.
TEST_P(EveryProtocol, QuietEndsAPartialFrame) {
  const std::uint32_t p = GetParam();
  Frame f;
  for (const Op op : kAllOps) {
    f = encode_with(p, op, 3, 4);
    // The frame needs at least two bytes, so that dropping the last one still leaves something to
    // feed.
    if (produced(f.result) && f.size > 1) {
      break;
    }
  }
  StreamDecoder d(p);
  std::vector<Seen> seen;
  auto sink = [&](const Event& e) {
    seen.push_back({e.kind, e.offset, e.size, e.address, e.speed, e.param, {}});
  };
  // All but the last byte, so the frame cannot be complete when the line goes quiet.
  d.feed(std::span(f.bytes.data(), f.size - 1U), sink);
  d.quiet(sink);
  std::uint64_t covered = 0;
  for (const Seen& e : seen) {
    covered += e.size;
  }
  // The sizes are added up because the partial frame may come out as more than one event.
  EXPECT_EQ(covered, f.size - 1U);
  // Clears the collected events and not the decoder, whose stream position runs on.
  seen.clear();
  d.feed(f.view(), sink);
  d.quiet(sink);
  ASSERT_EQ(seen.size(), 1U);
  EXPECT_EQ(seen[0].kind, Kind::frame);
  // Offsets count from the first byte ever fed. With a 7-byte frame, 6 bytes went in before, so
  // the whole frame starts at 6 and the position ends at 13.
  EXPECT_EQ(seen[0].offset, f.size - 1U);
  EXPECT_EQ(d.position(), 2U * f.size - 1U);
}

// GoogleTest takes letters, digits and underscores in these names, so "PELCO-D ZH" becomes
// "PELCO_D_ZH". The index in front keeps names unique when two catalogue names turn into the same
// text.
std::string protocol_test_name(const ::testing::TestParamInfo<std::uint32_t>& param_info) {
  std::string name = std::to_string(param_info.param);
  name += '_';
  for (const char c : kCatalogue[param_info.param].name) {
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
  }
  return name;
}

// The end of Range is exclusive, so the last index used is kProtocolCount - 1.
INSTANTIATE_TEST_SUITE_P(All, EveryProtocol, ::testing::Range<std::uint32_t>(0, kProtocolCount),
                         protocol_test_name);

// ---- Keyboard-style captures ------------------------------------------------

Bytes bytes_of(std::initializer_list<int> list) {
  Bytes b;
  for (const int v : list) {
    b.push_back(static_cast<std::uint8_t>(v));
  }
  return b;
}

// A frame with its check byte at `at` computed as the protocol does.
Bytes checked(std::uint32_t p, Bytes b, std::size_t at) {
  // The check is computed from bytes in front of `at`, so the 0 the captures write there is a
  // placeholder that does not enter it. `b` is a copy, and the caller's bytes stay as they were.
  b[at] = frame::check_byte(kTables[p]->check, b.data(), at);
  return b;
}

// What one captured frame must decode to. The action is compared for Kind::frame alone; in the
// other cases it is Action::none and not looked at.
struct Expect {
  Kind kind;
  std::int32_t address;
  Speeds speed;
  std::int32_t param;
  Action action;
};

struct Capture {
  std::string_view protocol;
  std::vector<std::pair<Bytes, Expect>> frames;
};

void expect_capture(const Capture& c) {
  const std::uint32_t p = index(c.protocol);
  Bytes stream;
  for (const auto& [bytes, e] : c.frames) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  }
  std::mt19937 rng(7);
  // Chunks of 1 to 4 bytes are shorter than the captured frames, so each frame is put together
  // over several feeds.
  const auto seen = run(p, stream, [&] { return std::size_t{1} + rng() % 4; });
  // One event per captured frame, in order; the loop below pairs them by index.
  ASSERT_EQ(seen.size(), c.frames.size()) << c.protocol;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Expect& want = c.frames[i].second;
    SCOPED_TRACE(std::string(c.protocol) + " frame " + std::to_string(i) + " " + seen[i].text());
    EXPECT_EQ(seen[i].kind, want.kind);
    EXPECT_EQ(seen[i].size, c.frames[i].first.size());
    EXPECT_EQ(seen[i].address, want.address);
    EXPECT_EQ(seen[i].speed, want.speed);
    EXPECT_EQ(seen[i].param, want.param);
    if (want.kind == Kind::frame) {
      EXPECT_EQ(seen[i].readings[0].action, want.action);
      expect_readings_reencode(p, seen[i], stream);
    }
  }
}

TEST(KeyboardCapture, PelcoD) {
  const std::uint32_t p = index("PELCO-D");
  // Seven bytes with the check byte last, at index 6.
  auto f = [&](std::initializer_list<int> l) { return checked(p, bytes_of(l), 6); };
  Bytes bad = f({0xFF, 0x02, 0x00, 0x04, 0x20, 0x00, 0});
  // One flipped bit breaks the check. The address is still reported, while speed and parameter
  // stay at their defaults although the frame carries speed 0x20.
  bad[6] ^= 0x01;
  // The address byte is one more than the address reported: 0x02 reads as 1 and 0x09 as 8.
  expect_capture(
      {"PELCO-D",
       {
           {f({0xFF, 0x02, 0x00, 0x04, 0x20, 0x00, 0}),
            {Kind::frame, 1, {0x20, 0}, -1, Action::pan_left}},
           {f({0xFF, 0x02, 0x00, 0x0C, 0x3F, 0x12, 0}),
            {Kind::frame, 1, {0x3F, 0x12}, -1, Action::up_left}},
           {f({0xFF, 0x02, 0x00, 0x10, 0x00, 0x2A, 0}),
            {Kind::frame, 1, {0, 0x2A}, -1, Action::tilt_down}},
           {f({0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0}), {Kind::frame, 1, {}, -1, Action::stop}},
           {bad, {Kind::bad_check, 1, {}, -1, Action::none}},
           // Go to preset 5 and set auxiliary 2: frames of PELCO-D that
           // no export of this protocol writes.
           {f({0xFF, 0x09, 0x00, 0x07, 0x00, 0x05, 0}), {Kind::unknown, 8, {}, -1, Action::none}},
           {f({0xFF, 0x09, 0x00, 0x09, 0x00, 0x02, 0}), {Kind::unknown, 8, {}, -1, Action::none}},
           {f({0xFF, 0x09, 0x00, 0x80, 0x00, 0x00, 0}),
            {Kind::frame, 8, {}, -1, Action::focus_far}},
           {f({0xFF, 0x09, 0x90, 0x00, 0x00, 0x00, 0}),
            {Kind::frame, 8, {}, -1, Action::scan_start}},
       }});
}

TEST(KeyboardCapture, PelcoDZh) {
  const std::uint32_t p = index("PELCO-D ZH");
  auto f = [&](std::initializer_list<int> l) { return checked(p, bytes_of(l), 6); };
  // A preset call with a broken check: the event below has parameter -1, not the 5 in its data.
  Bytes bad = f({0xFF, 0x03, 0x00, 0x07, 0x00, 0x05, 0});
  bad[6] ^= 0x40;
  // The same layout as PELCO-D, but here command 0x07 reads as a preset call with the number in
  // the sixth byte, 0x63 being 99. The PELCO-D capture has that command as unknown.
  expect_capture(
      {"PELCO-D ZH",
       {
           {f({0xFF, 0x03, 0x00, 0x02, 0x05, 0x00, 0}),
            {Kind::frame, 2, {5, 0}, -1, Action::pan_right}},
           {f({0xFF, 0x03, 0x00, 0x07, 0x00, 0x05, 0}), {Kind::frame, 2, {}, 5, Action::preset_go}},
           {f({0xFF, 0x03, 0x00, 0x07, 0x00, 0x63, 0}),
            {Kind::frame, 2, {}, 99, Action::preset_go}},
           {f({0xFF, 0x03, 0x00, 0x0B, 0x00, 0x02, 0}), {Kind::frame, 2, {}, 2, Action::aux_off}},
           {bad, {Kind::bad_check, 2, {}, -1, Action::none}},
           {f({0xFF, 0x03, 0x00, 0x14, 0x10, 0x11, 0}),
            {Kind::frame, 2, {0x10, 0x11}, -1, Action::down_left}},
       }});
}

TEST(KeyboardCapture, PelcoP) {
  const std::uint32_t p = index("PELCO-P");
  // Eight bytes, with the check byte at index 7 behind the closing 0xAF.
  auto f = [&](std::initializer_list<int> l) { return checked(p, bytes_of(l), 7); };
  Bytes bad = f({0xA0, 0x00, 0x00, 0x04, 0x2F, 0x00, 0xAF, 0});
  bad[7] ^= 0x01;
  // Address byte 0x00 reads as 255 and 0x04 as 3, since the byte is the address plus one, cut to 8
  // bits.
  expect_capture({"PELCO-P",
                  {
                      {f({0xA0, 0x00, 0x00, 0x04, 0x2F, 0x00, 0xAF, 0}),
                       {Kind::frame, 255, {0x2F, 0}, -1, Action::pan_left}},
                      {f({0xA0, 0x04, 0x00, 0x12, 0x08, 0x09, 0xAF, 0}),
                       {Kind::frame, 3, {8, 9}, -1, Action::down_right}},
                      {f({0xA0, 0x04, 0x00, 0x00, 0x00, 0x00, 0xAF, 0}),
                       {Kind::frame, 3, {0, 0}, -1, Action::stop}},
                      {f({0xA0, 0x04, 0x00, 0x20, 0x00, 0x00, 0xAF, 0}),
                       {Kind::frame, 3, {0, 0}, -1, Action::zoom_in}},
                      {f({0xA0, 0x04, 0x00, 0x07, 0x00, 0x10, 0xAF, 0}),
                       {Kind::frame, 3, {}, 16, Action::preset_go}},
                      {f({0xA0, 0x04, 0x00, 0x09, 0x00, 0x01, 0xAF, 0}),
                       {Kind::frame, 3, {}, 1, Action::aux_on}},
                      {bad, {Kind::bad_check, 255, {}, -1, Action::none}},
                      {f({0xA0, 0x04, 0x00, 0x13, 0x00, 0x01, 0xAF, 0}),
                       {Kind::unknown, 3, {}, -1, Action::none}},
                  }});
}

TEST(KeyboardCapture, Visca) {
  // The bytes are written out in full, as there is no check byte to compute. The zoom commands end
  // at 0xFF and are filled with three zeros to the same 9 bytes as the drive commands, and the
  // event has to cover that filling too.
  expect_capture({"EVI-D30/D31",
                  {
                      {bytes_of({0x81, 0x01, 0x06, 0x01, 0x05, 0x00, 0x01, 0x03, 0xFF}),
                       {Kind::frame, 0, {5, 0}, -1, Action::pan_left}},
                      {bytes_of({0x82, 0x01, 0x06, 0x01, 0x18, 0x14, 0x02, 0x01, 0xFF}),
                       {Kind::frame, 1, {0x18, 0x14}, -1, Action::up_right}},
                      {bytes_of({0x82, 0x01, 0x06, 0x01, 0x03, 0x02, 0x03, 0x03, 0xFF}),
                       {Kind::frame, 1, {3, 2}, -1, Action::pan_tilt_stop}},
                      {bytes_of({0x82, 0x01, 0x04, 0x07, 0x02, 0xFF, 0x00, 0x00, 0x00}),
                       {Kind::frame, 1, {}, -1, Action::zoom_in}},
                      {bytes_of({0x82, 0x01, 0x04, 0x07, 0x00, 0xFF, 0x00, 0x00, 0x00}),
                       {Kind::frame, 1, {}, -1, Action::zoom_stop}},
                  }});
}

// ---- Detection ---------------------------------------------------------------

Bytes repeated(std::uint32_t p, std::initializer_list<Op> ops) {
  // Four addresses times the operations given, so three operations make 12 frames. The encode
  // result is not looked at, so the operations should be ones the protocol supports.
  Bytes b;
  for (std::int32_t a = 0; a < 4; ++a) {
    for (const Op op : ops) {
      const Frame f = encode_with(p, op, a, 5);
      b.insert(b.end(), f.bytes.begin(), f.bytes.begin() + f.size);
    }
  }
  return b;
}

std::vector<std::string_view> top(const decode::Ranking& r) {
  std::vector<std::string_view> names;
  // The first `tied` entries of the ranking share the top place; with 0 the list comes back empty.
  for (std::uint32_t i = 0; i < r.tied; ++i) {
    names.push_back(kCatalogue[r.ranking[i].protocol].name);
  }
  // Sorted by name so that the expected lists do not depend on the order among equals.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Detect, RanksAndTies) {
  // PELCO-P and PELCO-PJ12 share their table.
  const auto pelco_p = decode::detect(
      repeated(index("PELCO-P"), {Op::StartTurnLeft, Op::StopTurnLeft, Op::GoToPreset}));
  EXPECT_EQ(top(pelco_p), (std::vector<std::string_view>{"PELCO-P", "PELCO-PJ12"}));
  // Stop frames alone cannot tell the Pelco-D variants apart.
  const auto stops = decode::detect(repeated(index("PELCO-D"), {Op::StopTurnLeft}));
  EXPECT_EQ(top(stops),
            (std::vector<std::string_view>{"4116", "PELCO-D", "PELCO-D DEMO", "PELCO-D ZH"}));
  // The scan start is PELCO-D's own.
  const auto pelco_d = decode::detect(
      repeated(index("PELCO-D"), {Op::StartTurnAuto, Op::StartTurnLeft, Op::StopTurnLeft}));
  EXPECT_EQ(top(pelco_d), (std::vector<std::string_view>{"PELCO-D"}));
  // Three operations at each of four addresses: 12 frames, 4 distinct addresses.
  EXPECT_EQ(pelco_d.ranking[0].frames, 12U);
  EXPECT_EQ(pelco_d.ranking[0].addresses, 4U);
  const auto samsung =
      decode::detect(repeated(index("SAMSUNG"), {Op::StartTurnUp, Op::StopTurnUp, Op::SetPreset}));
  EXPECT_EQ(top(samsung), (std::vector<std::string_view>{"SAMSUNG"}));
  // Random bytes: nothing conclusive.
  std::mt19937 rng(3);
  Bytes noise(2000);
  for (auto& b : noise) {
    b = static_cast<std::uint8_t>(rng());
  }
  // No candidate at the top at all, which is how an inconclusive result shows; empty input gives
  // the same.
  EXPECT_EQ(decode::detect(noise).tied, 0U);
  EXPECT_EQ(decode::detect({}).tied, 0U);
}

}  // namespace
}  // namespace kavrel::test
