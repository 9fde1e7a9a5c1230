/*
 * Reads a byte stream as protocol frames, finding the protocol itself when none is given, and
 * renders events as text, JSON or a summary. LineReader takes bytes through feed, silences through
 * quiet and the end through finish. While no protocol is settled it collects bytes and asks
 * LiveDetector, which runs the decoders of all protocols side by side, for a ranking. Once one
 * wins, lock reads the collected bytes again through a decoder for it; when too much stops
 * matching, that decoder is dropped and detection resumes. Offsets reported count from the first
 * byte fed.
 */
#include "tool/monitor.hpp"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <tuple>

#include "core/catalogue.hpp"
#include "tool/hex.hpp"
#include "tool/names.hpp"
#include "tool/render.hpp"

namespace kavrel::tool {
namespace {

using decode::Event;
using decode::Kind;

std::string plural(std::uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string shown_bytes(const Event& e) {
  constexpr std::size_t kShown = 16;
  const std::span<const std::uint8_t> v = e.view();
  std::string s = to_hex(v.first(std::min(v.size(), kShown)));
  // e.size is the length on the line, of which the event may hold fewer bytes.
  if (e.size > kShown) {
    s += " ...";
  }
  return s;
}

}  // namespace

// Four character times, each a start bit, eight data bits and at least one stop bit, but no less
// than 2 ms. At 2400 baud with one stop bit that is 4 * 10 * 1000000 / 2400 = 16666 us; at 115200
// the 347 us are raised to 2000. Baud 0 gets the minimum too.
std::chrono::microseconds quiet_gap(unsigned baud, unsigned stop_bits) noexcept {
  const unsigned bits = 1 + 8 + std::max(stop_bits, 1U);
  const std::uint64_t us = baud == 0 ? 0 : 4ULL * bits * 1'000'000ULL / baud;
  return std::chrono::microseconds(std::max<std::uint64_t>(us, 2000));
}

std::string event_text(const Event& e, double time_ms) {
  // The reading as decode prints it.
  char time[32];
  std::snprintf(time, sizeof time, "%10.1f", time_ms);
  std::string bytes = shown_bytes(e);
  if (bytes.size() < 20) {
    bytes.resize(20, ' ');
  }
  const std::string reading = describe_event(0, e);
  return std::string(time) + " ms  " + bytes + "  " + reading;
}

nlohmann::ordered_json event_json(const Event& e, double time_ms) {
  // Stays null when neither axis has a speed. The same value serves the event and its matches.
  nlohmann::ordered_json speed = nullptr;
  if (e.speed.pan >= 0 || e.speed.tilt >= 0) {
    speed = nlohmann::ordered_json::object();
    if (e.speed.pan >= 0) {
      speed["pan"] = e.speed.pan;
    }
    if (e.speed.tilt >= 0) {
      speed["tilt"] = e.speed.tilt;
    }
  }
  // A negative value means absent and becomes null, so the key is there either way.
  const auto or_null = [](std::int32_t v) { return v >= 0 ? nlohmann::ordered_json(v) : nullptr; };
  nlohmann::ordered_json matches = nlohmann::ordered_json::array();
  for (const decode::Reading& r : e.matches()) {
    matches.push_back({{"operation", op_name(r.op)},
                       {"alias", alias_of(r.op)},
                       {"address", or_null(e.address)},
                       {"param", or_null(r.param)},
                       {"action", action_name(r.action)},
                       {"speed", speed}});
  }
  // The keys of a frame of decode --json, in its order, then the time.
  return {{"offset", e.offset},
          {"size", e.size},
          {"bytes", to_hex(e.view()) + (e.view().size() < e.size ? " ..." : "")},
          {"kind", decode::kind_name(e.kind)},
          {"action", e.kind == Kind::noise ? nlohmann::ordered_json()
                                           : nlohmann::ordered_json(action_name(e.action))},
          {"address", or_null(e.address)},
          {"speed", speed},
          {"matches", matches},
          {"time_ms", time_ms}};
}

// Frames and unknown commands are also tallied by camera; bad checks and noise enter the totals
// alone. A noise event of 12 bytes adds 12 to the bytes and 1 to the runs.
void Summary::add(const Event& e) {
  switch (e.kind) {
    case Kind::frame:
      ++frames_;
      ++per_camera_[{e.address, label_of(e)}];
      break;
    case Kind::unknown:
      ++unknown_;
      ++per_camera_[{e.address, "unknown command"}];
      break;
    case Kind::bad_check:
      ++bad_check_;
      break;
    case Kind::noise:
      noise_bytes_ += e.size;
      ++noise_runs_;
      break;
  }
}

std::string Summary::text(double seconds) const {
  char head[64];
  std::snprintf(head, sizeof head, "summary after %.1f s: ", seconds);
  std::string s = head + plural(frames_, "frame", "frames") + ", " +
                  plural(unknown_, "unknown command", "unknown commands") + ", " +
                  plural(bad_check_, "bad check byte", "bad check bytes") + ", " +
                  plural(noise_bytes_, "noise byte", "noise bytes");
  if (noise_runs_ > 0) {
    s += " in " + plural(noise_runs_, "run", "runs");
  }
  s += "\n";
  if (!per_camera_.empty()) {
    s += "  camera  frames  operation\n";
    for (const auto& [key, count] : per_camera_) {
      char row[48];
      std::snprintf(row, sizeof row, "  %6s  %6llu  ",
                    key.first >= 0 ? std::to_string(key.first).c_str() : "-",
                    static_cast<unsigned long long>(count));
      s += row + key.second + "\n";
    }
  }
  return s;
}

nlohmann::ordered_json Summary::json(double seconds) const {
  nlohmann::ordered_json cameras = nlohmann::ordered_json::array();
  for (const auto& [key, count] : per_camera_) {
    cameras.push_back({{"address", key.first >= 0 ? nlohmann::ordered_json(key.first) : nullptr},
                       {"operation", key.second},
                       {"frames", count}});
  }
  return {{"summary",
           {{"seconds", seconds},
            {"frames", frames_},
            {"unknown", unknown_},
            {"bad_check", bad_check_},
            {"noise_bytes", noise_bytes_},
            {"per_camera", cameras}}}};
}

// ---- LiveDetector -----------------------------------------------------------

LiveDetector::LiveDetector() {
  // Index p means the same protocol in decoders_, seen_ and the catalogue.
  decoders_.reserve(kProtocolCount);
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    decoders_.emplace_back(p);
  }
}

// Keeps the place, kind and address of each event but not its bytes, which is enough for rank to
// score a later start without decoding again.
void LiveDetector::feed(std::span<const std::uint8_t> bytes) {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    decoders_[p].feed(bytes, [&](const Event& e) {
      seen_[p].push_back({e.offset, e.size, e.kind, e.address});
    });
  }
  fed_ += bytes.size();
}

void LiveDetector::quiet() {
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    decoders_[p].quiet([&](const Event& e) {
      seen_[p].push_back({e.offset, e.size, e.kind, e.address});
    });
  }
}

// Scores the protocols on the bytes from the given offset on. Events that began before it are left
// out whole, even if they reach past it. Frames and unknown commands count as explained: 21 bytes
// of 24 give 21 * 1000 / 24 = 875 permille.
decode::Ranking LiveDetector::rank(std::uint64_t from) const {
  decode::Ranking r;
  const std::uint64_t total = fed_ > from ? fed_ - from : 0;
  for (std::uint32_t p = 0; p < kProtocolCount; ++p) {
    decode::Score& s = r.ranking[p];
    s.protocol = p;
    std::uint64_t framed = 0;
    std::bitset<256> cameras;
    for (const Seen& e : seen_[p]) {
      if (e.offset < from) {
        continue;
      }
      switch (e.kind) {
        case Kind::frame:
          ++s.frames;
          framed += e.size;
          break;
        case Kind::unknown:
          ++s.unknown;
          framed += e.size;
          break;
        case Kind::bad_check:
          ++s.bad_check;
          break;
        case Kind::noise:
          s.noise_bytes += e.size;
          break;
      }
      if (e.kind != Kind::noise && e.address >= 0) {
        cameras.set(static_cast<std::size_t>(e.address) & 0xFF);
      }
    }
    s.addresses = static_cast<std::uint32_t>(cameras.count());
    s.permille = total == 0 ? 0 : static_cast<std::uint32_t>(framed * 1000 / total);
  }
  const auto better = [](const decode::Score& a, const decode::Score& b) {
    return std::tie(a.permille, a.frames) > std::tie(b.permille, b.frames);
  };
  // Stable, so that equal scores stay in catalogue order.
  std::stable_sort(r.ranking.begin(), r.ranking.end(), better);
  // The best must explain more than half of the bytes; at exactly 500 nothing is counted as tied.
  // The count includes the winner itself, so 1 means it stands alone.
  if (r.ranking[0].permille > 500) {
    while (r.tied < kProtocolCount && !better(r.ranking[0], r.ranking[r.tied])) {
      ++r.tied;
    }
  }
  return r;
}

void LiveDetector::forget_before(std::uint64_t offset) {
  for (auto& seen : seen_) {
    while (!seen.empty() && seen.front().offset < offset) {
      seen.pop_front();
    }
  }
}

// ---- LineReader -------------------------------------------------------------

LineReader::LineReader(std::optional<std::uint32_t> protocol, OnEvent on_event, OnNote on_note)
    : fixed_(protocol.has_value()), on_event_(std::move(on_event)), on_note_(std::move(on_note)) {
  // A given protocol is kept to the end: without a detector the reader neither doubts nor replaces
  // it.
  if (protocol) {
    decoder_.emplace(*protocol);
  } else {
    detector_ = std::make_unique<LiveDetector>();
  }
}

std::optional<std::uint32_t> LineReader::protocol() const noexcept {
  return decoder_ ? std::optional<std::uint32_t>(decoder_->protocol()) : std::nullopt;
}

// An event is dated by the batch that brought its last byte. With batches ending at 5 (10 ms) and
// 12 (30 ms), an event ending at 7 gets 30 ms. Offsets older than the kept batches get the oldest
// time still known.
double LineReader::time_at(std::uint64_t end_offset) const {
  for (const auto& [end, ms] : arrivals_) {
    if (end >= end_offset) {
      return ms;
    }
  }
  return arrivals_.empty() ? 0.0 : arrivals_.back().second;
}

void LineReader::deliver(const Event& decoded) {
  // Once the protocol is lost these bytes will be read again, so what this decoder still makes of
  // them is dropped.
  if (lost_) {
    return;
  }
  Event e = decoded;
  // The decoder counts from the byte it was started at, which is base_ in the stream.
  e.offset += base_;
  const std::uint64_t end = e.offset + e.size;
  if (fixed_) {
    on_event_(e, time_at(end));
    return;
  }
  // Held back until the next match, which sends them out ahead of itself in stream order. If
  // kBytesToLose bytes pile up first, the protocol is taken as lost.
  if (e.kind == Kind::noise || e.kind == Kind::bad_check) {
    held_.push_back(e);
    held_bytes_ += e.size;
    lost_ = held_bytes_ >= kBytesToLose;
    return;
  }
  for (const Event& h : held_) {
    on_event_(h, time_at(h.offset + h.size));
  }
  held_.clear();
  held_bytes_ = 0;
  on_event_(e, time_at(end));
  // Bytes up to the end of a match need no second reading. With since_match_at_ at 100 and a match
  // ending at 107, seven are dropped.
  const std::uint64_t drop =
      end > since_match_at_ ? std::min<std::uint64_t>(end - since_match_at_, since_match_.size())
                            : 0;
  since_match_.erase(since_match_.begin(),
                     since_match_.begin() + static_cast<std::ptrdiff_t>(drop));
  since_match_at_ = end;
}

void LineReader::feed(std::span<const std::uint8_t> bytes, double now_ms) {
  if (bytes.empty()) {
    return;
  }
  fed_ += bytes.size();
  arrivals_.emplace_back(fed_, now_ms);
  while (arrivals_.size() > 4096) {
    arrivals_.pop_front();
  }
  if (detector_) {
    // Fed even while a protocol is settled, so that the rankings are at hand if it is lost.
    detector_->feed(bytes);
    if (decoder_) {
      detector_->forget_before(since_match_at_);
    }
  }
  if (!decoder_) {
    pending_bytes_.insert(pending_bytes_.end(), bytes.begin(), bytes.end());
    detect_now(false);
    return;
  }
  if (!fixed_) {
    // Must come before the decoder's feed, during which deliver trims this buffer. It is cut back
    // to one window once it passes two, and since_match_at_ moves along to remain the offset of
    // its first byte.
    since_match_.insert(since_match_.end(), bytes.begin(), bytes.end());
    if (since_match_.size() > 2 * kDetectWindow) {
      const std::size_t cut = since_match_.size() - kDetectWindow;
      since_match_.erase(since_match_.begin(),
                         since_match_.begin() + static_cast<std::ptrdiff_t>(cut));
      since_match_at_ += cut;
    }
  }
  decoder_->feed(bytes, [this](const Event& e) { deliver(e); });
  // Done here and not in deliver, which runs inside the very decoder that check_lost destroys.
  check_lost();
}

void LineReader::check_lost() {
  if (!lost_) {
    return;
  }
  on_note_("the stream no longer matches " + std::string(kCatalogue[decoder_->protocol()].name) +
           " (from offset " + std::to_string(since_match_at_) + ")");
  decoder_.reset();
  lost_ = false;
  // What did not match stays as it was read, unless the next protocol
  // explains it.
  orphans_ = std::move(held_);
  held_.clear();
  held_bytes_ = 0;
  // Detection starts over with the bytes kept since the last match. base_ has to be the offset of
  // the first pending byte, as later positions are reckoned from it.
  base_ = since_match_at_;
  pending_bytes_ = std::move(since_match_);
  since_match_.clear();
  tried_at_ = 0;
  detect_now(false);
}

// Tries to settle a protocol from the pending bytes. final means that no more will come, so weaker
// evidence will do: one frame instead of two makes a candidate, and the conclusive thresholds are
// waived.
void LineReader::detect_now(bool final) {
  tried_at_ = pending_bytes_.size();
  if (pending_bytes_.empty()) {
    return;
  }
  detector_->forget_before(base_);
  // A new protocol's frames start after a silence as a rule: each quiet
  // point is a candidate start, so that the garbage before it (a cut-off
  // frame, the old protocol's last bytes) does not count against them.
  std::vector<std::uint64_t> starts = {base_};
  for (const std::uint64_t mark : quiet_marks_) {
    if (mark > base_ && mark < fed_ && starts.size() < 32) {
      starts.push_back(mark);
    }
  }
  struct Candidate {
    std::uint64_t start;
    decode::Ranking ranking;
  };
  std::optional<Candidate> best;
  for (const std::uint64_t start : starts) {
    decode::Ranking r = detector_->rank(start);
    const decode::Score& top = r.ranking[0];
    if (r.tied == 0 || top.frames < (final ? 1U : 2U)) {
      continue;
    }
    // Strictly better, so that among equal starts the earliest stays.
    if (!best || std::tie(top.permille, top.frames) >
                     std::tie(best->ranking.ranking[0].permille, best->ranking.ranking[0].frames)) {
      best = Candidate{start, r};
    }
  }
  // Protocols whose short frames carry no check byte explain a good part of
  // any stream: a detection counts when the best reading from any start has
  // three frames that explain three quarters of the bytes, and nothing reads
  // the stream better.
  const auto conclusive = [&](const decode::Score& top) {
    return final || (top.frames >= kFramesToDetect && top.permille >= kPermilleToDetect);
  };
  if (best && conclusive(best->ranking.ranking[0])) {
    // The protocol from the earliest start it reads well from, so that
    // none of its first frames is lost.
    const std::uint32_t protocol = best->ranking.ranking[0].protocol;
    for (const std::uint64_t start : starts) {
      if (start >= best->start) {
        break;
      }
      decode::Ranking r = detector_->rank(start);
      if (r.tied > 0 && r.ranking[0].protocol == protocol && conclusive(r.ranking[0])) {
        best = Candidate{start, r};
        break;
      }
    }
    // Must precede lock: it reports what lies before the chosen start and moves base_ there, where
    // the new decoder begins.
    advance_to(best->start);
    lock(protocol, best->ranking);
  } else if (final) {
    advance_to(base_ + pending_bytes_.size());
  } else if (pending_bytes_.size() > kDetectWindow) {
    // Still undecided with more than a window pending: the older half is given up, which bounds
    // the buffer and leaves the newer half for the next try.
    advance_to(base_ + pending_bytes_.size() / 2);
  }
}

void LineReader::lock(std::uint32_t protocol, const decode::Ranking& r) {
  std::string text = "detected " + std::string(kCatalogue[protocol].name);
  if (r.tied > 1) {
    text += " (the same frames read as";
    for (std::uint32_t k = 1; k < r.tied; ++k) {
      text +=
          std::string(k == 1 ? " " : ", ") + std::string(kCatalogue[r.ranking[k].protocol].name);
    }
    text += ")";
  }
  on_note_(text + " from offset " + std::to_string(base_));
  decoder_.emplace(protocol);
  // The replay needs a vector of its own, because deliver trims since_match_ while it runs. The
  // replay can itself lose the protocol, and check_lost then leads back to detect_now.
  std::vector<std::uint8_t> bytes = std::move(pending_bytes_);
  pending_bytes_.clear();
  since_match_ = bytes;
  since_match_at_ = base_;
  replay(std::move(bytes));
  check_lost();
}

void LineReader::replay(std::vector<std::uint8_t> bytes) {
  // The bytes again, with the silences they were heard with.
  std::uint64_t at = base_;
  auto sink = [this](const Event& e) { deliver(e); };
  for (const std::uint64_t mark : quiet_marks_) {
    // With base_ at 100, 20 bytes and a mark at 107, seven bytes are fed, then quiet, then the
    // other 13. A mark right at the end counts too, since that silence has already been heard.
    if (mark <= at || mark > base_ + bytes.size()) {
      continue;
    }
    decoder_->feed(std::span(bytes).subspan(static_cast<std::size_t>(at - base_),
                                            static_cast<std::size_t>(mark - at)),
                   sink);
    decoder_->quiet(sink);
    at = mark;
  }
  decoder_->feed(std::span(bytes).subspan(static_cast<std::size_t>(at - base_)), sink);
}

void LineReader::advance_to(std::uint64_t offset) {
  // The bytes before `offset` as they were read before (what the old
  // protocol made of them), the rest of them as noise.
  std::uint64_t covered = base_;
  // Going from 100 to 110 with an orphan at 103 to 107 gives noise 100 to 103, the orphan, then
  // noise 107 to 110. An orphan that reaches past the new offset is not passed on; its bytes
  // before that offset become noise.
  for (const Event& e : orphans_) {
    if (e.offset >= covered && e.offset + e.size <= offset) {
      if (e.offset > covered) {
        noise_event(covered, e.offset);
      }
      on_event_(e, time_at(e.offset + e.size));
      covered = e.offset + e.size;
    }
  }
  std::erase_if(orphans_, [&](const Event& e) { return e.offset < offset; });
  if (covered < offset) {
    noise_event(covered, offset);
  }
  const std::size_t count = static_cast<std::size_t>(offset - base_);
  // Done after the reports, since noise_event finds its bytes relative to the old base_.
  pending_bytes_.erase(pending_bytes_.begin(),
                       pending_bytes_.begin() + static_cast<std::ptrdiff_t>(count));
  base_ = offset;
  tried_at_ = 0;
}

// The range must lie within the pending bytes. size gives its full length, though at most
// kMaxEventBytes are copied.
void LineReader::noise_event(std::uint64_t from, std::uint64_t to) {
  Event e;
  e.kind = Kind::noise;
  e.offset = from;
  e.size = static_cast<std::uint32_t>(to - from);
  const std::size_t at = static_cast<std::size_t>(from - base_);
  std::copy_n(pending_bytes_.begin() + static_cast<std::ptrdiff_t>(at),
              std::min<std::size_t>(e.size, decode::kMaxEventBytes), e.bytes.begin());
  on_event_(e, time_at(to));
}

void LineReader::quiet(double /*now_ms*/) {
  // A repeated silence with no bytes in between adds no second mark. A fixed protocol needs none,
  // as its bytes are not read again.
  if (!fixed_ && (quiet_marks_.empty() || quiet_marks_.back() != fed_)) {
    // Marks before the oldest byte that may be read again are of no use.
    const std::uint64_t oldest = decoder_ ? since_match_at_ : base_;
    std::erase_if(quiet_marks_, [&](std::uint64_t m) { return m <= oldest; });
    quiet_marks_.push_back(fed_);
  }
  if (detector_) {
    detector_->quiet();
  }
  if (decoder_) {
    decoder_->quiet([this](const Event& e) { deliver(e); });
    check_lost();
  } else if (pending_bytes_.size() > tried_at_) {
    detect_now(false);
  }
}

void LineReader::finish(double now_ms) {
  // Each round locks onto a protocol or gives the bytes up as noise, so the
  // rounds end; the bound is a guard.
  for (int round = 0; round < 1024; ++round) {
    if (decoder_) {
      // The last silence can still lose the protocol. If one is settled afterwards, the held
      // events go out as they are and reading ends; if not, the next round detects with final set.
      quiet(now_ms);
      if (decoder_) {
        for (const Event& h : held_) {
          on_event_(h, time_at(h.offset + h.size));
        }
        held_.clear();
        held_bytes_ = 0;
        return;
      }
    } else {
      if (pending_bytes_.empty()) {
        return;
      }
      detect_now(true);
    }
  }
}

}  // namespace kavrel::tool
