/*
 * Writes frame bytes as text and reads typed hex back into bytes. The writers share put_byte, so
 * hex looks the same in each notation. parse_hex and looks_like_hex_text share digit_value and so
 * agree on what a digit is, but only parse_hex accepts commas, colons and a 0x prefix.
 */
#include "tool/hex.hpp"

#include "tool/errors.hpp"
#include "tool/quote.hpp"

namespace kavrel::tool {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

void put_byte(std::string& s, std::uint8_t b) {
  // High half first: 0x4F gives '4', then 'F'.
  s += kDigits[b >> 4];
  s += kDigits[b & 0x0F];
}

// The apostrophe is left out because to_characters uses it as the quote mark; it appears there as
// 27.
bool printable(std::uint8_t b) { return b >= 0x20 && b < 0x7F && b != '\''; }

int digit_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

bool separator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ':';
}

}  // namespace

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string s;
  // Two digits and a blank for each byte, so the string does not grow in the loop.
  s.reserve(bytes.size() * 3);
  for (const std::uint8_t b : bytes) {
    if (!s.empty()) {
      s += ' ';
    }
    put_byte(s, b);
  }
  return s;
}

std::string to_c(std::span<const std::uint8_t> bytes) {
  std::string s = "{";
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    s += k == 0 ? "0x" : ", 0x";
    put_byte(s, bytes[k]);
  }
  return s + "}";
}

std::string to_characters(std::span<const std::uint8_t> bytes) {
  std::string s;
  std::size_t k = 0;
  while (k < bytes.size()) {
    if (!s.empty()) {
      s += ' ';
    }
    if (printable(bytes[k])) {
      s += '\'';
      // Takes at least one byte, as the test above has passed, so the outer loop moves on. The
      // bytes 02 41 44 27 03 become STX 'AD' 27 ETX.
      while (k < bytes.size() && printable(bytes[k])) {
        s += static_cast<char>(bytes[k++]);
      }
      s += '\'';
      continue;
    }
    if (bytes[k] == 0x02) {
      s += "STX";
    } else if (bytes[k] == 0x03) {
      s += "ETX";
    } else {
      put_byte(s, bytes[k]);
    }
    ++k;
  }
  return s;
}

bool mostly_printable(std::span<const std::uint8_t> bytes) {
  std::size_t count = 0;
  for (const std::uint8_t b : bytes) {
    if (printable(b)) {
      ++count;
    }
  }
  // Needs more than half: two of four is not enough, and empty input is false.
  return !bytes.empty() && count * 2 > bytes.size();
}

std::vector<std::uint8_t> parse_hex(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (separator(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !separator(text[end])) {
      ++end;
    }
    // Keeps the piece as typed, prefix included, for the error messages.
    const std::string_view given = text.substr(i, end - i);
    std::string_view piece = given;
    i = end;
    // A bare "0x" is too short to lose its prefix, so its 'x' is rejected as a non-digit below.
    if (piece.size() > 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X')) {
      piece.remove_prefix(2);
    }
    // Checks every character before any is converted, so digit_value cannot return -1 in the last
    // loop.
    for (const char c : piece) {
      if (digit_value(c) < 0) {
        throw usage_error(quote_input(given) + " is not hex: unexpected " +
                          quote_input(std::string_view(&c, 1)));
      }
    }
    // Counted per piece: "F F" is an error and is not joined to FF.
    if (piece.size() % 2 != 0) {
      throw usage_error("odd number of hex digits in " + quote_input(given));
    }
    for (std::size_t k = 0; k < piece.size(); k += 2) {
      out.push_back(
          static_cast<std::uint8_t>(digit_value(piece[k]) * 16 + digit_value(piece[k + 1])));
    }
  }
  return out;
}

bool looks_like_hex_text(std::span<const std::uint8_t> bytes) {
  std::size_t digits = 0;
  for (const std::uint8_t b : bytes) {
    const char c = static_cast<char>(b);
    if (digit_value(c) >= 0) {
      ++digits;
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
      return false;
    }
  }
  // Counts digits over the whole text, not per piece, so "F F" passes here although parse_hex
  // refuses it.
  return digits >= 2;
}

}  // namespace kavrel::tool
