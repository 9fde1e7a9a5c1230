/*
 * Carries bytes from the input line to the output line as converted frames. A chunk runs through
 * decoder_, which calls take() per event; take() appends the resulting frames to pending_, and
 * flush() hands them to out_ as one write. Each chunk restarts silence_, whose expiry tells the
 * decoder that a partial frame is over.
 */
#include "tool/bridge_loop.hpp"

namespace kavrel::tool {

// settings_ must stay declared ahead of decoder_ and converter_: members initialise in declaration
// order, and both read settings_ after the move into it.
BridgeLoop::BridgeLoop(boost::asio::io_context& io, Endpoint& in, Endpoint& out, Settings settings)
    : silence_(io),
      in_(in),
      out_(out),
      settings_(std::move(settings)),
      decoder_(settings_.from),
      converter_(settings_.from, settings_.to, settings_.map) {}

void BridgeLoop::take(const decode::Event& e) {
  converter_.convert(e, output_);
  for (const Frame& f : output_.frames) {
    pending_.insert(pending_.end(), f.bytes.begin(), f.bytes.begin() + f.size);
  }
  // An empty std::function throws when called, hence the test.
  if (settings_.on_note) {
    for (const std::string& n : output_.notes) {
      settings_.on_note(n);
    }
  }
}

void BridgeLoop::flush(bool urgent) {
  if (!pending_.empty()) {
    // One write per chunk read: the frames keep their order on the line.
    out_.write(std::move(pending_), {}, urgent);
    pending_.clear();
  }
}

void BridgeLoop::start() {
  in_.start(
      [this](std::span<const std::uint8_t> bytes) {
        decoder_.feed(bytes, [this](const decode::Event& e) { take(e); });
        flush();
        silence_.expires_after(settings_.gap);
        // Restarting the timer aborts the previous wait with an error, so a chunk arriving within
        // the gap keeps the partial frame open.
        silence_.async_wait([this](const boost::system::error_code& ec) {
          if (!ec) {
            decoder_.quiet([this](const decode::Event& e) { take(e); });
            flush();
          }
        });
      },
      settings_.on_lost);
  out_.start(
      [this](std::span<const std::uint8_t> reply) {
        if (settings_.both_ways) {
          in_.write({reply.begin(), reply.end()});
        }
      },
      settings_.on_lost);
}

void BridgeLoop::feed_capture(std::span<const std::uint8_t> bytes) {
  decoder_.feed(bytes, [this](const decode::Event& e) { take(e); });
  decoder_.quiet([this](const decode::Event& e) { take(e); });
  flush();
}

void BridgeLoop::stop_motions() {
  silence_.cancel();
  decoder_.quiet([this](const decode::Event& e) { take(e); });
  flush();
  converter_.stop_running(output_);
  for (const Frame& f : output_.frames) {
    pending_.insert(pending_.end(), f.bytes.begin(), f.bytes.begin() + f.size);
  }
  flush(true);
}

}  // namespace kavrel::tool
