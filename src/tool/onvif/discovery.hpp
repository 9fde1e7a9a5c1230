// WS-Discovery for the ONVIF service: answers Probe on UDP 3702 with a
// ProbeMatch naming the device service, and announces itself with Hello on
// start and Bye on stop.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <string>

namespace kavrel::tool::onvif {

struct DiscoveryInfo {
  std::string device_uuid;  // urn:uuid:...
  std::string xaddr;        // http://HOST:PORT/onvif/device_service
  std::string scopes;       // blank-separated
};

// The messages, also for the tests.
std::string hello_message(const DiscoveryInfo& info, unsigned number);
std::string bye_message(const DiscoveryInfo& info, unsigned number);
// The ProbeMatches answer to a probe, or empty when it does not ask for a
// device like this one (or is not a probe).
std::string probe_match(const DiscoveryInfo& info, std::string_view probe, unsigned number);

class Discovery {
 public:
  // Binds UDP 3702 and joins 239.255.255.250; throws io_error when it cannot.
  Discovery(boost::asio::io_context& io, DiscoveryInfo info,
            std::function<void(const std::string&)> note);
  void start();  // sends Hello, then answers probes
  void stop();   // sends Bye (best effort) and closes

 private:
  void receive();
  void send(const std::string& message, const boost::asio::ip::udp::endpoint& to);

  DiscoveryInfo info_;
  std::function<void(const std::string&)> note_;
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint from_;
  std::array<char, 65536> buffer_{};
  unsigned number_ = 0;
};

// A fresh urn:uuid: (random, version 4).
std::string make_uuid();

}  // namespace kavrel::tool::onvif
