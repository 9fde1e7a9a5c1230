#include "tool/serial.hpp"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "tool/errors.hpp"

namespace kavrel::tool {
namespace {

struct Rate {
  unsigned baud;
  speed_t code;
};

constexpr Rate kRates[] = {
    {50, B50},         {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},       {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},     {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

speed_t speed_code(unsigned baud) {
  for (const Rate& r : kRates) {
    if (r.baud == baud) {
      return r.code;
    }
  }
  return B0;
}

std::string reason(int error) {
  switch (error) {
    case ENOENT:
      return "no such device";
    case EACCES:
    case EPERM:
      return "permission denied";
    case ENOTTY:
      return "not a terminal";
    default:
      return std::strerror(error);
  }
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

bool standard_baud(unsigned baud) noexcept { return speed_code(baud) != B0; }

std::string standard_bauds() {
  std::string s;
  for (const Rate& r : kRates) {
    s += (s.empty() ? "" : ", ") + std::to_string(r.baud);
  }
  return s;
}

SerialPort::SerialPort(const std::string& device, unsigned baud, std::uint8_t stop_bits)
    : device_(device) {
  const speed_t speed = speed_code(baud);
  if (speed == B0) {
    throw usage_error(std::to_string(baud) + " is not a standard baud rate (use one of " +
                      standard_bauds() + ")");
  }
  // Non-blocking only for the open itself, so a line without carrier does not
  // hold it up; writes below block until done.
  fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    throw io_error("cannot open " + device + ": " + reason(errno));
  }
  termios t{};
  if (::tcgetattr(fd_, &t) != 0) {
    const int error = errno;
    ::close(fd_);
    throw io_error(error == ENOTTY ? device + " is not a terminal"
                                   : "cannot use " + device + ": " + reason(error));
  }
  ::cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSIZE | CSTOPB | CRTSCTS);
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  if (stop_bits == 2) {
    t.c_cflag |= CSTOPB;
  }
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  termios check{};
  if (::tcsetattr(fd_, TCSANOW, &t) != 0 || ::tcgetattr(fd_, &check) != 0) {
    const int error = errno;
    ::close(fd_);
    throw io_error("cannot configure " + device + ": " + reason(error));
  }
  // tcsetattr succeeds if any part of the request was taken: make sure all was.
  const tcflag_t wanted = CSIZE | CSTOPB | PARENB;
  if ((check.c_cflag & wanted) != (t.c_cflag & wanted) || ::cfgetospeed(&check) != speed) {
    ::close(fd_);
    throw io_error(device + " refused " + std::to_string(baud) + ",n,8," +
                   std::to_string(stop_bits));
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(fd_);
    throw io_error("cannot configure " + device + ": " + reason(error));
  }
}

SerialPort::~SerialPort() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

void SerialPort::send(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      throw io_error("write to " + device_ + " failed after " + std::to_string(done) + " of " +
                     std::to_string(bytes.size()) + " bytes: " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  while (::tcdrain(fd_) != 0) {
    if (errno != EINTR) {
      throw io_error("waiting for " + device_ + " to send failed: " + std::strerror(errno));
    }
  }
}

void hold_signals() {
  const sigset_t set = stop_signals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

int wait_interruptible(unsigned ms) {
  const sigset_t set = stop_signals();
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const long long end_ns = (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) +
                           static_cast<long long>(ms) * 1000000LL;
  for (;;) {
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long left =
        end_ns - (static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (left <= 0) {
      return 0;
    }
    const timespec timeout{static_cast<time_t>(left / 1000000000LL),
                           static_cast<long>(left % 1000000000LL)};
    const int signal = ::sigtimedwait(&set, nullptr, &timeout);
    if (signal > 0) {
      return signal;
    }
    if (errno != EINTR && errno != EAGAIN) {
      return 0;
    }
  }
}

}  // namespace kavrel::tool
