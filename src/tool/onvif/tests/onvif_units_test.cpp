// The ONVIF service without a network: authentication, SOAP limits, the
// operations and the frames they put on the line, and dead reckoning.
#include <gtest/gtest.h>

#include <string>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/onvif/auth.hpp"
#include "tool/onvif/discovery.hpp"
#include "tool/onvif/service.hpp"
#include "tool/onvif/soap.hpp"

namespace kavrel::tool::onvif {
namespace {

using namespace std::chrono_literals;

// These tests call the authentication, SOAP, service, head and discovery code directly and pass
// the time in as an argument, so timeouts and token ages are checked without waiting. A request
// goes through the service's handle(), and the reply carries the status, the XML and the frames
// meant for the line, which are compared with frames encoded here. Two clocks are kept apart: a
// monotonic one for movement and this fixed wall time for credentials. The wall time equals the
// creation time in the sample tokens, so their precomputed digest stays valid.
const auto kWall = *parse_utc("2026-12-22T10:00:00Z");

TEST(OnvifAuth, DigestsAndTimes) {
  EXPECT_EQ(hex(md5("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(md5("")), "d41d8cd98f00b204e9800998ecf8427e");
  // This digest over nonce, creation time and password is the one the sample tokens below carry.
  // Changing any of the three inputs means changing it there too.
  EXPECT_EQ(
      base64_encode(sha1(std::string("0123456789abcdef") + "2026-12-22T10:00:00Z" + "secret")),
      "lrdxJmeBYcCOTAce0IxYo9ezJM4=");
  // Three characters without padding are not a whole base64 group, so decoding fails instead of
  // returning part of the data.
  EXPECT_FALSE(base64_decode("abc"));
  EXPECT_EQ(format_utc(kWall), "2026-12-22T10:00:00Z");
  // The offset is taken off and the fraction dropped: 11:00:00.250 at +01:00 is 10:00:00 UTC.
  EXPECT_EQ(parse_utc("2026-12-22T11:00:00.250+01:00"), kWall);
  EXPECT_FALSE(parse_utc("yesterday"));
  // The dates cover a leap day, the end of a century's last years and 2100, which is divisible by
  // 4 but not a leap year.
  for (const char* t : {"2024-02-29T23:59:59Z", "1999-12-31T00:00:00Z", "2100-03-01T12:30:05Z"}) {
    EXPECT_EQ(format_utc(*parse_utc(t)), t);
  }
}

TEST(OnvifAuth, UsernameTokenWindowAndReplay) {
  Credentials c("admin", "secret");
  UsernameToken t{"admin", "lrdxJmeBYcCOTAce0IxYo9ezJM4=", "...#PasswordDigest",
                  "MDEyMzQ1Njc4OWFiY2RlZg==", "2026-12-22T10:00:00Z"};
  EXPECT_EQ(c.check(t, kWall + 10s), Verdict::ok);
  // The token is still young enough at 20 seconds. It is refused only because the same object has
  // already accepted its nonce.
  EXPECT_EQ(c.check(t, kWall + 20s), Verdict::replayed);
  // A new object has not seen the nonce, so the refusal 400 seconds on can only come from the
  // token's age.
  Credentials fresh("admin", "secret");
  EXPECT_EQ(fresh.check(t, kWall + 400s), Verdict::stale);
  UsernameToken wrong = t;
  wrong.username = "root";
  EXPECT_EQ(fresh.check(wrong, kWall), Verdict::wrong);
  wrong = t;
  wrong.password = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
  // A wrong digest gets the same verdict as an unknown user, so the verdict doesn't tell which of
  // the two was wrong.
  EXPECT_EQ(fresh.check(wrong, kWall), Verdict::wrong);
}

TEST(OnvifAuth, HttpDigestAsAClientComputesIt) {
  Credentials c("admin", "secret");
  const std::string challenge = c.challenge(kWall);
  // 7 is the length of nonce=" including the quote, so `at` points to the first character of the
  // value, which runs up to the next quote.
  const std::size_t at = challenge.find("nonce=\"") + 7;
  const std::string nonce = challenge.substr(at, challenge.find('"', at) - at);
  // The usual HTTP Digest calculation with qop=auth: one hash of user, realm and password, one of
  // method and path, and a third that joins them with the nonce, the request count and the
  // client's nonce. The realm has to be the one the service puts in its challenge.
  const std::string ha1 = hex(md5("admin:kavrel:secret"));
  const std::string ha2 = hex(md5("POST:/onvif/ptz_service"));
  const std::string response = hex(md5(ha1 + ":" + nonce + ":00000001:abc:auth:" + ha2));
  const std::string header = "Digest username=\"admin\", realm=\"kavrel\", nonce=\"" + nonce +
                             "\", uri=\"/onvif/ptz_service\", qop=auth, nc=00000001, "
                             "cnonce=\"abc\", response=\"" +
                             response + "\"";
  EXPECT_EQ(c.check_http(header, "POST", kWall + 1s), Verdict::ok);
  // A client may reuse a nonce but has to raise the count. The same count again is a replay.
  EXPECT_EQ(c.check_http(header, "POST", kWall + 2s), Verdict::replayed);
  // The method is part of the hash, so a header computed for POST doesn't fit a GET.
  EXPECT_EQ(c.check_http(header, "GET", kWall + 3s), Verdict::wrong);
}

std::string request(std::string_view body, std::string_view header = "") {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
         "<s:Header>" +
         std::string(header) + "</s:Header><s:Body>" + std::string(body) + "</s:Body></s:Envelope>";
}

TEST(OnvifSoap, RefusesWhatItCannotReadSafely) {
  EXPECT_TRUE(parse_envelope(request("<GetNodes/>")));
  EXPECT_EQ(parse_envelope(request("<GetNodes/>"))->operation, "GetNodes");
  EXPECT_FALSE(parse_envelope("<s:Envelope><s:Body><GetNodes></s:Body>"));
  // Well-formed XML is not enough; the root has to be an envelope.
  EXPECT_FALSE(parse_envelope("<a/>"));
  std::string deep;
  for (int i = 0; i < 40; ++i) {
    deep += "<x>";
  }
  EXPECT_FALSE(parse_envelope(request(deep)));
  // This request is well-formed and flat. Its 70000 spaces alone take it over the limit of 65536
  // bytes.
  EXPECT_FALSE(parse_envelope(request("<GetNodes>" + std::string(70000, ' ') + "</GetNodes>")));
}

// A service with a single head at address 1, with or without a login. Nothing is sent anywhere:
// frames come back in the reply or from tick(), and the test decides what time it is.
struct Fixture {
  explicit Fixture(std::uint32_t index, bool auth = false)
      : service({"http://127.0.0.1:8000",
                 std::string(kCatalogue[index].name),
                 {"rtsp://192.0.2.1/ch1"},
                 "",
                 "urn:uuid:x",
                 5000ms},
                {Head(index, 1, Calibration{})},
                auth ? std::optional<Credentials>(Credentials("admin", "secret")) : std::nullopt),
        protocol(index) {}

  // Only the movement time varies between calls. The wall time stays at kWall, so a sample token
  // never becomes stale here, whatever `now` is.
  Reply call(std::string_view body, Clock::time_point now, std::string_view header = "") {
    return service.handle("/onvif/ptz_service", "POST", "", request(body, header), now, kWall);
  }

  // Address 1 has to match the Head built in the constructor.
  std::string frame(Op op, std::int32_t param = 0, Speeds speeds = {}) const {
    const Frame f = encode(static_cast<std::int32_t>(protocol), op, 1, param, speeds);
    return std::string(f.bytes.begin(), f.bytes.begin() + f.size);
  }

  // Joins the frames in the order they would be sent and leaves out the head number that comes
  // with each.
  static std::string sent(const Reply& r) {
    std::string out;
    for (const auto& [head, f] : r.frames) {
      out.append(f.bytes.begin(), f.bytes.begin() + f.size);
    }
    return out;
  }

  Service service;
  std::uint32_t protocol;
};

constexpr std::uint32_t kPelcoD = 6;
constexpr std::uint32_t kKony = 1;  // no presets

TEST(OnvifService, AuthenticationGuardsAllButPreAuthCalls) {
  Fixture f(kPelcoD, true);
  const Clock::time_point t0{};
  // Clients need the service's clock to build a token at all, so this call has to work without
  // one.
  EXPECT_EQ(f.call("<GetSystemDateAndTime/>", t0).status, 200);
  const Reply r = f.call("<GetNodes/>", t0);
  EXPECT_EQ(r.status, 401);
  // The 401 carries a Digest challenge, which a client can answer with HTTP authentication instead
  // of a token.
  EXPECT_NE(r.www_authenticate.find("Digest"), std::string::npos);
  const std::string token =
      "<Security><UsernameToken><Username>admin</Username><Password Type=\"x#PasswordDigest\">"
      "lrdxJmeBYcCOTAce0IxYo9ezJM4=</Password><Nonce>MDEyMzQ1Njc4OWFiY2RlZg==</Nonce>"
      "<Created>2026-12-22T10:00:00Z</Created></UsernameToken></Security>";
  EXPECT_EQ(f.call("<GetNodes/>", t0, token).status, 200);
  // The token was spent on GetNodes just before. The move itself is valid, so the absence of
  // frames shows that the login is checked before anything is queued.
  const Reply replay = f.call(
      "<ContinuousMove><ProfileToken>profile1</ProfileToken><Velocity>"
      "<PanTilt x=\"1\" y=\"0\"/></Velocity></ContinuousMove>",
      t0, token);
  EXPECT_EQ(replay.status, 400);
  EXPECT_NE(replay.body.find("ter:NotAuthorized"), std::string::npos);
  EXPECT_TRUE(replay.frames.empty());
}

TEST(OnvifService, ContinuousMoveSendsActionFramesAndStopsAtTimeout) {
  Fixture f(kPelcoD);
  const Clock::time_point t0 = Clock::time_point{} + 1s;
  const Reply r = f.call(
      "<ContinuousMove><ProfileToken>profile1</ProfileToken><Velocity>"
      "<PanTilt x=\"-0.5\" y=\"0\"/></Velocity><Timeout>PT0.5S</Timeout>"
      "</ContinuousMove>",
      t0);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::optional<Op> left = op_for(kPelcoD, Action::pan_left);
  ASSERT_TRUE(left);
  const SpeedRange range = speed_range(kPelcoD);
  ASSERT_EQ(r.frames.size(), 1U);
  EXPECT_EQ(r.frames[0].second.bytes[3] & 0x04, 0x04);  // the pan-left bit of PELCO-D
  (void)range;
  // PT0.5S is an XML duration of half a second, counted from the time passed with the request.
  ASSERT_EQ(f.service.deadline(), t0 + 500ms);
  // The deadline itself already counts as expired. The caller has to run tick() at that time,
  // since the stop is produced there and not in handle().
  const auto stops = f.service.tick(t0 + 500ms);
  ASSERT_EQ(stops.size(), 1U);
  EXPECT_EQ(std::string(stops[0].second.bytes.begin(), stops[0].second.bytes.begin() + 7),
            f.frame(Op::StopTurnLeft));
  // Once the stop is out nothing is pending, so a caller waiting on the deadline is not woken
  // again.
  EXPECT_FALSE(f.service.deadline());
}

TEST(OnvifService, FaultsSendNothing) {
  Fixture kony(kKony);
  const Clock::time_point t0{};
  // The first two ask for presets, which this protocol lacks. The others have an unknown
  // operation, an unknown profile and a speed of 3, outside the generic range of -1 to 1.
  for (const std::string body : {
           "<GotoPreset><ProfileToken>profile1</ProfileToken><PresetToken>1</PresetToken></"
           "GotoPreset>",
           "<SetPreset><ProfileToken>profile1</ProfileToken></SetPreset>",
           "<FlyToTheMoon/>",
           "<ContinuousMove><ProfileToken>nope</ProfileToken></ContinuousMove>",
           "<ContinuousMove><ProfileToken>profile1</ProfileToken><Velocity><PanTilt x=\"3\" "
           "y=\"0\"/></Velocity></ContinuousMove>",
       }) {
    const Reply r = kony.call(body, t0);
    EXPECT_GE(r.status, 400) << body;
    EXPECT_NE(r.body.find("env:Fault"), std::string::npos) << body;
    EXPECT_TRUE(r.frames.empty()) << body;
  }
  // These two bypass call(), which would wrap the text in a valid envelope and use a valid path.
  const Reply malformed = kony.service.handle("/onvif/ptz_service", "POST", "", "<oops", t0, kWall);
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(kony.service.handle("/etc/passwd", "GET", "", "", t0, kWall).status, 404);
}

TEST(OnvifService, PresetsSetGoAndList) {
  Fixture f(5);  // PELCO-P
  const Clock::time_point t0{};
  Reply r = f.call(
      "<SetPreset><ProfileToken>profile1</ProfileToken><PresetName>door</PresetName>"
      "</SetPreset>",
      t0);
  ASSERT_EQ(r.status, 200) << r.body;
  // The request names no token, so the service picks the number itself, and the first one is 1.
  EXPECT_EQ(Fixture::sent(r), f.frame(Op::SetPreset, 1));
  r = f.call(
      "<GotoPreset><ProfileToken>profile1</ProfileToken><PresetToken>1</PresetToken>"
      "</GotoPreset>",
      t0);
  EXPECT_EQ(Fixture::sent(r), f.frame(Op::GoToPreset, 1));
  // The name was never sent to the camera. It is listed because the service remembers it from the
  // earlier call, so all these requests have to go to the same Fixture.
  r = f.call("<GetPresets><ProfileToken>profile1</ProfileToken></GetPresets>", t0);
  EXPECT_NE(r.body.find("token=\"1\"><tt:Name>door"), std::string::npos) << r.body;
  r = f.call("<GotoHomePosition><ProfileToken>profile1</ProfileToken></GotoHomePosition>", t0);
  // The home position is an ordinary preset with a reserved number, so going there sends a normal
  // preset frame.
  EXPECT_EQ(Fixture::sent(r), f.frame(Op::GoToPreset, Head::kHomePreset));
}

TEST(OnvifService, SeveralHeadsOnOneLineEachWithItsProfile) {
  // Stream addresses and heads are matched by position: the second address belongs to the second
  // head, and both to profile2.
  Service service(
      {"http://127.0.0.1:8000", "PELCO-P", {"rtsp://a", "rtsp://b"}, "", "urn:uuid:x", 5000ms},
      {Head(5, 1, Calibration{}), Head(5, 2, Calibration{})}, std::nullopt);
  const auto call = [&](std::string_view body) {
    return service.handle("/onvif/media_service", "POST", "", request(body), Clock::time_point{},
                          kWall);
  };
  const Reply profiles = call("<GetProfiles/>");
  EXPECT_NE(profiles.body.find("token=\"profile1\""), std::string::npos);
  EXPECT_NE(profiles.body.find("token=\"profile2\""), std::string::npos);
  const Reply uri = call("<GetStreamUri><ProfileToken>profile2</ProfileToken></GetStreamUri>");
  EXPECT_NE(uri.body.find("rtsp://b"), std::string::npos);
  const Reply go = call(
      "<GotoPreset><ProfileToken>profile2</ProfileToken><PresetToken>3</PresetToken></GotoPreset>");
  ASSERT_EQ(go.frames.size(), 1U);
  // Heads are counted from 0 here but profiles from 1, so profile2 is head 1. The bus address in
  // the frame is a third number, 2 in this case.
  EXPECT_EQ(go.frames[0].first, 1U);
  const Frame expected = encode(5, Op::GoToPreset, 2, 3);
  EXPECT_EQ(std::string(go.frames[0].second.bytes.begin(), go.frames[0].second.bytes.begin() + 8),
            std::string(expected.bytes.begin(), expected.bytes.begin() + expected.size));
}

TEST(OnvifHead, RelativeMoveIsATimedMoveByTheCalibration) {
  Calibration c;
  c.pan_fixed_deg_s = 36.0;  // KONY frames carry no speed: one rate
  Head h(kKony, 1, c);       // KONY frames carry no speed
  Head::Frames out;
  const Clock::time_point t0 = Clock::time_point{} + 1s;
  // A tenth of the pan range: 36 degrees, 0.2 in the generic space.
  ASSERT_FALSE(h.relative({0.2, 0, 0}, std::nullopt, t0, out));
  ASSERT_EQ(out.size(), 1U);
  // 36 degrees at 36 degrees per second take one second. The deadline is the only thing that ends
  // the move, as the head reports nothing back.
  EXPECT_EQ(h.deadline(), t0 + 1s);
  EXPECT_TRUE(h.status(t0 + 500ms).pan_tilt_moving);
  // The position is worked out from the time elapsed: half a second at 36 degrees per second is 18
  // degrees.
  EXPECT_NEAR(h.degrees(t0 + 500ms).pan, 18.0, 1e-6);
  out.clear();
  h.tick(t0 + 1s, out);
  ASSERT_EQ(out.size(), 1U);  // the stop
  EXPECT_FALSE(h.status(t0 + 2s).pan_tilt_moving);
  EXPECT_NEAR(h.status(t0 + 2s).position.pan, 0.2, 1e-6);  // generic space: 36 of 180 degrees
  out.clear();
  // The target is reckoned from the estimate the first move left behind, so the pan goes from 0.2
  // to -0.1, which is 54 degrees the other way.
  ASSERT_FALSE(h.absolute({-0.1, 1, 0}, std::nullopt, t0 + 2s, out));
  EXPECT_EQ(out.size(), 1U);
}

TEST(OnvifDiscovery, ProbeGetsAMatchWithTheServiceAddress) {
  const DiscoveryInfo info{"urn:uuid:1", "http://127.0.0.1:8000/onvif/device_service", "s"};
  const std::string probe =
      "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Header><wsa:MessageID "
      "xmlns:wsa=\"a\">urn:uuid:42</wsa:MessageID></Header><Body><Probe xmlns=\"d\"><Types>"
      "dn:NetworkVideoTransmitter</Types></Probe></Body></Envelope>";
  const std::string match = probe_match(info, probe, 1);
  // The reply has to repeat the probe's message ID, because that is how a client matches answers
  // to its own multicast question.
  EXPECT_NE(match.find("<wsa:RelatesTo>urn:uuid:42</wsa:RelatesTo>"), std::string::npos);
  EXPECT_NE(match.find("<d:XAddrs>http://127.0.0.1:8000/onvif/device_service</d:XAddrs>"),
            std::string::npos);
  // Text that is not a probe gives an empty string, which leaves the caller nothing to send.
  EXPECT_TRUE(probe_match(info, "garbage", 1).empty());
  EXPECT_NE(hello_message(info, 1).find("<d:Hello>"), std::string::npos);
}

}  // namespace
}  // namespace kavrel::tool::onvif
