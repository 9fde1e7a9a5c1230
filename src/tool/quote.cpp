/*
 * Rewrites text for display, replacing control characters, malformed UTF-8 and reordering
 * characters with visible escapes. The public functions share escape_into(), which walks the input
 * once, and differ in the Mode they pass and in how they finish the string. It returns the input
 * bytes consumed; a count below the input's length tells them to mark a cut.
 */
#include "tool/quote.hpp"

#include <cstdint>

namespace kavrel::tool {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

struct Decoded {
  std::uint32_t code;
  std::size_t size;  // 0: not a well-formed UTF-8 sequence
};

// One UTF-8 character at the start of `text`: shortest form only, no
// surrogates, nothing past U+10FFFF.
Decoded decode_utf8(std::string_view text) {
  // Needs a non-empty text; escape_into() calls it only while input remains.
  const auto b0 = static_cast<unsigned char>(text[0]);
  std::size_t size = 0;
  std::uint32_t code = 0;
  std::uint32_t least = 0;
  // C0 and C1 could only begin overlong forms of ASCII, and 80 to BF are continuation bytes, so
  // neither can lead.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    size = 2;
    code = b0 & 0x1Fu;
    least = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    size = 3;
    code = b0 & 0x0Fu;
    least = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    size = 4;
    code = b0 & 0x07u;
    least = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < size) {
    return {0, 0};
  }
  for (std::size_t k = 1; k < size; ++k) {
    const auto b = static_cast<unsigned char>(text[k]);
    if ((b & 0xC0u) != 0x80u) {
      return {0, 0};
    }
    // Each continuation byte adds six bits: E2 80 AE goes from 0x2 to 0x80 to 0x202E.
    code = (code << 6) | (b & 0x3Fu);
  }
  // The lead byte alone does not rule these out: E0 80 AF decodes to 0x2F, below 0x800, and F4 90
  // 80 80 to 0x110000.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return {0, 0};
  }
  return {code, size};
}

// Characters a terminal acts on or that reorder the text around them.
bool hidden_control(std::uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x200E || code == 0x200F ||
         (code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF;
}

void put_byte_escape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

void put_code_escape(std::string& out, std::uint32_t code) {
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[code & 0x0F]);
    code >>= 4;
  } while (code != 0);
  while (digits.size() < 4) {
    digits.insert(digits.begin(), '0');
  }
  out += "\\u{" + digits + "}";
}

// Only message leaves backslashes single, so text already escaped is not escaped twice; only
// quoted escapes the double quote.
enum class Mode { input, quoted, message };

// Escapes `text`, stopping before the character that would pass `limit`
// input bytes or once `out` holds `room` bytes; returns how many input bytes
// were shown.
std::size_t escape_into(std::string& out, std::string_view text, std::size_t limit, Mode mode,
                        std::size_t room = std::string::npos) {
  std::size_t i = 0;
  while (i < text.size() && out.size() < room) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t size = 1;
    if (b >= 0x80) {
      const Decoded d = decode_utf8(text.substr(i));
      // A malformed sequence uses up one byte, so decoding resumes at the next: E2 41 gives \xE2
      // and then A.
      size = d.size == 0 ? 1 : d.size;
      // With a limit of 64 and 63 bytes shown, a three-byte character would reach 66, so it is
      // left out whole.
      if (i + size > limit) {
        break;
      }
      if (d.size == 0) {
        put_byte_escape(out, b);
      } else if (hidden_control(d.code)) {
        put_code_escape(out, d.code);
      } else {
        out.append(text.substr(i, size));
      }
      i += size;
      continue;
    }
    if (i + 1 > limit) {
      break;
    }
    ++i;
    // Must come before the named escapes below, which would otherwise turn a line break into \n.
    if (mode == Mode::message && (b == '\n' || b == '\r' || b == '\t')) {
      out += ' ';
    } else if (b == '\\' && mode != Mode::message) {
      out += "\\\\";
    } else if (b == '"' && mode == Mode::quoted) {
      out += "\\\"";
    } else if (b >= 0x20 && b < 0x7F) {
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b == 0x1B) {
      out += "\\e";
    } else {
      put_byte_escape(out, b);
    }
  }
  return i;
}

}  // namespace

std::string escape_input(std::string_view text, std::size_t limit) {
  std::string out;
  if (escape_into(out, text, limit, Mode::input) < text.size()) {
    out += "...";
  }
  return out;
}

std::string quote_input(std::string_view text, std::size_t limit) {
  std::string out = "\"";
  const bool cut = escape_into(out, text, limit, Mode::quoted) < text.size();
  out += cut ? "...\"" : "\"";
  if (cut) {
    // Gives the full input length, not the part shown.
    out += " (" + std::to_string(text.size()) + " bytes)";
  }
  return out;
}

std::string safe_message(std::string_view text, std::size_t limit) {
  std::string out;
  // The limit also bounds the output, as escapes grow: at 600, bytes of 0x01 take four characters
  // each and stop after 150. The last escape may run slightly past it.
  const bool cut = escape_into(out, text, limit, Mode::message, limit) < text.size();
  while (!out.empty() && out.back() == ' ') {
    out.pop_back();
  }
  if (cut) {
    out += "... (message of " + std::to_string(text.size()) + " bytes cut)";
  }
  return out;
}

}  // namespace kavrel::tool
