/*
 * Answers ONVIF SOAP requests for a set of serial heads. handle() checks path, HTTP method,
 * envelope and credentials in that order, then dispatch() picks a branch by operation name, reads
 * the arguments, drives a Head and returns the response body. Errors travel as thrown Fault values
 * that handle() turns into a fault envelope. Frames are not sent here but returned with the index
 * of their head, from requests through the Reply and from tick() and stop_all() directly. heads_
 * and preset_names_ are parallel, so an index found by head_of() serves both.
 */
#include "tool/onvif/service.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/catalogue.hpp"

namespace kavrel::tool::onvif {
namespace {

// The address of a service is built again in dispatch() as the base URL plus /onvif/NAME_service,
// so these paths and that pattern must change together.
constexpr std::array<std::string_view, 3> kPaths = {"/onvif/device_service", "/onvif/media_service",
                                                    "/onvif/ptz_service"};

// Calls a client may make before it authenticates.
constexpr std::array<std::string_view, 7> kPreAuth = {
    "GetSystemDateAndTime", "GetCapabilities", "GetServices",         "GetServiceCapabilities",
    "GetWsdlUrl",           "GetHostname",     "GetEndpointReference"};

// The coordinate spaces named in the replies. node_xml() pairs them with the ranges that
// dispatch() enforces on moves, so a change of range is needed in both places.
constexpr std::string_view kPanTiltVelocity =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/VelocityGenericSpace";
constexpr std::string_view kZoomVelocity =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/VelocityGenericSpace";
constexpr std::string_view kPanTiltPosition =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/PositionGenericSpace";
constexpr std::string_view kZoomPosition =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/PositionGenericSpace";
constexpr std::string_view kPanTiltTranslation =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/TranslationGenericSpace";
constexpr std::string_view kZoomTranslation =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/TranslationGenericSpace";
constexpr std::string_view kPanTiltSpeed =
    "http://www.onvif.org/ver10/tptz/PanTiltSpaces/GenericSpeedSpace";
constexpr std::string_view kZoomSpeed =
    "http://www.onvif.org/ver10/tptz/ZoomSpaces/ZoomGenericSpeedSpace";

// A fault the client caused: HTTP status 400 with env:Sender. The two subcodes nest, the second
// refining the first, and an empty one stands for no refinement.
Fault sender(std::string subcode, std::string subsub, std::string reason) {
  return {400, "env:Sender", std::move(subcode), std::move(subsub), std::move(reason)};
}

// Starts with status 400 as for other sender faults; handle() raises it to 401 where an HTTP
// challenge goes with it.
Fault not_authorized(std::string reason) {
  return {400, "env:Sender", "ter:NotAuthorized", "", std::move(reason)};
}

// Six significant digits fit the buffer with room to spare. Values within 1e-9 of zero print as 0,
// so rounding residue in a position does not show up as -0 or 1e-17.
std::string num(double v) {
  std::array<char, 32> buf{};
  std::snprintf(buf.data(), buf.size(), "%.6g", std::abs(v) < 1e-9 ? 0.0 : v);
  return buf.data();
}

// Accepts text that is a finite number to its last character. "1.5" passes; "1.5x" fails on the
// count of characters used, and "inf" and "nan", which stod reads, fail the finite test.
// Exceptions for unreadable or overflowing text become an empty result, so callers have one
// failure to handle.
std::optional<double> number(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  try {
    std::size_t used = 0;
    const double v = std::stod(std::string(text), &used);
    if (used != text.size() || !std::isfinite(v)) {
      return std::nullopt;
    }
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

// A <PanTilt x= y=/> and <Zoom x=/> pair under `node`; absent parts stay 0
// and are flagged.
struct Ptz {
  Vector v;
  // The flags tell an absent part from an explicit 0, which matters to AbsoluteMove: absent means
  // stay, 0 means go to the middle.
  bool pan_tilt = false;
  bool zoom = false;
};

// A missing node gives zeros with both flags off rather than a fault. A part that is present must
// be complete, so PanTilt with x but no y is refused.
Ptz vector_of(const pugi::xml_node& node) {
  Ptz out;
  if (!node) {
    return out;
  }
  if (const pugi::xml_node pt = child(node, "PanTilt")) {
    const auto x = number(attribute(pt, "x"));
    const auto y = number(attribute(pt, "y"));
    if (!x || !y) {
      throw sender("ter:InvalidArgVal", "ter:InvalidPosition", "PanTilt needs numbers x and y");
    }
    out.v.pan = *x;
    out.v.tilt = *y;
    out.pan_tilt = true;
  }
  if (const pugi::xml_node z = child(node, "Zoom")) {
    const auto x = number(attribute(z, "x"));
    if (!x) {
      throw sender("ter:InvalidArgVal", "ter:InvalidPosition", "Zoom needs a number x");
    }
    out.v.zoom = *x;
    out.zoom = true;
  }
  return out;
}

// Bounds are inclusive. Zoom has its own pair because positions run 0..1 while pan and tilt run
// -1..1.
bool in_range(const Vector& v, double lo, double hi, double zlo, double zhi) {
  return v.pan >= lo && v.pan <= hi && v.tilt >= lo && v.tilt <= hi && v.zoom >= zlo &&
         v.zoom <= zhi;
}

std::string range(std::string_view space, double lo, double hi) {
  return "<tt:URI>" + std::string(space) + "</tt:URI><tt:XRange><tt:Min>" + num(lo) +
         "</tt:Min><tt:Max>" + num(hi) + "</tt:Max></tt:XRange>";
}

// Extends range() with a tilt axis that has the same bounds as pan.
std::string range2(std::string_view space, double lo, double hi) {
  return range(space, lo, hi) + "<tt:YRange><tt:Min>" + num(lo) + "</tt:Min><tt:Max>" + num(hi) +
         "</tt:Max></tt:YRange>";
}

// Reads a client's preset token strictly: the digits must fill it, so "7" gives 7 while "7a", "-1"
// and an empty token throw. The upper limit of 50 also keeps clients away from number 60, which
// holds the home position.
std::uint32_t preset_number(const std::string& token) {
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), n);
  if (ec != std::errc{} || end != token.data() + token.size() || n < 1 || n > Head::kMaxPresets) {
    throw sender("ter:InvalidArgVal", "ter:NoToken",
                 "no such preset token; presets are 1 to " + std::to_string(Head::kMaxPresets));
  }
  return n;
}

}  // namespace

// Adds up the units in seconds and returns milliseconds: PT1M30.5S is 60 + 30.5 = 90.5 s, so
// 90500. Years, months and weeks are refused, as is a sign.
std::optional<std::chrono::milliseconds> parse_duration(std::string_view text) {
  // P[nD]T[nH][nM][n.nS]
  if (text.empty() || text.front() != 'P') {
    return std::nullopt;
  }
  double total = 0;
  bool time = false;
  bool any = false;
  std::size_t i = 1;
  while (i < text.size()) {
    if (text[i] == 'T') {
      // From here on H, M and S are valid and D is not. An M before the T would mean months, which
      // have no fixed length, and ends in the refusal below.
      time = true;
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == '.')) {
      ++j;
    }
    // No digits before a unit, or digits with no unit after them, as in PT5.
    if (j == i || j >= text.size()) {
      return std::nullopt;
    }
    const auto v = number(text.substr(i, j - i));
    if (!v) {
      return std::nullopt;
    }
    const char unit = text[j];
    if (!time && unit == 'D') {
      total += *v * 86400;
    } else if (time && unit == 'H') {
      total += *v * 3600;
    } else if (time && unit == 'M') {
      total += *v * 60;
    } else if (time && unit == 'S') {
      total += *v;
    } else {
      return std::nullopt;
    }
    any = true;
    i = j + 1;
  }
  // "P" and "PT" hold no value and are refused. The limit of 365 days keeps the rounding to whole
  // milliseconds far from overflow.
  if (!any || total > 86400.0 * 365) {
    return std::nullopt;
  }
  return std::chrono::milliseconds(static_cast<long long>(std::llround(total * 1000)));
}

bool Service::known_path(std::string_view path) {
  return std::find(kPaths.begin(), kPaths.end(), path) != kPaths.end();
}

Service::Service(ServiceConfig config, std::vector<Head> heads,
                 std::optional<Credentials> credentials)
    : config_(std::move(config)),
      heads_(std::move(heads)),
      credentials_(std::move(credentials)),
      preset_names_(heads_.size()) {}

// Finds the head whose bus address ends the token. With address 3, "profile3", "node3" and "ptz3"
// lead to the same head, whichever element carried them. An absent or empty token is accepted when
// there is a single head; otherwise it throws, so callers can use the index unchecked.
std::size_t Service::head_of(const pugi::xml_node& body, std::string_view element) const {
  const std::string token = text_of(child(body, element));
  for (std::size_t i = 0; i < heads_.size(); ++i) {
    const std::string a = std::to_string(heads_[i].address());
    if (token == "profile" + a || token == "node" + a || token == "ptz" + a) {
      return i;
    }
  }
  if (token.empty() && heads_.size() == 1) {
    return 0;
  }
  throw sender("ter:InvalidArgVal", "ter:NoProfile", "no such profile or configuration token");
}

// Lists the spaces the protocol can serve. The capability tests repeat instead of being grouped
// because the ONVIF schema fixes the order of the elements: absolute, relative, continuous, speed,
// with pan/tilt before zoom in each pair.
std::string Service::node_xml(std::size_t i) const {
  const Head& h = heads_[i];
  const std::string a = std::to_string(h.address());
  std::string spaces;
  if (h.can_pan_tilt()) {
    spaces += "<tt:AbsolutePanTiltPositionSpace>" + range2(kPanTiltPosition, -1, 1) +
              "</tt:AbsolutePanTiltPositionSpace>";
  }
  if (h.can_zoom()) {
    spaces += "<tt:AbsoluteZoomPositionSpace>" + range(kZoomPosition, 0, 1) +
              "</tt:AbsoluteZoomPositionSpace>";
  }
  if (h.can_pan_tilt()) {
    spaces += "<tt:RelativePanTiltTranslationSpace>" + range2(kPanTiltTranslation, -1, 1) +
              "</tt:RelativePanTiltTranslationSpace>";
  }
  if (h.can_zoom()) {
    spaces += "<tt:RelativeZoomTranslationSpace>" + range(kZoomTranslation, -1, 1) +
              "</tt:RelativeZoomTranslationSpace>";
  }
  if (h.can_pan_tilt()) {
    spaces += "<tt:ContinuousPanTiltVelocitySpace>" + range2(kPanTiltVelocity, -1, 1) +
              "</tt:ContinuousPanTiltVelocitySpace>";
  }
  if (h.can_zoom()) {
    spaces += "<tt:ContinuousZoomVelocitySpace>" + range(kZoomVelocity, -1, 1) +
              "</tt:ContinuousZoomVelocitySpace>";
  }
  if (h.can_pan_tilt()) {
    spaces += "<tt:PanTiltSpeedSpace>" + range(kPanTiltSpeed, 0, 1) + "</tt:PanTiltSpeedSpace>";
  }
  if (h.can_zoom()) {
    spaces += "<tt:ZoomSpeedSpace>" + range(kZoomSpeed, 0, 1) + "</tt:ZoomSpeedSpace>";
  }
  // The home position is stored as a preset, so a protocol without presets reports a maximum of 0
  // and no home.
  const bool presets = h.has_presets();
  return "<tt:Name>Camera " + a + "</tt:Name><tt:SupportedPTZSpaces>" + spaces +
         "</tt:SupportedPTZSpaces><tt:MaximumNumberOfPresets>" +
         std::to_string(presets ? Head::kMaxPresets : 0) +
         "</tt:MaximumNumberOfPresets><tt:HomeSupported>" + (presets ? "true" : "false") +
         "</tt:HomeSupported>";
}

// The configuration behind a "ptz" token, naming the node it belongs to and the default space for
// each kind of move the head supports. As in node_xml(), the schema fixes the order, hence the
// repeated tests.
std::string Service::ptz_configuration_xml(std::size_t i) const {
  const Head& h = heads_[i];
  const std::string a = std::to_string(h.address());
  std::string x = "<tt:Name>PTZ " + a + "</tt:Name><tt:UseCount>1</tt:UseCount><tt:NodeToken>node" +
                  a + "</tt:NodeToken>";
  if (h.can_pan_tilt()) {
    // PantTilt is the schema's own spelling of this element; a corrected name would be unknown to
    // clients.
    x += "<tt:DefaultAbsolutePantTiltPositionSpace>" + std::string(kPanTiltPosition) +
         "</tt:DefaultAbsolutePantTiltPositionSpace>";
  }
  if (h.can_zoom()) {
    x += "<tt:DefaultAbsoluteZoomPositionSpace>" + std::string(kZoomPosition) +
         "</tt:DefaultAbsoluteZoomPositionSpace>";
  }
  if (h.can_pan_tilt()) {
    x += "<tt:DefaultRelativePanTiltTranslationSpace>" + std::string(kPanTiltTranslation) +
         "</tt:DefaultRelativePanTiltTranslationSpace>";
  }
  if (h.can_zoom()) {
    x += "<tt:DefaultRelativeZoomTranslationSpace>" + std::string(kZoomTranslation) +
         "</tt:DefaultRelativeZoomTranslationSpace>";
  }
  if (h.can_pan_tilt()) {
    x += "<tt:DefaultContinuousPanTiltVelocitySpace>" + std::string(kPanTiltVelocity) +
         "</tt:DefaultContinuousPanTiltVelocitySpace>";
  }
  if (h.can_zoom()) {
    x += "<tt:DefaultContinuousZoomVelocitySpace>" + std::string(kZoomVelocity) +
         "</tt:DefaultContinuousZoomVelocitySpace>";
  }
  x += "<tt:DefaultPTZSpeed>";
  if (h.can_pan_tilt()) {
    x += "<tt:PanTilt x=\"1\" y=\"1\" space=\"" + std::string(kPanTiltSpeed) + "\"/>";
  }
  if (h.can_zoom()) {
    x += "<tt:Zoom x=\"1\" space=\"" + std::string(kZoomSpeed) + "\"/>";
  }
  // Printed as fractional seconds: 2500 ms becomes PT2.5S. This is the same timeout ContinuousMove
  // applies when a request has none.
  const double seconds = static_cast<double>(config_.default_timeout.count()) / 1000.0;
  x += "</tt:DefaultPTZSpeed><tt:DefaultPTZTimeout>PT" + num(seconds) + "S</tt:DefaultPTZTimeout>";
  if (h.can_pan_tilt()) {
    x += "<tt:PanTiltLimits><tt:Range>" + range2(kPanTiltPosition, -1, 1) +
         "</tt:Range></tt:PanTiltLimits>";
  }
  if (h.can_zoom()) {
    x += "<tt:ZoomLimits><tt:Range>" + range(kZoomPosition, 0, 1) + "</tt:Range></tt:ZoomLimits>";
  }
  return x;
}

// Describes one head as a media profile. The video figures are fixed text and are not read from a
// stream. GetProfile and the two configuration lists cut and rename parts of this string, so the
// outer trt:Profiles tags and the names of the video configuration elements must stay in step with
// them.
std::string Service::profile_xml(std::size_t i) const {
  const std::string a = std::to_string(heads_[i].address());
  return "<trt:Profiles token=\"profile" + a + "\" fixed=\"true\"><tt:Name>Camera " + a +
         "</tt:Name><tt:VideoSourceConfiguration token=\"vsc" + a + "\"><tt:Name>Source " + a +
         "</tt:Name><tt:UseCount>1</tt:UseCount><tt:SourceToken>source" + a +
         "</tt:SourceToken><tt:Bounds x=\"0\" y=\"0\" width=\"1920\" height=\"1080\"/>"
         "</tt:VideoSourceConfiguration><tt:VideoEncoderConfiguration token=\"vec" +
         a + "\"><tt:Name>Stream " + a +
         "</tt:Name><tt:UseCount>1</tt:UseCount><tt:Encoding>H264</tt:Encoding>"
         "<tt:Resolution><tt:Width>1920</tt:Width><tt:Height>1080</tt:Height></tt:Resolution>"
         "<tt:Quality>5</tt:Quality><tt:RateControl><tt:FrameRateLimit>25</tt:FrameRateLimit>"
         "<tt:EncodingInterval>1</tt:EncodingInterval><tt:BitrateLimit>4096</tt:BitrateLimit>"
         "</tt:RateControl><tt:H264><tt:GovLength>50</tt:GovLength><tt:H264Profile>Main"
         "</tt:H264Profile></tt:H264><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type>"
         "<tt:IPv4Address>0.0.0.0</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port>"
         "<tt:TTL>0</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
         "<tt:SessionTimeout>PT60S</tt:SessionTimeout></tt:VideoEncoderConfiguration>"
         "<tt:PTZConfiguration token=\"ptz" +
         a + "\">" + ptz_configuration_xml(i) + "</tt:PTZConfiguration></trt:Profiles>";
}

// The steps run from cheap to costly, and a failed one returns at once. A wrong path or method
// gets plain text, since no SOAP request has been recognised yet; later failures get a fault
// envelope. Both clocks are passed in: `now` times the moves, `wall` serves dates and token
// checks.
Reply Service::handle(std::string_view path, std::string_view method,
                      std::string_view authorization, std::string_view body, Clock::time_point now,
                      std::chrono::system_clock::time_point wall) {
  Reply reply;
  const auto fail = [&](const Fault& f) {
    reply.status = f.status;
    reply.body = envelope(fault_body(f));
  };
  // The path is not passed on to dispatch(), so an operation is answered alike on the three
  // service paths.
  if (!known_path(path)) {
    reply.status = 404;
    reply.body = "not found\n";
    return reply;
  }
  if (method != "POST") {
    reply.status = 405;
    reply.body = "ONVIF services take SOAP requests by POST\n";
    return reply;
  }
  const std::optional<Envelope> e = parse_envelope(body);
  if (!e) {
    fail(sender("ter:WellFormed", "", "the request is not a well-formed SOAP envelope"));
    return reply;
  }
  // Set before authentication, so a rejected request also carries the name of its operation.
  reply.operation = e->operation;
  if (e->operation.empty()) {
    fail(sender("ter:InvalidArgVal", "", "the SOAP body is empty"));
    return reply;
  }
  // Being on the list skips the credentials and nothing else; a listed name without a branch in
  // dispatch() still ends in its final fault.
  const bool pre_auth = std::find(kPreAuth.begin(), kPreAuth.end(), e->operation) != kPreAuth.end();
  // Without configured credentials no request is checked.
  if (credentials_ && !pre_auth) {
    Verdict v = Verdict::wrong;
    // A token in the envelope takes precedence over the HTTP header. With neither, the client gets
    // a 401 and a challenge it can answer on its next try.
    if (e->token) {
      v = credentials_->check(*e->token, wall);
    } else if (!authorization.empty()) {
      v = credentials_->check_http(authorization, method, wall);
    } else {
      reply.status = 401;
      reply.www_authenticate = credentials_->challenge(wall);
      reply.body = envelope(fault_body(not_authorized("authentication is required")));
      return reply;
    }
    if (v != Verdict::ok) {
      const char* why = v == Verdict::stale      ? "the security token is outside its time window"
                        : v == Verdict::replayed ? "the security token was already used"
                                                 : "wrong user name or password";
      fail(not_authorized(why));
      // A failed HTTP login gets a fresh challenge for a retry. A failed envelope token keeps
      // status 400, because an HTTP challenge would not tell that client what to mend.
      if (!e->token) {
        reply.status = 401;
        reply.www_authenticate = credentials_->challenge(wall);
      }
      return reply;
    }
  }
  try {
    reply.body = envelope(dispatch(*e, now, wall, reply));
  } catch (const Fault& f) {
    // Drops frames already added to the reply, so a request answered with a fault moves nothing.
    reply.frames.clear();
    fail(f);
  }
  return reply;
}

// Returns the response element without its envelope, or throws a Fault. The moving operations
// share one order: find the head, check the arguments, call the head with a local frame list,
// refuse, then send. refuse() has to come before send() so that frames of a refused call do not
// reach the reply.
std::string Service::dispatch(const Envelope& e, Clock::time_point now,
                              std::chrono::system_clock::time_point wall, Reply& reply) {
  const std::string& op = e.operation;
  const pugi::xml_node& b = e.body;
  const std::string& base = config_.base_url;
  const auto xaddr = [&](std::string_view service) {
    return base + "/onvif/" + std::string(service) + "_service";
  };
  // Tags the frames with the head's index and keeps their order, which matters when a stop is
  // followed by a restart.
  const auto send = [&](std::size_t head, Head::Frames& frames) {
    for (const Frame& f : frames) {
      reply.frames.emplace_back(head, f);
    }
  };
  // Turns a head's refusal into a thrown fault. A subcode equal to the outer one is left out, so
  // it does not appear nested in itself.
  const auto refuse = [](const std::optional<Refusal>& r) {
    if (r) {
      throw sender("ter:ActionNotSupported",
                   r->subcode == "ter:ActionNotSupported" ? "" : r->subcode, r->reason);
    }
  };

  // ---- device
  if (op == "GetSystemDateAndTime") {
    // Taken from the same wall clock that token checks use. Clients commonly read it first to line
    // up their token times, which is why it needs no login.
    const UtcParts tm = utc_parts(wall);
    return "<tds:GetSystemDateAndTimeResponse><tds:SystemDateAndTime>"
           "<tt:DateTimeType>Manual</tt:DateTimeType><tt:DaylightSavings>false"
           "</tt:DaylightSavings><tt:TimeZone><tt:TZ>UTC0</tt:TZ></tt:TimeZone><tt:UTCDateTime>"
           "<tt:Time><tt:Hour>" +
           std::to_string(tm.hour) + "</tt:Hour><tt:Minute>" + std::to_string(tm.minute) +
           "</tt:Minute><tt:Second>" + std::to_string(tm.second) +
           "</tt:Second></tt:Time><tt:Date><tt:Year>" + std::to_string(tm.year) +
           "</tt:Year><tt:Month>" + std::to_string(tm.month) + "</tt:Month><tt:Day>" +
           std::to_string(tm.day) +
           "</tt:Day></tt:Date></tt:UTCDateTime></tds:SystemDateAndTime>"
           "</tds:GetSystemDateAndTimeResponse>";
  }
  // The reply lists the three services whatever category the request names, as the body is not
  // read.
  if (op == "GetCapabilities") {
    return "<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Device><tt:XAddr>" +
           xaddr("device") +
           "</tt:XAddr><tt:System><tt:DiscoveryResolve>false</tt:DiscoveryResolve>"
           "<tt:DiscoveryBye>true</tt:DiscoveryBye><tt:RemoteDiscovery>false</tt:RemoteDiscovery>"
           "<tt:SystemBackup>false</tt:SystemBackup><tt:SystemLogging>false</tt:SystemLogging>"
           "<tt:FirmwareUpgrade>false</tt:FirmwareUpgrade><tt:SupportedVersions><tt:Major>2"
           "</tt:Major><tt:Minor>0</tt:Minor></tt:SupportedVersions></tt:System>"
           "</tt:Device><tt:Media><tt:XAddr>" +
           xaddr("media") +
           "</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast>"
           "<tt:RTP_TCP>true</tt:RTP_TCP><tt:RTP_RTSP_TCP>true</tt:RTP_RTSP_TCP>"
           "</tt:StreamingCapabilities></tt:Media><tt:PTZ><tt:XAddr>" +
           xaddr("ptz") + "</tt:XAddr></tt:PTZ></tds:Capabilities></tds:GetCapabilitiesResponse>";
  }
  if (op == "GetServices") {
    const auto service = [&](std::string_view ns, std::string_view name, int major) {
      return "<tds:Service><tds:Namespace>" + std::string(ns) + "</tds:Namespace><tds:XAddr>" +
             xaddr(name) + "</tds:XAddr><tds:Version><tt:Major>" + std::to_string(major) +
             "</tt:Major><tt:Minor>0</tt:Minor></tds:Version></tds:Service>";
    };
    return "<tds:GetServicesResponse>" +
           service("http://www.onvif.org/ver10/device/wsdl", "device", 2) +
           service("http://www.onvif.org/ver10/media/wsdl", "media", 2) +
           service("http://www.onvif.org/ver20/ptz/wsdl", "ptz", 2) + "</tds:GetServicesResponse>";
  }
  // The serial number is built from the bus addresses: heads 1 and 2 give "camera 1,2". The
  // protocol name comes from the configuration and is escaped before it enters the XML.
  if (op == "GetDeviceInformation") {
    std::string addresses;
    for (const Head& h : heads_) {
      addresses += (addresses.empty() ? "" : ",") + std::to_string(h.address());
    }
    return "<tds:GetDeviceInformationResponse><tds:Manufacturer>Kavrel</tds:Manufacturer>"
           "<tds:Model>" +
           escape(config_.protocol_name) + "</tds:Model><tds:FirmwareVersion>1.0.0" +
           "</tds:FirmwareVersion><tds:SerialNumber>camera " + addresses +
           "</tds:SerialNumber><tds:HardwareId>" + escape(config_.protocol_name) + " camera " +
           addresses + "</tds:HardwareId></tds:GetDeviceInformationResponse>";
  }
  if (op == "GetScopes") {
    std::string scopes;
    for (const std::string& s : std::vector<std::string>{
             "onvif://www.onvif.org/type/ptz", "onvif://www.onvif.org/type/video_encoder",
             "onvif://www.onvif.org/Profile/Streaming", "onvif://www.onvif.org/name/Kavrel",
             "onvif://www.onvif.org/hardware/" + config_.protocol_name}) {
      scopes += "<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>" + escape(s) +
                "</tt:ScopeItem></tds:Scopes>";
    }
    return "<tds:GetScopesResponse>" + scopes + "</tds:GetScopesResponse>";
  }
  if (op == "GetServiceCapabilities") {
    // MoveStatus and StatusPosition are true because GetStatus answers both, from the estimate.
    return "<tptz:GetServiceCapabilitiesResponse><tptz:Capabilities EFlip=\"false\" "
           "Reverse=\"false\" GetCompatibleConfigurations=\"false\" MoveStatus=\"true\" "
           "StatusPosition=\"true\"/></tptz:GetServiceCapabilitiesResponse>";
  }

  // ---- media
  if (op == "GetProfiles") {
    std::string x;
    for (std::size_t i = 0; i < heads_.size(); ++i) {
      x += profile_xml(i);
    }
    return "<trt:GetProfilesResponse>" + x + "</trt:GetProfilesResponse>";
  }
  if (op == "GetProfile") {
    std::string x = profile_xml(head_of(b, "ProfileToken"));
    // Renames the plural element to the singular one. 13 is the length of "<trt:Profiles" and 15
    // that of "</trt:Profiles>"; the attributes between them stay.
    x.replace(0, 13, "<trt:Profile");
    x.replace(x.size() - 15, 15, "</trt:Profile>");
    return "<trt:GetProfileResponse>" + x + "</trt:GetProfileResponse>";
  }
  if (op == "GetVideoSources") {
    std::string x;
    for (const Head& h : heads_) {
      x += "<trt:VideoSources token=\"source" + std::to_string(h.address()) +
           "\"><tt:Framerate>25</tt:Framerate><tt:Resolution><tt:Width>1920</tt:Width>"
           "<tt:Height>1080</tt:Height></tt:Resolution></trt:VideoSources>";
    }
    return "<trt:GetVideoSourcesResponse>" + x + "</trt:GetVideoSourcesResponse>";
  }
  // Cuts the configuration out of the profile text instead of building it twice, so the two
  // replies cannot disagree.
  if (op == "GetVideoSourceConfigurations" || op == "GetVideoEncoderConfigurations") {
    const bool source = op == "GetVideoSourceConfigurations";
    std::string x;
    for (std::size_t i = 0; i < heads_.size(); ++i) {
      const std::string p = profile_xml(i);
      const std::string tag =
          source ? "tt:VideoSourceConfiguration" : "tt:VideoEncoderConfiguration";
      const std::size_t from = p.find("<" + tag);
      // The 3 covers "</" and ">" around the tag name, so the cut ends just after the closing tag.
      const std::size_t to = p.find("</" + tag + ">") + tag.size() + 3;
      std::string inner = p.substr(from, to - from);
      inner.replace(1, tag.size(), "trt:Configurations");
      // Counted from the end, because the first replacement has already changed the length. The 1
      // is the final ">".
      inner.replace(inner.size() - tag.size() - 1, tag.size(), "trt:Configurations");
      x += inner;
    }
    return "<trt:" + op + "Response>" + x + "</trt:" + op + "Response>";
  }
  if (op == "GetStreamUri") {
    const std::size_t i = head_of(b, "ProfileToken");
    // Streams go to heads by position, and heads beyond the list share the first one: with two
    // streams and four heads, the third and fourth head both get stream one.
    const std::string uri = config_.streams.empty()      ? std::string()
                            : i < config_.streams.size() ? config_.streams[i]
                                                         : config_.streams.front();
    if (uri.empty()) {
      // A receiver fault with status 500, since the request is sound and the service's own setup
      // lacks the stream.
      throw Fault{500, "env:Receiver", "ter:ActionNotSupported", "",
                  "no stream is configured (kavrel onvif --stream rtsp://...)"};
    }
    return "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + escape(uri) +
           "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
           "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
           "</trt:MediaUri></trt:GetStreamUriResponse>";
  }
  if (op == "GetSnapshotUri") {
    // Called for its check alone: an unknown token throws, while the one snapshot address serves
    // every head.
    head_of(b, "ProfileToken");
    if (config_.snapshot.empty()) {
      throw Fault{500, "env:Receiver", "ter:ActionNotSupported", "",
                  "no snapshot URL is configured (kavrel onvif --snapshot URL)"};
    }
    return "<trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>" + escape(config_.snapshot) +
           "</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect>"
           "<tt:InvalidAfterReboot>false</tt:InvalidAfterReboot><tt:Timeout>PT0S</tt:Timeout>"
           "</trt:MediaUri></trt:GetSnapshotUriResponse>";
  }

  // ---- PTZ
  if (op == "GetNodes") {
    std::string x;
    for (std::size_t i = 0; i < heads_.size(); ++i) {
      x += "<tptz:PTZNode token=\"node" + std::to_string(heads_[i].address()) +
           "\" FixedHomePosition=\"false\">" + node_xml(i) + "</tptz:PTZNode>";
    }
    return "<tptz:GetNodesResponse>" + x + "</tptz:GetNodesResponse>";
  }
  if (op == "GetNode") {
    const std::size_t i = head_of(b, "NodeToken");
    return "<tptz:GetNodeResponse><tptz:PTZNode token=\"node" +
           std::to_string(heads_[i].address()) + "\" FixedHomePosition=\"false\">" + node_xml(i) +
           "</tptz:PTZNode></tptz:GetNodeResponse>";
  }
  if (op == "GetConfigurations") {
    std::string x;
    for (std::size_t i = 0; i < heads_.size(); ++i) {
      x += "<tptz:PTZConfiguration token=\"ptz" + std::to_string(heads_[i].address()) + "\">" +
           ptz_configuration_xml(i) + "</tptz:PTZConfiguration>";
    }
    return "<tptz:GetConfigurationsResponse>" + x + "</tptz:GetConfigurationsResponse>";
  }
  if (op == "GetConfiguration") {
    const std::size_t i = head_of(b, "PTZConfigurationToken");
    return "<tptz:GetConfigurationResponse><tptz:PTZConfiguration token=\"ptz" +
           std::to_string(heads_[i].address()) + "\">" + ptz_configuration_xml(i) +
           "</tptz:PTZConfiguration></tptz:GetConfigurationResponse>";
  }
  if (op == "GetConfigurationOptions") {
    const std::size_t i = head_of(b, "ConfigurationToken");
    const std::string node = node_xml(i);
    const std::size_t from = node.find("<tt:SupportedPTZSpaces>");
    const std::size_t to = node.find("</tt:SupportedPTZSpaces>") + 24;
    std::string spaces = node.substr(from, to - from);
    spaces.replace(1, 22, "tt:Spaces");
    spaces.replace(spaces.size() - 23, 22, "tt:Spaces");
    return "<tptz:GetConfigurationOptionsResponse><tptz:PTZConfigurationOptions>" + spaces +
           "<tt:PTZTimeout><tt:Min>PT1S</tt:Min><tt:Max>PT300S</tt:Max></tt:PTZTimeout>"
           "</tptz:PTZConfigurationOptions></tptz:GetConfigurationOptionsResponse>";
  }
  if (op == "ContinuousMove") {
    const std::size_t i = head_of(b, "ProfileToken");
    // A request without Velocity reads as zero on all axes, which stops whatever is running.
    const Ptz v = vector_of(child(b, "Velocity"));
    if (!in_range(v.v, -1, 1, -1, 1)) {
      throw sender("ter:InvalidArgVal", "ter:InvalidVelocity", "velocities lie within -1..1");
    }
    // The head is always given a time limit here, so a client that vanishes in mid-move does not
    // leave the camera turning.
    std::chrono::milliseconds timeout = config_.default_timeout;
    if (const pugi::xml_node t = child(b, "Timeout")) {
      const auto d = parse_duration(text_of(t));
      if (!d) {
        throw sender("ter:InvalidArgVal", "", "Timeout is not an ISO 8601 duration (PT5S)");
      }
      // Longer requests are shortened, not refused: PT10M runs for 300 s, the maximum that
      // GetConfigurationOptions reports.
      timeout = std::min(*d, std::chrono::milliseconds(300000));
    }
    Head::Frames frames;
    refuse(heads_[i].continuous(v.v, timeout, now, frames));
    send(i, frames);
    return "<tptz:ContinuousMoveResponse/>";
  }
  if (op == "Stop") {
    const std::size_t i = head_of(b, "ProfileToken");
    const std::string pt = text_of(child(b, "PanTilt"));
    const std::string z = text_of(child(b, "Zoom"));
    // With both elements absent or empty, pan/tilt and zoom both stop. Naming one limits the stop
    // to it: PanTilt "true" alone leaves the zoom running.
    const bool neither = pt.empty() && z.empty();
    Head::Frames frames;
    refuse(heads_[i].stop(neither || pt == "true", neither || z == "true", now, frames));
    send(i, frames);
    return "<tptz:StopResponse/>";
  }
  if (op == "RelativeMove" || op == "AbsoluteMove") {
    const bool relative = op == "RelativeMove";
    const std::size_t i = head_of(b, "ProfileToken");
    const Ptz v = vector_of(child(b, relative ? "Translation" : "Position"));
    // The two moves differ in the zoom range: a translation may go down by 1, a position cannot be
    // below 0.
    if (relative ? !in_range(v.v, -1, 1, -1, 1) : !in_range(v.v, -1, 1, 0, 1)) {
      throw sender(
          "ter:InvalidArgVal", relative ? "ter:InvalidTranslation" : "ter:InvalidPosition",
          relative ? "translations lie within -1..1" : "positions lie within -1..1, zoom 0..1");
    }
    std::optional<Vector> speed;
    if (const pugi::xml_node s = child(b, "Speed")) {
      const Ptz sp = vector_of(s);
      // Parts missing from Speed run at full speed, as they do without a Speed element. The values
      // are not range-checked here; the head takes their magnitude and clamps it to 1.
      speed = Vector{sp.pan_tilt ? sp.v.pan : 1.0, sp.pan_tilt ? sp.v.tilt : 1.0,
                     sp.zoom ? sp.v.zoom : 1.0};
    }
    // For a relative move an absent part is already right, since a change of 0 means stay.
    Vector target = v.v;
    if (!relative) {
      // Axes the request leaves out keep their position.
      const Status s = heads_[i].status(now);
      if (!v.pan_tilt) {
        target.pan = s.position.pan;
        target.tilt = s.position.tilt;
      }
      if (!v.zoom) {
        target.zoom = s.position.zoom;
      }
    }
    Head::Frames frames;
    refuse(relative ? heads_[i].relative(target, speed, now, frames)
                    : heads_[i].absolute(target, speed, now, frames));
    send(i, frames);
    return "<tptz:" + op + "Response/>";
  }
  if (op == "GetStatus") {
    const std::size_t i = head_of(b, "ProfileToken");
    // One snapshot feeds both the position and the moving flags, so they describe the same moment.
    // Axes the protocol lacks are left out of the reply.
    const Status s = heads_[i].status(now);
    std::string x = "<tptz:GetStatusResponse><tptz:PTZStatus><tt:Position>";
    if (heads_[i].can_pan_tilt()) {
      x += "<tt:PanTilt x=\"" + num(s.position.pan) + "\" y=\"" + num(s.position.tilt) +
           "\" space=\"" + std::string(kPanTiltPosition) + "\"/>";
    }
    if (heads_[i].can_zoom()) {
      x += "<tt:Zoom x=\"" + num(s.position.zoom) + "\" space=\"" + std::string(kZoomPosition) +
           "\"/>";
    }
    x += "</tt:Position><tt:MoveStatus>";
    if (heads_[i].can_pan_tilt()) {
      x += std::string("<tt:PanTilt>") + (s.pan_tilt_moving ? "MOVING" : "IDLE") + "</tt:PanTilt>";
    }
    if (heads_[i].can_zoom()) {
      x += std::string("<tt:Zoom>") + (s.zoom_moving ? "MOVING" : "IDLE") + "</tt:Zoom>";
    }
    x += "</tt:MoveStatus><tt:UtcTime>" + format_utc(wall) +
         "</tt:UtcTime></tptz:PTZStatus></tptz:GetStatusResponse>";
    return x;
  }
  if (op == "GetPresets") {
    const std::size_t i = head_of(b, "ProfileToken");
    if (!heads_[i].has_presets()) {
      throw sender("ter:ActionNotSupported", "ter:PTZNotSupported", "the protocol has no presets");
    }
    std::string x = "<tptz:GetPresetsResponse>";
    const double tilt_span = 1.0;
    (void)tilt_span;
    // Lists the presets set through this service, in ascending number. Home shares the same map
    // and is skipped, as it is not a preset clients may name.
    for (const auto& [n, pos] : heads_[i].presets()) {
      if (n == Head::kHomePreset) {
        continue;
      }
      const auto name = preset_names_[i].find(n);
      // Names come from clients, so they are escaped; a preset stored without one shows as "Preset
      // 7" for number 7.
      x += "<tptz:Preset token=\"" + std::to_string(n) + "\"><tt:Name>" +
           escape(name != preset_names_[i].end() ? name->second : "Preset " + std::to_string(n)) +
           "</tt:Name></tptz:Preset>";
    }
    return x + "</tptz:GetPresetsResponse>";
  }
  if (op == "SetPreset") {
    const std::size_t i = head_of(b, "ProfileToken");
    if (!heads_[i].has_presets()) {
      throw sender("ter:ActionNotSupported", "ter:PTZNotSupported", "the protocol has no presets");
    }
    std::uint32_t n = 0;
    const std::string token = text_of(child(b, "PresetToken"));
    // A given token overwrites that preset. Without one the lowest free number is taken: with 1, 2
    // and 4 in use, the loop stops at 3.
    if (!token.empty()) {
      n = preset_number(token);
    } else {
      for (std::uint32_t k = 1; k <= Head::kMaxPresets && n == 0; ++k) {
        if (!heads_[i].presets().contains(k)) {
          n = k;
        }
      }
      if (n == 0) {
        // A token would still have worked, as overwriting needs no free number; the fault concerns
        // new presets.
        throw Fault{500, "env:Receiver", "ter:Action", "ter:TooManyPresets",
                    "all " + std::to_string(Head::kMaxPresets) + " presets are in use"};
      }
    }
    std::string name = text_of(child(b, "PresetName"));
    // Tested before the head is called, so a refused name leaves neither a frame nor a half-made
    // preset.
    if (name.size() > 64) {
      throw sender("ter:InvalidArgVal", "ter:PresetNameTooLong",
                   "preset names are up to 64 characters");
    }
    Head::Frames frames;
    refuse(heads_[i].set_preset(n, now, frames));
    send(i, frames);
    // Storing over a preset without giving a name keeps the name it had.
    if (!name.empty()) {
      preset_names_[i][n] = name;
    }
    return "<tptz:SetPresetResponse><tptz:PresetToken>" + std::to_string(n) +
           "</tptz:PresetToken></tptz:SetPresetResponse>";
  }
  if (op == "GotoPreset" || op == "RemovePreset") {
    const std::size_t i = head_of(b, "ProfileToken");
    if (!heads_[i].has_presets()) {
      throw sender("ter:ActionNotSupported", "ter:PTZNotSupported", "the protocol has no presets");
    }
    const std::string token = text_of(child(b, "PresetToken"));
    std::uint32_t n = 0;
    try {
      // The number need not have been set through this service: GotoPreset sends the frame for 1
      // to 50, since the camera may hold presets stored by other means.
      n = preset_number(token);
    } catch (const Fault&) {
      throw sender("ter:InvalidArgVal", "ter:NoToken", "no such preset token");
    }
    Head::Frames frames;
    if (op == "GotoPreset") {
      refuse(heads_[i].goto_preset(n, now, frames));
    } else {
      refuse(heads_[i].remove_preset(n, frames));
      // Forgetting the name here keeps it from reappearing when the number is used again.
      preset_names_[i].erase(n);
    }
    send(i, frames);
    return "<tptz:" + op + "Response/>";
  }
  if (op == "GotoHomePosition" || op == "SetHomePosition") {
    const std::size_t i = head_of(b, "ProfileToken");
    if (!heads_[i].has_presets()) {
      throw sender("ter:ActionNotSupported", "ter:NoHomePosition",
                   "the protocol has no presets, so no home position");
    }
    Head::Frames frames;
    // Home is preset 60, outside the range of client tokens, so SetPreset and RemovePreset cannot
    // touch it. Going home before it was set here still sends the frame, but the estimate then
    // stays where it is.
    refuse(op == "GotoHomePosition" ? heads_[i].goto_preset(Head::kHomePreset, now, frames)
                                    : heads_[i].set_preset(Head::kHomePreset, now, frames));
    send(i, frames);
    return "<tptz:" + op + "Response/>";
  }
  // Reached by a name that matched no branch above, including one allowed before login.
  throw sender("ter:ActionNotSupported", "", "the service does not offer " + op);
}

// The earliest deadline over the heads, or empty when nothing is timed. It changes with each move,
// so it has to be asked for again after handle() and tick().
std::optional<Clock::time_point> Service::deadline() const {
  std::optional<Clock::time_point> d;
  for (const Head& h : heads_) {
    const auto t = h.deadline();
    if (t && (!d || *t < *d)) {
      d = t;
    }
  }
  return d;
}

// Runs tick() on every head, not just the one that set the deadline. A head with nothing due adds
// no frames, so calling early or for several due heads at once works.
std::vector<std::pair<std::size_t, Frame>> Service::tick(Clock::time_point now) {
  std::vector<std::pair<std::size_t, Frame>> out;
  for (std::size_t i = 0; i < heads_.size(); ++i) {
    Head::Frames frames;
    heads_[i].tick(now, frames);
    for (const Frame& f : frames) {
      out.emplace_back(i, f);
    }
  }
  return out;
}

// Clears pending moves on every head and collects the stop frames. They still have to be sent by
// the caller, so the link must be open until that is done.
std::vector<std::pair<std::size_t, Frame>> Service::stop_all(Clock::time_point now) {
  std::vector<std::pair<std::size_t, Frame>> out;
  for (std::size_t i = 0; i < heads_.size(); ++i) {
    Head::Frames frames;
    heads_[i].stop_all(now, frames);
    for (const Frame& f : frames) {
      out.emplace_back(i, f);
    }
  }
  return out;
}

}  // namespace kavrel::tool::onvif
