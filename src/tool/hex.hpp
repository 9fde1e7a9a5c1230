// Frames as text: spaced upper-case hex, a C initialiser, the character
// notation of character protocols, and hex typed by a person.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kavrel::tool {

// "FF 01 00 04 17 00 1C"
std::string to_hex(std::span<const std::uint8_t> bytes);

// "{0xFF, 0x01, 0x00, 0x04, 0x17, 0x00, 0x1C}"
std::string to_c(std::span<const std::uint8_t> bytes);

// Printable runs in single quotes, STX and ETX by name, other bytes in hex:
// "STX 'AD01;GC7:2021328' ETX".
std::string to_characters(std::span<const std::uint8_t> bytes);

// Whether most of the bytes are printable characters (a character protocol).
bool mostly_printable(std::span<const std::uint8_t> bytes);

// Hex as a person types it: "FF 01 00", "FF0100", "ff,01", "0xFF 0x01".
// Pieces are separated by blanks, commas or colons; each piece holds whole
// bytes. Odd digit counts and other characters are usage errors.
std::vector<std::uint8_t> parse_hex(std::string_view text);

// Whether `bytes` read as text are hex a person wrote: hex digits, blanks and
// line ends only, with at least one byte's worth of digits.
bool looks_like_hex_text(std::span<const std::uint8_t> bytes);

}  // namespace kavrel::tool
