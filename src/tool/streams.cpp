#include "tool/streams.hpp"

#include <fcntl.h>
#include <signal.h>

#if defined(_WIN32)
#include <io.h>
#else
#include <poll.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <streambuf>
#include <string>

#include "tool/quote.hpp"

namespace kavrel::tool {
namespace {

enum Stream { kOut = 0, kErr = 1 };

struct State {
  bool closed[3] = {false, false, false};  // set once, before anything else runs
  std::atomic<int> error[2] = {0, 0};      // first errno of a failed write, per stream
  std::atomic<int> deferred = 0;           // live CompleteFirst guards
};

State& state() noexcept {
  static State s;
  return s;
}

std::string reason(int fd, int error) {
  if (was_closed(fd)) {
    return "it was closed";
  }
  switch (error) {
    case ENOSPC:
      return "no space left on device";
    case EBADF:
      return "it is not open for writing";
    default: {
      std::string text = std::strerror(error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && text.size() > 1 && text[1] >= 'a' &&
          text[1] <= 'z') {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
      }
      return text;
    }
  }
}

// Ends as a tool that never ignored SIGPIPE would: killed by it.
[[noreturn]] void die_of_broken_pipe() noexcept {
#if defined(SIGPIPE)
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);
#else
  std::_Exit(141);
#endif
}

bool is_open(int fd) noexcept {
#if defined(_WIN32)
  return ::_get_osfhandle(fd) >= 0;
#else
  return ::fcntl(fd, F_GETFD) >= 0 || errno != EBADF;
#endif
}

// Whether descriptor 1 is a pipe whose reader has gone.
bool reader_gone() noexcept {
#if defined(_WIN32)
  return false;
#else
  pollfd p{1, POLLOUT, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
#endif
}

// A broken pipe on either stream ends quietly; a failed standard output is
// reported on standard error unless that failed too. Returns whether a
// line was written.
bool report_stream_failures(bool add_line) noexcept {
  const State& s = state();
  if (s.error[kOut] == EPIPE || s.error[kErr] == EPIPE) {
    die_of_broken_pipe();
  }
  if (s.error[kOut] != 0 && s.error[kErr] == 0 && add_line) {
    try {
      report_error("cannot write standard output: " + reason(1, s.error[kOut]));
    } catch (...) {
      report_error("cannot write standard output");
    }
    return true;
  }
  return false;
}

void stream_failed(Stream which, int error) noexcept {
  State& s = state();
  int none = 0;
  s.error[which].compare_exchange_strong(none, error != 0 ? error : EIO);
  if (s.deferred > 0) {
    return;
  }
  report_stream_failures(true);
  if (which == kErr) {
    std::fflush(stdout);
  }
  std::_Exit(1);
}

// std::cout and std::cerr straight onto C's stdout and stderr (so the two
// kinds of writes stay in order, as with the library's own synchronised
// buffers), with every call checked.
class CheckedBuffer final : public std::streambuf {
 public:
  CheckedBuffer(std::FILE* file, Stream which) : file_(file), which_(which) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    }
    errno = 0;
    if (std::fputc(traits_type::to_char_type(c), file_) == EOF) {
      stream_failed(which_, errno);
      return traits_type::eof();
    }
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (count <= 0) {
      return 0;
    }
    errno = 0;
    const std::size_t done = std::fwrite(text, 1, static_cast<std::size_t>(count), file_);
    if (done < static_cast<std::size_t>(count)) {
      stream_failed(which_, errno);
    }
    return static_cast<std::streamsize>(done);
  }

  int sync() override {
    errno = 0;
    if (std::fflush(file_) != 0) {
      stream_failed(which_, errno);
      return -1;
    }
    return 0;
  }

 private:
  std::FILE* file_;
  Stream which_;
};

}  // namespace

void secure_standard_descriptors() noexcept {
  State& s = state();
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_open(fd)) {
      continue;
    }
    s.closed[fd] = true;
#if defined(_WIN32)
    const int null = ::_open("NUL", fd == 0 ? _O_WRONLY : _O_RDONLY);
#else
    const int null = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
#endif
    if (null < 0) {
      std::_Exit(1);  // not even /dev/null: nothing safe to run with
    }
    if (null != fd) {
      if (::dup2(null, fd) != fd) {
        std::_Exit(1);
      }
      ::close(null);
    }
  }
}

bool was_closed(int fd) noexcept { return fd >= 0 && fd <= 2 && state().closed[fd]; }

void install_checked_streams() {
#if defined(SIGPIPE)
  ::signal(SIGPIPE, SIG_IGN);
#endif
  // Never destroyed: the streams are flushed once more after main returns.
  static auto* out = new CheckedBuffer(stdout, kOut);
  static auto* err = new CheckedBuffer(stderr, kErr);
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  std::clog.rdbuf(err);
}

CompleteFirst::CompleteFirst() noexcept { ++state().deferred; }
CompleteFirst::~CompleteFirst() { --state().deferred; }

void report_error(std::string_view message) noexcept {
  try {
    const std::string line = "kavrel: error: " + safe_message(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    static constexpr char kLine[] = "kavrel: error: out of memory\n";
    std::fwrite(kLine, 1, sizeof kLine - 1, stderr);
  }
  errno = 0;
  if (std::fflush(stderr) != 0 || std::ferror(stderr) != 0) {
    State& s = state();
    if (s.error[kErr] == 0) {
      s.error[kErr] = errno != 0 ? errno : EIO;
    }
  }
}

int finish_output(int code, bool reported) noexcept {
  State& s = state();
  ++s.deferred;  // from here on failures are collected, not acted on at once
  std::cout.flush();
  errno = 0;
  if (std::fflush(stdout) != 0 && s.error[kOut] == 0) {
    s.error[kOut] = errno != 0 ? errno : EIO;
  }
  if (std::ferror(stdout) != 0 && s.error[kOut] == 0) {
    // A write through C stdio failed earlier; a pipe without a reader still
    // says so.
    s.error[kOut] = reader_gone() ? EPIPE : EIO;
  }
  if (std::ferror(stderr) != 0 && s.error[kErr] == 0) {
    s.error[kErr] = EIO;
  }
  // A stream that lost its checked buffer (sync_with_stdio(false)) still
  // shows a failed write as its bad bit.
  if (std::cout.bad() && s.error[kOut] == 0) {
    s.error[kOut] = EIO;
  }
  if (std::cerr.bad() && s.error[kErr] == 0) {
    s.error[kErr] = EIO;
  }
  if (s.error[kOut] == 0 && s.error[kErr] == 0) {
    return code;
  }
  report_stream_failures(!reported);
  return code != 0 ? code : 1;
}

}  // namespace kavrel::tool
