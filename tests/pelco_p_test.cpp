// PELCO-P (5), PELCO-PJ12 (24), PELCO-P YAAN (28) and DIJIA (26).
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks four protocols that share one eight-byte frame: A0, address, four data bytes, AF and an
// XOR of everything before it. Written-out frames come first, followed by sweeps over supported
// commands, addresses and parameters. One test also compares two of the protocols with each other,
// so a change to either alone makes it fail. DIJIA differs from the others in sending the camera
// number itself as the address, which the address sweep handles with an offset of 0.
constexpr std::int32_t kPelcoP = 5, kPj12 = 24, kYaan = 28, kDijia = 26;

// The check byte is easy to follow for a left turn: A0 ^ AF is 0F, with 01 it becomes 0E and with
// 04 it becomes 0A. Two equal speed bytes cancel out, which is why the YAAN stop with 00 00 and
// the PELCO-P stop with 19 19 both end in 0E.
TEST(PelcoP, GoldenFrames) {
  // Diagonals are single frames here: top left has 0C in byte 3, the bits of up and left together.
  // For camera 255 the wire address is 00 in PELCO-P but FF in DIJIA, which adds nothing.
  const FrameCase cases[] = {
      {kPelcoP, Op::StartTurnLeft, 0, 0, "A0 01 00 04 19 19 AF 0A"},
      {kPelcoP, Op::StopTurnLeft, 0, 0, "A0 01 00 00 19 19 AF 0E"},
      {kPelcoP, Op::StartTurnRight, 0, 0, "A0 01 00 02 19 19 AF 0C"},
      {kPelcoP, Op::StartTurnUp, 0, 0, "A0 01 00 08 19 19 AF 06"},
      {kPelcoP, Op::StartTurnDown, 0, 0, "A0 01 00 10 19 19 AF 1E"},
      {kPelcoP, Op::StartTurnTopLeft, 0, 0, "A0 01 00 0C 19 19 AF 02"},
      {kPelcoP, Op::StartTurnTopRight, 0, 0, "A0 01 00 0A 19 19 AF 04"},
      {kPelcoP, Op::StartTurnBottomLeft, 0, 0, "A0 01 00 14 19 19 AF 1A"},
      {kPelcoP, Op::StartTurnBottomRight, 0, 0, "A0 01 00 12 19 19 AF 1C"},
      {kPelcoP, Op::StopTurnBottomRight, 0, 0, "A0 01 00 00 19 19 AF 0E"},
      {kPelcoP, Op::StartTurnLeft, 255, 0, "A0 00 00 04 19 19 AF 0B"},
      {kPelcoP, Op::StartTurnLeft, 256, 0, "A0 01 00 04 19 19 AF 0A"},
      {kPelcoP, Op::StartTurnLeft, 254, 0, "A0 FF 00 04 19 19 AF F4"},
      {kPelcoP, Op::StartTurnAuto, 0, 0, "A0 01 00 07 00 63 AF 6A"},
      {kPelcoP, Op::StopTurnAuto, 0, 0, "A0 01 00 07 00 60 AF 69"},
      {kPelcoP, Op::TurnOver, 0, 0, "A0 01 00 07 00 21 AF 28"},
      {kPelcoP, Op::StartTurnBig, 0, 0, "A0 01 04 00 19 19 AF 0A"},
      {kPelcoP, Op::StartTurnSmall, 0, 0, "A0 01 08 00 19 19 AF 06"},
      {kPelcoP, Op::StartTurnFoucsFar, 0, 0, "A0 01 01 00 19 19 AF 0F"},
      {kPelcoP, Op::StartTurnFoucsNear, 0, 0, "A0 01 02 00 19 19 AF 0C"},
      {kPelcoP, Op::StartTurnRoomWide, 0, 0, "A0 01 00 20 19 19 AF 2E"},
      {kPelcoP, Op::StartTurnRoomSmall, 0, 0, "A0 01 00 40 19 19 AF 4E"},
      {kPelcoP, Op::StopTurnRoomSmall, 0, 0, "A0 01 00 00 19 19 AF 0E"},
      {kPelcoP, Op::SetPreset, 5, 32, "A0 06 00 03 00 20 AF 2A"},
      {kPelcoP, Op::ClearPreset, 0, 1, "A0 01 00 05 00 01 AF 0A"},
      {kPelcoP, Op::GoToPreset, 0, 256, "A0 01 00 07 00 00 AF 09"},
      {kPelcoP, Op::GoToPreset, 0, -1, "A0 01 00 07 00 FF AF F6"},
      {kPelcoP, Op::GoToPreset, 0, 99, "A0 01 00 07 00 63 AF 6A"},
      {kPelcoP, Op::TurnLightOn, 0, 0, ""},
      {kPelcoP, Op::TurnSweeperOff, 0, 0, ""},

      {kPj12, Op::SwitchOn, 2, 3, "A0 03 00 09 00 03 AF 06"},
      {kPj12, Op::SwitchOff, 2, 3, "A0 03 00 0B 00 03 AF 04"},
      {kPj12, Op::StartTurnLeft, 0, 0, "A0 01 00 04 19 19 AF 0A"},
      {kPj12, Op::StopTurnAuto, 0, 0, "A0 01 00 07 00 60 AF 69"},
      {kPj12, Op::TurnLightOff, 0, 0, ""},

      {kYaan, Op::StartTurnLeft, 0, 0, "A0 01 00 04 19 19 AF 0A"},
      {kYaan, Op::StopTurnLeft, 0, 0, "A0 01 00 00 00 00 AF 0E"},
      {kYaan, Op::StopTurnAuto, 0, 0, "A0 01 00 00 00 00 AF 0E"},
      {kYaan, Op::StopTurnBig, 0, 0, "A0 01 00 00 00 00 AF 0E"},
      {kYaan, Op::StartTurnAuto, 0, 0, "A0 01 00 07 00 63 AF 6A"},
      {kYaan, Op::TurnOver, 0, 0, "A0 01 00 07 00 21 AF 28"},
      {kYaan, Op::StartTurnLeft, 255, 0, "A0 00 00 04 19 19 AF 0B"},
      {kYaan, Op::SetPreset, 0, 7, "A0 01 00 03 00 07 AF 0A"},
      {kYaan, Op::TurnSweeperOn, 0, 0, ""},

      {kDijia, Op::StartTurnLeft, 0, 0, "A0 00 00 04 35 35 AF 0B"},
      {kDijia, Op::StopTurnLeft, 0, 0, "A0 00 00 00 35 35 AF 0F"},
      {kDijia, Op::StartTurnLeft, 255, 0, "A0 FF 00 04 35 35 AF F4"},
      {kDijia, Op::StartTurnLeft, 256, 0, "A0 00 00 04 35 35 AF 0B"},
      {kDijia, Op::StartTurnLeft, -1, 0, "A0 FF 00 04 35 35 AF F4"},
      {kDijia, Op::StartTurnUp, 0, 0, "A0 00 00 08 35 35 AF 07"},
      {kDijia, Op::StartTurnSmall, 0, 0, "A0 00 08 00 35 35 AF 07"},
      {kDijia, Op::StopTurnAuto, 0, 0, "A0 00 00 07 00 60 AF 68"},
      {kDijia, Op::GoToPreset, 1, 99, "A0 01 00 07 00 63 AF 6A"},
      {kDijia, Op::TurnLightOn, 0, 0, ""},
  };
  expect_frames(cases);
}

TEST(PelcoP, SupportedExportsAndLengths) {
  for (const std::int32_t protocol : {kPelcoP, kPj12, kYaan, kDijia}) {
    // The callback gives the expected length per command. Light and sweeper commands have no frame
    // in any of the four, and diagonals get 8 like the rest because they are never split in two.
    expect_lengths(protocol, [](Op op) {
      return is_one_of(op,
                       {Op::TurnLightOn, Op::TurnLightOff, Op::TurnSweeperOn, Op::TurnSweeperOff})
                 ? 0
                 : 8;
    });
  }
}

// PELCO-P and PELCO-PJ12 share every setting and so every frame.
TEST(PelcoP, Pj12SendsThePelcoPFrames) {
  for (const Op op : kAllOps) {
    // These give the wire addresses 01, C9 and 00, so the wrap is covered for both protocols.
    for (const std::int32_t address : {0, 200, -1}) {
      for (const std::int32_t param : {0, 63, 300}) {
        SCOPED_TRACE(describe({kPj12, op, address, param, {}}));
        const Frame p = encode(kPelcoP, op, address, param);
        const Frame j = encode(kPj12, op, address, param);
        // The result is compared as well as the bytes, because a refused command should be refused
        // in the same way by both.
        EXPECT_EQ(j.result, p.result);
        EXPECT_EQ(hex(j.view()), hex(p.view()));
      }
    }
  }
}

// Every frame is A0, the wire address (camera + 1 mod 256, DIJIA the camera
// itself), four bytes that do not depend on the address, AF, and the XOR of
// bytes 0..6.
TEST(PelcoP, AddressAndCheckByteOverAllAddresses) {
  for (const std::int32_t protocol : {kPelcoP, kPj12, kYaan, kDijia}) {
    // DIJIA sends camera 0 as 00, while the other three send it as 01.
    const std::uint32_t offset = protocol == kDijia ? 0 : 1;
    for (const Op op : kAllOps) {
      // The camera 0 frame is the reference for bytes 2 to 5. Its parameter is nonzero, so preset
      // frames are compared with real data in byte 5.
      const Frame base = encode(protocol, op, 0, 0x31);
      for (const std::int32_t address : {0, 1, 4, 254, 255, 256, 1000, -1, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(describe({protocol, op, address, 0x31, {}}));
        const Frame f = encode(protocol, op, address, 0x31);
        ASSERT_EQ(f.result, base.result);
        ASSERT_EQ(f.size, base.size);
        // Commands without a frame have already passed the result and size checks, and have no
        // bytes for the rest.
        if (f.size == 0) {
          continue;
        }
        const std::uint8_t* b = f.bytes.data();
        EXPECT_EQ(b[0], 0xA0);
        // For -1 the addition wraps to 00 with offset 1, whereas DIJIA gets FF. The unsigned
        // arithmetic keeps INT_MAX valid.
        EXPECT_EQ(b[1], static_cast<std::uint8_t>(static_cast<std::uint32_t>(address) + offset));
        for (std::size_t k = 2; k < 6; ++k) {
          EXPECT_EQ(b[k], base.bytes[k]);
        }
        EXPECT_EQ(b[6], 0xAF);
        // Unlike a sum, the XOR of bytes never leaves eight bits, so no narrowing is needed before
        // the comparison.
        EXPECT_EQ(b[7], b[0] ^ b[1] ^ b[2] ^ b[3] ^ b[4] ^ b[5] ^ b[6]);
      }
    }
  }
}

// Only the preset and switch exports read the parameter, as its low 8 bits
// in data 4; movements keep the protocol's fixed speed.
TEST(PelcoP, ParameterIsReadOnlyByPresetsAndSwitches) {
  for (const std::int32_t protocol : {kPelcoP, kPj12, kYaan, kDijia}) {
    for (const Op op : kAllOps) {
      // With parameter 0 byte 5 of a numbered command is 00, which makes this frame's check byte
      // the one without any contribution from the parameter.
      const Frame zero = encode(protocol, op, 3, 0);
      const bool numbered = is_one_of(
          op, {Op::SetPreset, Op::ClearPreset, Op::GoToPreset, Op::SwitchOn, Op::SwitchOff});
      // 300 must arrive as 2C and 256 as 00, so a clamp to 255 would be noticed.
      for (const std::int32_t param : {1, 16, 63, 255, 256, 257, 300, -1}) {
        SCOPED_TRACE(describe({protocol, op, 3, param, {}}));
        const Frame f = encode(protocol, op, 3, param);
        ASSERT_EQ(f.size, zero.size);
        if (f.size == 0) {
          continue;
        }
        if (numbered) {
          EXPECT_EQ(f.bytes[5], static_cast<std::uint8_t>(param));
          // Follows from the XOR: only byte 5 changed, so the check byte changes by exactly that
          // value. For SetPreset at camera 3 in PELCO-P, parameter 16 turns the check 08 into 18.
          EXPECT_EQ(f.bytes[7], zero.bytes[7] ^ f.bytes[5]);
        } else {
          // For movements the speeds must stay those of parameter 0, and so must the check byte.
          EXPECT_EQ(hex(f.view()), hex(zero.view()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace kavrel::test
