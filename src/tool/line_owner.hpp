// The serve subcommand's hold on the line: one queue of frames to send, the
// move that is running and what ends it, the decoder of what the line says,
// and the event stream every page and client sees.
//
// Safety rules it keeps:
// - A stop frame never waits behind queued frames: it goes next, and the
//   queued starts it ends are dropped instead of going out after it.
// - A held move lives while its owner keeps saying so (the page's socket
//   stays busy); silence longer than the dead-man time or a closed socket
//   sends the stop.
// - The last command wins: a new move replaces the running one (its stop is
//   sent first when the two are stopped by different frames).
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "decode/decoder.hpp"
#include "tool/api.hpp"
#include "tool/endpoint.hpp"

namespace kavrel::tool {

class LineOwner {
 public:
  // Empty on success, else why the frame did not go out.
  using Done = std::function<void(const std::string& error)>;
  using Listener = std::function<void(const std::shared_ptr<const std::string>& json_line)>;

  LineOwner(boost::asio::io_context& io, Endpoint& line, Defaults defaults,
            std::chrono::milliseconds dead_man, std::function<void(const std::string&)> print);

  [[nodiscard]] const Defaults& defaults() const noexcept { return defaults_; }
  [[nodiscard]] std::chrono::milliseconds dead_man() const noexcept { return dead_man_; }
  [[nodiscard]] const std::string& line_name() const { return line_.name(); }

  // Event stream subscribers; the id also names who sent a command.
  std::uint64_t subscribe(Listener listener);
  void unsubscribe(std::uint64_t id);
  std::uint64_t new_client() noexcept { return ++last_client_; }

  // Sends a request. A move with hold_ms stops after that time; a move held
  // by a page (`dead_man`) stops when its owner falls silent; any other move
  // runs until a stop. `by` labels the sender in the log.
  void submit(const Command& c, std::uint64_t owner, const std::string& by, bool dead_man,
              Done done);
  // The owner let go of its move (no effect on a move another has started since).
  void release(std::uint64_t owner);
  // The owner is still there: its held move stays alive.
  void alive(std::uint64_t owner);
  // The owner's connection is gone: its held move stops now.
  void gone(std::uint64_t owner);

  // Bytes heard on the line, and the line falling quiet.
  void heard(std::span<const std::uint8_t> bytes);

  // Stops the running move, if any, and calls `done` once the line is clear.
  void shutdown(std::function<void()> done);

  // How many frames wait to go out (in flight included).
  [[nodiscard]] std::size_t backlog() const noexcept { return queue_.size() + (busy_ ? 1 : 0); }

 private:
  struct Pending {
    Frame frame;
    bool stop = false;
    bool start = false;  // a move's start (dropped by a stop queued after it)
    nlohmann::json event;
    Done done;
  };
  struct Motion {
    std::uint64_t owner = 0;
    std::uint32_t protocol = 0;
    std::uint32_t address = 0;
    Action action = Action::none;  // of the start
    Op stop_op = Op::StopTurnLeft;
    Frame stop;
    bool dead_man = false;
    std::string by;
  };

  void enqueue(Pending p);
  void pump();
  void stop_motion(const std::string& why);
  void arm(std::chrono::milliseconds after, const std::string& why);
  void broadcast(const nlohmann::json& event);
  nlohmann::json sent_event(std::uint32_t protocol, Op op, std::uint32_t address,
                            const Frame& frame, const std::string& by,
                            const std::string& reason = {}) const;

  Endpoint& line_;
  Defaults defaults_;
  std::chrono::milliseconds dead_man_;
  std::function<void(const std::string&)> print_;
  std::deque<Pending> queue_;
  bool busy_ = false;
  std::optional<Motion> motion_;
  boost::asio::steady_timer motion_timer_;
  decode::StreamDecoder decoder_;
  boost::asio::steady_timer quiet_timer_;
  std::map<std::uint64_t, Listener> listeners_;
  std::uint64_t last_client_ = 0;
  std::function<void()> on_clear_;
  std::uint64_t timer_generation_ = 0;
};

}  // namespace kavrel::tool
