// Serial devices: the standard baud rates, and opening a device raw with no
// parity, 8 data bits, 1 or 2 stop bits and no flow control.
#pragma once

#include <boost/asio/serial_port.hpp>
#include <cstdint>
#include <string>

namespace kavrel::tool {

inline constexpr unsigned kDefaultBaud = 9600;

bool standard_baud(unsigned baud) noexcept;
std::string standard_bauds();  // "50, 75, 110, ..." for messages

// Opens and configures `device` into `port`. Failures (no such device,
// permission denied, not a terminal, settings refused) throw Failure with
// the device named: exit code 2 for a rate that is not standard, else 1.
void open_serial(boost::asio::serial_port& port, const std::string& device, unsigned baud,
                 std::uint8_t stop_bits);

// Waits until the line has sent what was written; false (with errno or the
// system error set) when the system says it cannot.
bool drain_serial(boost::asio::serial_port& port);

}  // namespace kavrel::tool
