// A pseudo-terminal line for the browser tests: prints the slave's path,
// then one line "MS HEX" for each chunk the tool writes (MS counted from the
// start), and writes to the line each hex line read from standard input.
// Ends when standard input closes, or after the time limit (argument 1, in
// seconds; 300 by default).
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "pty.hpp"
#include "tool/hex.hpp"

int main(int argc, char** argv) {
  using namespace std::chrono;
  kavrel::tool::test::Pty line;
  if (!line.ok()) {
    std::cerr << "pty_tap: cannot open a pseudo-terminal\n";
    return 1;
  }
  const auto limit = seconds(argc > 1 ? std::stoi(argv[1]) : 300);
  const auto start = steady_clock::now();
  std::cout << line.name() << "\n" << std::flush;
  std::string pending;
  bool input_open = true;
  while (input_open && steady_clock::now() - start < limit) {
    pollfd fds[2] = {{line.master(), POLLIN, 0}, {0, POLLIN, 0}};
    if (::poll(fds, 2, 200) <= 0) {
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      unsigned char buffer[512];
      const ssize_t n = ::read(line.master(), buffer, sizeof buffer);
      if (n > 0) {
        const auto ms = duration_cast<milliseconds>(steady_clock::now() - start).count();
        std::cout << ms << " " << kavrel::tool::to_hex({buffer, static_cast<std::size_t>(n)})
                  << "\n"
                  << std::flush;
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[512];
      const ssize_t n = ::read(0, buffer, sizeof buffer);
      if (n <= 0) {
        input_open = false;
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
        const std::string text = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        try {
          line.write(kavrel::tool::parse_hex(text));
        } catch (const std::exception& e) {
          std::cerr << "pty_tap: " << e.what() << "\n";
        }
      }
    }
  }
  return 0;
}
