/*
 * Listens to a live line for a set time and ranks which protocol, and in a scan which baud rate,
 * best explains the bytes. detect_on_line drives it: listen runs an io_context of its own until
 * the deadline, a signal, a full buffer or a lost line, then hands back the bytes. At a given rate
 * they go to the plain ranking; in a scan the batches from the rates are ranked together and
 * render_rate_ranking shows the result.
 */
#include "tool/live_detect.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/catalogue.hpp"
#include "tool/cli.hpp"
#include "tool/endpoint.hpp"
#include "tool/errors.hpp"
#include "tool/live.hpp"
#include "tool/render.hpp"

namespace kavrel::tool {
namespace {

// Detection needs a few frames, not megabytes.
constexpr std::size_t kMaxHeard = 1U << 20;

struct Listened {
  std::vector<std::uint8_t> bytes;
  // Stays 0 unless a signal cut the listening short.
  int signal = 0;
};

// What the line carries in `seconds` (or until a signal).
Listened listen(const std::string& where, unsigned baud, unsigned seconds) {
  boost::asio::io_context io;
  EndpointOptions options;
  options.reconnect = true;
  const auto line = open_endpoint(io, where, LineSettings{baud, 1}, options);
  Listened heard;
  std::string lost;
  boost::asio::steady_timer deadline(io, std::chrono::seconds(seconds));
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  // Shared by the four ways of ending. Cancelled waits complete with an error, hence the checks of
  // ec below; io.stop lets run return even if other work is left.
  auto stop = [&] {
    deadline.cancel();
    signals.cancel();
    line->close();
    io.stop();
  };
  deadline.async_wait([&](const boost::system::error_code& ec) {
    if (!ec) {
      stop();
    }
  });
  signals.async_wait([&](const boost::system::error_code& ec, int number) {
    if (!ec) {
      heard.signal = number;
      stop();
    }
  });
  line->start(
      [&](std::span<const std::uint8_t> bytes) {
        // The buffer stops at kMaxHeard, so this cannot wrap. With 1048570 bytes held there is
        // room for 6, and the rest of a larger batch is cut off.
        const std::size_t room = kMaxHeard - heard.bytes.size();
        heard.bytes.insert(
            heard.bytes.end(), bytes.begin(),
            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(room, bytes.size())));
        if (heard.bytes.size() == kMaxHeard) {
          stop();
        }
      },
      [&](const std::string& message) {
        lost = message;
        stop();
      });
  io.run();
  // Thrown once run has returned, not from inside a handler; the bytes heard before the loss are
  // given up.
  if (!lost.empty()) {
    throw io_error(lost);
  }
  return heard;
}

std::string percent(std::uint32_t permille) {
  // 873 becomes 87.3% and 1000 becomes 100.0%.
  return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

}  // namespace

bool names_line(const std::string& argument) {
  if (argument.find('/') != std::string::npos) {
    return true;
  }
  // COM3 and com12 pass. Bare COM lacks a number, Com3 mixes its case and COM3a has a letter after
  // the digit, so these do not.
  return argument.size() > 3 && (argument.rfind("COM", 0) == 0 || argument.rfind("com", 0) == 0) &&
         argument.find_first_not_of("0123456789", 3) == std::string::npos;
}

std::string render_rate_ranking(const RateRanking& r, bool json) {
  constexpr std::size_t kShown = 10;
  if (json) {
    nlohmann::ordered_json best = nlohmann::ordered_json::array();
    // The first r.tied pairs are the equal best, so r.tied must not exceed the number of pairs.
    // They are listed in full, while the ranking stops at ten rows.
    for (std::size_t k = 0; k < r.tied; ++k) {
      best.push_back({{"baud", r.pairs[k].baud},
                      {"name", std::string(kCatalogue[r.pairs[k].score.protocol].name)}});
    }
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < r.pairs.size() && k < kShown; ++k) {
      const decode::Score& s = r.pairs[k].score;
      rows.push_back({{"baud", r.pairs[k].baud},
                      {"name", std::string(kCatalogue[s.protocol].name)},
                      {"index", s.protocol},
                      {"score", s.permille},
                      {"frames", s.frames},
                      {"unknown", s.unknown},
                      {"bad_check", s.bad_check},
                      {"noise_bytes", s.noise_bytes},
                      {"addresses", s.addresses}});
    }
    return nlohmann::ordered_json{{"best", best}, {"ranking", rows}}.dump(2) + "\n";
  }
  std::string out = "  Rank  Baud    Protocol      Explained  Frames  Bad check  Noise bytes\n";
  for (std::size_t k = 0; k < r.pairs.size() && k < kShown; ++k) {
    const decode::Score& s = r.pairs[k].score;
    char row[160];
    std::snprintf(row, sizeof row, "  %4zu  %-6u  %-12s  %9s  %6u  %9u  %11llu\n", k + 1,
                  r.pairs[k].baud, std::string(kCatalogue[s.protocol].name).c_str(),
                  percent(s.permille).c_str(), s.frames, s.bad_check,
                  static_cast<unsigned long long>(s.noise_bytes));
    out += row;
  }
  if (r.tied == 0) {
    return out + "no rate and protocol explain most of the bytes\n";
  }
  std::string names;
  for (std::size_t k = 0; k < r.tied; ++k) {
    names += (k == 0 ? "" : ", ") + std::string(kCatalogue[r.pairs[k].score.protocol].name) +
             " at " + std::to_string(r.pairs[k].baud);
  }
  return out + (r.tied == 1 ? "best: " : "best (equally good): ") + names + "\n";
}

int detect_on_line(const std::string& endpoint, unsigned seconds, const std::string& baud,
                   bool json) {
  if (seconds == 0) {
    throw usage_error("--seconds: listening needs at least 1 second");
  }
  if (baud != "auto") {
    const unsigned rate = baud_from(baud);
    note("listening on " + endpoint + " for " + std::to_string(seconds) + " s");
    const Listened heard = listen(endpoint, rate, seconds);
    if (heard.bytes.empty()) {
      note("nothing heard on " + endpoint);
    }
    const decode::Ranking ranking = decode::detect(heard.bytes);
    std::cout << render_ranking(ranking, heard.bytes.size(), json);
    // A signal outranks the verdict: SIGINT is 2 and gives 130. What was heard until then has been
    // ranked and printed.
    return heard.signal != 0 ? 128 + heard.signal : detect_exit_code(ranking);
  }
  std::vector<tool::Heard> scan;
  // The line is opened anew for each rate, so a full scan takes the given seconds times the number
  // of rates.
  for (const unsigned rate : kScanBauds) {
    note("listening on " + endpoint + " at " + std::to_string(rate) + " baud for " +
         std::to_string(seconds) + " s");
    Listened heard = listen(endpoint, rate, seconds);
    note(std::to_string(heard.bytes.size()) + " bytes at " + std::to_string(rate));
    scan.push_back({rate, std::move(heard.bytes)});
    // Unlike listening at one rate, an interrupted scan prints no ranking.
    if (heard.signal != 0) {
      return 128 + heard.signal;
    }
  }
  const RateRanking ranking = rank_rates(scan);
  std::cout << render_rate_ranking(ranking, json);
  return ranking.tied > 0 ? 0 : 4;
}

}  // namespace kavrel::tool
