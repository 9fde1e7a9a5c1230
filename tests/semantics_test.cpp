// Speed cells and actions of the family tables: encode() with speeds, the
// speed ranges, action_of() and op_for().
#include <gtest/gtest.h>

#include "core/catalogue.hpp"
#include "support.hpp"

namespace kavrel::test {
namespace {

// Exercises what the family tables add to plain encoding: speeds passed to encode(), the limits
// from speed_range() and the meaning action_of() gives an operation. Absent speeds must change
// nothing; given ones must land in the right cells, clamped and covered by the check byte. The
// action tests go from operation to action and back through op_for(). Cases name protocols by
// string, and index() turns the name into the number the other calls take; it dereferences the
// lookup unchecked, so the name must be one find_protocol() knows.
std::uint32_t index(std::string_view name) { return *find_protocol(name); }

// Without speeds, or with -1, the speed-carrying encoder writes the exports'
// bytes for every protocol and operation.
TEST(SpeedEncode, DefaultSpeedsGiveTheExportsBytes) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    for (const Op op : kAllOps) {
      for (const std::int32_t address : {0, 1, 37, 254, 255}) {
        for (const std::int32_t param : {0, 5, 99, 255}) {
          const auto pi = static_cast<std::int32_t>(p);
          const Frame plain = encode(pi, op, address, param);
          // Two spellings of "no speed": default-constructed, and -1 on both axes. Both must leave
          // the table's constants in place.
          for (const Speeds s : {Speeds{}, Speeds{-1, -1}}) {
            const Frame f = encode(pi, op, address, param, s);
            ASSERT_EQ(f.result, plain.result);
            ASSERT_EQ(hex(f.view()), hex(plain.view())) << p << " " << op_name(op);
          }
        }
      }
    }
  }
}

// One call of the speed-carrying encode() and its frame. The speeds are pan, then tilt; -1 leaves
// that axis at the export's constant, so {0x20, -1} gives 20 00 for a PELCO-D left turn.
struct SpeedCase {
  std::string_view protocol;
  Op op;
  std::int32_t address;
  std::int32_t param;
  Speeds speeds;
  std::string frame;
};

TEST(SpeedEncode, SpeedCellsAndCheckBytes) {
  // The check byte covers the speeds actually written: 01 + 04 + 20 + 10 = 35 (hex) in the second
  // row. A speed above the protocol's limit is cut to it, so EVI-D30/D31 turns 30 into 14. A
  // command of two frames can carry the speeds in both, as the 4116 diagonal does.
  const SpeedCase cases[] = {
      {"PELCO-D", Op::StartTurnLeft, 0, 0, {0x20, -1}, "FF 01 00 04 20 00 25"},
      {"PELCO-D", Op::StartTurnLeft, 0, 0, {0x20, 0x10}, "FF 01 00 04 20 10 35"},
      {"PELCO-D", Op::StartTurnTopLeft, 0, 0, {0x3F, 0x01}, "FF 01 00 0C 3F 01 4D"},
      {"PELCO-D", Op::StartTurnRight, 0, 0, {0x90, -1}, "FF 01 00 02 3F 00 42"},  // clamped
      {"PELCO-D", Op::StopTurnLeft, 0, 0, {0x20, 0x20}, "FF 01 00 00 00 00 01"},  // no cell
      {"PELCO-D DEMO", Op::StartTurnUp, 0, 7, {-1, 0x22}, "FF 01 00 08 00 22 2B"},
      {"4116",
       Op::StartTurnTopLeft,
       0,
       0,
       {0x10, 0x20},
       "FF 01 00 02 10 20 33 FF 01 00 04 10 20 35"},
      {"PELCO-P", Op::StartTurnDown, 0, 0, {0x05, 0x06}, "A0 01 00 10 05 06 AF 1D"},
      {"PELCO-P", Op::StopTurnDown, 0, 0, {0x00, 0x00}, "A0 01 00 00 00 00 AF 0E"},
      {"EVI-D30/D31", Op::StartTurnUp, 0, 0, {-1, 0x30}, "81 01 06 01 00 14 03 01 FF"},
      {"SAMSUNG", Op::StartTurnRight, 0, 0, {0x3F, -1}, "A0 01 01 01 00 02 3F 00 BB"},
      {"KOMSA", Op::StartTurnTopLeft, 0, 9, {0x11, 0x22}, "A0 01 01 00 0C 11 22 00 FF AF BF"},
      {"dragon", Op::StartTurnLeft, 0, 0, {0x40, -1}, "02 01 01 02 00 06 02 01 0E 40 00 51"},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + " " + std::string(op_name(c.op)));
    const Frame f =
        encode(static_cast<std::int32_t>(index(c.protocol)), c.op, c.address, c.param, c.speeds);
    ASSERT_TRUE(produced(f.result));
    EXPECT_EQ(hex(f.view()), c.frame);
  }
}

TEST(SpeedEncode, Ranges) {
  EXPECT_EQ(speed_range(index("PELCO-D")).pan_max, 0x3F);
  EXPECT_EQ(speed_range(index("EVI-D30/D31")).tilt_max, 0x14);
  EXPECT_EQ(speed_range(index("KALATE")).pan_max, 0);
  // A number far outside the catalogue has to answer with a zero range.
  EXPECT_EQ(speed_range(99).pan_max, 0);
  // Every constant the exports write in a speed cell is inside its range, so
  // that a frame read back re-encodes to its bytes.
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    const frame::Protocol& t = *kTables[p];
    for (const Op op : kAllOps) {
      const Frame f = encode(static_cast<std::int32_t>(p), op, 3, 40);
      // The pattern describes the frame cell by cell, so the tag of cell k tells whether byte k is
      // a pan or a tilt speed. A constant above the limit would be clamped when handed back as a
      // speed, as 90 becomes 3F for PELCO-D, and the frame would change.
      const frame::PatternView& v = t.ops[index_of(op)];
      for (std::size_t k = 0; k < v.size; ++k) {
        if (v.cells[k].speed == frame::Speed::pan) {
          EXPECT_GE(f.bytes[k], t.speeds.pan_min);
          EXPECT_LE(f.bytes[k], t.speeds.pan_max) << p << " " << op_name(op);
        } else if (v.cells[k].speed == frame::Speed::tilt) {
          EXPECT_GE(f.bytes[k], t.speeds.tilt_min);
          EXPECT_LE(f.bytes[k], t.speeds.tilt_max) << p << " " << op_name(op);
        }
      }
    }
  }
}

// The protocol is part of the key because one operation can act differently in each:
// StartTurnRoomWide is zoom_out for PELCO-D and zoom_in for PELCO-P.
struct ActionCase {
  std::string_view protocol;
  Op op;
  Action action;
};

// What the bytes do by each protocol's convention, where the export's name
// says otherwise, and a few where it agrees.
TEST(Actions, ReadFromTheBytes) {
  const ActionCase cases[] = {
      {"PELCO-D", Op::StartTurnFoucsFar, Action::focus_near},
      {"PELCO-D", Op::StartTurnFoucsNear, Action::focus_far},
      {"PELCO-D", Op::StopTurnAuto, Action::stop},
      {"PELCO-D", Op::StopTurnLeft, Action::stop},
      {"PELCO-D", Op::StartTurnRoomWide, Action::zoom_out},
      {"PELCO-D", Op::StartTurnAuto, Action::scan_start},
      {"PELCO-D", Op::SetPreset, Action::none},
      {"PELCO-D DEMO", Op::StartTurnAuto, Action::focus_near},
      {"PELCO-D DEMO", Op::StartTurnFoucsFar, Action::zoom_out},
      {"PELCO-D DEMO", Op::StartTurnFoucsNear, Action::zoom_in},
      {"PELCO-D DEMO", Op::StartTurnRoomWide, Action::other},
      {"PELCO-D DEMO", Op::StartTurnRoomSmall, Action::focus_far},
      {"PELCO-D DEMO", Op::SwitchOn, Action::aux_off},
      {"PELCO-D ZH", Op::SwitchOff, Action::aux_on},
      {"PELCO-D ZH", Op::StartTurnAuto, Action::preset_go},
      {"PELCO-D ZH", Op::StopTurnAuto, Action::preset_go},
      {"PELCO-P", Op::SwitchOn, Action::aux_on},
      {"PELCO-P", Op::StartTurnRoomWide, Action::zoom_in},
      {"PELCO-PJ12", Op::StartTurnRoomSmall, Action::zoom_out},
      {"PELCO-P YAAN", Op::StopTurnAuto, Action::stop},
      {"DIJIA", Op::StartTurnAuto, Action::preset_go},
      {"EVI-D30/D31", Op::StartTurnRoomWide, Action::zoom_in},
      {"EVI-D30/D31", Op::StopTurnLeft, Action::pan_tilt_stop},
      {"EVI-D30/D31", Op::StopTurnRoomWide, Action::zoom_stop},
      {"SAMSUNG", Op::StartTurnRoomWide, Action::zoom_out},
      {"SAMSUNG", Op::StopTurnBig, Action::stop},
      {"SAMSUNG", Op::StopTurnAuto, Action::scan_stop},
      {"HN-4201B", Op::StopTurnTopLeft, Action::pan_tilt_stop},
      {"HACNI", Op::StopTurnBig, Action::lens_stop},
  };
  for (const ActionCase& c : cases) {
    EXPECT_EQ(action_of(index(c.protocol), c.op), c.action)
        << c.protocol << " " << op_name(c.op) << ": "
        << action_name(action_of(index(c.protocol), c.op));
  }
  // 30 comes right after SAMSUNG's 29 and has to give none, even for a plain movement.
  EXPECT_EQ(action_of(30, Op::StartTurnLeft), Action::none);
}

TEST(Actions, OpForGivesAnOperationPerformingTheAction) {
  EXPECT_EQ(op_for(index("PELCO-D"), Action::focus_near), Op::StartTurnFoucsFar);
  EXPECT_EQ(op_for(index("PELCO-P"), Action::zoom_in), Op::StartTurnRoomWide);
  // StartTurnAuto and StopTurnAuto also perform preset_go in this protocol; op_for() has to choose
  // GoToPreset over them.
  EXPECT_EQ(op_for(index("PELCO-D ZH"), Action::preset_go), Op::GoToPreset);
  EXPECT_EQ(op_for(index("PELCO-D ZH"), Action::aux_on), Op::SwitchOff);
  EXPECT_EQ(op_for(index("PELCO-D"), Action::preset_go), std::nullopt);
  // Asking for none finds nothing, although PELCO-D's SetPreset has that action.
  EXPECT_EQ(op_for(index("PELCO-D"), Action::none), std::nullopt);
  EXPECT_EQ(op_for(40, Action::stop), std::nullopt);
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    for (const Op op : kAllOps) {
      const Action a = action_of(p, op);
      if (a == Action::none) {
        continue;
      }
      const auto found = op_for(p, a);
      ASSERT_TRUE(found.has_value());
      // Actions are compared, not operations: PELCO-D's StopTurnAuto and StopTurnLeft both mean
      // stop, and op_for() can return just one of them.
      EXPECT_EQ(action_of(p, *found), a);
    }
  }
}

}  // namespace
}  // namespace kavrel::test
