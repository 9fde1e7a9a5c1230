// The bridge's loop: bytes read on the input line go through the input
// protocol's decoder and the converter, and the frames that come out are
// written to the output line as they complete; a silence on the input ends a
// partial frame. Used by `kavrel bridge` and by the benchmark.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "decode/decoder.hpp"
#include "tool/bridge.hpp"
#include "tool/endpoint.hpp"

namespace kavrel::tool {

class BridgeLoop {
 public:
  struct Settings {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    AddressMap map;
    bool both_ways = false;  // what OUT sends goes back to IN unchanged
    std::chrono::microseconds gap{2000};
    // What was dropped (one note each); empty: not reported.
    std::function<void(const std::string&)> on_note;
    // A line lost for good.
    std::function<void(const std::string&)> on_lost;
  };

  BridgeLoop(boost::asio::io_context& io, Endpoint& in, Endpoint& out, Settings settings);

  // Starts reading both lines (on the io_context's thread).
  void start();
  // Converts a capture as if it had arrived on the input line, then the
  // silence after it.
  void feed_capture(std::span<const std::uint8_t> bytes);
  // Ends what is pending, then sends the stops of the motions still running
  // (urgent: before any queued write).
  void stop_motions();

  [[nodiscard]] const Converter::Counts& counts() const { return converter_.counts(); }

 private:
  void take(const decode::Event& e);
  void flush(bool urgent = false);

  boost::asio::steady_timer silence_;
  Endpoint& in_;
  Endpoint& out_;
  Settings settings_;
  decode::StreamDecoder decoder_;
  Converter converter_;
  Converter::Output output_;
  std::vector<std::uint8_t> pending_;
};

}  // namespace kavrel::tool
