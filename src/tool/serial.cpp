/*
 * Opens a serial line at one of a fixed list of speeds and waits for its output to drain, with one
 * branch for POSIX and one for Windows. open_serial() rejects a rate missing from the table before
 * it touches the device. On POSIX the settings go through termios on a plain descriptor, are read
 * back and compared, and the descriptor is then handed to the Asio port. On Windows the port opens
 * the device itself and takes each setting as an option.
 */
#include "tool/serial.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include "tool/errors.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace kavrel::tool {
namespace {

// Each rate here needs a case in speed_code(): one without it would pass standard_baud() and then
// be opened with B0, which termios treats as a hang-up request.
constexpr std::array<unsigned, 20> kRates = {50,    75,    110,    134,    150,    200,   300,
                                             600,   1200,  1800,   2400,   4800,   9600,  19200,
                                             38400, 57600, 115200, 230400, 460800, 921600};

#ifndef _WIN32
speed_t speed_code(unsigned baud) {
  switch (baud) {
    case 50:
      return B50;
    case 75:
      return B75;
    case 110:
      return B110;
    case 134:
      return B134;
    case 150:
      return B150;
    case 200:
      return B200;
    case 300:
      return B300;
    case 600:
      return B600;
    case 1200:
      return B1200;
    case 1800:
      return B1800;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 921600:
      return B921600;
    default:
      return B0;
  }
}

std::string reason(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
      return "no such device";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EBUSY:
      return "device busy";
    case ENOTTY:
      return "not a terminal";
    default:
      return std::strerror(error);
  }
}

// Raw mode, no parity, 8 data bits, the stop bits, no flow control, on a
// descriptor of our own; handed to Asio once the line is set up.
int open_configured(const std::string& device, speed_t speed, unsigned baud,
                    std::uint8_t stop_bits) {
  // Non-blocking, so a line without carrier does not hold up the open.
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw io_error("cannot open " + device + ": " + reason(errno));
  }
  // Closes the descriptor and returns the exception for the caller to throw. The message is built
  // before the call, so a reason(errno) in it reads errno before close() can change it.
  const auto fail = [&](const std::string& message) {
    ::close(fd);
    return io_error(message);
  };
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    const int error = errno;
    throw fail(error == ENOTTY ? device + " is not a terminal"
                               : "cannot use " + device + ": " + reason(error));
  }
  ::cfmakeraw(&t);
  // CSIZE is a mask over several bits, so the old size has to be cleared before CS8 is or-ed in.
  t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CSIZE | CSTOPB | CRTSCTS);
  // CLOCAL ignores the modem control lines, so a device that raises no carrier still works; CREAD
  // enables the receiver.
  t.c_cflag |= CS8 | CLOCAL | CREAD;
  if (stop_bits == 2) {
    t.c_cflag |= CSTOPB;
  }
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With these two values a blocking read waits for at least one byte and has no timeout.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);
  termios check{};
  if (::tcsetattr(fd, TCSANOW, &t) != 0 || ::tcgetattr(fd, &check) != 0) {
    throw fail("cannot configure " + device + ": " + reason(errno));
  }
  // tcsetattr succeeds if any part of the request was taken: make sure all was.
  const tcflag_t wanted = CSIZE | CSTOPB | PARENB;
  // Only size, stop bits, parity and output speed are compared. If 2 stop bits were asked at 9600
  // and CSTOPB reads back clear, the message ends "refused 9600,n,8,2".
  if ((check.c_cflag & wanted) != (t.c_cflag & wanted) || ::cfgetospeed(&check) != speed) {
    throw fail(device + " refused " + std::to_string(baud) + ",n,8," + std::to_string(stop_bits));
  }
  return fd;
}
#else
std::string reason(const boost::system::error_code& ec) {
  switch (ec.value()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "no such device";
    case ERROR_ACCESS_DENIED:
      return "permission denied (or in use by another program)";
    default:
      return ec.message();
  }
}
#endif

}  // namespace

bool standard_baud(unsigned baud) noexcept {
  for (const unsigned r : kRates) {
    if (r == baud) {
      return true;
    }
  }
  return false;
}

std::string standard_bauds() {
  std::string s;
  for (const unsigned r : kRates) {
    s += (s.empty() ? "" : ", ") + std::to_string(r);
  }
  return s;
}

void open_serial(boost::asio::serial_port& port, const std::string& device, unsigned baud,
                 std::uint8_t stop_bits) {
  if (!standard_baud(baud)) {
    throw usage_error(std::to_string(baud) + " is not a standard baud rate (use one of " +
                      standard_bauds() + ")");
  }
#ifndef _WIN32
  const int fd = open_configured(device, speed_code(baud), baud, stop_bits);
  boost::system::error_code ec;
  // On success the port owns the descriptor and closes it; on failure ownership stays here, hence
  // the close below.
  port.assign(fd, ec);
  if (ec) {
    ::close(fd);
    throw io_error("cannot use " + device + ": " + ec.message());
  }
#else
  // COM10 and above are reachable only through the device namespace.
  const std::string path = device.rfind("\\\\.\\", 0) == 0 ? device : "\\\\.\\" + device;
  boost::system::error_code ec;
  port.open(path, ec);
  if (ec) {
    throw io_error("cannot open " + device + ": " + reason(ec));
  }
  using base = boost::asio::serial_port_base;
  // Each later option is set only while ec is clear, so the first failure is the one reported.
  port.set_option(base::baud_rate(baud), ec);
  if (!ec) port.set_option(base::character_size(8), ec);
  if (!ec) port.set_option(base::parity(base::parity::none), ec);
  if (!ec) {
    port.set_option(base::stop_bits(stop_bits == 2 ? base::stop_bits::two : base::stop_bits::one),
                    ec);
  }
  if (!ec) port.set_option(base::flow_control(base::flow_control::none), ec);
  if (ec) {
    port.close();
    throw io_error("cannot configure " + device + ": " + reason(ec));
  }
#endif
}

bool drain_serial(boost::asio::serial_port& port) {
#ifndef _WIN32
  // A signal can interrupt the wait, so EINTR starts it again; any other error returns with errno
  // still set for the caller.
  while (::tcdrain(port.native_handle()) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  return true;
#else
  return ::FlushFileBuffers(port.native_handle()) != 0;
#endif
}

}  // namespace kavrel::tool
