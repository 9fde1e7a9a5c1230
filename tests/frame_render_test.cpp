// The generated pattern renderers against a plain reading of the pattern:
// every cell in order, then each frame's check byte summed over its bytes.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "frame.hpp"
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

template <std::size_t R>
void expect_rule_matches_plain_reading() {
  constexpr CheckRule rule = kRules[R];
  std::uint32_t seed = 12345 + R;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(seed >> 24);
  };
  for (std::size_t pi = 0; pi < kPatterns.size(); ++pi) {
    for (int round = 0; round < 50; ++round) {
      SCOPED_TRACE("pattern " + std::to_string(pi) + " rule " + std::to_string(R));
      Values values{};
      for (auto& v : values) {
        v = next();
      }
      const Frame want = reference(kPatterns[pi], values, rule);
      Frame got;
      got.bytes.fill(0xEE);
      ASSERT_EQ((frame::emit<kTable, rule>(pi, Op::StartTurnLeft, values, got, Result::ok_note)),
                Result::ok_note);
      ASSERT_EQ(got.size, want.size);
      ASSERT_EQ(hex(got.view()), hex(want.view()));
      EXPECT_EQ((frame::emit<kTable, rule>(pi, Op::StopTurnLeft, values, got)),
                Result::unsupported);
    }
  }
}

TEST(FrameRender, GeneratedRenderersMatchThePlainReadingOfEveryPattern) {
  [&]<std::size_t... R>(std::index_sequence<R...>) {
    (expect_rule_matches_plain_reading<R>(), ...);
  }
  (std::make_index_sequence<kRules.size()>{});
}

}  // namespace
}  // namespace kavrel::test
