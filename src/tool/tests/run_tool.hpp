// Runs the built kavrel binary and collects its exit code and output.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace kavrel::tool::test {

// Runs a program in a child process over three pipes, feeds it its whole input up front and
// collects what it prints and how it ended. The Child constructor forks, execs and writes the
// input; a test may then read single lines or signal the process, and finish() drains both output
// pipes, reaps the child and fills in the Output. Text that read_line() took from the pipe is
// kept, so finish() can still return it. finish() closes the pipes and reaps the process, so it is
// called once per child; the destructor kills and reaps a child it has not run for.
struct Output {
  int code = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// A started kavrel process whose output is read by finish().
class Child {
 public:
  // `unprivileged`: run as the unprivileged user nobody (for a test run as root).
  // `program`: another program than kavrel.
  explicit Child(const std::vector<std::string>& args, const std::string& input = "",
                 bool unprivileged = false, const std::string& program = KAVREL_TOOL) {
    int out[2];
    int err[2];
    int in[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(in) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      // The pipe ends are closed once they are duplicated. A copy of in[1] left open in the child
      // would keep its own standard input from ever reaching end of file.
      for (const int fd : {out[0], out[1], err[0], err[1], in[0], in[1]}) {
        ::close(fd);
      }
      constexpr uid_t kNobody = 65534;
      // The order matters: setgroups and setgid need the privilege that setuid gives up. Exit code
      // 126 marks a failed change of user, as 127 below marks a failed exec.
      if (unprivileged &&
          (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        ::_exit(126);
      }
      std::vector<char*> argv;
      std::string tool = program;
      argv.push_back(tool.data());
      // execv takes pointers to mutable strings, so `copy` owns the arguments and has to outlive
      // the array that points into it.
      std::vector<std::string> copy = args;
      for (std::string& a : copy) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    out_ = out[0];
    err_ = err[0];
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    // Killed first, because finish() waits for the process to end.
    if (pid_ > 0 && !finished_) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }

  [[nodiscard]] pid_t pid() const { return pid_; }

  // The next line of standard output without its newline, waiting at most
  // `timeout_ms` for it; empty when none came. finish() still returns the
  // whole output.
  std::string read_line(int timeout_ms = 5000) {
    for (;;) {
      if (const auto nl = out_seen_.find('\n', out_taken_); nl != std::string::npos) {
        std::string line = out_seen_.substr(out_taken_, nl - out_taken_);
        out_taken_ = nl + 1;
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) != 1) {
        return {};
      }
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) {
        return {};
      }
      out_seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  Output finish() {
    Output o;
    o.out = out_seen_;
    std::array<pollfd, 2> fds = {pollfd{out_, POLLIN, 0}, pollfd{err_, POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&o.out, &o.err};
    int remaining = 2;
    // Stops once both pipes have ended, or after 20 seconds in which neither had anything to read.
    // poll skips an entry whose fd is -1, so a finished pipe no longer wakes it.
    while (remaining > 0 && ::poll(fds.data(), fds.size(), 20000) > 0) {
      for (std::size_t k = 0; k < fds.size(); ++k) {
        if (fds[k].fd < 0 || fds[k].revents == 0) {
          continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[k]->append(buffer, static_cast<std::size_t>(n));
        } else {
          ::close(fds[k].fd);
          fds[k].fd = -1;
          --remaining;
        }
      }
    }
    for (const pollfd& p : fds) {
      if (p.fd >= 0) {
        ::close(p.fd);
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    finished_ = true;
    // A process ended by a signal is reported the way a shell does it: SIGTERM, 15, gives 143.
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return o;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool finished_ = false;
  std::string out_seen_;  // what read_line has read
  std::size_t out_taken_ = 0;
};

inline Output run(const std::vector<std::string>& args, const std::string& input = "") {
  Child child(args, input);
  return child.finish();
}

inline Output run_program(const std::string& program, const std::vector<std::string>& args) {
  Child child(args, "", false, program);
  return child.finish();
}

}  // namespace kavrel::tool::test
