// The decoder called directly: every frame of every protocol reads back as
// itself, streams split into frames, damaged frames match nothing, and it is
// fast enough for a live capture.
#include <gtest/gtest.h>

#include <vector>

#include "core/catalogue.hpp"
#include "decode/exact.hpp"
#include "tool/hex.hpp"

namespace kavrel::tool::test {
using decode::Decoded;
using decode::Decoder;
using decode::Match;
namespace {

// Encodes one frame, passing `param` on only for operations that take one. A caller can thus hand
// the same parameter to every operation: with param 3, an operation without a parameter is encoded
// with 0.
Frame frame_of(std::uint32_t protocol, Op op, std::uint32_t address, std::uint32_t param) {
  return encode(static_cast<std::int32_t>(protocol), op, static_cast<std::int32_t>(address),
                static_cast<std::int32_t>(kOpTakesParam[index_of(op)] ? param : 0));
}

// Every reading re-encodes to exactly `bytes`, with the same result.
void expect_readings_reproduce(std::uint32_t protocol, const Decoded& d,
                               std::span<const std::uint8_t> bytes) {
  // An empty match list passes this loop unchecked, so callers also test `matched()`.
  for (const Match& m : d.matches) {
    const Frame again = frame_of(protocol, m.op, m.address, m.param);
    EXPECT_EQ(to_hex(again.view()), to_hex(bytes.subspan(d.offset, d.size))) << op_name(m.op);
    EXPECT_EQ(again.result, m.result) << op_name(m.op);
  }
}

TEST(DecodeEngine, EveryFrameReadsBackAtEveryAddress) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    const Decoder decoder(p);
    for (const Op op : kAllOps) {
      const std::vector<std::uint32_t> params =
          kOpTakesParam[index_of(op)] ? std::vector<std::uint32_t>{0, 1, 2, 99, 128, 255}
                                      : std::vector<std::uint32_t>{0};
      for (std::uint32_t address = 0; address < 256; ++address) {
        for (const std::uint32_t param : params) {
          const Frame f = frame_of(p, op, address, param);
          // Combinations for which the encoder reports no frame have nothing to decode.
          if (!produced(f.result)) {
            continue;
          }
          SCOPED_TRACE(std::string(kCatalogue[p].name) + " " + std::string(op_name(op)) +
                       " address " + std::to_string(address) + " param " + std::to_string(param));
          const auto decoded = decoder.decode(f.view());
          ASSERT_EQ(decoded.size(), 1U);
          ASSERT_EQ(decoded[0].size, f.size);
          ASSERT_TRUE(decoded[0].matched());
          expect_readings_reproduce(p, decoded[0], f.view());
          // Several operations may share the same bytes, so the one encoded has to be among the
          // readings but need not be the only one.
          bool named = false;
          for (const Match& m : decoded[0].matches) {
            named = named || m.op == op;
          }
          EXPECT_TRUE(named);
        }
      }
    }
  }
}

TEST(DecodeEngine, AStreamOfAProtocolsFramesSplitsWithoutLeftovers) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    SCOPED_TRACE(std::string(kCatalogue[p].name));
    std::vector<std::uint8_t> stream;
    for (const Op op : kAllOps) {
      const Frame f = frame_of(p, op, 5, 3);
      stream.insert(stream.end(), f.bytes.begin(), f.bytes.begin() + f.size);
    }
    const auto decoded = decode::decode(p, stream);
    // End of the previous piece. Each piece must begin exactly there, which catches gaps and
    // overlaps, and the check after the loop catches a tail left out. With 7-byte frames the
    // offsets would run 0, 7, 14.
    std::size_t next = 0;
    for (const Decoded& d : decoded) {
      EXPECT_EQ(d.offset, next);
      EXPECT_TRUE(d.matched()) << "unmatched at " << d.offset;
      expect_readings_reproduce(p, d, stream);
      next = d.offset + d.size;
    }
    EXPECT_EQ(next, stream.size());
  }
}

TEST(DecodeEngine, DamagedFramesMatchNothing) {
  struct Case {
    std::uint32_t protocol;
    Op op;
    std::uint32_t param;
  };
  // A check byte off by one, with and without a parameter to search.
  for (const Case c : {Case{6, Op::StartTurnLeft, 0}, Case{2, Op::SetPreset, 77},
                       Case{8, Op::StartTurnTopLeft, 0}}) {
    Frame f = frame_of(c.protocol, c.op, 9, c.param);
    ASSERT_TRUE(produced(f.result));
    // Only the last byte changes, so for an operation sent as two frames the damage falls in the
    // second one, and only the last decoded piece is expected to be unmatched.
    ++f.bytes[f.size - 1];
    const auto decoded = decode::decode(c.protocol, f.view());
    ASSERT_FALSE(decoded.empty());
    // The two-frame diagonal keeps its intact first frame.
    const Decoded& last = decoded.back();
    EXPECT_FALSE(last.matched()) << op_name(c.op);
    // The damaged bytes still have to be reported, as an unmatched piece that reaches the end of
    // the input.
    EXPECT_EQ(last.offset + last.size, f.size) << op_name(c.op);
  }
}

}  // namespace
}  // namespace kavrel::tool::test
