// What the subcommands on a live line share: the baud option, captures given
// as files instead of a line, and the time since the start.
#pragma once

#include <chrono>
#include <string>

namespace kavrel::tool {

// --baud as typed: a standard rate, else a usage error naming it.
unsigned baud_from(const std::string& text);

// Whether ENDPOINT names a capture rather than a line: "-" (standard input)
// or an existing regular file.
bool is_capture(const std::string& where);

// Milliseconds since construction.
class Stopwatch {
 public:
  [[nodiscard]] double ms() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace kavrel::tool
