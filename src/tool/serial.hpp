// A serial line opened with POSIX termios: raw mode, no parity, 8 data bits,
// 1 or 2 stop bits, no flow control, one of the standard baud rates.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kavrel::tool {

inline constexpr unsigned kDefaultBaud = 9600;

bool standard_baud(unsigned baud) noexcept;
std::string standard_bauds();  // "50, 75, 110, ..." for messages

class SerialPort {
 public:
  // Opens and configures `device`; failures (no such device, permission
  // denied, not a terminal, settings refused) throw with the device named.
  SerialPort(const std::string& device, unsigned baud, std::uint8_t stop_bits);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Writes every byte and waits until the line has sent them.
  void send(std::span<const std::uint8_t> bytes);

 private:
  std::string device_;
  int fd_ = -1;
};

// Waits `ms` milliseconds. An interrupt, terminate or hang-up signal ends the
// wait early; its number is returned (0 when the full time passed). The
// signals are held back from the call of hold_signals() on, so one that
// arrives while the start frame is being written still ends the wait.
void hold_signals();
int wait_interruptible(unsigned ms);

}  // namespace kavrel::tool
