// The call contract every command export shares, checked through the exports.
#include <algorithm>
#include <array>
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

using Buffer = std::array<std::uint8_t, 64>;

// A uniform fill makes a stray write visible as any byte that differs from it, unless the write
// happens to store the fill value.
Buffer filled(std::uint8_t value) {
  Buffer b;
  b.fill(value);
  return b;
}

TEST(Contract, NullPointersComeFirst) {
  for (const Op op : kAllOps) {
    SCOPED_TRACE(std::string(op_name(op)));
    std::int32_t length = 77;
    Buffer buffer = filled(0xAA);
    // 6 is a valid index while 99 and -1 are not, yet all three must give the null pointer code:
    // the pointers are judged before the index.
    for (const std::int32_t protocol : {6, 99, -1}) {
      EXPECT_EQ(export_of(op)(protocol, 0, 0, nullptr, &length), KAVREL_NULL_POINTER);
      EXPECT_EQ(export_of(op)(protocol, 0, 0, buffer.data(), nullptr), KAVREL_NULL_POINTER);
      EXPECT_EQ(export_of(op)(protocol, 0, 0, nullptr, nullptr), KAVREL_NULL_POINTER);
    }
    // Nothing resets these between the nine calls, so one look after the loop catches a write by
    // any of them.
    EXPECT_EQ(length, 77);
    EXPECT_EQ(buffer, filled(0xAA));
  }
}

TEST(Contract, ProtocolIndexOutOfRangeWritesNothing) {
  for (const Op op : kAllOps) {
    SCOPED_TRACE(std::string(op_name(op)));
    // 30 is the first index past the last protocol, 29; the two extremes also exercise the check
    // at the limits of the type.
    for (const std::int32_t protocol : {30, 31, -1, INT_MIN, INT_MAX}) {
      std::int32_t length = 77;
      Buffer buffer = filled(0xAA);
      EXPECT_EQ(export_of(op)(protocol, 0, 1, buffer.data(), &length), KAVREL_BAD_PROTOCOL);
      EXPECT_EQ(length, 77);
      EXPECT_EQ(buffer, filled(0xAA));
    }
  }
}

// Every protocol and export: a frame is at most 42 bytes, agrees with the C++
// interface, touches nothing after its length, and every byte within the
// length is written (two different fills give the same frame). Unsupported
// calls leave buffer and length alone.
TEST(Contract, EveryExportOfEveryProtocolKeepsTheBufferContract) {
  for (std::int32_t protocol = 0; protocol < 30; ++protocol) {
    for (const Op op : kAllOps) {
      for (const std::int32_t address : {0, 255, -1}) {
        SCOPED_TRACE(describe({protocol, op, address, 3, {}}));
        const Frame expected = encode(protocol, op, address, 3);
        // 0xAA and 0x55 differ in every bit, so a byte the export skipped can match the expected
        // frame in one buffer at most.
        std::array<Buffer, 2> buffers = {filled(0xAA), filled(0x55)};
        std::array<std::int32_t, 2> lengths = {77, 77};
        for (std::size_t k = 0; k < 2; ++k) {
          const std::int32_t result =
              export_of(op)(protocol, address, 3, buffers[k].data(), &lengths[k]);
          EXPECT_EQ(result, static_cast<std::int32_t>(expected.result));
          // The untouched 77 is larger than the 64-byte buffer, so the checks below, which use the
          // length as an extent, must not run here.
          if (!produced(expected.result)) {
            EXPECT_EQ(lengths[k], 77);
            continue;
          }
          // These two assert rather than expect, because the length next becomes a view size and
          // an iterator offset.
          ASSERT_GT(lengths[k], 0);
          ASSERT_LE(lengths[k], KAVREL_MAX_FRAME);
          EXPECT_EQ(hex({buffers[k].data(), static_cast<std::size_t>(lengths[k])}),
                    hex(expected.view()));
          const std::uint8_t fill = k == 0 ? 0xAA : 0x55;
          EXPECT_TRUE(std::all_of(buffers[k].begin() + lengths[k], buffers[k].end(),
                                  [fill](std::uint8_t b) { return b == fill; }));
        }
        if (!produced(expected.result)) {
          EXPECT_EQ(buffers[0], filled(0xAA));
          EXPECT_EQ(buffers[1], filled(0x55));
        }
      }
    }
  }
}

TEST(Contract, UnsupportedKeepsLengthAndBuffer) {
  std::int32_t length = 77;
  Buffer buffer = filled(0xAA);
  // Both calls share one length and buffer, so the checks at the end cover the two together.
  EXPECT_EQ(TurnSweeperOn(6, 0, buffer.data(), &length), KAVREL_UNSUPPORTED);
  EXPECT_EQ(SetPreset(8, 0, 1, buffer.data(), &length), KAVREL_UNSUPPORTED);
  EXPECT_EQ(length, 77);
  EXPECT_EQ(buffer, filled(0xAA));
}

TEST(Contract, SuccessfulCallWritesExactlyTheFrame) {
  std::int32_t length = 0;
  Buffer buffer = filled(0xAA);
  ASSERT_EQ(YT_StartTurnLeft(6, 0, 0, buffer.data(), &length), KAVREL_OK);
  ASSERT_EQ(length, 7);
  // Address 0 travels as 01, and the last byte is the sum of the five before it: 01 + 00 + 04 + 17
  // + 00 = 1C.
  EXPECT_EQ(hex({buffer.data(), 7}), "FF 01 00 04 17 00 1C");
  EXPECT_TRUE(std::all_of(buffer.begin() + 7, buffer.end(), [](auto b) { return b == 0xAA; }));
}

TEST(Contract, CppInterfaceRejectsBadIndex) {
  for (const std::int32_t protocol : {30, -1, INT_MAX}) {
    // Here the error comes back inside the frame itself, and size 0 means it offers no bytes to
    // send.
    const Frame f = encode(protocol, Op::StartTurnLeft, 0, 0);
    EXPECT_EQ(f.result, Result::bad_protocol);
    EXPECT_EQ(f.size, 0);
  }
}

}  // namespace
}  // namespace kavrel::test
