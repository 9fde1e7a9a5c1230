// The commands generated per pattern against a plain reading of the pattern:
// every cell in order, then each frame's check byte summed over its bytes.
#include "frame/command.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "frame/pattern.hpp"
#include "support.hpp"

namespace kavrel::test {
namespace {

using frame::CheckRule;
using frame::Pattern;
using frame::Slot;
using frame::Values;

template <std::size_t N>
Frame reference(const Pattern<N>& p, const Values& values, CheckRule rule) {
  Frame f;
  for (std::size_t k = 0; k < p.size; ++k) {
    const frame::Cell c = p.cells[k];
    f.bytes[k] = c.slot == Slot::lit ? c.value : values[frame::slot(c.slot)];
  }
  for (std::size_t fr = 0; fr < p.frames; ++fr) {
    if (p.check_at[fr] != frame::kNoCheck) {
      std::uint8_t* start = f.bytes.data() + p.start[fr];
      const std::size_t at = p.check_at[fr] - p.start[fr];
      start[at] = frame::check_byte(rule, start, at);
    }
  }
  f.size = p.size;
  return f;
}

constexpr frame::Symbols kSymbols = {"V", "H", "D1", "D2"};

// Shapes the families use: check byte last or inside the frame, computed
// cells on both sides of it, several frames, a full 42-byte frame, none.
constexpr std::array<Pattern<42>, 9> kPatterns = {
    frame::parse<42>("FF A 00 04 17 00 CK", kSymbols),
    frame::parse<42>("FF A 00 02 30 30 CK + FF A 00 04 30 30 CK", kSymbols),
    frame::parse<42>("A0 A 00 S V H AF CK", kSymbols),
    frame::parse<42>("STX A S CK ETX + STX A D1 D2 CK ETX + 7E A CK + A CK", kSymbols),
    frame::parse<42>("'20L00' A S CK ETX", kSymbols),
    frame::parse<42>("A 00 C0 15", kSymbols),
    frame::parse<42>("STX '0123456789ABCDEF' A S V H D1 D2 '0123456789ABCD' 01 02 03 CK ETX",
                     kSymbols),
    frame::parse<42>("CK A S", kSymbols),
    frame::parse<42>("A S V H D1 D2 CK", kSymbols),
};

constexpr std::array<CheckRule, 9> kRules = {
    frame::sum_from(0),
    frame::sum_from(1),
    frame::sum7_from(1),
    frame::xor_from(0),
    frame::xor_from(2),
    frame::ff_minus_sum_from(1),
    frame::ff_minus_sum_from(1, 1),
    frame::total_of(0x7F),
    frame::total_of(0x00),
};

// The patterns as one family table: row 0 holds them, every other row is
// empty (unsupported).
constexpr frame::Table<kPatterns.size(), 42> kTable = [] {
  frame::Table<kPatterns.size(), 42> t{};
  t[0] = kPatterns;
  return t;
}();

// Protocol p of the test family reads pattern p % 9 under rule p / 9. Its
// values spread the address and parameter over all eight slots, so that every
// computed cell of a pattern gets its own byte.
struct Every : frame::Family<kPatterns.size() * kRules.size()> {
  static constexpr std::size_t column(std::size_t protocol) noexcept {
    return protocol % kPatterns.size();
  }
  static constexpr CheckRule check(std::size_t protocol) {
    return kRules[protocol / kPatterns.size()];
  }
  static constexpr Values values(std::size_t /*protocol*/, std::uint32_t address,
                                 std::uint32_t param) noexcept {
    Values v{};
    v[frame::slot(Slot::a)] = frame::low8(address);
    v[frame::slot(Slot::s)] = frame::low8(param);
    v[frame::slot(Slot::x0)] = frame::low8(address >> 8);
    v[frame::slot(Slot::x1)] = frame::low8(address >> 16);
    v[frame::slot(Slot::x2)] = frame::low8(param >> 8);
    v[frame::slot(Slot::x3)] = frame::low8(param >> 16);
    return v;
  }
  static constexpr Result result(std::size_t /*protocol*/, Op /*op*/) noexcept {
    return Result::ok_note;
  }
};

constexpr std::array<Commands, Every::kProtocols> kEvery = commands<kTable, Every>();

// Every pattern under every rule, for random addresses and parameters: the
// bytes of the plain reading, exactly `length` of them written, and the empty
// rows answering unsupported without writing anything.
TEST(Command, GeneratedCommandsMatchThePlainReadingOfEveryPattern) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed;
  };
  for (std::size_t p = 0; p < Every::kProtocols; ++p) {
    const auto& pattern = kPatterns[Every::column(p)];
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE("pattern " + std::to_string(Every::column(p)) + " rule " +
                   std::to_string(p / kPatterns.size()));
      const std::uint32_t address = next();
      const std::uint32_t param = next();
      const Frame want = reference(pattern, Every::values(p, address, param), Every::check(p));

      std::array<std::uint8_t, kMaxFrame> got{};
      got.fill(0xEE);
      std::int32_t length = -1;
      ASSERT_EQ(kEvery[p][index_of(Op::StartTurnLeft)](address, param, got.data(), &length),
                Result::ok_note);
      ASSERT_EQ(length, want.size);
      ASSERT_EQ(hex({got.data(), want.size}), hex(want.view()));
      for (std::size_t k = want.size; k < got.size(); ++k) {
        ASSERT_EQ(got[k], 0xEE) << "byte " << k << " written past the frame";
      }

      got.fill(0xEE);
      length = -1;
      EXPECT_EQ(kEvery[p][index_of(Op::StopTurnLeft)](address, param, got.data(), &length),
                Result::unsupported);
      EXPECT_EQ(length, -1);
      EXPECT_EQ(std::count(got.begin(), got.end(), 0xEE), kMaxFrame);
    }
  }
}

}  // namespace
}  // namespace kavrel::test
