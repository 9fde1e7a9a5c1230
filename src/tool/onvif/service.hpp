// The ONVIF device, media and PTZ services of `kavrel onvif`: SOAP requests
// in, responses out, moves handed to the heads. Pure apart from the frames
// it hands back to send: the caller owns the clock, the line and HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tool/onvif/auth.hpp"
#include "tool/onvif/head.hpp"
#include "tool/onvif/soap.hpp"

namespace kavrel::tool::onvif {

struct ServiceConfig {
  std::string base_url;  // "http://127.0.0.1:8000", for the service addresses
  std::string protocol_name;
  std::vector<std::string> streams;  // per head (one for all when only one)
  std::string snapshot;              // a URL, or empty for a fault
  std::string device_uuid;           // urn:uuid:..., also the discovery address
  std::chrono::milliseconds default_timeout{5000};
};

struct Reply {
  int status = 200;
  std::string body;
  std::string www_authenticate;  // set with 401
  std::string operation;         // what was asked, for the log
  // Frames to send, in order, for head `head` (index into heads()).
  std::vector<std::pair<std::size_t, Frame>> frames;
};

class Service {
 public:
  Service(ServiceConfig config, std::vector<Head> heads, std::optional<Credentials> credentials);

  // One HTTP request: its path, method, Authorization header and body.
  Reply handle(std::string_view path, std::string_view method, std::string_view authorization,
               std::string_view body, Clock::time_point now,
               std::chrono::system_clock::time_point wall);

  // The next time tick() must run, and what is due then.
  [[nodiscard]] std::optional<Clock::time_point> deadline() const;
  std::vector<std::pair<std::size_t, Frame>> tick(Clock::time_point now);
  std::vector<std::pair<std::size_t, Frame>> stop_all(Clock::time_point now);

  [[nodiscard]] const std::vector<Head>& heads() const noexcept { return heads_; }
  [[nodiscard]] const ServiceConfig& config() const noexcept { return config_; }

  // Paths served; anything else is 404.
  static bool known_path(std::string_view path);

 private:
  std::string dispatch(const Envelope& e, Clock::time_point now,
                       std::chrono::system_clock::time_point wall, Reply& reply);
  std::size_t head_of(const pugi::xml_node& body, std::string_view element) const;
  std::string profile_xml(std::size_t i) const;
  std::string node_xml(std::size_t i) const;
  std::string ptz_configuration_xml(std::size_t i) const;

  ServiceConfig config_;
  std::vector<Head> heads_;
  std::optional<Credentials> credentials_;
  std::vector<std::map<std::uint32_t, std::string>> preset_names_;
};

// "PT1.5S", "PT2M", "P0DT0H0M3S" as a duration; nullopt when malformed.
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text);

}  // namespace kavrel::tool::onvif
