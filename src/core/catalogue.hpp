// The protocol catalogue: index, name and serial format of the 30 protocols.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/types.hpp"

namespace kavrel {

struct ProtocolInfo {
  std::string_view name;    // matched exactly, case and blanks included
  std::string_view format;  // parity, data bits and stop bits after the baud rate
};

// Entry i is protocol index i.
inline constexpr std::array<ProtocolInfo, kProtocolCount> kCatalogue = {{
    {"YC-SII", ",n,8,1"},      {"KONY", ",n,8,2"},         {"PELCO-D DEMO", ",n,8,1"},
    {"KOMSA", ",n,8,1"},       {"RM110", ",n,8,1"},        {"PELCO-P", ",n,8,1"},
    {"PELCO-D", ",n,8,1"},     {"panasonic", ",n,8,1"},    {"4116", ",n,8,1"},
    {"ANT", ",n,8,1"},         {"EK9100", ",n,8,1"},       {"dragon", ",n,8,1"},
    {"HACNI", ",n,8,1"},       {"HN-4201B", ",n,8,1"},     {"KALATE", ",n,8,1"},
    {"Liling", ",n,8,1"},      {"KTD-312", ",n,8,1"},      {"EE", ",n,8,1"},
    {"EVI-D30/D31", ",n,8,1"}, {"keli rect", ",n,8,1"},    {"NANWANG", ",n,8,1"},
    {"WV-CSR600", ",n,8,1"},   {"YAAN Demo", ",n,8,1"},    {"PELCO-D ZH", ",n,8,1"},
    {"PELCO-PJ12", ",n,8,1"},  {"V1200", ",n,8,2"},        {"DIJIA", ",n,8,1"},
    {"PWT", ",n,8,1"},         {"PELCO-P YAAN", ",n,8,1"}, {"SAMSUNG", ",n,8,1"},
}};

inline constexpr std::int32_t kCatalogueVersion = 0x0100;

// "未正确选择协议序号" in code page 936 (GBK), handed out byte for byte as the
// name of a protocol index outside the catalogue.
inline constexpr std::array<char, 18> kBadIndexMessage = {
    '\xCE', '\xB4', '\xD5', '\xFD', '\xC8', '\xB7', '\xD1', '\xA1', '\xD4',
    '\xF1', '\xD0', '\xAD', '\xD2', '\xE9', '\xD0', '\xF2', '\xBA', '\xC5'};

// Index of the protocol named exactly `name`, if any.
constexpr std::optional<std::uint32_t> find_protocol(std::string_view name) noexcept {
  for (std::uint32_t i = 0; i < kCatalogue.size(); ++i) {
    if (kCatalogue[i].name == name) {
      return i;
    }
  }
  return std::nullopt;
}

constexpr std::uint8_t stop_bits(std::uint32_t protocol) noexcept {
  return kCatalogue[protocol].format.back() == '2' ? 2 : 1;
}

}  // namespace kavrel
