// User input inside messages: whatever a person or a capture put into an
// argument or a file name is shown so that it cannot drive the terminal and
// cannot flood it.
//
//   throw usage_error("unknown protocol " + quote_input(text));
//
// gives `unknown protocol "PELCO\x1b[2J"` for an escape sequence, and
// `unknown protocol "FFFFFFFF..." (200000 bytes)` for a long argument.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavrel::tool {

// How many bytes of an input a message shows before cutting it.
inline constexpr std::size_t kShownInput = 64;

// `text` without quotes: printable ASCII and well-formed UTF-8 as they are;
// control bytes, DEL, bytes that are not UTF-8, C1 controls and the
// characters that reorder text (bidirectional overrides) as \xNN or \u{NNNN};
// \n, \r, \t and \e by those names; a backslash doubled. Input longer than
// `limit` bytes is cut at a character boundary and ends in "...".
std::string escape_input(std::string_view text, std::size_t limit = kShownInput);

// escape_input() in double quotes (a quote inside escaped), followed by
// " (N bytes)" when the input was cut.
std::string quote_input(std::string_view text, std::size_t limit = kShownInput);

// The last line of defence for a whole message before it reaches standard
// error: line breaks become blanks, control bytes and bytes that are not
// UTF-8 are escaped (text already escaped passes unchanged), trailing blanks
// go, and a message longer than `limit` bytes is cut with its length given.
std::string safe_message(std::string_view text, std::size_t limit = 600);

}  // namespace kavrel::tool
