// Telnet with the COM-PORT-OPTION, as an RFC 2217 client speaks it: the
// option negotiation, the serial settings it asks for, and the escaping of
// 0xFF in both directions. Pure: bytes in, bytes out; the endpoint does I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kavrel::tool {

namespace telnet {
inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;
// COM-PORT-OPTION commands a client sends; the server answers each with the
// same command plus 100.
inline constexpr std::uint8_t kSetBaud = 1;
inline constexpr std::uint8_t kSetDataSize = 2;
inline constexpr std::uint8_t kSetParity = 3;
inline constexpr std::uint8_t kSetStopSize = 4;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kFlowSuspend = 8;
inline constexpr std::uint8_t kFlowResume = 9;
inline constexpr std::uint8_t kServerOffset = 100;
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kControlNoFlow = 1;
}  // namespace telnet

// What the server has confirmed of the settings asked for.
struct ComPortState {
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> data_size;
  std::optional<std::uint8_t> parity;
  std::optional<std::uint8_t> stop_size;
};

class TelnetClient {
 public:
  // The opening: WILL COM-PORT-OPTION, WILL BINARY, DO BINARY.
  std::vector<std::uint8_t> greeting();

  // The settings requests: baud rate, 8 data bits, no parity, the stop bits,
  // no flow control.
  static std::vector<std::uint8_t> settings(std::uint32_t baud, std::uint8_t stop_bits);

  // Reads bytes from the server in any chunking: line data is appended to
  // `data` (unescaped), answers to the server's negotiation to `reply`.
  void receive(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& data,
               std::vector<std::uint8_t>& reply);

  // Line data as it goes to the server (0xFF doubled; CR NUL outside binary mode).
  [[nodiscard]] std::vector<std::uint8_t> encode(std::span<const std::uint8_t> data) const;

  [[nodiscard]] bool com_port_accepted() const { return local_[kComPortSlot] == State::Yes; }
  [[nodiscard]] bool com_port_refused() const { return com_port_refused_; }
  // The server asked to hold data (FLOWCONTROL-SUSPEND) and has not resumed.
  [[nodiscard]] bool suspended() const { return suspended_; }
  [[nodiscard]] const ComPortState& confirmed() const { return confirmed_; }

 private:
  enum class State : std::uint8_t { No, WantYes, Yes };
  enum class Phase : std::uint8_t { Data, Iac, Option, Sub, SubIac, Cr };
  static constexpr std::size_t kBinarySlot = 0;
  static constexpr std::size_t kComPortSlot = 1;
  static constexpr std::size_t kSgaSlot = 2;

  void negotiate(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply);
  void subnegotiation();

  State local_[3] = {State::No, State::No, State::No};   // options we perform
  State remote_[3] = {State::No, State::No, State::No};  // options the server performs
  Phase phase_ = Phase::Data;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  bool com_port_refused_ = false;
  bool suspended_ = false;
  ComPortState confirmed_;
};

}  // namespace kavrel::tool
