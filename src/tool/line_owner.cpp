/*
 * Sends command frames down one line, one write at a time, and tracks the running move so that a
 * stop, a timer or a departing owner can end it. submit settles what a command does to the queue
 * and the move, enqueue places it and pump writes it; the write's completion reports the result
 * and pumps again. One motion timer serves both timed holds and the dead-man. Received bytes take
 * the other way, through the decoder to the same listeners. Timer and write handlers hold a bare
 * pointer to the object, so it must outlive them.
 */
#include "tool/line_owner.hpp"

#include <algorithm>
#include <vector>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/hex.hpp"

namespace kavrel::tool {
namespace {

using nlohmann::json;

// Beyond this many waiting frames new commands are refused (stops never are):
// a slow line must not turn a burst of clicks into minutes of moves.
constexpr std::size_t kMaxBacklog = 32;
// The line counts as quiet, ending a partial frame, after this long.
constexpr std::chrono::milliseconds kQuiet{100};

// Relies on the order of Op: below TurnOver the stops sit at odd indexes, so index 0 is a start
// and index 1 a stop. A single operation inserted there would swap the two for those after it.
bool is_stop_op(Op op) {
  const std::size_t i = index_of(op);
  return i < index_of(Op::TurnOver) && i % 2 == 1;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool same_bytes(const Frame& a, const Frame& b) { return std::ranges::equal(a.view(), b.view()); }

}  // namespace

LineOwner::LineOwner(boost::asio::io_context& io, Endpoint& line, Defaults defaults,
                     std::chrono::milliseconds dead_man,
                     std::function<void(const std::string&)> print)
    : line_(line),
      defaults_(defaults),
      dead_man_(dead_man),
      print_(std::move(print)),
      motion_timer_(io),
      decoder_(defaults.protocol),
      quiet_timer_(io) {}

std::uint64_t LineOwner::subscribe(Listener listener) {
  const std::uint64_t id = new_client();
  listeners_.emplace(id, std::move(listener));
  return id;
}

// Leaves a move owned by this id running; ending that is up to gone.
void LineOwner::unsubscribe(std::uint64_t id) { listeners_.erase(id); }

void LineOwner::broadcast(const json& event) {
  const auto line = std::make_shared<const std::string>(event.dump());
  // A listener may subscribe or unsubscribe while it is called, which would upset a walk over the
  // map, so the calls go through a copy.
  std::vector<Listener> targets;
  targets.reserve(listeners_.size());
  for (const auto& [id, listener] : listeners_) {
    targets.push_back(listener);
  }
  for (const Listener& l : targets) {
    l(line);
  }
}

json LineOwner::sent_event(std::uint32_t protocol, Op op, std::uint32_t address, const Frame& frame,
                           const std::string& by, const std::string& reason) const {
  json e = {{"type", "sent"},
            {"time", now_ms()},
            {"bytes", to_hex(frame.view())},
            {"protocol", kCatalogue[protocol].name},
            {"operation", op_name(op)},
            {"action", action_name(action_of(protocol, op))},
            {"address", address},
            {"by", by}};
  if (!reason.empty()) {
    e["reason"] = reason;
  }
  return e;
}

void LineOwner::submit(const Command& c, std::uint64_t owner, const std::string& by, bool dead_man,
                       Done done) {
  // Operation or action alone is enough to make a stop, which then skips the limit. With 31 frames
  // queued and one in flight the backlog is 32, and the next command that is no stop is refused
  // through done at once.
  const bool stop = is_stop_op(c.op) || is_stop(c.action);
  if (!stop && backlog() >= kMaxBacklog) {
    done("the line is busy: " + std::to_string(backlog()) + " frames wait to go out");
    return;
  }
  Pending p{c.frame, stop, c.stop_op.has_value(),
            sent_event(c.protocol, c.op, c.address, c.frame, by), std::move(done)};
  if (stop) {
    // A stop that ends the running move takes its place; another stop (the
    // zoom stop during a pan) leaves the move and its dead-man alone.
    if (motion_ && (same_bytes(c.frame, motion_->stop) ||
                    (c.protocol == motion_->protocol && c.address == motion_->address &&
                     stop_ends(c.action, motion_->action)))) {
      // The senders of dropped starts hear of it through done, so they are not left waiting.
      std::erase_if(queue_, [](const Pending& q) {
        if (q.start && q.done) {
          q.done("replaced by a stop before it went out");
        }
        return q.start;
      });
      motion_.reset();
      ++timer_generation_;
      motion_timer_.cancel();
    }
    enqueue(std::move(p));
    return;
  }
  // Neither a stop nor a move: it waits its turn and leaves the running move and its timer as they
  // are.
  if (!c.stop_op) {
    enqueue(std::move(p));
    return;
  }
  // A new move: the last command wins.
  std::erase_if(queue_, [](const Pending& q) {
    if (q.start && q.done) {
      q.done("replaced by a later move before it went out");
    }
    return q.start;
  });
  // Moves that share a stop frame follow each other directly. Otherwise the old stop is queued,
  // and enqueue puts it ahead of the new start.
  if (motion_ && !same_bytes(motion_->stop, c.stop)) {
    enqueue({motion_->stop,
             true,
             false,
             sent_event(motion_->protocol, motion_->stop_op, motion_->address, motion_->stop,
                        motion_->by, "replaced by " + by),
             {}});
  }
  enqueue(std::move(p));
  // A hold time outranks the dead-man: with hold_ms set the flag is stored as false, so release,
  // alive and gone leave the move to its timer.
  motion_ = Motion{
      owner, c.protocol, c.address, c.action, *c.stop_op, c.stop, dead_man && !c.hold_ms, by};
  if (c.hold_ms) {
    arm(std::chrono::milliseconds(*c.hold_ms),
        "hold of " + std::to_string(*c.hold_ms) + " ms ended");
  } else if (dead_man) {
    arm(dead_man_, "dead-man: silent for " + std::to_string(dead_man_.count()) + " ms");
  } else {
    // The timer may still be set for the move just replaced and would cut this one short.
    ++timer_generation_;
    motion_timer_.cancel();
  }
}

void LineOwner::release(std::uint64_t owner) {
  if (motion_ && motion_->owner == owner && motion_->dead_man) {
    stop_motion("released");
  }
}

void LineOwner::alive(std::uint64_t owner) {
  if (motion_ && motion_->owner == owner && motion_->dead_man) {
    arm(dead_man_, "dead-man: silent for " + std::to_string(dead_man_.count()) + " ms");
  }
}

void LineOwner::gone(std::uint64_t owner) {
  if (motion_ && motion_->owner == owner && motion_->dead_man) {
    stop_motion("dead-man: connection closed");
  }
}

void LineOwner::arm(std::chrono::milliseconds after, const std::string& why) {
  const std::uint64_t generation = ++timer_generation_;
  motion_timer_.expires_after(after);
  motion_timer_.async_wait([this, generation, why](const boost::system::error_code& ec) {
    // A handler already queued when the timer was set again must not stop
    // the move that set it.
    if (!ec && generation == timer_generation_) {
      stop_motion(why);
    }
  });
}

void LineOwner::stop_motion(const std::string& why) {
  if (!motion_) {
    return;
  }
  std::erase_if(queue_, [](const Pending& q) {
    if (q.start && q.done) {
      q.done("replaced by a stop before it went out");
    }
    return q.start;
  });
  // The copy lets the stop be built after the reset. The move is forgotten before enqueue, so
  // nothing called from there finds it still running.
  const Motion m = *motion_;
  motion_.reset();
  ++timer_generation_;
  motion_timer_.cancel();
  enqueue(
      {m.stop, true, false, sent_event(m.protocol, m.stop_op, m.address, m.stop, m.by, why), {}});
}

void LineOwner::enqueue(Pending p) {
  if (p.stop) {
    // After the stops already waiting, before everything else.
    const auto at =
        std::find_if(queue_.begin(), queue_.end(), [](const Pending& q) { return !q.stop; });
    // Stops keep their own order: S1 S2 A B with a new S3 becomes S1 S2 S3 A B. The frame being
    // written has already left the queue and is not overtaken.
    queue_.insert(at, std::move(p));
  } else {
    queue_.push_back(std::move(p));
  }
  pump();
}

void LineOwner::pump() {
  if (busy_) {
    return;
  }
  if (queue_.empty()) {
    if (on_clear_) {
      // Moved out and cleared before the call, so that it runs once even if it leads back here.
      auto done = std::move(on_clear_);
      on_clear_ = nullptr;
      done();
    }
    return;
  }
  busy_ = true;
  auto p = std::make_shared<Pending>(std::move(queue_.front()));
  queue_.pop_front();
  std::vector<std::uint8_t> bytes(p->frame.view().begin(), p->frame.view().end());
  line_.write(
      std::move(bytes),
      [this, p](const std::string& error) {
        busy_ = false;
        if (error.empty()) {
          const json& e = p->event;
          print_("sent  " + e["bytes"].get<std::string>() + "  " +
                 e["protocol"].get<std::string>() + " address " +
                 std::to_string(e["address"].get<std::uint32_t>()) + "  " +
                 e["operation"].get<std::string>() + " (" + e["action"].get<std::string>() +
                 ")  by " + e["by"].get<std::string>() +
                 (e.contains("reason") ? ": " + e["reason"].get<std::string>() : std::string()));
          broadcast(e);
        } else {
          // A failed frame is reported and dropped, not sent again; the queue goes on with the
          // next.
          broadcast({{"type", "error"}, {"time", now_ms()}, {"message", error}});
        }
        // busy_ is already clear, so a done that submits a command can start the next write
        // itself; the pump below then returns at once.
        if (p->done) {
          p->done(error);
        }
        pump();
      },
      p->stop);
}

void LineOwner::heard(std::span<const std::uint8_t> bytes) {
  auto report = [this](const decode::Event& e) {
    json event = {{"type", "heard"},
                  {"time", now_ms()},
                  {"kind", decode::kind_name(e.kind)},
                  {"offset", e.offset},
                  {"size", e.size},
                  {"bytes", to_hex(e.view())},
                  {"protocol", kCatalogue[decoder_.protocol()].name}};
    std::string text = "heard " + to_hex(e.view()) + "  " + std::string(decode::kind_name(e.kind));
    if (e.reading_count > 0) {
      const std::string op(op_name(e.readings[0].op));
      event["operation"] = op;
      text += "  " + op;
    }
    if (e.action != Action::none) {
      event["action"] = action_name(e.action);
      text += " (" + std::string(action_name(e.action)) + ")";
    }
    // A negative address, parameter or speed means the event carries none, and its key is left
    // out.
    if (e.address >= 0) {
      event["address"] = e.address;
      text += " address " + std::to_string(e.address);
    }
    if (e.param >= 0) {
      event["param"] = e.param;
    }
    if (e.speed.pan >= 0 || e.speed.tilt >= 0) {
      json speed = json::object();
      if (e.speed.pan >= 0) {
        speed["pan"] = e.speed.pan;
      }
      if (e.speed.tilt >= 0) {
        speed["tilt"] = e.speed.tilt;
      }
      event["speed"] = speed;
    }
    print_(text);
    broadcast(event);
  };
  decoder_.feed(bytes, report);
  // New bytes restart the wait, and the earlier one ends with an error code that is ignored. Two
  // halves of a frame 40 ms apart are thus joined, while 100 ms of silence ends the first half.
  quiet_timer_.expires_after(kQuiet);
  quiet_timer_.async_wait([this, report](const boost::system::error_code& ec) mutable {
    if (!ec) {
      decoder_.quiet(report);
    }
  });
}

// The stop is queued first, so that pump does not take the line for clear too soon. With nothing
// queued or in flight, done runs before this returns; otherwise it runs after the last waiting
// frame has been written or has failed.
void LineOwner::shutdown(std::function<void()> done) {
  stop_motion("shutting down");
  on_clear_ = std::move(done);
  pump();
}

}  // namespace kavrel::tool
