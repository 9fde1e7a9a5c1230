#include "tool/uart_model.hpp"

namespace kavrel::tool {

UartRead uart_resample(std::span<const std::uint8_t> bytes, unsigned sent_baud, unsigned read_baud,
                       unsigned stop_bits, unsigned idle_bits) {
  // The line level bit by bit at the sending rate: idle high, start low, data
  // least significant bit first, stop high.
  std::vector<bool> line;
  line.reserve(bytes.size() * (9 + stop_bits + idle_bits));
  for (const std::uint8_t b : bytes) {
    line.push_back(false);
    for (unsigned i = 0; i < 8; ++i) {
      line.push_back(((b >> i) & 1U) != 0);
    }
    line.insert(line.end(), stop_bits + idle_bits, true);
  }
  // Time in ticks of 1 / (16 * sent * read) seconds: a sent bit lasts
  // 16 * read ticks, one receiver sample period (1/16 of its bit) sent ticks.
  const std::uint64_t sent_bit = 16ULL * read_baud;
  const std::uint64_t sample = sent_baud;
  const std::uint64_t read_bit = 16 * sample;
  auto level = [&](std::uint64_t t) {
    const std::uint64_t k = t / sent_bit;
    return k >= line.size() || line[static_cast<std::size_t>(k)];
  };
  // Past the last sent bit plus one received frame, the line only idles.
  const std::uint64_t end = line.size() * sent_bit + 11 * read_bit;

  UartRead out;
  bool previous = true;
  std::uint64_t t = 0;
  while (t < end) {
    const bool now = level(t);
    if (!(previous && !now)) {
      previous = now;
      t += sample;
      continue;
    }
    // A falling edge at t: a start bit if the line is still low at its middle.
    if (level(t + read_bit / 2)) {
      previous = true;
      t += sample;
      continue;
    }
    std::uint8_t value = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (level(t + read_bit / 2 + (i + 1) * read_bit)) {
        value = static_cast<std::uint8_t>(value | (1U << i));
      }
    }
    const std::uint64_t stop_at = t + read_bit / 2 + 9 * read_bit;
    const bool stop = level(stop_at);
    out.bytes.push_back(value);
    if (!stop) {
      ++out.framing_errors;
    }
    previous = stop;
    t = stop_at + sample;
  }
  return out;
}

}  // namespace kavrel::tool
