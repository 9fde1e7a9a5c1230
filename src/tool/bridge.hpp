// The protocol converter of `kavrel bridge`: decoded frames of one protocol
// become the frames of another that do the same thing to the same camera.
// Pure: events in, frames out; the subcommand owns the lines.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/action.hpp"
#include "core/types.hpp"
#include "decode/decoder.hpp"

namespace kavrel::tool {

// Camera addresses from the input side to the output side; -1 unmapped.
struct AddressMap {
  std::array<std::int16_t, 256> to{};
  bool only_mapped = false;  // drop the cameras the map does not name

  AddressMap() { to.fill(-1); }
};

// "1=3,2=4" (decimal or 0x hex, 0..255 each side, each input named once);
// anything else is a usage error naming the piece.
AddressMap parse_address_map(std::string_view text);

// A speed cell's wire value scaled from one protocol's range to another's;
// -1 (the target's own constant) when either side carries no such speed.
std::int16_t scale_speed(std::int16_t value, std::uint8_t from_min, std::uint8_t from_max,
                         std::uint8_t to_min, std::uint8_t to_max) noexcept;

class Converter {
 public:
  Converter(std::uint32_t from, std::uint32_t to, AddressMap map = {});

  struct Output {
    std::vector<Frame> frames;       // to send, in order
    std::vector<std::string> notes;  // what was dropped, and why
  };

  // Converts one event of the input protocol. Frames come out in the order
  // the events go in; an event that cannot be carried over faithfully is
  // dropped with a note, never replaced by a different command. `out` is
  // cleared first.
  void convert(const decode::Event& event, Output& out);

  // The output protocol's stops for every motion still running, to send
  // before the bridge ends; the motions count as stopped.
  void stop_running(Output& out);

  struct Counts {
    std::uint64_t frames_in = 0;    // frames of known commands read
    std::uint64_t frames_out = 0;   // frames written
    std::uint64_t dropped = 0;      // events not carried over (noise runs excepted)
    std::uint64_t final_stops = 0;  // stop frames of stop_running()
  };
  [[nodiscard]] const Counts& counts() const noexcept { return counts_; }

 private:
  void emit(Action action, std::int32_t address, std::int32_t param, Speeds speeds, Output& out);
  void emit_stops(const decode::Event& event, std::int32_t address, Output& out);
  [[nodiscard]] std::string describe(const decode::Event& event) const;

  std::uint32_t from_;
  std::uint32_t to_;
  AddressMap map_;
  SpeedRange from_range_;
  SpeedRange to_range_;
  // The motions started on each output camera and not yet stopped.
  std::array<std::bitset<kActionCount>, 256> running_{};
  std::bitset<256> unmapped_noted_;
  Counts counts_;
};

}  // namespace kavrel::tool
