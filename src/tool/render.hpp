// What the subcommands print: the protocol list, frame tables (plain and
// Markdown, one protocol or the whole catalogue) and decoded streams, as text
// or JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/exact.hpp"

namespace kavrel::tool {

using decode::Decoded;
using decode::Decoder;
using decode::Match;

std::size_t supported_count(std::uint32_t protocol);

std::string render_list(bool json);

std::string render_table(std::uint32_t protocol, std::uint32_t address, std::uint32_t param,
                         bool markdown);

// The whole catalogue as one Markdown document (docs/protocols.md).
std::string render_document(std::uint32_t address, std::uint32_t param);

std::string render_decode(std::uint32_t protocol, std::span<const std::uint8_t> bytes,
                          const std::vector<Decoded>& frames, bool json);

// What a parameter means for an operation: "speed", "preset", "switch".
std::string_view param_role(Op op) noexcept;

}  // namespace kavrel::tool
