// A model of a UART line, for the baud-rate scan: bytes sent at one rate,
// turned into the line's start, data and stop bits, and read back by a
// receiver running at another rate, the way a real UART reads them. A
// pseudo-terminal ignores the baud rate, so the scan's tests and its ranking
// run on what this model reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kavrel::tool {

struct UartRead {
  std::vector<std::uint8_t> bytes;  // as the receiver delivers them
  std::size_t framing_errors = 0;   // bytes whose stop bit read low
};

// `bytes` sent back to back at `sent_baud` (8 data bits, no parity,
// `stop_bits` stop bits, then `idle_bits` bit times of idle line after each
// byte), read by a receiver at `read_baud`: it waits for a falling edge,
// checks the start bit at its middle (a glitch shorter than half a bit is
// ignored), samples each data bit and the stop bit at their middles, and
// delivers the byte even when the stop bit reads low (a framing error, as a
// raw-mode serial port without input parity checking does). After a
// framing error the line must go high again before the next start is seen.
// The receiver watches the line at 16 times its own rate.
UartRead uart_resample(std::span<const std::uint8_t> bytes, unsigned sent_baud, unsigned read_baud,
                       unsigned stop_bits = 1, unsigned idle_bits = 0);

}  // namespace kavrel::tool
