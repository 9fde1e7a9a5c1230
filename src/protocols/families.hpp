// The commands of the family units of this folder: one Commands per protocol
// of the family, in the order listed (the catalogue index in brackets), and
// the tables they are generated from.
#pragma once

#include <array>

#include "core/types.hpp"
#include "frame/table.hpp"

namespace kavrel::protocols {

extern const std::array<Commands, 4> kPelcoD;          // PELCO-D (6), PELCO-D DEMO (2),
                                                       // PELCO-D ZH (23), 4116 (8)
extern const std::array<Commands, 2> kSyncSum7;        // YC-SII (0), HACNI (12)
extern const std::array<Commands, 4> kPelcoP;          // PELCO-P (5), PELCO-PJ12 (24),
                                                       // PELCO-P YAAN (28), DIJIA (26)
extern const std::array<Commands, 2> kA0Eleven;        // KOMSA (3), ANT (9)
extern const std::array<Commands, 1> kSamsung;         // SAMSUNG (29)
extern const std::array<Commands, 2> kNanwangPwt;      // NANWANG (20), PWT (27)
extern const std::array<Commands, 2> kStxSix;          // dragon (11), YAAN Demo (22)
extern const std::array<Commands, 1> kVisca;           // EVI-D30/D31 (18)
extern const std::array<Commands, 3> kShortChar;       // KTD-312 (16), EE (17), keli rect (19)
extern const std::array<Commands, 1> kWvCsr600;        // WV-CSR600 (21)
extern const std::array<Commands, 2> kPanasonicRm110;  // panasonic (7), RM110 (4)
extern const std::array<Commands, 3> kThreeByte;       // KONY (1), KALATE (14), Liling (15)
extern const std::array<Commands, 2> kEk9100Hn4201b;   // EK9100 (10), HN-4201B (13)
extern const std::array<Commands, 1> kV1200;           // V1200 (25)

// The same protocols as tables, for the decoder and the speed-carrying encoder.
extern const std::array<frame::Protocol, 4> kPelcoDTable;
extern const std::array<frame::Protocol, 2> kSyncSum7Table;
extern const std::array<frame::Protocol, 4> kPelcoPTable;
extern const std::array<frame::Protocol, 2> kA0ElevenTable;
extern const std::array<frame::Protocol, 1> kSamsungTable;
extern const std::array<frame::Protocol, 2> kNanwangPwtTable;
extern const std::array<frame::Protocol, 2> kStxSixTable;
extern const std::array<frame::Protocol, 1> kViscaTable;
extern const std::array<frame::Protocol, 3> kShortCharTable;
extern const std::array<frame::Protocol, 1> kWvCsr600Table;
extern const std::array<frame::Protocol, 2> kPanasonicRm110Table;
extern const std::array<frame::Protocol, 3> kThreeByteTable;
extern const std::array<frame::Protocol, 2> kEk9100Hn4201bTable;
extern const std::array<frame::Protocol, 1> kV1200Table;

}  // namespace kavrel::protocols
