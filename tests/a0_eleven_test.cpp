// KOMSA (3) and ANT (9).
#include <climits>
#include <tuple>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Pins the frames that encode produces for protocols 3 and 9, which share one 11-byte layout: a
// start byte, the address twice, command and data bytes, a fixed tail and a check byte. The first
// test compares whole frames with literal bytes, and the second checks lengths. The other three
// compare encoded frames with each other to show which bytes may depend on address, direction and
// parameter. They lean on the first test for the command codes, since a code changed alike in the
// frames they compare would still satisfy them.
constexpr std::int32_t kKomsa = 3, kAnt = 9;

TEST(A0Eleven, GoldenFrames) {
  // A row holds protocol, operation, camera address, parameter and expected bytes. For KOMSA
  // StartTurnRight with 300 (0x12C), byte 5, counting from 0, keeps 2C; bytes 1 to 8 add up to
  // 0x12F, and FF minus 2F gives the check byte D0. For StartTurnBig byte 7 is 04 in ANT but 44 in
  // KOMSA, so the two protocols cannot share that frame.
  const FrameCase cases[] = {
      {kKomsa, Op::StartTurnLeft, 0, 1, "A0 01 01 00 04 01 00 00 FF AF F9"},
      {kKomsa, Op::StartTurnLeft, 0, 32, "A0 01 01 00 04 20 00 00 FF AF DA"},
      {kKomsa, Op::StartTurnLeft, 0, 0, "A0 01 01 00 04 00 00 00 FF AF FA"},
      {kKomsa, Op::StartTurnLeft, 0, 257, "A0 01 01 00 04 01 00 00 FF AF F9"},
      {kKomsa, Op::StartTurnLeft, 255, 1, "A0 00 00 00 04 01 00 00 FF AF FB"},
      {kKomsa, Op::StopTurnLeft, 0, 1, "A0 01 01 00 00 00 00 00 FF AF FE"},
      {kKomsa, Op::StartTurnRight, 0, 300, "A0 01 01 00 02 2C 00 00 FF AF D0"},
      {kKomsa, Op::StartTurnUp, 4, 63, "A0 05 05 00 08 00 3F 00 FF AF AF"},
      {kKomsa, Op::StartTurnDown, 0, 256, "A0 01 01 00 10 00 00 00 FF AF EE"},
      {kKomsa, Op::StartTurnTopLeft, 0, 16, "A0 01 01 00 0C 10 10 00 FF AF D2"},
      {kKomsa, Op::StartTurnTopRight, 0, -1, "A0 01 01 00 0A FF FF 00 FF AF F6"},
      {kKomsa, Op::StartTurnBottomLeft, 0, 1, "A0 01 01 00 14 01 01 00 FF AF E8"},
      {kKomsa, Op::StartTurnBottomRight, 1, 16, "A0 02 02 00 12 10 10 00 FF AF CA"},
      {kKomsa, Op::StopTurnBottomRight, 0, 16, "A0 01 01 00 00 00 00 00 FF AF FE"},
      {kKomsa, Op::StartTurnAuto, 0, 0, "A0 01 01 00 11 00 00 00 FF AF ED"},
      {kKomsa, Op::StopTurnAuto, 0, 0, "A0 01 01 00 1F FF FF FF FF AF E2"},
      {kKomsa, Op::StartTurnBig, 0, 0, "A0 01 01 02 00 00 00 44 FF AF B8"},
      {kKomsa, Op::StartTurnSmall, 0, 0, "A0 01 01 01 00 00 00 44 FF AF B9"},
      {kKomsa, Op::StartTurnFoucsFar, 0, 0, "A0 01 01 08 01 00 00 44 FF AF B1"},
      {kKomsa, Op::StartTurnFoucsNear, 0, 0, "A0 01 01 10 01 00 00 44 FF AF A9"},
      {kKomsa, Op::StartTurnRoomWide, 0, 0, "A0 01 01 00 20 00 00 44 FF AF 9A"},
      {kKomsa, Op::StartTurnRoomSmall, 0, 0, "A0 01 01 00 40 00 00 44 FF AF 7A"},
      {kKomsa, Op::StopTurnRoomSmall, 0, 0, "A0 01 01 00 00 00 00 00 FF AF FE"},
      {kKomsa, Op::SetPreset, 0, 5, "A0 01 01 00 03 05 FF FF FF AF F8"},
      {kKomsa, Op::GoToPreset, 0, 5, "A0 01 01 00 07 05 FF FF FF AF F4"},
      {kKomsa, Op::GoToPreset, 0, 261, "A0 01 01 00 07 05 FF FF FF AF F4"},
      {kKomsa, Op::TurnOver, 0, 0, ""},
      {kKomsa, Op::ClearPreset, 0, 5, ""},
      {kKomsa, Op::SwitchOn, 0, 1, ""},
      {kKomsa, Op::TurnLightOff, 0, 0, ""},
      {kKomsa, Op::TurnSweeperOn, 0, 0, ""},

      {kAnt, Op::StartTurnLeft, 0, 1, "A0 01 01 00 04 30 00 00 FF AF CA"},
      {kAnt, Op::StartTurnLeft, 0, 63, "A0 01 01 00 04 30 00 00 FF AF CA"},
      {kAnt, Op::StartTurnRight, 0, 0, "A0 01 01 00 02 30 00 00 FF AF CC"},
      {kAnt, Op::StartTurnUp, 0, 0, "A0 01 01 00 08 00 30 00 FF AF C6"},
      {kAnt, Op::StartTurnDown, 0, 0, "A0 01 01 00 10 00 30 00 FF AF BE"},
      {kAnt, Op::StopTurnDown, 0, 0, "A0 01 01 00 00 00 00 00 FF AF FE"},
      {kAnt, Op::StartTurnTopLeft, 0, 0,
       "A0 01 01 00 08 00 30 00 FF AF C6 A0 01 01 00 04 30 00 00 FF AF CA"},
      {kAnt, Op::StartTurnTopRight, 0, 0,
       "A0 01 01 00 08 00 30 00 FF AF C6 A0 01 01 00 02 30 00 00 FF AF CC"},
      {kAnt, Op::StartTurnBottomLeft, 0, 0,
       "A0 01 01 00 10 00 30 00 FF AF BE A0 01 01 00 04 30 00 00 FF AF CA"},
      {kAnt, Op::StartTurnBottomRight, 0, 0,
       "A0 01 01 00 10 00 30 00 FF AF BE A0 01 01 00 02 30 00 00 FF AF CC"},
      {kAnt, Op::StartTurnTopLeft, 254, 0,
       "A0 FF FF 00 08 00 30 00 FF AF CA A0 FF FF 00 04 30 00 00 FF AF CE"},
      {kAnt, Op::StartTurnBottomRight, 255, 0,
       "A0 00 00 00 10 00 30 00 FF AF C0 A0 00 00 00 02 30 00 00 FF AF CE"},
      {kAnt, Op::StopTurnTopLeft, 0, 0, "A0 01 01 00 00 00 00 00 FF AF FE"},
      {kAnt, Op::StartTurnAuto, 0, 0, "A0 01 01 00 11 00 00 00 FF AF ED"},
      {kAnt, Op::StopTurnAuto, 0, 0, "A0 01 01 00 1F FF FF FF FF AF E2"},
      {kAnt, Op::StartTurnBig, 0, 0, "A0 01 01 02 00 00 00 04 FF AF F8"},
      {kAnt, Op::StartTurnSmall, 0, 0, "A0 01 01 01 00 00 00 44 FF AF B9"},
      {kAnt, Op::StartTurnFoucsNear, 0, 0, "A0 01 01 10 01 00 00 44 FF AF A9"},
      {kAnt, Op::SwitchOn, 0, 7, "A0 01 01 80 01 0D 01 FF FF AF 70"},
      {kAnt, Op::SwitchOff, 0, 7, "A0 01 01 80 01 0D 00 FF FF AF 71"},
      {kAnt, Op::TurnLightOn, 0, 0, "A0 01 01 80 01 0F 01 FF FF AF 6E"},
      {kAnt, Op::TurnLightOff, 0, 0, "A0 01 01 80 01 0F 00 FF FF AF 6F"},
      {kAnt, Op::TurnOver, 0, 0, ""},
      {kAnt, Op::SetPreset, 0, 1, ""},
      {kAnt, Op::GoToPreset, 0, 1, ""},
      {kAnt, Op::TurnSweeperOff, 0, 0, ""},
  };
  expect_frames(cases);
}

TEST(A0Eleven, SupportedExportsAndLengths) {
  // KOMSA has no 22-byte case: a diagonal fits in one frame because both direction bits share byte
  // 4.
  expect_lengths(kKomsa, [](Op op) {
    return is_one_of(op, {Op::TurnOver, Op::ClearPreset, Op::SwitchOn, Op::SwitchOff,
                          Op::TurnLightOn, Op::TurnLightOff, Op::TurnSweeperOn, Op::TurnSweeperOff})
               ? 0
               : 11;
  });
  // Unlike KOMSA, ANT has the switch and light operations but no presets, so the two zero-length
  // lists must be kept apart.
  expect_lengths(kAnt, [](Op op) {
    if (is_one_of(op, {Op::TurnOver, Op::SetPreset, Op::ClearPreset, Op::GoToPreset,
                       Op::TurnSweeperOn, Op::TurnSweeperOff})) {
      return 0;
    }
    // Only the starts of a diagonal take two frames; its stop is a single frame of 11 bytes.
    return is_one_of(op, {Op::StartTurnTopLeft, Op::StartTurnTopRight, Op::StartTurnBottomLeft,
                          Op::StartTurnBottomRight})
               ? 22
               : 11;
  });
}

// Every frame, the second of a diagonal too, is A0, the wire address
// (camera + 1) mod 256 twice, six bytes that do not depend on the address, AF,
// and the check byte that brings bytes 1..8 and itself to FF.
TEST(A0Eleven, AddressAndCheckByteOverAllAddresses) {
  for (const std::int32_t protocol : {kKomsa, kAnt}) {
    for (const Op op : kAllOps) {
      // The parameter 0x31 is not zero, so the comparison also covers KOMSA frames whose speed or
      // preset byte is in use.
      const Frame base = encode(protocol, op, 0, 0x31);
      // The values sit around the wrap of the address byte: 254 gives FF, 255 and -1 give 00, 256
      // gives 01 and 1000 gives E9.
      for (const std::int32_t address : {0, 1, 4, 254, 255, 256, 1000, -1, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(describe({protocol, op, address, 0x31, {}}));
        const Frame f = encode(protocol, op, address, 0x31);
        // These assertions end the test on a mismatch, so the loop below steps through whole
        // frames and reads base only within its own length.
        ASSERT_EQ(f.result, base.result);
        ASSERT_EQ(f.size, base.size);
        ASSERT_TRUE(f.size == 0 || f.size == 11 || f.size == 22);
        // The sum is taken unsigned because INT_MAX + 1 would overflow a signed integer. INT_MAX
        // becomes 0x80000000 and so 00; INT_MIN becomes 0x80000001 and so 01.
        const auto a = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + 1);
        for (std::size_t at = 0; at < f.size; at += 11) {
          const std::uint8_t* b = f.bytes.data() + at;
          EXPECT_EQ(b[0], 0xA0);
          EXPECT_EQ(b[1], a);
          EXPECT_EQ(b[2], a);
          for (std::size_t k = 3; k < 9; ++k) {
            EXPECT_EQ(b[k], base.bytes[at + k]);
          }
          // Byte 8 was already compared with base, but a wrong constant would be the same in both
          // frames, so its value is checked literally too.
          EXPECT_EQ(b[8], 0xFF);
          EXPECT_EQ(b[9], 0xAF);
          unsigned sum = 0;
          // Bytes 0 and 9 stay out of the sum. KOMSA StartTurnLeft at address 0 adds 01, 01, 04,
          // 31 and FF to 0x136, so the check byte has to be C9, as 36 + C9 = FF.
          for (std::size_t k = 1; k < 9; ++k) {
            sum += b[k];
          }
          EXPECT_EQ(static_cast<std::uint8_t>(sum + b[10]), 0xFF);
        }
      }
    }
  }
}

// ANT sends a diagonal as its vertical start followed by its horizontal
// start; KOMSA sends one frame with both direction bits and S in both speeds.
TEST(A0Eleven, DiagonalsCombineTheirTwoDirections) {
  // Each entry is the diagonal, then its vertical part, then its horizontal part; the ANT
  // comparison depends on this order because the vertical frame comes first.
  const std::tuple<Op, Op, Op> diagonals[] = {
      {Op::StartTurnTopLeft, Op::StartTurnUp, Op::StartTurnLeft},
      {Op::StartTurnTopRight, Op::StartTurnUp, Op::StartTurnRight},
      {Op::StartTurnBottomLeft, Op::StartTurnDown, Op::StartTurnLeft},
      {Op::StartTurnBottomRight, Op::StartTurnDown, Op::StartTurnRight},
  };
  for (const auto& [diagonal, vertical, horizontal] : diagonals) {
    for (const std::int32_t address : {0, 4, 255, -1}) {
      for (const std::int32_t param : {0, 16, 300}) {
        SCOPED_TRACE(describe({kAnt, diagonal, address, param, {}}));
        const Frame v = encode(kAnt, vertical, address, param);
        const Frame h = encode(kAnt, horizontal, address, param);
        // The frames are compared as text, and the added space stands for the byte separator
        // between the first frame and the second.
        EXPECT_EQ(hex(encode(kAnt, diagonal, address, param).view()),
                  hex(v.view()) + " " + hex(h.view()));

        const Frame k = encode(kKomsa, diagonal, address, param);
        ASSERT_EQ(k.size, 11);
        // Byte 4 holds one bit per direction, so up (08) and left (04) combine to 0C, and down
        // (10) and right (02) to 12.
        EXPECT_EQ(k.bytes[4], encode(kKomsa, vertical, address, param).bytes[4] |
                                  encode(kKomsa, horizontal, address, param).bytes[4]);
        // Byte 5 is the horizontal speed and byte 6 the vertical one; a diagonal has a single
        // parameter, so 300 puts 2C in both.
        EXPECT_EQ(k.bytes[5], static_cast<std::uint8_t>(param));
        EXPECT_EQ(k.bytes[6], static_cast<std::uint8_t>(param));
      }
    }
  }
}

// KOMSA puts the parameter's low 8 bits into the speed byte of each moving
// axis and into data 1 of its preset frames; nothing else of KOMSA, and
// nothing of ANT, reads it.
TEST(A0Eleven, ParameterIsReadOnlyWhereKomsaUsesIt) {
  // Returns the offsets of the bytes that carry the parameter, empty when the operation ignores
  // it. The return type is spelled out because it cannot be deduced from braced lists.
  const auto read_at = [](std::int32_t protocol, Op op) -> std::vector<std::size_t> {
    if (protocol != kKomsa) {
      return {};
    }
    if (is_one_of(op, {Op::StartTurnLeft, Op::StartTurnRight, Op::SetPreset, Op::GoToPreset})) {
      return {5};
    }
    if (is_one_of(op, {Op::StartTurnUp, Op::StartTurnDown})) {
      return {6};
    }
    if (is_one_of(op, {Op::StartTurnTopLeft, Op::StartTurnTopRight, Op::StartTurnBottomLeft,
                       Op::StartTurnBottomRight})) {
      return {5, 6};
    }
    return {};
  };
  for (const std::int32_t protocol : {kKomsa, kAnt}) {
    for (const Op op : kAllOps) {
      const Frame zero = encode(protocol, op, 3, 0);
      const std::vector<std::size_t> at = read_at(protocol, op);
      // 256 has a low byte of 0 and must give the same frame as 0, while 257 must act like 1 and
      // -1 puts FF in the byte.
      for (const std::int32_t param : {1, 16, 63, 255, 256, 257, 300, -1}) {
        SCOPED_TRACE(describe({protocol, op, 3, param, {}}));
        Frame f = encode(protocol, op, 3, param);
        ASSERT_EQ(f.size, zero.size);
        if (f.size == 0) {
          // With no bytes to inspect, the matching size is the whole check.
          continue;
        }
        unsigned sum = 0;
        // The check byte is verified before any byte is put back, because the repair below breaks
        // the sum. In an ANT diagonal this covers the first frame; the final comparison covers
        // both.
        for (std::size_t k = 1; k < 9; ++k) {
          sum += f.bytes[k];
        }
        EXPECT_EQ(static_cast<std::uint8_t>(sum + f.bytes[10]), 0xFF);
        // With the bytes that carry the parameter put back, it is zero's frame.
        for (const std::size_t k : at) {
          EXPECT_EQ(f.bytes[k], static_cast<std::uint8_t>(param));
          f.bytes[k] = 0;
        }
        // The check byte follows the parameter, so it is put back only for operations that read
        // it. Any other frame must equal the zero frame as it stands, check byte included.
        if (!at.empty()) {
          f.bytes[10] = zero.bytes[10];
        }
        EXPECT_EQ(hex(f.view()), hex(zero.view()));
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
