// Serial devices only, until the endpoint unit lands.
#include <boost/asio/read.hpp>
#include <boost/asio/serial_port.hpp>
#include <boost/asio/write.hpp>
#include <deque>

#include "tool/endpoint.hpp"
#include "tool/errors.hpp"

namespace kavrel::tool {
namespace {

namespace asio = boost::asio;

// Drives a serial port through Boost.Asio with one read loop and one write chain, both advanced by
// completion handlers while the io_context runs. The constructor opens the port, and start()
// stores the handlers before the first read because that read's completion uses them. write()
// feeds a queue whose front item is the one being sent, and writing_ keeps a second async_write
// from overlapping it.
class SerialEndpoint : public Endpoint {
 public:
  SerialEndpoint(asio::io_context& io, std::string name, const LineSettings& s)
      : name_(std::move(name)), port_(io) {
    boost::system::error_code ec;
    port_.open(name_, ec);
    if (ec) {
      throw io_error(name_ + ": " + ec.message());
    }
    port_.set_option(asio::serial_port::baud_rate(s.baud), ec);
    // A stop_bits of 2 selects two; every other value selects one.
    port_.set_option(
        asio::serial_port::stop_bits(s.stop_bits == 2 ? asio::serial_port::stop_bits::two
                                                      : asio::serial_port::stop_bits::one),
        ec);
  }
  const std::string& name() const override { return name_; }
  void start(DataHandler on_data, ErrorHandler on_error) override {
    on_data_ = std::move(on_data);
    on_error_ = std::move(on_error);
    read();
  }
  void write(std::vector<std::uint8_t> bytes, Done done, bool urgent) override {
    Item item{std::move(bytes), std::move(done)};
    if (urgent) {
      queue_.insert(queue_.begin() + (writing_ ? 1 : 0), std::move(item));
    } else {
      queue_.push_back(std::move(item));
    }
    if (!writing_) {
      next();
    }
  }
  bool connected() const override { return port_.is_open(); }
  void close() override {
    boost::system::error_code ec;
    port_.close(ec);
  }

 private:
  struct Item {
    std::vector<std::uint8_t> bytes;
    Done done;
  };
  // Each successful read arms the next, so an error ends the loop. close() cancels a pending read,
  // which arrives as operation_aborted and is not reported.
  void read() {
    port_.async_read_some(asio::buffer(buffer_),
                          [this](boost::system::error_code ec, std::size_t n) {
                            if (ec) {
                              if (ec != asio::error::operation_aborted && on_error_) {
                                on_error_(name_ + ": " + ec.message());
                              }
                              return;
                            }
                            // The span points into buffer_, which the next read overwrites, so a
                            // handler must copy bytes it wants to keep.
                            on_data_(std::span<const std::uint8_t>(buffer_.data(), n));
                            read();
                          });
  }
  void next() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The buffer refers to the front item's bytes without copying them, so that item stays queued
    // until the completion.
    asio::async_write(port_, asio::buffer(queue_.front().bytes),
                      [this](boost::system::error_code ec, std::size_t) {
                        // Moved out before the pop so that done outlives its queue slot. writing_
                        // is still true while done runs, so a non-urgent write() made there only
                        // queues, and next() starts it.
                        Item item = std::move(queue_.front());
                        queue_.pop_front();
                        if (item.done) {
                          item.done(ec ? name_ + ": " + ec.message() : std::string());
                        }
                        next();
                      });
  }
  std::string name_;
  asio::serial_port port_;
  std::array<std::uint8_t, 512> buffer_{};
  DataHandler on_data_;
  ErrorHandler on_error_;
  std::deque<Item> queue_;
  bool writing_ = false;
};

}  // namespace

// The constructor opens the port synchronously, so io is not run here, and a failed open leaves as
// its Failure with exit code 1.
std::unique_ptr<Endpoint> open_endpoint(asio::io_context& io, const std::string& spec,
                                        const LineSettings& settings, const EndpointOptions&) {
  return std::make_unique<SerialEndpoint>(io, spec, settings);
}

}  // namespace kavrel::tool
