// NANWANG (20) and PWT (27).
#include <climits>

#include "support.hpp"

namespace kavrel::test {
namespace {

// Checks the byte frames of two protocols in two ways. Fixed tables compare chosen calls, and then
// a whole set of operations at one camera and parameter, with frames written out in hex. The
// sweeps then call encode() over wider address and parameter lists and check the rules the bytes
// keep: length, header, address byte, payload and checksum. A sweep takes its payload from
// encode() itself, at address 0 and parameter 0, so a wrong command code would pass there and only
// the tables can catch it. The predicates between the tables and the sweeps say which operations
// must yield a frame and what shape it has.
constexpr std::int32_t kNanwang = 20, kPwt = 27;

// Only the low 8 bits of an address reach the wire, so the list holds values on both sides of that
// cut: 256 and INT_MIN end in 00, -1 and INT_MAX in FF, and 100000 (186A0 hex) in A0. Cameras 67
// and 222 are the ones where a checksum of StartTurnLeft comes to exactly zero.
constexpr std::int32_t kAddresses[] = {0,   1,   4,   67, 128,    200,     222,
                                       254, 255, 256, -1, 100000, INT_MAX, INT_MIN};
// Presets carry the low 8 bits, so 256 becomes 00, 300 (12C hex) becomes 2C and -1 becomes FF. The
// 0 must stay in both lists: it makes the sweep check the very call that its reference frame comes
// from.
constexpr std::int32_t kParams[] = {0, 5, 10, 128, 255, 256, 300, -1};

TEST(NanwangPwt, GoldenFrames) {
  // The last byte of a frame is its checksum. NANWANG keeps 8 bits of the sum: A0+01+01+80+00 is
  // 122 hex, sent as 22. PWT keeps 7 bits: FA+03+00+01+40+00 is 13E hex, sent as 3E. A row with
  // two frames has a checksum for each, counted from that frame's own header.
  const FrameCase cases[] = {
      // NANWANG: camera 255 is sent as 00, 256 as 01; at camera 222 the sum
      // wraps to 00, in each frame of a diagonal too.
      {kNanwang, Op::StartTurnLeft, 0, 0, "A0 01 01 80 00 22"},
      {kNanwang, Op::StopTurnLeft, 0, 0, "A0 01 01 00 00 A2"},
      {kNanwang, Op::StartTurnRight, 0, 0, "A0 01 01 40 00 E2"},
      {kNanwang, Op::StartTurnUp, 0, 0, "A0 01 01 00 80 22"},
      {kNanwang, Op::StartTurnDown, 0, 0, "A0 01 01 00 40 E2"},
      {kNanwang, Op::StartTurnTopLeft, 0, 0, "A0 01 01 00 80 22 A0 01 01 80 00 22"},
      {kNanwang, Op::StartTurnBottomRight, 0, 0, "A0 01 01 00 40 E2 A0 01 01 40 00 E2"},
      {kNanwang, Op::StopTurnTopLeft, 0, 0, "A0 01 01 00 00 A2"},
      {kNanwang, Op::StartTurnAuto, 0, 0, "A0 01 03 00 00 A4"},
      {kNanwang, Op::StopTurnAuto, 0, 0, "A0 01 FF 00 00 A0"},
      {kNanwang, Op::StartTurnFoucsFar, 0, 0, "A0 01 0C 00 00 AD"},
      {kNanwang, Op::StartTurnFoucsNear, 0, 0, "A0 01 08 00 00 A9"},
      {kNanwang, Op::StartTurnRoomWide, 0, 0, "A0 01 07 00 00 A8"},
      {kNanwang, Op::StartTurnRoomSmall, 0, 0, "A0 01 09 00 00 AA"},
      {kNanwang, Op::StopTurnRoomSmall, 0, 0, "A0 01 0D 00 00 AE"},
      {kNanwang, Op::StartTurnLeft, 255, 0, "A0 00 01 80 00 21"},
      {kNanwang, Op::StartTurnLeft, 222, 0, "A0 DF 01 80 00 00"},
      {kNanwang, Op::GoToPreset, 0, 1, ""},
      {kNanwang, Op::StartTurnTopLeft, 222, 0, "A0 DF 01 00 80 00 A0 DF 01 80 00 00"},
      {kNanwang, Op::StartTurnBottomRight, 255, 0, "A0 00 01 00 40 E1 A0 00 01 40 00 E1"},
      {kNanwang, Op::StopTurnAuto, -1, 0, "A0 00 FF 00 00 9F"},
      {kNanwang, Op::StartTurnLeft, 256, 0, "A0 01 01 80 00 22"},
      {kNanwang, Op::StartTurnBig, 0, 0, ""},
      {kNanwang, Op::StartTurnSmall, 0, 0, ""},
      {kNanwang, Op::StopTurnBig, 0, 0, "A0 01 0D 00 00 AE"},
      {kNanwang, Op::SwitchOn, 0, 1, ""},
      {kNanwang, Op::SwitchOff, 0, 1, ""},
      {kNanwang, Op::TurnLightOn, 0, 0, ""},
      {kNanwang, Op::TurnLightOff, 0, 0, ""},

      // PWT sends the camera address itself; at camera 67 the 7-bit sum wraps
      // to 00. Presets send the low 8 bits of their number.
      {kPwt, Op::StartTurnLeft, 1, 0, "FA 03 00 01 40 00 3E"},
      {kPwt, Op::StopTurnLeft, 1, 0, "FA 03 00 01 00 00 7E"},
      {kPwt, Op::StartTurnRight, 1, 0, "FA 04 00 01 40 00 3F"},
      {kPwt, Op::StopTurnRight, 1, 0, "FA 04 00 01 00 00 7F"},
      {kPwt, Op::StartTurnTopLeft, 1, 0, "FA 05 00 01 40 00 40"},
      {kPwt, Op::StartTurnTopRight, 1, 0, "FA 07 00 01 40 00 42"},
      {kPwt, Op::StartTurnBottomLeft, 1, 0, "FA 06 00 01 40 00 41"},
      {kPwt, Op::StartTurnBottomRight, 1, 0, "FA 08 00 01 40 00 43"},
      {kPwt, Op::StartTurnAuto, 1, 0, "FA 11 00 01 40 00 4C"},
      {kPwt, Op::StopTurnAuto, 1, 0, "FA 03 00 01 40 00 3E FA 03 00 01 00 00 7E"},
      {kPwt, Op::StartTurnBig, 1, 0, "FA 09 00 01 40 00 44"},
      {kPwt, Op::StopTurnBig, 1, 0, "FA 09 00 01 00 00 04"},
      {kPwt, Op::SetPreset, 1, 5, "FA 75 00 01 05 00 75"},
      {kPwt, Op::ClearPreset, 1, 5, "FA A7 00 01 05 00 27"},
      {kPwt, Op::GoToPreset, 1, 5, "FA 76 00 01 05 00 76"},
      {kPwt, Op::StartTurnLeft, 0, 0, "FA 03 00 00 40 00 3D"},
      {kPwt, Op::StartTurnLeft, 255, 0, "FA 03 00 FF 40 00 3C"},
      {kPwt, Op::StartTurnLeft, 67, 0, "FA 03 00 43 40 00 00"},
      {kPwt, Op::GoToPreset, 0, 255, "FA 76 00 00 FF 00 6F"},
      {kPwt, Op::SetPreset, 128, 128, "FA 75 00 80 80 00 6F"},
      {kPwt, Op::SwitchOn, 0, 1, ""},
      {kPwt, Op::StopTurnAuto, 67, 0, "FA 03 00 43 40 00 00 FA 03 00 43 00 00 40"},
      {kPwt, Op::StartTurnLeft, 256, 0, "FA 03 00 00 40 00 3D"},
      {kPwt, Op::StartTurnLeft, -1, 0, "FA 03 00 FF 40 00 3C"},
      {kPwt, Op::SetPreset, 0, 256, "FA 75 00 00 00 00 6F"},
      {kPwt, Op::GoToPreset, 0, -1, "FA 76 00 00 FF 00 6F"},
      {kPwt, Op::GoToPreset, 0, 0, "FA 76 00 00 00 00 70"},
      {kPwt, Op::ClearPreset, 67, 300, "FA A7 00 43 2C 00 10"},
      {kPwt, Op::TurnLightOn, 0, 0, ""},
      {kPwt, Op::TurnSweeperOff, 0, 0, ""},
  };
  expect_frames(cases);
}

// Every export of both protocols at camera 4, parameter 10.
TEST(NanwangPwt, EveryExport) {
  // Camera 4 shows the difference in addressing: NANWANG sends 05 and PWT 04. Parameter 10 turns
  // up only as the 0A of the three PWT preset rows, as in SetPreset, where FA+75+00+04+0A+00 is
  // 17D hex and the 7-bit sum is 7D. A change to a command code has to be made here as well as in
  // the golden table, since the sweeps would not notice it.
  const FrameCase cases[] = {
      {kNanwang, Op::StartTurnLeft, 4, 10, "A0 05 01 80 00 26"},
      {kNanwang, Op::StopTurnLeft, 4, 10, "A0 05 01 00 00 A6"},
      {kNanwang, Op::StartTurnRight, 4, 10, "A0 05 01 40 00 E6"},
      {kNanwang, Op::StopTurnRight, 4, 10, "A0 05 01 00 00 A6"},
      {kNanwang, Op::StartTurnUp, 4, 10, "A0 05 01 00 80 26"},
      {kNanwang, Op::StopTurnUp, 4, 10, "A0 05 01 00 00 A6"},
      {kNanwang, Op::StartTurnDown, 4, 10, "A0 05 01 00 40 E6"},
      {kNanwang, Op::StopTurnDown, 4, 10, "A0 05 01 00 00 A6"},
      {kNanwang, Op::StartTurnTopLeft, 4, 10, "A0 05 01 00 80 26 A0 05 01 80 00 26"},
      {kNanwang, Op::StopTurnTopLeft, 4, 10, "A0 05 01 00 00 A6"},
      {kNanwang, Op::StartTurnTopRight, 4, 10, "A0 05 01 00 80 26 A0 05 01 40 00 E6"},
      {kNanwang, Op::StopTurnTopRight, 4, 10, "A0 05 01 00 00 A6"},
      {kNanwang, Op::StartTurnBottomLeft, 4, 10, "A0 05 01 00 40 E6 A0 05 01 80 00 26"},
      {kNanwang, Op::StopTurnBottomLeft, 4, 10, "A0 05 01 00 00 A6"},
      {kNanwang, Op::StartTurnBottomRight, 4, 10, "A0 05 01 00 40 E6 A0 05 01 40 00 E6"},
      {kNanwang, Op::StopTurnBottomRight, 4, 10, "A0 05 01 00 00 A6"},
      {kNanwang, Op::StartTurnAuto, 4, 10, "A0 05 03 00 00 A8"},
      {kNanwang, Op::StopTurnAuto, 4, 10, "A0 05 FF 00 00 A4"},
      {kNanwang, Op::StartTurnBig, 4, 10, ""},
      {kNanwang, Op::StopTurnBig, 4, 10, "A0 05 0D 00 00 B2"},
      {kNanwang, Op::StartTurnSmall, 4, 10, ""},
      {kNanwang, Op::StopTurnSmall, 4, 10, "A0 05 0D 00 00 B2"},
      {kNanwang, Op::StartTurnFoucsFar, 4, 10, "A0 05 0C 00 00 B1"},
      {kNanwang, Op::StopTurnFoucsFar, 4, 10, "A0 05 0D 00 00 B2"},
      {kNanwang, Op::StartTurnFoucsNear, 4, 10, "A0 05 08 00 00 AD"},
      {kNanwang, Op::StopTurnFoucsNear, 4, 10, "A0 05 0D 00 00 B2"},
      {kNanwang, Op::StartTurnRoomWide, 4, 10, "A0 05 07 00 00 AC"},
      {kNanwang, Op::StopTurnRoomWide, 4, 10, "A0 05 0D 00 00 B2"},
      {kNanwang, Op::StartTurnRoomSmall, 4, 10, "A0 05 09 00 00 AE"},
      {kNanwang, Op::StopTurnRoomSmall, 4, 10, "A0 05 0D 00 00 B2"},
      {kNanwang, Op::TurnOver, 4, 10, ""},
      {kNanwang, Op::SetPreset, 4, 10, ""},
      {kNanwang, Op::ClearPreset, 4, 10, ""},
      {kNanwang, Op::GoToPreset, 4, 10, ""},
      {kNanwang, Op::SwitchOn, 4, 10, ""},
      {kNanwang, Op::SwitchOff, 4, 10, ""},
      {kNanwang, Op::TurnLightOn, 4, 10, ""},
      {kNanwang, Op::TurnLightOff, 4, 10, ""},
      {kNanwang, Op::TurnSweeperOn, 4, 10, ""},
      {kNanwang, Op::TurnSweeperOff, 4, 10, ""},

      {kPwt, Op::StartTurnLeft, 4, 10, "FA 03 00 04 40 00 41"},
      {kPwt, Op::StopTurnLeft, 4, 10, "FA 03 00 04 00 00 01"},
      {kPwt, Op::StartTurnRight, 4, 10, "FA 04 00 04 40 00 42"},
      {kPwt, Op::StopTurnRight, 4, 10, "FA 04 00 04 00 00 02"},
      {kPwt, Op::StartTurnUp, 4, 10, "FA 01 00 04 40 00 3F"},
      {kPwt, Op::StopTurnUp, 4, 10, "FA 01 00 04 00 00 7F"},
      {kPwt, Op::StartTurnDown, 4, 10, "FA 02 00 04 40 00 40"},
      {kPwt, Op::StopTurnDown, 4, 10, "FA 02 00 04 00 00 00"},
      {kPwt, Op::StartTurnTopLeft, 4, 10, "FA 05 00 04 40 00 43"},
      {kPwt, Op::StopTurnTopLeft, 4, 10, "FA 05 00 04 00 00 03"},
      {kPwt, Op::StartTurnTopRight, 4, 10, "FA 07 00 04 40 00 45"},
      {kPwt, Op::StopTurnTopRight, 4, 10, "FA 07 00 04 00 00 05"},
      {kPwt, Op::StartTurnBottomLeft, 4, 10, "FA 06 00 04 40 00 44"},
      {kPwt, Op::StopTurnBottomLeft, 4, 10, "FA 06 00 04 00 00 04"},
      {kPwt, Op::StartTurnBottomRight, 4, 10, "FA 08 00 04 40 00 46"},
      {kPwt, Op::StopTurnBottomRight, 4, 10, "FA 08 00 04 00 00 06"},
      {kPwt, Op::StartTurnAuto, 4, 10, "FA 11 00 04 40 00 4F"},
      {kPwt, Op::StopTurnAuto, 4, 10, "FA 03 00 04 40 00 41 FA 03 00 04 00 00 01"},
      {kPwt, Op::StartTurnBig, 4, 10, "FA 09 00 04 40 00 47"},
      {kPwt, Op::StopTurnBig, 4, 10, "FA 09 00 04 00 00 07"},
      {kPwt, Op::StartTurnSmall, 4, 10, "FA 0A 00 04 40 00 48"},
      {kPwt, Op::StopTurnSmall, 4, 10, "FA 0A 00 04 00 00 08"},
      {kPwt, Op::StartTurnFoucsFar, 4, 10, "FA 0D 00 04 40 00 4B"},
      {kPwt, Op::StopTurnFoucsFar, 4, 10, "FA 0D 00 04 00 00 0B"},
      {kPwt, Op::StartTurnFoucsNear, 4, 10, "FA 0E 00 04 40 00 4C"},
      {kPwt, Op::StopTurnFoucsNear, 4, 10, "FA 0E 00 04 00 00 0C"},
      {kPwt, Op::StartTurnRoomWide, 4, 10, "FA 0B 00 04 40 00 49"},
      {kPwt, Op::StopTurnRoomWide, 4, 10, "FA 0B 00 04 00 00 09"},
      {kPwt, Op::StartTurnRoomSmall, 4, 10, "FA 0C 00 04 40 00 4A"},
      {kPwt, Op::StopTurnRoomSmall, 4, 10, "FA 0C 00 04 00 00 0A"},
      {kPwt, Op::TurnOver, 4, 10, ""},
      {kPwt, Op::SetPreset, 4, 10, "FA 75 00 04 0A 00 7D"},
      {kPwt, Op::ClearPreset, 4, 10, "FA A7 00 04 0A 00 2F"},
      {kPwt, Op::GoToPreset, 4, 10, "FA 76 00 04 0A 00 7E"},
      {kPwt, Op::SwitchOn, 4, 10, ""},
      {kPwt, Op::SwitchOff, 4, 10, ""},
      {kPwt, Op::TurnLightOn, 4, 10, ""},
      {kPwt, Op::TurnLightOff, 4, 10, ""},
      {kPwt, Op::TurnSweeperOn, 4, 10, ""},
      {kPwt, Op::TurnSweeperOff, 4, 10, ""},
  };
  expect_frames(cases);
}

// Lists the refusals and accepts the rest, so an operation added to Op counts as supported until
// it gets a case here. StopTurnBig and StopTurnSmall are left to the default although their starts
// are refused: both still send the 0D stop frame that the focus and room stops share.
bool nanwang_has(Op op) {
  switch (op) {
    case Op::StartTurnBig:  // no iris codes: the lens would only stop
    case Op::StartTurnSmall:
    case Op::TurnOver:
    case Op::SetPreset:
    case Op::ClearPreset:
    case Op::GoToPreset:
    case Op::SwitchOn:  // no switch or light codes
    case Op::SwitchOff:
    case Op::TurnLightOn:
    case Op::TurnLightOff:
    case Op::TurnSweeperOn:
    case Op::TurnSweeperOff:
      return false;
    default:
      return true;
  }
}

// Refuses seven operations against NANWANG's twelve. The five that differ are the two iris starts,
// which have codes 09 and 0A here, and the three presets. The default accepts, as in nanwang_has.
bool pwt_has(Op op) {
  switch (op) {
    case Op::TurnOver:
    case Op::SwitchOn:
    case Op::SwitchOff:
    case Op::TurnLightOn:
    case Op::TurnLightOff:
    case Op::TurnSweeperOn:
    case Op::TurnSweeperOff:
      return false;
    default:
      return true;
  }
}

// Picks the operations that NANWANG sends as two frames, the vertical move first and the
// horizontal one after it. The diagonal stops are left out because one stop frame ends both moves.
// PWT has a single code for each diagonal and does not use this.
bool diagonal_start(Op op) {
  return op == Op::StartTurnTopLeft || op == Op::StartTurnTopRight ||
         op == Op::StartTurnBottomLeft || op == Op::StartTurnBottomRight;
}

// Tells the PWT sweep when byte 4 carries the parameter instead of a fixed value.
bool preset(Op op) { return op == Op::SetPreset || op == Op::ClearPreset || op == Op::GoToPreset; }

// Runs `check` on every frame a protocol produces over the address and
// parameter lists, after checking that exactly the operations `has` accepts
// produce one (result 0) and that the others answer unsupported.
template <typename Has, typename Check>
void over_addresses_and_parameters(std::int32_t protocol, Has has, Check check) {
  for (const Op op : kAllOps) {
    // The reference for the bytes that must not change with address or parameter. It is taken once
    // for each operation, and for a refused one it goes unused.
    const Frame base = encode(protocol, op, 0, 0);
    for (const std::int32_t address : kAddresses) {
      // The same reduction the encoder is held to. Going through uint32_t first gives a negative
      // address a defined bit pattern: -1 becomes FFFFFFFF and then FF.
      const auto camera = static_cast<std::uint8_t>(static_cast<std::uint32_t>(address));
      for (const std::int32_t param : kParams) {
        SCOPED_TRACE(describe({protocol, op, address, param, {}}));
        const Frame f = encode(protocol, op, address, param);
        // A refusal must not depend on the arguments, so it is checked for each pair. The check is
        // skipped because there are no bytes to look at.
        if (!has(op)) {
          EXPECT_EQ(f.result, Result::unsupported);
          EXPECT_EQ(f.size, 0);
          continue;
        }
        // This does not stop the test: `check` still runs after a wrong result and reports its own
        // mismatches under the same trace.
        EXPECT_EQ(f.result, Result::ok);
        check(op, camera, param, base, f);
      }
    }
  }
}

// NANWANG over addresses and parameters: the supported set, the lengths, the
// wire address (camera + 1), a payload that depends on neither the address nor
// the parameter, and in each frame the sum of bytes 0..4.
TEST(NanwangPwt, NanwangOverAddressesAndParameters) {
  over_addresses_and_parameters(
      kNanwang, nanwang_has,
      [](Op op, std::uint8_t camera, std::int32_t /*param*/, const Frame& base, const Frame& f) {
        // A failed ASSERT leaves only this lambda, and the sweep goes on with the next pair. It
        // has to come before the loop, which steps by 6 up to f.size and would otherwise read
        // frames at the wrong offsets.
        ASSERT_EQ(f.size, diagonal_start(op) ? 12 : 6);
        for (std::size_t at = 0; at < f.size; at += 6) {
          const std::uint8_t* b = f.bytes.data() + at;
          EXPECT_EQ(b[0], 0xA0);
          // The addition is done in int, so the cast is what makes it wrap: camera 222 gives DF,
          // 254 gives FF and 255 gives 00.
          EXPECT_EQ(b[1], static_cast<std::uint8_t>(camera + 1));
          for (std::size_t k = 2; k < 5; ++k) {
            // Compared at the same offset in the reference, so the order of a diagonal's two
            // frames is held as well: StartTurnTopLeft must keep 01 00 80 in the first and 01 80
            // 00 in the second.
            EXPECT_EQ(b[k], base.bytes[at + k]);
          }
          // The sum starts at this frame's own A0, not at the start of the buffer. For
          // StartTurnLeft at camera 222 it is A0+DF+01+80+00, or 200 hex, and the cast leaves 00.
          EXPECT_EQ(b[5], static_cast<std::uint8_t>(b[0] + b[1] + b[2] + b[3] + b[4]));
        }
      });
}

// PWT likewise: the camera address itself, the parameter only in the preset
// frames, and in each frame the sum of bytes 0..5 cut to 7 bits.
TEST(NanwangPwt, PwtOverAddressesAndParameters) {
  over_addresses_and_parameters(
      kPwt, pwt_has,
      [](Op op, std::uint8_t camera, std::int32_t param, const Frame& base, const Frame& f) {
        // StopTurnAuto is the one PWT operation with two frames: a left start (40 in byte 4)
        // followed by a left stop (00), as its golden rows show. Diagonals stay at 7 bytes here.
        ASSERT_EQ(f.size, op == Op::StopTurnAuto ? 14 : 7);
        for (std::size_t at = 0; at < f.size; at += 7) {
          const std::uint8_t* b = f.bytes.data() + at;
          EXPECT_EQ(b[0], 0xFA);
          // Taken from the reference, because the code differs by operation; its actual value is
          // fixed by the tables.
          EXPECT_EQ(b[1], base.bytes[at + 1]);
          EXPECT_EQ(b[2], 0x00);
          EXPECT_EQ(b[3], camera);
          // For presets the expected byte comes from the parameter under test, so 300 must arrive
          // as 2C. For the others it must equal the reference whatever the parameter is, which
          // shows that the parameter does not leak into a movement frame.
          EXPECT_EQ(b[4], preset(op) ? static_cast<std::uint8_t>(static_cast<std::uint32_t>(param))
                                     : base.bytes[at + 4]);
          EXPECT_EQ(b[5], 0x00);
          // The sum is an int and is masked once at the end, so the top bit of the checksum must
          // be clear. ClearPreset at camera 67 with parameter 300 adds FA+A7+00+43+2C+00 to 210
          // hex, which leaves 10.
          EXPECT_EQ(b[6], (b[0] + b[1] + b[2] + b[3] + b[4] + b[5]) & 0x7F);
        }
      });
}

}  // namespace
}  // namespace kavrel::test
