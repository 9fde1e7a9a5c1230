/*
 * Checks a typed baud rate and tells a recorded capture from a live line.
 */
#include "tool/live.hpp"

#include <filesystem>
#include <system_error>

#include "tool/errors.hpp"
#include "tool/names.hpp"
#include "tool/serial.hpp"

namespace kavrel::tool {

unsigned baud_from(const std::string& text) {
  const std::uint32_t rate = parse_u32(text, "--baud");
  if (!standard_baud(rate)) {
    throw usage_error("--baud: " + text + " is not a standard baud rate (use one of " +
                      standard_bauds() + ")");
  }
  return rate;
}

bool is_capture(const std::string& where) {
  std::error_code ec;
  // With an error_code, a path that cannot be examined gives false instead of an exception.
  return where == "-" || std::filesystem::is_regular_file(where, ec);
}

}  // namespace kavrel::tool
