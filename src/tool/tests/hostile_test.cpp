// The built kavrel under hostile conditions: standard descriptors closed, on
// /dev/full or on a pipe nobody reads; inputs that are directories, closed or
// unreadable; out of memory; arguments built to drive a terminal or flood it.
// Each case gives the descriptor set-up, the exit code and the shape of what
// reaches standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/catalogue.hpp"
#include "protocols/protocols.hpp"
#include "tool/hex.hpp"
#include "tool/quote.hpp"

namespace kavrel::tool::test {
namespace {

// What a standard descriptor of the child is.
enum class Fd {
  pipe,       // the test reads it (or, for standard input, writes `input`)
  closed,     // closed before the tool starts
  full,       // /dev/full
  broken,     // a pipe whose reading end is already closed
  directory,  // a directory opened for reading
};

// A default Launch captures both outputs and gives standard input an immediate end of file,
// because the empty input is followed at once by closing the pipe.
struct Launch {
  Fd in = Fd::pipe;
  Fd out = Fd::pipe;
  Fd err = Fd::pipe;
  bool ignore_sigpipe = false;  // as a parent such as a service manager may leave it
  std::string input;
  bool unprivileged = false;  // as the user nobody, when the test runs as root
  rlim_t address_space = 0;   // a limit on the child's memory, 0 for none
};

// A stream that was not set up as Fd::pipe leaves its string empty, so an empty string here does
// not by itself show that the tool was silent.
struct Result {
  int code = -1;  // exit code, or 128 + signal
  std::string out;
  std::string err;
};

// One run of the tool. The constructor forks, starts the tool and feeds its input; finish() then
// collects both outputs and the exit code. The two steps are apart so that the object can own the
// child and kill it if it is dropped early.
class Tool {
 public:
  Tool(const std::vector<std::string>& args, const Launch& s) {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (::pipe(out) != 0 || ::pipe(err) != 0 || ::pipe(in) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      child(args, s, in, out, err);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(in[0]);
    // The parent has just closed its own copies of the writing ends. If it kept them, the read in
    // finish() would not see an end of file when the tool exits, and its loop would run into the
    // poll timeout.
    out_ = out[0];
    err_ = err[0];
    std::size_t done = 0;
    ::signal(SIGPIPE, SIG_IGN);  // the tool may not read its input
    // The whole input is written before finish() reads a byte of output, so inputs should stay
    // small enough for the pipe's buffer. A tool that filled its output pipe while this loop was
    // blocked would leave both sides waiting.
    while (s.in == Fd::pipe && done < s.input.size()) {
      const ssize_t n = ::write(in[1], s.input.data() + done, s.input.size() - done);
      // With SIGPIPE ignored, writing to a tool that has already exited comes back as -1 instead
      // of killing the test program. The rest of the input is then dropped.
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
  }
  // The object owns a child process and two descriptors; a copy would kill, wait for and close the
  // same ones a second time.
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;
  ~Tool() {
    // After SIGKILL, finish() still has to run: it closes the pipes and waits for the child, which
    // would otherwise stay behind as a zombie.
    if (pid_ > 0 && !finished_) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }

  // Reads both outputs side by side through poll. Reading one to its end first could hang, since
  // the tool may be blocked on the other pipe once that is full. Call it once: it closes the
  // descriptors and reaps the child.
  Result finish() {
    Result r;
    std::array<pollfd, 2> fds = {pollfd{out_, POLLIN, 0}, pollfd{err_, POLLIN, 0}};
    std::array<std::string*, 2> sinks = {&r.out, &r.err};
    int open = 2;
    // Ends when both pipes have reached their end, or when 20 seconds pass with no data and no
    // hang-up on either.
    while (open > 0 && ::poll(fds.data(), fds.size(), 20000) > 0) {
      for (std::size_t k = 0; k < fds.size(); ++k) {
        // A finished pipe has its descriptor set to -1; poll skips negative entries and leaves
        // their revents at 0.
        if (fds[k].fd < 0 || fds[k].revents == 0) {
          continue;
        }
        char buffer[65536];
        const ssize_t n = ::read(fds[k].fd, buffer, sizeof buffer);
        // A read of 0 is the end of file and a negative one an error; both retire this pipe and
        // bring the open count down by one.
        if (n > 0) {
          sinks[k]->append(buffer, static_cast<std::size_t>(n));
        } else {
          ::close(fds[k].fd);
          fds[k].fd = -1;
          --open;
        }
      }
    }
    // Pipes are still open here after a timeout or a failed poll. Closing them before the wait
    // means that a tool still writing gets a broken pipe instead of blocking on a full one.
    for (const pollfd& p : fds) {
      if (p.fd >= 0) {
        ::close(p.fd);
      }
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    finished_ = true;
    // The same convention as a shell: death by SIGPIPE, signal 13 on Linux, gives 128 + 13 = 141,
    // which cannot be confused with the small exit codes the cases expect.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
  }

 private:
  // Runs in the forked process and does not return: it ends in execv or in _exit, which skips the
  // test program's exit handlers and buffered output. The codes 125 (descriptors), 126 (dropping
  // privileges) and 127 (exec) are expected by no case, so a failed set-up shows up as a wrong
  // code.
  [[noreturn]] static void child(const std::vector<std::string>& args, const Launch& s,
                                 const int in[2], const int out[2], const int err[2]) {
    // Puts the wanted kind of file on descriptor `fd`. The pipe_end argument matters for Fd::pipe
    // alone; the other kinds open their own source.
    const auto place = [](int fd, Fd how, int pipe_end) {
      int source = -1;
      switch (how) {
        case Fd::pipe:
          source = pipe_end;
          break;
        case Fd::closed:
          // Closing is put off until the loop further down. A number freed now would be handed out
          // again by the next open or pipe call, and the descriptor would not stay closed.
          return;
        case Fd::full:
          // Opening /dev/full succeeds and a write to it fails with ENOSPC, so the tool meets the
          // error at the time of writing, as on a full disk.
          source = ::open("/dev/full", O_WRONLY);
          break;
        case Fd::directory:
          // The open works, but a read from a directory fails with EISDIR, so the tool has to find
          // this out for itself.
          source = ::open("/", O_RDONLY | O_DIRECTORY);
          break;
        case Fd::broken: {
          int p[2];
          if (::pipe(p) != 0) {
            ::_exit(125);
          }
          ::close(p[0]);
          // The reading end was closed just above, so a write here raises SIGPIPE, or fails with
          // EPIPE where the signal is ignored.
          source = p[1];
          break;
        }
      }
      if (source < 0 || ::dup2(source, fd) != fd) {
        ::_exit(125);
      }
    };
    place(0, s.in, in[0]);
    place(1, s.out, out[1]);
    place(2, s.err, err[1]);
    // Everything else the test holds is closed; then the descriptors asked
    // closed are closed.
    for (int fd = 3; fd < 256; ++fd) {
      ::close(fd);
    }
    // This comes after the last open and pipe call, so the freed numbers stay free until the tool
    // starts.
    for (const auto& [fd, how] : {std::pair{0, s.in}, std::pair{1, s.out}, std::pair{2, s.err}}) {
      if (how == Fd::closed) {
        ::close(fd);
      }
    }
    ::signal(SIGPIPE, s.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    // Resource limits survive execv, so setting this in the child binds the tool and leaves the
    // test program's own memory alone. Soft and hard limit are the same, so an unprivileged tool
    // cannot raise it again.
    if (s.address_space != 0) {
      const rlimit limit{s.address_space, s.address_space};
      ::setrlimit(RLIMIT_AS, &limit);
    }
    constexpr uid_t kNobody = 65534;
    // The group goes first: once setuid has given up root, setgid would no longer be permitted.
    // Without root the condition stops at geteuid, and the tool runs as the current user.
    if (s.unprivileged && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      ::_exit(126);
    }
    // execv takes pointers to writable characters, so argv points into `tool` and `copy`. Both
    // must stay alive and unchanged in size until the call; growing `copy` after this loop could
    // leave the pointers dangling.
    std::vector<char*> argv;
    std::string tool = KAVREL_TOOL;
    argv.push_back(tool.data());
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  // Set once the child has been reaped. From then on its process number may belong to another
  // process, so the destructor must not send it a signal.
  bool finished_ = false;
};

Result run_with(const std::vector<std::string>& args, const Launch& s = {}) {
  Tool tool(args, s);
  return tool.finish();
}

// The lead byte gives the length of a character, and each byte after it must have the top bits 10.
// In C3 A9, C3 announces two bytes and A9 & C0 is 80, so it passes. A stray continuation byte (80
// to BF), C0, C1 and F5 to FF start no character and get size 0. Empty text is valid.
bool valid_utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t size = b < 0x80                 ? 1
                             : b >= 0xC2 && b <= 0xDF ? 2
                             : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xF0 && b <= 0xF4 ? 4
                                                      : 0;
    // The length test has to come before the loop below, which would otherwise read past the end
    // of a character cut short, such as a lone C3.
    if (size == 0 || i + size > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < size; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += size;
  }
  return true;
}

// What every message on standard error keeps to: whole lines that start
// "kavrel: ", none longer than a screenful, no control byte but the line
// end, well-formed UTF-8, and nothing of a C++ library's wording.
void expect_safe_messages(const std::string& err, const std::string& trace) {
  if (err.empty()) {
    return;
  }
  EXPECT_EQ(err.back(), '\n') << trace << err;
  std::size_t start = 0;
  while (start < err.size()) {
    // When the last line has no line end, find returns npos and min turns that into the end of the
    // text, so the line is still checked and the loop stops.
    const std::size_t end = std::min(err.find('\n', start), err.size());
    const std::string line = err.substr(start, end - start);
    EXPECT_EQ(line.rfind("kavrel: ", 0), 0U) << trace << line;
    // safe_message keeps 600 bytes and appends a note on the cut, about 30 more in the QuoteInput
    // test. 700 leaves room for that and for the prefix.
    EXPECT_LE(line.size(), 700U) << trace << line.substr(0, 200);
    start = end + 1;
  }
  for (const char c : err) {
    // Plain char may be signed, in which case the UTF-8 byte C3 would compare as a negative number
    // and be taken for a control byte.
    const auto b = static_cast<unsigned char>(c);
    EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7F)) << trace << "byte " << int{b};
  }
  EXPECT_TRUE(valid_utf8(err)) << trace;
  for (const char* library : {"std::", "basic_", "exception", "what()", "bad_alloc"}) {
    EXPECT_EQ(err.find(library), std::string::npos) << trace << err;
  }
}

// One run and what must come of it. The `err` and `out` expectations count only when that stream
// is Fd::pipe; for a closed, full or broken one they are not looked at.
struct Case {
  std::vector<std::string> args;
  Launch setup;
  int code;
  std::string err;  // regex over all of standard error; "" for nothing
  // Searched for in standard output, when captured ("" for nothing there).
  std::string out = "";
};

void check(const Case& c) {
  std::string trace = "kavrel";
  for (const std::string& a : c.args) {
    // Some cases pass 100000-byte arguments; 40 bytes of each are enough to recognise the case in
    // a failure message.
    trace += " " + a.substr(0, 40);
  }
  trace += "\n";
  const Result r = run_with(c.args, c.setup);
  EXPECT_EQ(r.code, c.code) << trace << r.err;
  if (c.setup.err == Fd::pipe) {
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << trace;
    } else {
      // The whole of standard error must match, and a dot in these regular expressions does not
      // match a line end. So a pattern like "note .*\n" stands for exactly one line, and an extra
      // message fails the case.
      EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << trace << r.err;
    }
    expect_safe_messages(r.err, trace);
  }
  if (c.setup.out == Fd::pipe) {
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "") << trace;
    } else {
      // Here a match anywhere is enough, so the pattern "." just asks that something was printed.
      EXPECT_TRUE(std::regex_search(r.out, std::regex(c.out))) << trace << r.out.substr(0, 300);
    }
  }
}

Launch out_as(Fd how, bool ignore_sigpipe = false) {
  Launch s;
  s.out = how;
  s.ignore_sigpipe = ignore_sigpipe;
  return s;
}

Launch err_as(Fd how) {
  Launch s;
  s.err = how;
  return s;
}

// `input` is sent only when `how` is Fd::pipe; with the other kinds it has no effect.
Launch in_as(Fd how, const std::string& input = "") {
  Launch s;
  s.in = how;
  s.input = input;
  return s;
}

// A PELCO-D frame as hex text. The last byte is the sum of the five after FF: 01 + 00 + 04 + 17 +
// 00 = 1C.
const std::string kLeft = "FF 01 00 04 17 00 1C";

// One line: "kavrel: error: " and `what` (a regex).
std::string error_line(const std::string& what) { return "kavrel: error: " + what + "\n"; }

const std::string kClosedOut = error_line("cannot write standard output: it was closed");
const std::string kFullOut = error_line("cannot write standard output: no space left on device");

// Eleven commands, each under six descriptor set-ups. They cover text, JSON, Markdown, C, raw and
// help output, since a path that does not check its writes would report success for output that
// was lost.
TEST(Hostile, FailedOutputIsNeverSuccess) {
  const std::vector<std::vector<std::string>> commands = {
      {"list"},
      {"list", "--json"},
      {"table", "PELCO-D"},
      {"table", "--all", "--markdown"},
      {"frame", "PELCO-D", "left"},
      {"frame", "PELCO-D", "left", "--format", "c"},
      {"frame", "PELCO-D", "left", "--format", "raw"},
      {"decode", "PELCO-D", kLeft},
      {"decode", "PELCO-D", kLeft, "--json"},
      {"--help"},
      {"frame", "--help"},
  };
  for (const auto& args : commands) {
    // Closed or full: one line on standard error and 1. A pipe nobody reads:
    // quietly killed by SIGPIPE, whether or not the parent ignored it.
    check({args, out_as(Fd::closed), 1, kClosedOut});
    check({args, out_as(Fd::full), 1, kFullOut});
    check({args, out_as(Fd::broken), 128 + SIGPIPE, ""});
    check({args, out_as(Fd::broken, true), 128 + SIGPIPE, ""});
    // Standard error closed or full does not matter when nothing goes there.
    check({args, err_as(Fd::closed), 0, "", "."});
    check({args, err_as(Fd::full), 0, "", "."});
  }
}

TEST(Hostile, FailedErrorOutputStillFails) {
  // Where standard error is not captured, the code tells the outcomes apart: 1 for a failed write,
  // 2 or 3 for the error the tool was trying to report. Standard output is captured in those cases
  // and must be empty, so no frame is printed after a failed note.
  const std::vector<Case> cases = {
      // The note cannot be written: 1, and nothing after it.
      {{"frame", "pelco-d", "left"}, err_as(Fd::closed), 1, "", ""},
      {{"frame", "pelco-d", "left"}, err_as(Fd::full), 1, "", ""},
      {{"frame", "pelco-d", "left"}, err_as(Fd::broken), 128 + SIGPIPE, "", ""},
      // An error keeps its own exit code when it cannot be written.
      {{"frame", "NOPE", "left"}, err_as(Fd::closed), 2, "", ""},
      {{"frame", "PELCO-D", "wiper-on"}, err_as(Fd::full), 3, "", ""},
      // With a note on standard error and output closed, the error follows the note.
      {{"frame", "pelco-d", "left"},
       out_as(Fd::closed),
       1,
       "kavrel: note: taking \"PELCO-D\" .*\n" + kClosedOut},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time out of each other's
    // directory.
    dir_ = ::testing::TempDir() + "kavrel_hostile_" + std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0755);
  }
  void TearDown() override {
    // rmdir removes an empty directory only, so the files go first. A test that creates a file
    // without file() would leave the directory behind.
    for (const std::string& f : files_) {
      std::remove(f.c_str());
    }
    ::rmdir(dir_.c_str());
  }
  std::string file(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    const std::string path = dir_ + "/" + name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // bytes are in place before the path is handed out. The mode is then set by chmod, because the
    // one given at creation is subject to the umask.
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
    files_.push_back(path);
    return path;
  }
  std::string dir_;
  std::vector<std::string> files_;
};

using HostileInput = TempFiles;

TEST_F(HostileInput, UnreadableInputNamesItAndFails) {
  const std::string secret = file("secret.bin", "\xFF\x01\x00\x04\x17\x00\x1C", 0600);
  // The path becomes part of a regular expression, so its dots are escaped: /tmp/a.b turns into
  // /tmp/a\.b and matches nothing but itself.
  const std::string quoted_dir = "\"" + std::regex_replace(dir_, std::regex("[.]"), "\\.") + "\"";
  Launch unprivileged;
  // Takes effect only when the tests run as root. Then mode 0600 shuts out the user nobody and the
  // case expects 1; otherwise the tool runs as the file's owner, can read it, and the case expects
  // 0. That is why the case below asks geteuid three times.
  unprivileged.unprivileged = true;
  const std::vector<Case> cases = {
      {{"decode", "PELCO-D", "--file", "-"},
       in_as(Fd::closed),
       1,
       error_line("cannot read standard input: it is closed")},
      {{"decode", "PELCO-D", "--file", "-"},
       in_as(Fd::directory),
       1,
       error_line("cannot read standard input: it is a directory")},
      {{"decode", "PELCO-D", "--file", dir_},
       {},
       1,
       error_line("cannot read " + quoted_dir + ": it is a directory")},
      {{"decode", "PELCO-D", "--hex-file", dir_},
       {},
       1,
       error_line("cannot read " + quoted_dir + ": it is a directory")},
      {{"decode", "PELCO-D", "--file", dir_ + "/missing"},
       {},
       1,
       error_line("cannot read \".*/missing\": no such file")},
      // Opens, then fails to read: the first page of a process is never mapped.
      {{"decode", "PELCO-D", "--file", "/proc/self/mem"},
       {},
       1,
       error_line("cannot read \"/proc/self/mem\": input/output error")},
      {{"decode", "PELCO-D", "--file", secret},
       unprivileged,
       ::geteuid() == 0 ? 1 : 0,
       ::geteuid() == 0 ? error_line("cannot read \".*secret\\.bin\": permission denied") : "",
       ::geteuid() == 0 ? "" : "."},
      // An empty input is fine: nothing to decode.
      {{"decode", "PELCO-D", "--file", "-"}, in_as(Fd::pipe), 0, "", "."},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST_F(HostileInput, OutOfMemoryIsOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer aborts on a failed allocation instead of throwing";
#else
  // A sparse file of 1 GiB read whole (hex text is) with 256 MiB of address
  // space; raw captures stream and need no more than a chunk.
  const std::string big = file("big.bin", "");
  // Extending the empty file sets its size to 1073741824 bytes without writing data, so the test
  // needs almost no disk space.
  ASSERT_EQ(::truncate(big.c_str(), 1L << 30), 0);
  Launch tight;
  // 256 << 20 is 268435456 bytes, a quarter of the file. The tool must therefore run out part of
  // the way through; the pattern accepts any byte count, as the exact point depends on the
  // allocator.
  tight.address_space = 256UL << 20;
  check({{"decode", "PELCO-D", "--hex-file", big},
         tight,
         1,
         error_line("out of memory reading \".*big\\.bin\" \\(after [0-9]+ bytes\\)")});
#endif
}

TEST_F(HostileInput, HexTextGivenAsRawBytesGetsAHint) {
  // Two frames in different styles: spaced upper case ending in LF, then unspaced lower case
  // ending in CRLF. Both have to decode like the same two frames given as arguments.
  const std::string hex = "FF 01 00 04 17 00 1C\nff010000000001\r\n";
  const std::string text = file("capture.txt", hex);
  // The length is given because the frame holds zero bytes; converting the bare literal would stop
  // at the first one and keep just FF 01.
  const std::string raw = file("capture.bin", std::string("\xFF\x01\x00\x04\x17\x00\x1C", 7));
  const std::string bad = file("bad.txt", "FF 01 0\n");
  // Whatever decode prints, the same bytes print the same.
  const Result as_arguments =
      run_with({"decode", "PELCO-D", "FF 01 00 04 17 00 1C", "ff010000000001"});
  const Result one_frame = run_with({"decode", "PELCO-D", "FF 01 00 04 17 00 1C"});
  const Result as_raw = run_with({"decode", "PELCO-D", "--file", raw});
  // The runs below are compared with this output, so the test stops here if it failed; two equal
  // failures would otherwise look like agreement.
  ASSERT_EQ(as_arguments.code, 0);
  EXPECT_EQ(as_raw.out, one_frame.out);
  EXPECT_EQ(as_raw.err, "");
  // The same text is read once from the named file and once through "-", which takes it from
  // standard input.
  for (const auto& [source, input] : {std::pair<std::string, std::string>{text, ""}, {"-", hex}}) {
    const Result r = run_with({"decode", "PELCO-D", "--hex-file", source}, in_as(Fd::pipe, input));
    EXPECT_EQ(r.code, 0) << source << r.err;
    EXPECT_EQ(r.out, as_arguments.out) << source;
    EXPECT_EQ(r.err, "") << source;
  }
  const std::vector<Case> cases = {
      // Decoded as the raw bytes it holds, with a hint.
      {{"decode", "PELCO-D", "--file", text},
       {},
       0,
       "kavrel: note: \".*capture\\.txt\" looks like hex text, and --file reads raw bytes; for "
       "hex use --hex-file or give the hex as arguments\n",
       "."},
      {{"decode", "PELCO-D", "--file", "-"},
       in_as(Fd::pipe, hex),
       0,
       "kavrel: note: standard input looks like hex text, .*\n",
       "."},
      {{"decode", "PELCO-D", "--hex-file", bad},
       {},
       2,
       error_line("\".*bad\\.txt\": odd number of hex digits in \"0\"")},
      {{"decode", "PELCO-D", "--hex-file", text, "--file", raw},
       {},
       2,
       error_line("decode needs the bytes as HEX arguments or --file or --hex-file, one of them")},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(Hostile, UserInputIsQuotedSafely) {
  const std::string flood(100000, 'F');
  std::vector<std::string> many = {"frame", "PELCO-D", "left"};
  // Quoted and separated by a comma and a blank, 40 words of 60 letters come to 40 * 64 - 2 = 2558
  // bytes, well past the 600 at which a message is cut.
  many.insert(many.end(), 40, std::string(60, 'x'));
  // Quoting keeps 64 bytes of the input, counted before escaping. For the long path,
  // "/nonexistent/" is 13 bytes and the escape sequence 4, which leaves room for 47 of the F's;
  // the full length reported is 17 + 100000 = 100017. The "\x9B" literal is split from "31m"
  // because a hex escape in C++ takes in every hex digit that follows.
  const std::vector<Case> cases = {
      {{"frame", "PEL\x1B[2J\xFF", "left"},
       {},
       2,
       error_line(R"(unknown protocol "PEL\\e\[2J\\xFF"; `kavrel list` shows the 30 protocols)")},
      {{"frame", "PELCO-D", "\x1B]0;owned\x07\xC2\x9B"},
       {},
       2,
       error_line(R"(unknown operation "\\e\]0;owned\\x07\\u\{009B\}"; .*)")},
      {{"frame", "PELCO-D", "left\xE2\x80\xAEtfel"},
       {},
       2,
       error_line(R"(unknown operation "left\\u\{202E\}tfel"; .*)")},
      {{"frame", flood, "left"},
       {},
       2,
       error_line(R"(unknown protocol "F{64}\.\.\." \(100000 bytes\); .*)")},
      {{"frame", "PELCO-D", "left", "--address", flood},
       {},
       2,
       error_line(R"(--address: "F{64}\.\.\." \(100000 bytes\) is not a 32-bit integer)")},
      {{"frame", std::string(300, '9'), "left"},
       {},
       2,
       error_line(R"(protocol index 9{64}\.\.\. is outside 0\.\.29)")},
      {{"decode", "PELCO-D", "FF", "0x\x1B[31m"},
       {},
       2,
       error_line(R"("0x\\e\[31m" is not hex: unexpected "\\e")")},
      {{"decode", "PELCO-D", flood + "G"},
       {},
       2,
       error_line(R"("F{64}\.\.\." \(100001 bytes\) is not hex: unexpected "G")")},
      {{"decode", "PELCO-D", "--file", "/nonexistent/\x1B[2J" + flood},
       {},
       1,
       error_line(R"(cannot read "/nonexistent/\\e\[2JF{47}\.\.\." \(100017 bytes\): .*)")},
      {{"\x1B[2Jlist"},
       {},
       2,
       error_line(R"(unknown subcommand "\\e\[2Jlist"; see kavrel --help)")},
      {{"frame", "PELCO-D", "left",
        "\x9B"
        "31m",
        flood},
       {},
       2,
       error_line(
           R"(unexpected arguments "\\x9B31m", "F{64}\.\.\." \(100000 bytes\) \(see kavrel frame --help\))")},
      // However many arguments, one line of bounded length.
      {many,
       {},
       2,
       error_line(R"(unexpected arguments "x{60}", .*\.\.\. \(message of [0-9]+ bytes cut\))")},
      {{"frame", "PELCO-D", "left", "--format", "\r\n"},
       {},
       2,
       error_line(R"(--format: "\\r\\n" is not hex, c or raw)")},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(Hostile, SuggestionsOnlyWhenClose) {
  // The match covers the whole line, so ending in this text proves that no "did you mean" was
  // added. The 30 is matched literally and has to follow the message if the number of protocols
  // changes.
  const std::string none = "; `kavrel list` shows the 30 protocols";
  const std::vector<Case> cases = {
      {{"frame", "", "left"}, {}, 2, error_line("unknown protocol \"\"" + none)},
      {{"frame", "-1", "left"}, {}, 2, error_line("unknown protocol \"-1\"" + none)},
      {{"frame", "up", "left"}, {}, 2, error_line("unknown protocol \"up\"" + none)},
      {{"frame", "FF", "left"}, {}, 2, error_line("unknown protocol \"FF\"" + none)},
      {{"frame", "PELCOD", "left"},
       {},
       2,
       error_line("unknown protocol \"PELCOD\"; did you mean \"PELCO-D\".*")},
      {{"frame", "pelco", "left"},
       {},
       2,
       error_line("unknown protocol \"pelco\"; did you mean .*\"PELCO-D\".*")},
      {{"frame", "PELCO-D", "lfet"},
       {},
       2,
       error_line("unknown operation \"lfet\"; did you mean \"left\"\\?")},
      {{"frame", "PELCO-D", "xyzzy"},
       {},
       2,
       error_line("unknown operation \"xyzzy\"; `kavrel table PROTOCOL` lists the 40 operations")},
      {{"lst"}, {}, 2, error_line("unknown subcommand \"lst\"; did you mean \"list\"\\?")},
      {{"qq"}, {}, 2, error_line("unknown subcommand \"qq\"; see kavrel --help")},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(Hostile, ParserErrorsPointAtTheSubcommandRun) {
  // The subcommand named in the closing hint is the first word given, whatever the stray words
  // are: "list table" must point to the help of list, not of table.
  const std::vector<Case> cases = {
      // A stray word naming another subcommand is only a stray word.
      {{"frame", "PELCO-D", "left", "list"},
       {},
       2,
       error_line(R"(unexpected argument "list" \(see kavrel frame --help\))")},
      {{"list", "table"},
       {},
       2,
       error_line(R"(unexpected argument "table" \(see kavrel list --help\))")},
      {{"table", "PELCO-D", "send"},
       {},
       2,
       error_line(R"(unexpected argument "send" \(see kavrel table --help\))")},
      {{"decode", "PELCO-D", "--jsn", "FF"},
       {},
       2,
       error_line(R"(unexpected argument "--jsn" \(see kavrel decode --help\))")},
      // In the order given.
      {{"frame", "PELCO-D", "left", "one", "two", "three"},
       {},
       2,
       error_line(R"(unexpected arguments "one", "two", "three" \(see kavrel frame --help\))")},
      {{"table", "--adress", "3", "PELCO-D"},
       {},
       2,
       error_line(R"(unexpected arguments "--adress", .*\(see kavrel table --help\))")},
      {{"send", "PELCO-D", "left", "frame"}, {}, 2, error_line(".*\\(see kavrel send --help\\)")},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(QuoteInput, EscapesWhatCouldDriveATerminal) {
  struct Quoted {
    std::string text;
    std::string shown;
  };
  // 63 letters and a two-byte character make 65 bytes. Cutting at 64 would split the character, so
  // the quoted text must stop at 63 while the note still gives the full 65.
  const std::string a63(63, 'a');
  // The expected texts are mostly raw strings, so a backslash in them is a real backslash in the
  // output. Some inputs are split after a hex escape, since "\xAE" directly followed by "abc"
  // would be read as one longer escape.
  const std::vector<Quoted> cases = {
      {"PELCO-D", R"("PELCO-D")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},  // UTF-8 as it is
      {"\x1B[2J\x07\x7F\t", R"("\e[2J\x07\x7F\t")"},
      {"\xC3", R"("\xC3")"},                          // cut short
      {"\xC0\xAF", R"("\xC0\xAF")"},                  // overlong
      {"\xED\xA0\x80", R"("\xED\xA0\x80")"},          // a surrogate
      {"\xF4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},  // past U+10FFFF
      {"\xC2\x9B"
       "1m",
       R"("\u{009B}1m")"},  // C1 control sequence introducer
      {"\xE2\x80\xAE"
       "abc",
       R"("\u{202E}abc")"},  // right-to-left override
      {std::string(70, 'a'), "\"" + std::string(64, 'a') + "...\" (70 bytes)"},
      {a63 + "\xC3\xA9", "\"" + a63 + "...\" (65 bytes)"},  // cut before a character
      {std::string("\0", 1), R"("\x00")"},
  };
  for (const Quoted& c : cases) {
    EXPECT_EQ(quote_input(c.text), c.shown) << c.shown;
  }
  // Unlike quote_input, escape_input adds no quotes and leaves a quote mark in the text as it is;
  // only the escape character is rewritten.
  EXPECT_EQ(escape_input("a\"\x1B"), "a\"\\e");
  // Whole messages: line breaks as blanks, escapes already made left alone.
  EXPECT_EQ(safe_message("one\ntwo\r\x1B \\e\xFF  "), "one two \\e \\e\\xFF");
  EXPECT_EQ(safe_message(std::string(1000, 'x')),
            std::string(600, 'x') + "... (message of 1000 bytes cut)");
}

// A pseudo-terminal stands in for the camera line; the test reads all that
// reaches it.
class Line {
 public:
  // On failure the descriptors stay at -1 or below 0, which ok() reports; a test has to ask it
  // before using the name.
  Line() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      return;
    }
    // ptsname may return a pointer to a static buffer that the next call overwrites, so the name
    // is copied.
    name_ = ::ptsname(master_);
    // Held open for the object's lifetime. On Linux, reading the master fails once nobody has the
    // terminal side open, so without this drain() could not rely on reading what a tool that has
    // exited left behind.
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Line() {
    ::close(slave_);
    ::close(master_);
  }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;
  [[nodiscard]] bool ok() const { return master_ >= 0 && slave_ >= 0; }
  [[nodiscard]] const std::string& name() const { return name_; }

  // Everything that arrives until the line has been quiet for `quiet`.
  std::string drain(std::chrono::milliseconds quiet) {
    std::vector<std::uint8_t> got;
    pollfd p{master_, POLLIN, 0};
    // Each arrival restarts the wait, so `quiet` is the longest gap allowed, not a total. The size
    // limit ends the loop if something keeps sending.
    while (::poll(&p, 1, static_cast<int>(quiet.count())) > 0 && got.size() < 65536) {
      std::uint8_t buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        break;
      }
      got.insert(got.end(), buffer, buffer + n);
    }
    return to_hex(got);
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

TEST(Hostile, OnlyFramesReachTheLine) {
  // The expected bytes come from the library and the real ones from the tool, so index 6 has to be
  // the protocol that the command line below calls PELCO-D, and address 0 has to give the same
  // frame as leaving the address out.
  const auto hex = [](Op op) { return to_hex(encode(6, op, 0, 0).view()); };
  const std::string start = hex(Op::StartTurnLeft);
  // Joined with a blank to look like to_hex over both frames in a row, the form in which drain()
  // returns them.
  const std::string both = start + " " + hex(Op::StopTurnLeft);
  struct LineCase {
    Launch setup;
    std::vector<std::string> hold;
    std::string line;
    int code;
    std::string err;
  };
  Launch in_closed = in_as(Fd::closed);
  const std::vector<LineCase> cases = {
      {in_closed, {}, start, 0, ""},
      {in_closed, {"--hold", "50"}, both, 0, ""},
      {out_as(Fd::closed), {}, start, 1, kClosedOut},
      {out_as(Fd::closed), {"--hold", "50"}, both, 1, kClosedOut},
      {err_as(Fd::closed), {}, start, 0, ""},
      {err_as(Fd::closed), {"--hold", "50"}, both, 0, ""},
      // A failed report does not cut the hold short of its stop frame.
      {out_as(Fd::full), {"--hold", "50"}, both, 1, kFullOut},
      {out_as(Fd::broken), {"--hold", "50"}, both, 128 + SIGPIPE, ""},
      {out_as(Fd::broken, true), {"--hold", "50"}, both, 128 + SIGPIPE, ""},
  };
  for (const LineCase& c : cases) {
    // A fresh pseudo-terminal for each case, so bytes left over from one cannot be counted in the
    // next.
    Line line;
    ASSERT_TRUE(line.ok());
    std::vector<std::string> args = {"send", "--port", line.name(), "PELCO-D", "left"};
    args.insert(args.end(), c.hold.begin(), c.hold.end());
    const std::string trace = "in " + std::to_string(static_cast<int>(c.setup.in)) + " out " +
                              std::to_string(static_cast<int>(c.setup.out)) + " err " +
                              std::to_string(static_cast<int>(c.setup.err)) +
                              (c.hold.empty() ? "" : " hold") + "\n";
    Tool tool(args, c.setup);
    const Result r = tool.finish();
    // The tool has already exited, and what it sent waits in the pseudo-terminal's buffer. The 200
    // ms of silence then show that nothing follows the expected frames, and a message that strayed
    // onto the line would appear as extra bytes.
    EXPECT_EQ(line.drain(std::chrono::milliseconds(200)), c.line) << trace;
    EXPECT_EQ(r.code, c.code) << trace << r.err;
    // An empty pattern matches empty text only, so the cases with "" require a silent standard
    // error.
    if (c.setup.err == Fd::pipe) {
      EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << trace << r.err;
    }
  }
}

}  // namespace
}  // namespace kavrel::tool::test
