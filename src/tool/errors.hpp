// Failures of the command-line tool, each with the exit code it ends with.
#pragma once

#include <stdexcept>
#include <string>

namespace kavrel::tool {

inline constexpr int kExitIo = 1;            // the device or a file could not be used
inline constexpr int kExitUsage = 2;         // bad input: names, numbers, hex, options
inline constexpr int kExitUnsupported = 3;   // the protocol has no frame for the operation
inline constexpr int kExitInconclusive = 4;  // detect: no protocol explains most of the bytes

class Failure : public std::runtime_error {
 public:
  Failure(int exit_code, const std::string& message)
      : std::runtime_error(message), exit_code_(exit_code) {}
  [[nodiscard]] int exit_code() const noexcept { return exit_code_; }

 private:
  int exit_code_;
};

inline Failure usage_error(const std::string& message) { return {kExitUsage, message}; }
inline Failure io_error(const std::string& message) { return {kExitIo, message}; }

}  // namespace kavrel::tool
