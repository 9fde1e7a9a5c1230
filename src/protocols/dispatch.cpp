// Dispatch from protocol index to the commands and the table of that protocol.
#include <array>

#include "protocols/families.hpp"
#include "protocols/protocols.hpp"

namespace kavrel {

using namespace protocols;

// Entry i serves protocol index i of the catalogue.
constinit const std::array<const Commands*, kProtocolCount> kCommands = {
    &kSyncSum7[0],        // 0  YC-SII
    &kThreeByte[0],       // 1  KONY
    &kPelcoD[1],          // 2  PELCO-D DEMO
    &kA0Eleven[0],        // 3  KOMSA
    &kPanasonicRm110[1],  // 4  RM110
    &kPelcoP[0],          // 5  PELCO-P
    &kPelcoD[0],          // 6  PELCO-D
    &kPanasonicRm110[0],  // 7  panasonic
    &kPelcoD[3],          // 8  4116
    &kA0Eleven[1],        // 9  ANT
    &kEk9100Hn4201b[0],   // 10 EK9100
    &kStxSix[0],          // 11 dragon
    &kSyncSum7[1],        // 12 HACNI
    &kEk9100Hn4201b[1],   // 13 HN-4201B
    &kThreeByte[1],       // 14 KALATE
    &kThreeByte[2],       // 15 Liling
    &kShortChar[0],       // 16 KTD-312
    &kShortChar[1],       // 17 EE
    &kVisca[0],           // 18 EVI-D30/D31
    &kShortChar[2],       // 19 keli rect
    &kNanwangPwt[0],      // 20 NANWANG
    &kWvCsr600[0],        // 21 WV-CSR600
    &kStxSix[1],          // 22 YAAN Demo
    &kPelcoD[2],          // 23 PELCO-D ZH
    &kPelcoP[1],          // 24 PELCO-PJ12
    &kV1200[0],           // 25 V1200
    &kPelcoP[3],          // 26 DIJIA
    &kNanwangPwt[1],      // 27 PWT
    &kPelcoP[2],          // 28 PELCO-P YAAN
    &kSamsung[0],         // 29 SAMSUNG
};

constinit const std::array<const frame::Protocol*, kProtocolCount> kTables = {
    &kSyncSum7Table[0],        // 0  YC-SII
    &kThreeByteTable[0],       // 1  KONY
    &kPelcoDTable[1],          // 2  PELCO-D DEMO
    &kA0ElevenTable[0],        // 3  KOMSA
    &kPanasonicRm110Table[1],  // 4  RM110
    &kPelcoPTable[0],          // 5  PELCO-P
    &kPelcoDTable[0],          // 6  PELCO-D
    &kPanasonicRm110Table[0],  // 7  panasonic
    &kPelcoDTable[3],          // 8  4116
    &kA0ElevenTable[1],        // 9  ANT
    &kEk9100Hn4201bTable[0],   // 10 EK9100
    &kStxSixTable[0],          // 11 dragon
    &kSyncSum7Table[1],        // 12 HACNI
    &kEk9100Hn4201bTable[1],   // 13 HN-4201B
    &kThreeByteTable[1],       // 14 KALATE
    &kThreeByteTable[2],       // 15 Liling
    &kShortCharTable[0],       // 16 KTD-312
    &kShortCharTable[1],       // 17 EE
    &kViscaTable[0],           // 18 EVI-D30/D31
    &kShortCharTable[2],       // 19 keli rect
    &kNanwangPwtTable[0],      // 20 NANWANG
    &kWvCsr600Table[0],        // 21 WV-CSR600
    &kStxSixTable[1],          // 22 YAAN Demo
    &kPelcoDTable[2],          // 23 PELCO-D ZH
    &kPelcoPTable[1],          // 24 PELCO-PJ12
    &kV1200Table[0],           // 25 V1200
    &kPelcoPTable[3],          // 26 DIJIA
    &kNanwangPwtTable[1],      // 27 PWT
    &kPelcoPTable[2],          // 28 PELCO-P YAAN
    &kSamsungTable[0],         // 29 SAMSUNG
};

Frame encode(std::int32_t protocol, Op op, std::int32_t address, std::int32_t param) noexcept {
  Frame f;
  const auto index = static_cast<std::uint32_t>(protocol);
  if (index >= kProtocolCount) {
    f.result = Result::bad_protocol;
    return f;
  }
  if (index_of(op) >= kOpCount) {
    f.result = Result::unsupported;
    return f;
  }
  std::int32_t length = 0;
  f.result =
      (*kCommands[index])[index_of(op)](static_cast<std::uint32_t>(address),
                                        static_cast<std::uint32_t>(param), f.bytes.data(), &length);
  if (produced(f.result)) {
    f.size = static_cast<std::uint8_t>(length);
  }
  return f;
}

}  // namespace kavrel
