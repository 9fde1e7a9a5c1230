// The family encoders, one per unit of this folder. Each receives requests
// whose protocol index is one of its own and either fills the frame (result
// ok or ok_note) or answers unsupported without touching it.
#pragma once

#include "core.hpp"

namespace kavrel::protocols {

using Encoder = Result (*)(const Request&, Frame&) noexcept;

Result encode_pelco_d(const Request& r, Frame& out) noexcept;      // 6, 2, 23, 8
Result encode_sync_sum7(const Request& r, Frame& out) noexcept;    // YC-SII 0, HACNI 12
Result encode_pelco_p(const Request& r, Frame& out) noexcept;      // 5, 24, 28, 26
Result encode_a0_eleven(const Request& r, Frame& out) noexcept;    // KOMSA 3, ANT 9
Result encode_samsung(const Request& r, Frame& out) noexcept;      // 29
Result encode_nanwang_pwt(const Request& r, Frame& out) noexcept;  // 20, 27
Result encode_stx_six(const Request& r, Frame& out) noexcept;      // dragon 11, YAAN Demo 22
Result encode_visca(const Request& r, Frame& out) noexcept;        // EVI-D30/D31 18
Result encode_short_char(const Request& r, Frame& out) noexcept;  // KTD-312 16, EE 17, keli rect 19
Result encode_wv_csr600(const Request& r, Frame& out) noexcept;   // 21
Result encode_panasonic_rm110(const Request& r, Frame& out) noexcept;  // panasonic 7, RM110 4
Result encode_three_byte(const Request& r, Frame& out) noexcept;  // KONY 1, KALATE 14, Liling 15
Result encode_ek9100_hn4201b(const Request& r, Frame& out) noexcept;  // EK9100 10, HN-4201B 13
Result encode_v1200(const Request& r, Frame& out) noexcept;           // 25

}  // namespace kavrel::protocols
