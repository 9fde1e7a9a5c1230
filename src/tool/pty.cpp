/*
 * Opens a pseudo-terminal and serves its controlling side as an Endpoint through Boost.Asio; on
 * Windows it throws instead. PtyEndpoint forwards to a shared Pty, whose read() rearms itself and
 * whose queue pump() writes one entry at a time. Closing sets closed_, which the handlers test
 * before they call back or go on. No lock guards this state, so calls and handlers must not run
 * concurrently.
 */
#include "tool/pty.hpp"

#include "tool/errors.hpp"

#ifdef _WIN32

namespace kavrel::tool {

std::unique_ptr<Endpoint> open_pty(boost::asio::io_context&) {
  throw usage_error(
      "pty: pseudo-terminals are a POSIX facility; on Windows use a COM port pair "
      "or tcp-listen://127.0.0.1:PORT");
}

}  // namespace kavrel::tool

#else

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>

namespace kavrel::tool {
namespace {

namespace asio = boost::asio;

// Writes waiting while no host reads are dropped beyond this many.
constexpr std::size_t kMaxQueued = 64;

// The state the pending reads and writes hold on to, so that the endpoint
// may go while they finish.
class Pty final : public std::enable_shared_from_this<Pty> {
 public:
  using DataHandler = Endpoint::DataHandler;
  using ErrorHandler = Endpoint::ErrorHandler;
  using Done = Endpoint::Done;

  Pty(asio::io_context& io, int master, int terminal, std::string path)
      : io_(io), master_(io, master), terminal_(terminal), path_(std::move(path)) {}
  ~Pty() { shut(); }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] const std::string& name() const { return path_; }

  // Needs a Pty already owned by a shared_ptr, because read() calls shared_from_this(); the
  // constructor could not start reading itself.
  void start(DataHandler on_data, ErrorHandler on_error) {
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    read();
  }

  void write(std::vector<std::uint8_t> bytes, Done done, bool urgent) {
    if (closed_) {
      // Posted, so the callback runs from the io_context and not inside write(). The path is
      // copied because this handler does not keep the Pty alive.
      if (done) {
        asio::post(io_, [done = std::move(done), n = path_] { done(n + ": closed"); });
      }
      return;
    }
    Pending p{std::move(bytes), std::move(done)};
    // An urgent write passes the waiting ones but not the one in progress, whose bytes may be
    // partly out. Of two urgent writes waiting, the later goes first.
    if (urgent && !queue_.empty()) {
      queue_.insert(queue_.begin() + (writing_ ? 1 : 0), std::move(p));
    } else {
      queue_.push_back(std::move(p));
    }
    // The count includes the write in progress: with that one and 63 waiting, another ordinary
    // write makes 65 and the entry at index 1 is dropped.
    if (queue_.size() > kMaxQueued) {
      // No host reads the replies: the oldest not yet begun goes.
      const auto old = queue_.begin() + (writing_ ? 1 : 0);
      if (old->done) {
        old->done(path_ + ": no reader; write dropped");
      }
      queue_.erase(old);
    }
    pump();
  }

  [[nodiscard]] bool connected() const { return !closed_; }

  // Setting closed_ first makes handlers that still run return early. Queued writes are discarded
  // without a call to their done.
  void close() {
    closed_ = true;
    queue_.clear();
    shut();
  }

 private:
  struct Pending {
    std::vector<std::uint8_t> bytes;
    Done done;
  };

  // Runs from both close() and the destructor; the -1 keeps a descriptor number the system may
  // have reused from being closed again. Closing master_ also cancels its pending operations.
  void shut() {
    boost::system::error_code ignored;
    master_.close(ignored);
    if (terminal_ >= 0) {
      ::close(terminal_);
      terminal_ = -1;
    }
  }

  void read() {
    master_.async_read_some(
        asio::buffer(buffer_),
        [this, self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
          // A read that completed before close() can still arrive here without an error, so the
          // error code alone is not enough.
          if (closed_ || ec == asio::error::operation_aborted) {
            return;
          }
          if (ec) {
            closed_ = true;
            if (on_error_) {
              on_error_(path_ + ": read failed: " + ec.message());
            }
            return;
          }
          if (on_data_) {
            on_data_(std::span<const std::uint8_t>(buffer_.data(), n));
          }
          // The next read starts only after on_data_ returns, since it reuses buffer_; the span is
          // valid only during that call.
          read();
        });
  }

  void pump() {
    if (writing_ || queue_.empty() || closed_) {
      return;
    }
    writing_ = true;
    // The entry stays at the front until completion because the operation reads from its bytes.
    asio::async_write(master_, asio::buffer(queue_.front().bytes),
                      [this, self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        writing_ = false;
                        if (closed_ || queue_.empty()) {
                          return;
                        }
                        // Taken off the queue before the callback, so done may call write()
                        // itself. That call can start the next write, and the pump() below then
                        // returns at once.
                        Pending done = std::move(queue_.front());
                        queue_.pop_front();
                        if (done.done) {
                          done.done(ec ? path_ + ": write failed: " + ec.message() : std::string());
                        }
                        pump();
                      });
  }

  asio::io_context& io_;
  asio::posix::stream_descriptor master_;
  int terminal_;
  std::string path_;
  DataHandler on_data_;
  ErrorHandler on_error_;
  std::deque<Pending> queue_;
  std::array<std::uint8_t, 4096> buffer_{};
  bool writing_ = false;
  bool closed_ = false;
};

class PtyEndpoint final : public Endpoint {
 public:
  explicit PtyEndpoint(std::shared_ptr<Pty> pty) : pty_(std::move(pty)) {}
  // A pending read holds its own reference to the Pty, so dropping pty_ alone would leave the
  // descriptors open.
  ~PtyEndpoint() override { pty_->close(); }
  PtyEndpoint(const PtyEndpoint&) = delete;
  PtyEndpoint& operator=(const PtyEndpoint&) = delete;

  [[nodiscard]] const std::string& name() const override { return pty_->name(); }
  void start(DataHandler on_data, ErrorHandler on_error) override {
    pty_->start(std::move(on_data), std::move(on_error));
  }
  void write(std::vector<std::uint8_t> bytes, Done done, bool urgent) override {
    pty_->write(std::move(bytes), std::move(done), urgent);
  }
  [[nodiscard]] bool connected() const override { return pty_->connected(); }
  void close() override { pty_->close(); }

 private:
  std::shared_ptr<Pty> pty_;
};

}  // namespace

std::unique_ptr<Endpoint> open_pty(asio::io_context& io) {
  // Reads errno when called, so the failures below are built before ::close(), which may change
  // it.
  const auto fail = [](const std::string& what) {
    return io_error("pty: " + what + ": " + std::strerror(errno));
  };
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    throw fail("cannot create a pseudo-terminal");
  }
  if (grantpt(master) != 0 || unlockpt(master) != 0) {
    const Failure f = fail("cannot unlock the pseudo-terminal");
    ::close(master);
    throw f;
  }
  char path[128];
  if (ptsname_r(master, path, sizeof path) != 0) {
    const Failure f = fail("cannot name the pseudo-terminal");
    ::close(master);
    throw f;
  }
  // Held open for the life of the Pty: on Linux, reads on the controlling side fail with EIO once
  // the last terminal descriptor is closed.
  const int terminal = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios t{};
  if (terminal < 0 || tcgetattr(terminal, &t) != 0) {
    const Failure f = fail(std::string("cannot open ") + path);
    if (terminal >= 0) {
      ::close(terminal);
    }
    ::close(master);
    throw f;
  }
  cfmakeraw(&t);
  // The settings belong to the terminal and not to this descriptor, so a host opening the path
  // later finds it raw.
  tcsetattr(terminal, TCSANOW, &t);
  return std::make_unique<PtyEndpoint>(std::make_shared<Pty>(io, master, terminal, path));
}

}  // namespace kavrel::tool

#endif
