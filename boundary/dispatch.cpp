// Dispatch from protocol index to the family encoder that owns it.
#include <array>

#include "core.hpp"
#include "families.hpp"

namespace kavrel {
namespace {

using namespace protocols;

// Entry i serves protocol index i of the catalogue.
constexpr std::array<Encoder, kProtocolCount> kDispatch = {
    encode_sync_sum7,        // 0  YC-SII
    encode_three_byte,       // 1  KONY
    encode_pelco_d,          // 2  PELCO-D DEMO
    encode_a0_eleven,        // 3  KOMSA
    encode_panasonic_rm110,  // 4  RM110
    encode_pelco_p,          // 5  PELCO-P
    encode_pelco_d,          // 6  PELCO-D
    encode_panasonic_rm110,  // 7  panasonic
    encode_pelco_d,          // 8  4116
    encode_a0_eleven,        // 9  ANT
    encode_ek9100_hn4201b,   // 10 EK9100
    encode_stx_six,          // 11 dragon
    encode_sync_sum7,        // 12 HACNI
    encode_ek9100_hn4201b,   // 13 HN-4201B
    encode_three_byte,       // 14 KALATE
    encode_three_byte,       // 15 Liling
    encode_short_char,       // 16 KTD-312
    encode_short_char,       // 17 EE
    encode_visca,            // 18 EVI-D30/D31
    encode_short_char,       // 19 keli rect
    encode_nanwang_pwt,      // 20 NANWANG
    encode_wv_csr600,        // 21 WV-CSR600
    encode_stx_six,          // 22 YAAN Demo
    encode_pelco_d,          // 23 PELCO-D ZH
    encode_pelco_p,          // 24 PELCO-PJ12
    encode_v1200,            // 25 V1200
    encode_pelco_p,          // 26 DIJIA
    encode_nanwang_pwt,      // 27 PWT
    encode_pelco_p,          // 28 PELCO-P YAAN
    encode_samsung,          // 29 SAMSUNG
};

}  // namespace

Result encode_into(const Request& request, Frame& out) noexcept {
  return kDispatch[request.protocol](request, out);
}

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
  f.result = encode_into(
      {index, op, static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(param)}, f);
  if (!produced(f.result)) {
    f.size = 0;
  }
  return f;
}

}  // namespace kavrel
